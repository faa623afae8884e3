// The drives of a Windows machine: the letters A to Z and the current drive,
// against what GetDiskFreeSpaceExA tells of them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/free_space.h"

namespace tarnel::platform {
namespace {

TEST(DriveDirectory, TheCurrentDriveAndTheLettersAToZ) {
  EXPECT_STREQ(DriveDirectory(0), ".\\");
  for (unsigned drive = 1; drive <= 26; ++drive) {
    const std::string root = {static_cast<char>('A' + drive - 1), ':', '\\'};
    EXPECT_EQ(DriveDirectory(static_cast<uint8_t>(drive)), root) << drive;
  }
  for (unsigned drive = 27; drive < 256; ++drive) {
    EXPECT_EQ(DriveDirectory(static_cast<uint8_t>(drive)), nullptr) << drive;
    EXPECT_EQ(QueryFreeSpace(static_cast<uint8_t>(drive)).sectors_per_cluster, kNoDrive) << drive;
  }
}

TEST(FileSystemOf, AgreesWithGetDiskFreeSpaceEx) {
  // Free space may change between the calls: allow a few megabytes.
  constexpr uint64_t kDrift = 8u << 20;
  for (const char* directory : {".\\", "C:\\"}) {
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    ASSERT_TRUE(GetDiskFreeSpaceExA(directory, &available, &total, nullptr)) << directory;
    const std::optional<FileSystemFigures> figures = FileSystemOf(directory);
    ASSERT_TRUE(figures.has_value()) << directory;
    EXPECT_EQ(figures->fragment_size, 1u);
    EXPECT_NEAR(static_cast<double>(figures->available_fragments), static_cast<double>(available.QuadPart),
                static_cast<double>(kDrift))
        << directory;
    EXPECT_EQ(figures->total_fragments, total.QuadPart) << directory;
  }
}

TEST(FileSystemOf, FailsForNoDriveAndForALetterWithoutOne) {
  EXPECT_EQ(FileSystemOf(nullptr), std::nullopt);
  const DWORD drives = GetLogicalDrives();
  for (int letter = 25; letter >= 0; --letter) {
    if (drives & (1u << letter)) continue;
    const uint8_t drive = static_cast<uint8_t>(letter + 1);
    EXPECT_EQ(FileSystemOf(DriveDirectory(drive)), std::nullopt) << DriveDirectory(drive);
    EXPECT_EQ(QueryFreeBytesUpTo(drive, UINT64_MAX), 0u) << DriveDirectory(drive);
    return;
  }
  GTEST_SKIP() << "every letter names a drive here";
}

}  // namespace
}  // namespace tarnel::platform
