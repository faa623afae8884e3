#include "platform/free_space.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tarnel::platform {
namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kTwo32 = uint64_t{1} << 32;
constexpr uint64_t kTwo48 = uint64_t{1} << 48;

// Whether `bytes` is clusters x sector bytes x sectors with clusters and
// sector bytes up to 65,535 and sectors up to 65,534, by trying every
// cluster count and every sector size: slow, but sure.
bool Representable(uint64_t bytes) {
  if (bytes == 0) return true;
  if (bytes > kMaxAnswerBytes) return false;
  const uint64_t fewest = (bytes + kMaxClusterBytes - 1) / kMaxClusterBytes;
  for (uint64_t clusters = fewest; clusters <= 65535 && clusters <= bytes; ++clusters) {
    if (bytes % clusters != 0) continue;
    const uint64_t cluster = bytes / clusters;
    if (cluster > kMaxClusterBytes) continue;
    const uint64_t first = (cluster + kMaxSectorsPerCluster - 1) / kMaxSectorsPerCluster;
    for (uint64_t sector = first; sector <= 65535 && sector <= cluster; ++sector) {
      if (cluster % sector == 0) return true;
    }
  }
  return false;
}

// The largest figure not above `bytes` that the fields hold exactly, by
// trying each figure downwards. Only for figures where that is near.
uint64_t BestBelow(uint64_t bytes) {
  uint64_t best = bytes;
  while (!Representable(best)) --best;
  return best;
}

// The shortfall the inexact search promises to stay below.
uint64_t ShortfallBound(uint64_t bytes) { return bytes / 65535 + 65536; }

// Checks every promise of an answer for the figures; `what` names the case.
void CheckAnswer(uint64_t free_bytes, uint64_t total_bytes, const std::string& what) {
  const FreeSpaceAnswer a = AnswerFromBytes(free_bytes, total_bytes);
  SCOPED_TRACE(what);
  ASSERT_NE(a.sectors_per_cluster, kNoDrive);
  EXPECT_GE(a.sectors_per_cluster, 1);
  EXPECT_LE(a.sectors_per_cluster, kMaxSectorsPerCluster);
  EXPECT_GE(a.bytes_per_sector, 1);
  const uint64_t free_counted = FreeBytesOf(a);
  const uint64_t total_counted = TotalBytesOf(a);
  EXPECT_LE(free_counted, free_bytes);
  EXPECT_LE(total_counted, total_bytes);
  if (free_bytes > kMaxAnswerBytes) {
    EXPECT_EQ(a.available_clusters, 65535);
    EXPECT_EQ(a.bytes_per_sector, 65535);
    EXPECT_EQ(a.sectors_per_cluster, 65534);
  } else if (Representable(free_bytes)) {
    EXPECT_EQ(free_counted, free_bytes);
  } else {
    EXPECT_LT(free_counted, free_bytes);
    EXPECT_LT(free_bytes - free_counted, ShortfallBound(free_bytes));
  }
}

struct FigureCase {
  const char* why;
  uint64_t free_bytes;
  uint64_t total_bytes;
  bool free_representable;  // by the reason given; checked by brute force
  bool total_exact;         // a cluster size counts both exactly
};

