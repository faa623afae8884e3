// The drives of a POSIX machine: the current directory's file system and the
// root directory's, against what statvfs tells of them.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/free_space.h"

namespace tarnel::platform {
namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// How far below the free bytes an answer may fall (free_space.h).
uint64_t ShortfallBound(uint64_t bytes) { return bytes / 65535 + 65536; }

TEST(DriveDirectory, OnlyTheCurrentDriveAndC) {
  for (unsigned drive = 0; drive < 256; ++drive) {
    const char* directory = DriveDirectory(static_cast<uint8_t>(drive));
    if (drive == 0) {
      EXPECT_STREQ(directory, ".");
    } else if (drive == 3) {
      EXPECT_STREQ(directory, "/");
    } else {
      EXPECT_EQ(directory, nullptr) << drive;
      EXPECT_EQ(QueryFreeSpace(static_cast<uint8_t>(drive)).sectors_per_cluster, kNoDrive) << drive;
      EXPECT_EQ(QueryFreeBytesUpTo(static_cast<uint8_t>(drive), kMaxU64), 0u) << drive;
    }
  }
}

TEST(FileSystemOf, FailsForADirectoryThatIsNotThere) {
  EXPECT_EQ(FileSystemOf("/no/such/directory/here"), std::nullopt);
  EXPECT_EQ(FileSystemOf(nullptr), std::nullopt);
}

// The free and total bytes statvfs gives for `directory`.
struct Figures {
  uint64_t free_bytes;
  uint64_t total_bytes;
};
Figures StatBytes(const char* directory) {
  struct statvfs fs {};
  EXPECT_EQ(statvfs(directory, &fs), 0) << directory;
  const uint64_t fragment = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  return {uint64_t{fs.f_bavail} * fragment, uint64_t{fs.f_blocks} * fragment};
}

TEST(QueryFreeSpace, AgreesWithStatvfs) {
  // Free space may change between the two calls: allow a few megabytes.
  constexpr uint64_t kDrift = 8u << 20;
  for (const auto& [drive, directory] : {std::pair<uint8_t, const char*>{0, "."}, {3, "/"}}) {
    const FreeSpaceAnswer answer = QueryFreeSpace(drive);
    const Figures real = StatBytes(directory);
    ASSERT_NE(answer.sectors_per_cluster, kNoDrive) << directory;
    const uint64_t free_counted = FreeBytesOf(answer);
    const uint64_t free_expected = std::min(real.free_bytes, kMaxAnswerBytes);
    const uint64_t slack = kDrift + ShortfallBound(free_expected);
    EXPECT_LE(free_counted, free_expected + kDrift) << directory;
    EXPECT_GE(free_counted + slack, free_expected) << directory;
    EXPECT_LE(TotalBytesOf(answer), real.total_bytes) << directory;
  }
}

TEST(QueryFreeBytesUpTo, TellsTheFreeBytesOfTheAnswerUpToTheLimit) {
  // Free space may change between the calls: allow a few megabytes.
  constexpr uint64_t kDrift = 8u << 20;
  for (const uint8_t drive : {0, 3}) {
    for (const uint64_t limit : {uint64_t{0}, uint64_t{4096}, uint64_t{2147483647}, kMaxAnswerBytes, kMaxU64}) {
      const uint64_t capped = QueryFreeBytesUpTo(drive, limit);
      const uint64_t answered = std::min(limit, FreeBytesOf(QueryFreeSpace(drive)));
      EXPECT_LE(capped, limit) << int{drive};
      EXPECT_LE(capped, answered + kDrift) << int{drive} << " up to " << limit;
      EXPECT_GE(capped + kDrift, answered) << int{drive} << " up to " << limit;
    }
  }
}

}  // namespace
}  // namespace tarnel::platform
