// The free-space call: the four 16-bit figures a drive's free space is told
// in, answered from the file systems of this machine.
//
// Drive numbers (DriveDirectory() and FileSystemOf() are the platform's, in
// free_space_posix.cpp and free_space_windows.cpp):
//   POSIX: 0 is the file system of the current directory, 3 (C:) that of the
//   root directory "/"; every other number names no drive.
//   Windows: 0 is the current drive, 1 to 26 the drives A: to Z:; every
//   other number names no drive.
// Neither does a drive whose file system cannot be asked (statvfs or
// GetDiskFreeSpaceExA fails). A drive that names nothing answers sectors per
// cluster 0xFFFF and 0 elsewhere.
//
// The figures: free bytes = available clusters x bytes per sector x sectors
// per cluster, and total bytes = total clusters x the same cluster size. A
// file system's real figures (its fragment size times its available and
// total fragment counts) are fitted into those fields like this:
//   1. Sectors per cluster stays at most 65,534, since 0xFFFF means "no
//      drive"; clusters and bytes per sector go up to 65,535. Bytes per
//      sector and sectors per cluster are at least 1; cluster counts may
//      be 0.
//   2. Free bytes above 65,535 x 65,535 x 65,534 do not fit at all: every
//      field then stands at its largest value (65,535 available clusters of
//      65,535 x 65,534 bytes; total clusters too, unless the total is less).
//   3. Otherwise, when the free bytes can be written exactly as such a
//      product, the answer gives them exactly. Among the cluster sizes that
//      do, the one chosen leaves the least of the total bytes uncounted
//      (total clusters cap at 65,535), and among those the smallest.
//   4. When they cannot (a prime factor above 65,535, or factors that no
//      three fields can hold), the answer gives the largest figure below
//      them that the fields can hold exactly, chosen by rule 3, as long as
//      one lies within 8,192 bytes (near the largest answer such figures
//      lie farther apart). Otherwise the answer is the closest product a
//      search finds (every count of clusters, each with the few smallest
//      sector sizes that keep sectors per cluster in range). Either way it
//      falls short by less than free / 65,535 + 65,536 bytes.
//   5. A cluster size is split with the largest power of two up to 32,768
//      as bytes per sector that leaves at most 65,534 sectors per cluster,
//      otherwise with the smallest sector size that divides it.
// Products never exceed the real figures; nothing wraps.
//
// With no free bytes at all the cluster size is chosen for the total bytes
// alone, by the same rules.
#ifndef TARNEL_PLATFORM_FREE_SPACE_H
#define TARNEL_PLATFORM_FREE_SPACE_H

#include <cstdint>
#include <optional>

namespace tarnel::platform {

struct FreeSpaceAnswer {
  uint16_t sectors_per_cluster;
  uint16_t available_clusters;
  uint16_t bytes_per_sector;
  uint16_t total_clusters;
};

inline constexpr uint16_t kNoDrive = 0xFFFF;  // as sectors per cluster
inline constexpr FreeSpaceAnswer kNoDriveAnswer{kNoDrive, 0, 0, 0};

inline constexpr uint64_t kMaxClusters = 65535;
inline constexpr uint64_t kMaxBytesPerSector = 65535;
inline constexpr uint64_t kMaxSectorsPerCluster = 65534;
inline constexpr uint64_t kMaxClusterBytes = kMaxBytesPerSector * kMaxSectorsPerCluster;
inline constexpr uint64_t kMaxAnswerBytes = kMaxClusters * kMaxClusterBytes;

// A file system's figures: the fragment size in bytes and how many fragments
// are available to the caller (an ordinary user) and in all. On Windows the
// fragment is one byte.
struct FileSystemFigures {
  uint64_t fragment_size;
  uint64_t available_fragments;
  uint64_t total_fragments;
};

// AnswerFromBytes()
//
// The four fields for a drive of `free_bytes` free and `total_bytes` in all,
// fitted as the scheme above says. Any two figures give an answer, a free
// figure above the total one included; it is never the no-drive answer.
FreeSpaceAnswer AnswerFromBytes(uint64_t free_bytes, uint64_t total_bytes);

// AnswerFromFigures()
//
// AnswerFromBytes() of the figures' byte counts; a count whose bytes exceed
// 64 bits is taken as the largest 64-bit figure, which caps like any other
// figure too large for the fields.
FreeSpaceAnswer AnswerFromFigures(const FileSystemFigures& figures);

// FreeBytesOf(), TotalBytesOf()
//
// The byte figures an answer stands for: clusters x bytes per sector x
// sectors per cluster, computed without wrapping. 0 for the no-drive answer.
uint64_t FreeBytesOf(const FreeSpaceAnswer& answer);
uint64_t TotalBytesOf(const FreeSpaceAnswer& answer);

// FreeBytesUpTo()
//
// min(limit, FreeBytesOf(AnswerFromBytes(free_bytes, total_bytes))): the
// free bytes as the fields would tell them, at most `limit`. The fields
// fall short of the free bytes by less than free / 65,535 + 65,536 (and
// hold at least kMaxAnswerBytes of a larger figure), so when even that
// shortfall leaves `limit` or more the answer is `limit` and nothing is
// fitted: a drive with far more free than the limit costs no search.
uint64_t FreeBytesUpTo(uint64_t free_bytes, uint64_t total_bytes, uint64_t limit);

// DriveDirectory()
//
// The directory whose file system stands for `drive`, or nullptr when the
// number names no drive. POSIX: "." for 0, "/" for 3. Windows: "A:\" to
// "Z:\" for 1 to 26, and ".\" for 0.
const char* DriveDirectory(uint8_t drive);

// FileSystemOf()
//
// The figures of the file system holding `directory`, or nullopt when the
// platform cannot tell them (also for nullptr). POSIX: statvfs, a file system
// that gives no fragment size counted in its block size. Windows:
// GetDiskFreeSpaceExA, with no error dialog for a drive without a medium.
std::optional<FileSystemFigures> FileSystemOf(const char* directory);

// QueryFreeSpace()
//
// The answer for `drive`: AnswerFromFigures() of its directory's file
// system, or the no-drive answer when the number names no drive or its figures
// cannot be told.
FreeSpaceAnswer QueryFreeSpace(uint8_t drive);

// QueryFreeBytesUpTo()
//
// FreeBytesOf(QueryFreeSpace(drive)), at most `limit`: FreeBytesUpTo() of
// the byte counts of the drive's file system, multiplied as
// AnswerFromFigures() does, or 0 when the number names no drive or its
// figures cannot be told.
uint64_t QueryFreeBytesUpTo(uint8_t drive, uint64_t limit);

}  // namespace tarnel::platform

#endif  // TARNEL_PLATFORM_FREE_SPACE_H