const FigureCase kFigureCases[] = {
    {"nothing at all", 0, 0, true, true},
    {"no free bytes", 0, 4096ull * 1000000, true, true},
    {"one byte", 1, 1, true, true},
    {"one sector", 512, 512, true, true},
    {"small and odd", 12345, 99999, true, false},
    {"65,535 clusters of a byte", 65535, 65535, true, true},
    {"256 x 256", 65536, 65536 * 2, true, true},
    {"prime 65,537", 65537, 65537, false, false},
    {"common cluster 64,000 = 512 x 125", 4096ull * 1000, 4096ull * 1000000, true, true},
    {"2^31 - 2 = 65,534 x 32,769", 2147483646, 2147483646, true, true},
    {"prime 2^31 - 1", 2147483647, 2147483647, false, false},
    {"largest prime below 2^32", 4294967291, kTwo32, false, false},
    {"2^32 = 32,768 x 32,768 x 4", kTwo32, kTwo32, true, true},
    {"2^32 + 1 = 641 x 6,700,417", kTwo32 + 1, kTwo32 + 1, false, false},
    {"2^32 + 2 = 6 x 715,827,883", kTwo32 + 2, kTwo32 * 2, false, false},
    {"2^32 + 3 = 7 x 613,566,757", kTwo32 + 3, kTwo32 * 3, false, false},
    {"257^4: any two of the factors exceed 65,535", 4362470401, 4362470401, false, false},
    {"257^3 x 256 = (257 x 128)(257 x 2)(257)", 4345495808, 4345495808, true, true},
    {"2^45 = 2^15 x 2^15 x 2^15", uint64_t{1} << 45, uint64_t{1} << 45, true, true},
    {"2^47: each field holds at most 2^15", uint64_t{1} << 47, uint64_t{1} << 47, false, false},
    {"a prime near 2^40", 1099511627791, 1099511627791, false, false},
    {"2^12 x 2,081 x 31,741", 270553174016, 270553174016, true, true},
    {"2^15 x prime 2,606,939", 85424177152, 270553174016, false, false},
    {"the largest answer", kMaxAnswerBytes, kMaxAnswerBytes, true, true},
    {"one below the largest: 431 x 13,619 x 47,950,241", kMaxAnswerBytes - 1, kMaxAnswerBytes, false, false},
    {"one above the largest", kMaxAnswerBytes + 1, kMaxAnswerBytes + 1, false, false},
    {"65,535^3: sectors per cluster stop at 65,534", 281462092005375, 281462092005375, false, false},
    {"2^48 - 1", kTwo48 - 1, kTwo48 - 1, false, false},
    {"2^48", kTwo48, kTwo48, false, false},
    {"2^48 + 1", kTwo48 + 1, kTwo48 + 1, false, false},
    {"2^48 + 4,096", kTwo48 + 4096, kTwo48 * 4, false, false},
    {"the largest 64-bit figure", kMaxU64, kMaxU64, false, false},
    {"free above total", 4096ull * 777, 4096, true, true},
};

TEST(AnswerFromBytes, FigureTable) {
  for (const FigureCase& c : kFigureCases) {
    ASSERT_EQ(Representable(c.free_bytes), c.free_representable) << c.why;
    CheckAnswer(c.free_bytes, c.total_bytes, c.why);
    const FreeSpaceAnswer a = AnswerFromBytes(c.free_bytes, c.total_bytes);
    if (c.total_exact) {
      EXPECT_EQ(TotalBytesOf(a), c.total_bytes) << c.why;
    }
    // Below 2^44 the best figure lies a few bytes down: the answer is it.
    if (c.free_bytes < (uint64_t{1} << 44)) {
      EXPECT_EQ(FreeBytesOf(a), BestBelow(c.free_bytes)) << c.why;
    }
  }
}

TEST(AnswerFromBytes, CapsEveryFieldBeyondTheLargestAnswer) {
  for (uint64_t bytes : {kMaxAnswerBytes + 1, uint64_t{281462092005375}, kTwo48, kTwo48 + 1, kMaxU64}) {
    const FreeSpaceAnswer a = AnswerFromBytes(bytes, bytes);
    EXPECT_EQ(a.sectors_per_cluster, 65534) << bytes;
    EXPECT_EQ(a.available_clusters, 65535) << bytes;
    EXPECT_EQ(a.bytes_per_sector, 65535) << bytes;
    EXPECT_EQ(a.total_clusters, 65535) << bytes;
  }
  // The largest answer itself is exact and looks the same.
  const FreeSpaceAnswer largest = AnswerFromBytes(kMaxAnswerBytes, kMaxAnswerBytes);
  EXPECT_EQ(FreeBytesOf(largest), kMaxAnswerBytes);
  EXPECT_EQ(largest.available_clusters, 65535);
}

TEST(AnswerFromBytes, PrefersACommonClusterAndAPowerOfTwoSector) {
  // 4,096,000 free of 4,096,000,000: only clusters of 64,000 bytes count
  // both exactly; 512-byte sectors split them.
  const FreeSpaceAnswer a = AnswerFromBytes(4096ull * 1000, 4096ull * 1000000);
  EXPECT_EQ(a.bytes_per_sector, 512);
  EXPECT_EQ(a.sectors_per_cluster, 125);
  EXPECT_EQ(a.available_clusters, 64);
  EXPECT_EQ(a.total_clusters, 64000);
  // A total too large for 65,535 clusters of any size makes the clusters as
  // large as the free figure allows, to count as much of it as possible.
  const FreeSpaceAnswer big = AnswerFromBytes(uint64_t{1} << 30, kMaxU64);
  EXPECT_EQ(FreeBytesOf(big), uint64_t{1} << 30);
  EXPECT_EQ(big.total_clusters, 65535);
  EXPECT_EQ(big.available_clusters, 1);
}

