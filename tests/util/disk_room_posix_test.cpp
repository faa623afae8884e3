// DISKROOM against the file systems of a POSIX machine, asked through
// statvfs: "@" the current directory's, "C" the root directory's.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/host_fixture.h"
#include "util/paths.h"

namespace tarnel::util {
namespace {

using tarnel::testing::Bin;
using tarnel::testing::HostTest;
using tarnel::testing::ServiceTrace;

constexpr int32_t kLargestRoom = std::numeric_limits<int32_t>::max();

// What DISKROOM should answer for the file system of `directory`, by asking
// statvfs directly; `free_bytes` gets the uncapped figure.
int32_t ExpectedRoom(const char* directory, uint64_t& free_bytes) {
  struct statvfs fs {};
  EXPECT_EQ(statvfs(directory, &fs), 0) << directory;
  const uint64_t fragment = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  free_bytes = uint64_t{fs.f_bavail} * fragment;
  return static_cast<int32_t>(std::min<uint64_t>(free_bytes, kLargestRoom));
}

class DiskRoomExport : public HostTest {};

TEST_F(DiskRoomExport, AgreesWithTheFileSystemsOfThisMachine) {
  // Free space may change between the two calls (and a free figure that the
  // fields cannot hold exactly comes out a little lower): a few megabytes.
  constexpr int64_t kDrift = 8 << 20;
  const struct {
    std::string path;
    const char* directory;
  } cases[] = {{"@", "."}, {"@:\\x", "."}, {"C", "/"}, {"c", "/"}, {"c:\\windows", "/"}, {"C:\\", "/"}};
  for (const auto& c : cases) {
    const int32_t room = DISKROOM(Str(c.path));
    uint64_t free_bytes = 0;
    const int32_t expected = ExpectedRoom(c.directory, free_bytes);
    if (free_bytes > uint64_t{kLargestRoom} + 2 * kDrift) {
      EXPECT_EQ(room, kLargestRoom) << c.path;
    } else {
      EXPECT_NEAR(room, expected, kDrift) << c.path;
    }
    EXPECT_GE(room, 0) << c.path;
  }
}

TEST_F(DiskRoomExport, PathsThatNameNoDriveGiveZero) {
  const std::string paths[] = {"",  "1:\\", "\\\\server", "D",  "d:\\", "A", "a:", "B", "Z", "`",
                               "[", "\xc3", Bin("\0C", 2), " C", "\xff"};
  for (const std::string& path : paths) EXPECT_EQ(DISKROOM(Str(path)), 0) << "path |" << path << "|";
  EXPECT_EQ(DISKROOM(nullptr), 0);
  // Only the first byte counts, and only in front of a zero byte.
  EXPECT_EQ(DISKROOM(Str(Bin("C\0", 2))), DISKROOM(Str("C")));
}

TEST_F(DiskRoomExport, AsksOnlyForTheZeroTerminatedBytes) {
  HostString path = Str("c:\\windows");
  ServiceTrace trace(host);
  DISKROOM(path);
  DISKROOM(Str(""));
  EXPECT_EQ(trace.calls(), (std::vector<std::string>{"HostStrCStr", "HostStrCStr"}));
}

}  // namespace
}  // namespace tarnel::util
