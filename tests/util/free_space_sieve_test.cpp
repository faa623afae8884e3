// The fitting checked against a slower way to the same answers: the search
// below an inexact figure done by sieving the whole window with every prime
// up to 65,535, the rest of the scheme unchanged. Every answer must agree
// field by field, on seeded figures of every size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/free_space.h"

namespace tarnel::platform {
namespace {

namespace sieved {

constexpr uint64_t kWindow = 8192;
constexpr uint64_t kSectorSizesPerCount = 4;

struct Cluster {
  uint64_t bytes_per_sector;
  uint64_t sectors_per_cluster;
  uint64_t bytes() const { return bytes_per_sector * sectors_per_cluster; }
};

constexpr Cluster kLargestCluster{kMaxBytesPerSector, kMaxSectorsPerCluster};

uint64_t Uncounted(uint64_t figure, uint64_t size) {
  return figure - std::min(kMaxClusters, figure / size) * size;
}

uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

Cluster Split(uint64_t size) {
  for (uint64_t sector = 32768; sector >= 1; sector /= 2) {
    if (size % sector == 0 && size / sector <= kMaxSectorsPerCluster) return {sector, size / sector};
  }
  for (uint64_t sector = CeilDiv(size, kMaxSectorsPerCluster); sector <= kMaxBytesPerSector; ++sector) {
    if (size % sector == 0) return {sector, size / sector};
  }
  return kLargestCluster;
}

bool Splits(uint64_t size, const std::vector<uint32_t>& divisors) {
  const uint64_t smallest = CeilDiv(size, kMaxSectorsPerCluster);
  for (auto it = std::lower_bound(divisors.begin(), divisors.end(), smallest); it != divisors.end(); ++it) {
    if (size % *it == 0) return true;
  }
  return false;
}

const std::vector<uint32_t>& SmallPrimes() {
  static const std::vector<uint32_t> primes = [] {
    std::vector<bool> composite(65536, false);
    std::vector<uint32_t> found;
    for (uint32_t n = 2; n < 65536; ++n) {
      if (composite[n]) continue;
      found.push_back(n);
      for (uint32_t m = n * n; m < 65536; m += n) composite[m] = true;
    }
    return found;
  }();
  return primes;
}

// Every divisor of `figure` up to `limit`, by trying each number.
std::vector<uint32_t> DivisorsUpTo(uint64_t figure, uint64_t limit) {
  std::vector<uint32_t> divisors;
  for (uint64_t d = 1; d <= limit; ++d) {
    if (figure % d == 0) divisors.push_back(static_cast<uint32_t>(d));
  }
  return divisors;
}

std::optional<uint64_t> ExactClusterSize(uint64_t figure, uint64_t other) {
  const std::vector<uint32_t> divisors = DivisorsUpTo(figure, std::min<uint64_t>(65535, figure));
  if (divisors.back() < CeilDiv(figure, kMaxClusterBytes)) return std::nullopt;
  std::optional<uint64_t> best;
  uint64_t best_uncounted = 0;
  for (auto it = divisors.rbegin(); it != divisors.rend(); ++it) {
    const uint64_t size = figure / *it;
    if (size > kMaxClusterBytes) break;
    const uint64_t uncounted = Uncounted(other, size);
    if (best && uncounted >= best_uncounted) continue;
    if (!Splits(size, divisors)) continue;
    best = size;
    best_uncounted = uncounted;
    if (uncounted == 0) break;
  }
  return best;
}

Cluster NearestCluster(uint64_t figure, uint64_t other) {
  Cluster best{1, 1};
  uint64_t best_short = std::numeric_limits<uint64_t>::max();
  uint64_t best_other = 0;
  const uint64_t least_product = figure / (kMaxSectorsPerCluster + 1) + 1;
  for (uint64_t clusters = 1; clusters <= kMaxClusters && clusters <= figure; ++clusters) {
    const uint64_t first_sector = CeilDiv(least_product, clusters);
    for (uint64_t sector = first_sector; sector < first_sector + kSectorSizesPerCount; ++sector) {
      if (sector > kMaxBytesPerSector || clusters * sector > figure) break;
      const Cluster candidate{sector, figure / (clusters * sector)};
      const uint64_t size = candidate.bytes();
      const uint64_t shortfall = Uncounted(figure, size);
      const uint64_t other_left = Uncounted(other, size);
      const bool better = shortfall < best_short ||
                          (shortfall == best_short &&
                           (other_left < best_other || (other_left == best_other && size < best.bytes())));
      if (better) {
        best = candidate;
        best_short = shortfall;
        best_other = other_left;
      }
    }
  }
  return Split(best.bytes());
}

// Strikes every prime power up to 65,535 out of the whole window; only the
// figures with nothing left over are tried, from the top.
std::optional<uint64_t> ClusterSizeBelow(uint64_t figure, uint64_t other) {
  const uint64_t low = figure > kWindow ? figure - kWindow : 1;
  std::vector<uint64_t> rest(figure - low);
  for (size_t i = 0; i < rest.size(); ++i) rest[i] = low + i;
  for (const uint32_t prime : SmallPrimes()) {
    for (uint64_t power = prime; power < figure; power *= prime) {
      for (uint64_t n = CeilDiv(low, power) * power; n < figure; n += power) rest[n - low] /= prime;
      if (power > figure / prime) break;
    }
  }
  for (size_t i = rest.size(); i-- > 0;) {
    if (rest[i] != 1) continue;
    if (const std::optional<uint64_t> size = ExactClusterSize(low + i, other)) return size;
  }
  return std::nullopt;
}

Cluster ChooseCluster(uint64_t figure, uint64_t other) {
  if (figure == 0) return {1, 1};
  if (figure > kMaxAnswerBytes) return kLargestCluster;
  if (const std::optional<uint64_t> exact = ExactClusterSize(figure, other)) return Split(*exact);
  if (const std::optional<uint64_t> below = ClusterSizeBelow(figure, other)) return Split(*below);
  return NearestCluster(figure, other);
}

FreeSpaceAnswer AnswerFromBytes(uint64_t free_bytes, uint64_t total_bytes) {
  const Cluster cluster =
      free_bytes != 0 ? ChooseCluster(free_bytes, total_bytes) : ChooseCluster(total_bytes, free_bytes);
  const uint64_t size = cluster.bytes();
  return {static_cast<uint16_t>(cluster.sectors_per_cluster),
          static_cast<uint16_t>(std::min(kMaxClusters, free_bytes / size)),
          static_cast<uint16_t>(cluster.bytes_per_sector),
          static_cast<uint16_t>(std::min(kMaxClusters, total_bytes / size))};
}

}  // namespace sieved

struct Figures {
  uint64_t free_bytes;
  uint64_t total_bytes;
};

// Seeded figures: whole pages and odd figures below 2^31, figures of every
// size up to 2^48, figures near the largest answer (where no exact figure
// lies close), no free bytes, and free above total.
std::vector<Figures> SeededFigures() {
  std::mt19937_64 random(1989);
  const auto uniform = [&](uint64_t low, uint64_t high) {
    return std::uniform_int_distribution<uint64_t>(low, high)(random);
  };
  const auto any_size = [&] { return uniform(1, (uint64_t{1} << uniform(1, 48)) - 1); };
  constexpr uint64_t kTwo31 = uint64_t{1} << 31;
  std::vector<Figures> figures;
  for (int i = 0; i < 1000; ++i) {
    const uint64_t pages = uniform(1, kTwo31 / 4096);
    figures.push_back({4096 * pages, 4096 * (pages + uniform(0, uint64_t{1} << 26))});
  }
  for (int i = 0; i < 1000; ++i) figures.push_back({uniform(1, kTwo31), any_size()});
  for (int i = 0; i < 800; ++i) {
    const uint64_t free_bytes = any_size();
    figures.push_back({free_bytes, free_bytes + any_size()});
  }
  for (int i = 0; i < 20; ++i) figures.push_back({kMaxAnswerBytes - uniform(1, uint64_t{1} << 36), any_size()});
  for (int i = 0; i < 100; ++i) figures.push_back({0, any_size()});
  for (int i = 0; i < 100; ++i) figures.push_back({any_size(), any_size()});
  return figures;
}

TEST(AnswerFromBytes, AgreesWithTheWholeWindowSieve) {
  for (const Figures& f : SeededFigures()) {
    const FreeSpaceAnswer ours = AnswerFromBytes(f.free_bytes, f.total_bytes);
    const FreeSpaceAnswer sieve = sieved::AnswerFromBytes(f.free_bytes, f.total_bytes);
    const std::string what = std::to_string(f.free_bytes) + " of " + std::to_string(f.total_bytes);
    EXPECT_EQ(ours.sectors_per_cluster, sieve.sectors_per_cluster) << what;
    EXPECT_EQ(ours.available_clusters, sieve.available_clusters) << what;
    EXPECT_EQ(ours.bytes_per_sector, sieve.bytes_per_sector) << what;
    EXPECT_EQ(ours.total_clusters, sieve.total_clusters) << what;
  }
}

}  // namespace
}  // namespace tarnel::platform