TEST(AnswerFromBytes, ExactForRandomProducts) {
  std::mt19937_64 random(20240601);
  std::uniform_int_distribution<uint64_t> field(1, 65535);
  std::uniform_int_distribution<uint64_t> small(1, 300);
  for (int i = 0; i < 300; ++i) {
    // Some triples with small factors, so that products of every size occur.
    const uint64_t clusters = i % 3 == 0 ? small(random) : field(random);
    const uint64_t sector = i % 5 == 0 ? small(random) : field(random);
    const uint64_t sectors = std::min<uint64_t>(field(random), 65534);
    const uint64_t free_bytes = clusters * sector * sectors;
    const uint64_t total_bytes = free_bytes * (1 + small(random));
    const FreeSpaceAnswer a = AnswerFromBytes(free_bytes, total_bytes);
    const std::string what = std::to_string(clusters) + " x " + std::to_string(sector) + " x " + std::to_string(sectors);
    EXPECT_EQ(FreeBytesOf(a), free_bytes) << what;
    CheckAnswer(free_bytes, total_bytes, what);
  }
}

TEST(AnswerFromBytes, BelowAndCloseWhenAPrimeFactorIsTooLarge) {
  const uint64_t primes[] = {65537, 65539, 1000003, 2606939, 2147483647, 4294967291};
  std::mt19937_64 random(7);
  for (uint64_t prime : primes) {
    for (int i = 0; i < 20; ++i) {
      const uint64_t most = kMaxAnswerBytes / prime;
      const uint64_t factor = std::uniform_int_distribution<uint64_t>(1, std::min<uint64_t>(most, 1u << 20))(random);
      const uint64_t bytes = prime * factor;
      const FreeSpaceAnswer a = AnswerFromBytes(bytes, bytes);
      EXPECT_LT(FreeBytesOf(a), bytes) << prime << " x " << factor;
      EXPECT_LT(bytes - FreeBytesOf(a), ShortfallBound(bytes)) << prime << " x " << factor;
    }
  }
}

TEST(AnswerFromBytes, RunsAroundTheEdgesAgreeWithBruteForce) {
  for (uint64_t centre : {uint64_t{65535} * 65535, kTwo32, kMaxClusterBytes, kMaxAnswerBytes - 40}) {
    for (uint64_t bytes = centre - 40; bytes <= centre + 40; ++bytes) {
      CheckAnswer(bytes, bytes + 4096, std::to_string(bytes));
    }
  }
  for (uint64_t centre : {uint64_t{65535} * 65535, kTwo32, uint64_t{1} << 40}) {
    for (uint64_t bytes = centre - 12; bytes <= centre + 12; ++bytes) {
      EXPECT_EQ(FreeBytesOf(AnswerFromBytes(bytes, bytes)), BestBelow(bytes)) << bytes;
    }
  }
}

// Near the largest answer products of the fields lie a cluster apart, and
// only clusters, sector sizes and sectors close to their largest values
// reach there: trying all of those finds the best figure.
TEST(AnswerFromBytes, NearTheLargestAnswerFindsTheBestFigure) {
  for (uint64_t below : {1ull, 40ull, 1000ull, 100000ull, 5000000000ull, 30000000000ull}) {
    const uint64_t bytes = kMaxAnswerBytes - below;
    uint64_t best = 0;
    for (uint64_t clusters = 65535; clusters > 65535 - 300; --clusters) {
      for (uint64_t sector = 65535; sector > 65535 - 300; --sector) {
        const uint64_t sectors = std::min(kMaxSectorsPerCluster, bytes / (clusters * sector));
        best = std::max(best, clusters * sector * sectors);
      }
    }
    EXPECT_EQ(FreeBytesOf(AnswerFromBytes(bytes, bytes)), best) << below;
  }
}

TEST(AnswerFromFigures, MultipliesWithoutWrapping) {
  // 2^63 fragments of 4 bytes would wrap to 0: they cap instead.
  const FreeSpaceAnswer huge = AnswerFromFigures({4, uint64_t{1} << 63, kMaxU64});
  EXPECT_EQ(huge.available_clusters, 65535);
  EXPECT_EQ(huge.sectors_per_cluster, 65534);
  EXPECT_EQ(huge.total_clusters, 65535);
  const FreeSpaceAnswer plain = AnswerFromFigures({4096, 1000, 1000000});
  EXPECT_EQ(FreeBytesOf(plain), 4096u * 1000);
  EXPECT_EQ(TotalBytesOf(plain), 4096ull * 1000000);
  const FreeSpaceAnswer empty = AnswerFromFigures({0, 1000, 1000});
  EXPECT_EQ(FreeBytesOf(empty), 0u);
  EXPECT_EQ(TotalBytesOf(empty), 0u);
  EXPECT_NE(empty.sectors_per_cluster, kNoDrive);
}

