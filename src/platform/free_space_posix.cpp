// The file systems of a POSIX machine as drives: the current directory's and
// the root directory's, asked through statvfs.
#include <sys/statvfs.h>

#include "platform/free_space.h"

namespace tarnel::platform {

const char* DriveDirectory(uint8_t drive) {
  switch (drive) {
    case 0:
      return ".";
    case 3:
      return "/";
    default:
      return nullptr;
  }
}

std::optional<FileSystemFigures> FileSystemOf(const char* directory) {
  struct statvfs fs {};
  if (directory == nullptr || statvfs(directory, &fs) != 0) return std::nullopt;
  const uint64_t fragment = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  return FileSystemFigures{fragment, fs.f_bavail, fs.f_blocks};
}

}  // namespace tarnel::platform