TEST(FreeBytesOf, NoDriveCountsNothing) {
  EXPECT_EQ(FreeBytesOf(kNoDriveAnswer), 0u);
  EXPECT_EQ(FreeBytesOf({kNoDrive, 65535, 65535, 65535}), 0u);
  EXPECT_EQ(TotalBytesOf({kNoDrive, 65535, 65535, 65535}), 0u);
  EXPECT_EQ(FreeBytesOf({65534, 65535, 65535, 1}), kMaxAnswerBytes);
  EXPECT_EQ(TotalBytesOf({2, 7, 3, 5}), 30u);
}

// FreeBytesUpTo() as its contract defines it, by fitting every time.
uint64_t FittedUpTo(uint64_t free_bytes, uint64_t total_bytes, uint64_t limit) {
  return std::min(limit, FreeBytesOf(AnswerFromBytes(free_bytes, total_bytes)));
}

TEST(FreeBytesUpTo, AgreesWithTheFittedAnswerAroundTheLargestRoom) {
  constexpr uint64_t kRoom = 2147483647;
  // The least figure whose largest shortfall still leaves the whole room.
  uint64_t threshold = kRoom;
  while (threshold - ShortfallBound(threshold) + 1 < kRoom) ++threshold;
  std::mt19937_64 random(2147483647);
  std::uniform_int_distribution<uint64_t> totals(1, uint64_t{1} << 40);
  for (uint64_t centre : {kRoom - 40000, kRoom, threshold}) {
    for (uint64_t bytes = centre - 3000; bytes <= centre + 3000; ++bytes) {
      const uint64_t total_bytes = bytes % 3 == 0 ? bytes : totals(random);
      ASSERT_EQ(FreeBytesUpTo(bytes, total_bytes, kRoom), FittedUpTo(bytes, total_bytes, kRoom))
          << bytes << " of " << total_bytes;
    }
  }
  // Whole pages below the room are told as the fields tell them.
  for (uint64_t pages = 1; pages < kRoom / 4096; pages += 997) {
    ASSERT_EQ(FreeBytesUpTo(4096 * pages, 4096 * pages, kRoom), FittedUpTo(4096 * pages, 4096 * pages, kRoom))
        << pages;
  }
}

// The shortcut leans on the largest shortfall: a limit just above the
// fitted figure must come back as that figure, for every size of figure,
// those near the largest answer (where shortfalls are largest) included.
TEST(FreeBytesUpTo, AgreesWithTheFittedAnswerAtLimitsNextToIt) {
  std::mt19937_64 random(65535);
  const auto uniform = [&](uint64_t low, uint64_t high) {
    return std::uniform_int_distribution<uint64_t>(low, high)(random);
  };
  std::vector<uint64_t> figures;
  for (int i = 0; i < 400; ++i) figures.push_back(uniform(1, (uint64_t{1} << uniform(1, 48)) - 1));
  for (int i = 0; i < 30; ++i) figures.push_back(kMaxAnswerBytes - uniform(1, uint64_t{1} << 36));
  for (uint64_t bytes : {kMaxAnswerBytes, kMaxAnswerBytes + 1, kTwo48, kMaxU64}) figures.push_back(bytes);
  for (const uint64_t free_bytes : figures) {
    const uint64_t total_bytes = uniform(0, kMaxU64);
    const uint64_t fitted = FreeBytesOf(AnswerFromBytes(free_bytes, total_bytes));
    if (free_bytes <= kMaxAnswerBytes) {
      ASSERT_LT(free_bytes - fitted, ShortfallBound(free_bytes)) << free_bytes;
    }
    const uint64_t least = free_bytes > ShortfallBound(free_bytes) ? free_bytes - ShortfallBound(free_bytes) : 0;
    for (const uint64_t limit : {uint64_t{0}, uint64_t{1}, least, least + 1, fitted - 1, fitted, fitted + 1, free_bytes,
                                 kMaxAnswerBytes, kMaxU64, uniform(0, kMaxU64)}) {
      EXPECT_EQ(FreeBytesUpTo(free_bytes, total_bytes, limit), std::min(limit, fitted))
          << free_bytes << " of " << total_bytes << " up to " << limit;
    }
  }
}

}  // namespace
}  // namespace tarnel::platform
