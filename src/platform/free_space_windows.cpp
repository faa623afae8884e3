// The drives of a Windows machine, asked through GetDiskFreeSpaceExA.
#include <windows.h>

#include <array>

#include "platform/free_space.h"

namespace tarnel::platform {
namespace {

// "A:\" to "Z:\", each with its zero byte.
constexpr std::array<std::array<char, 4>, 26> kRoots = [] {
  std::array<std::array<char, 4>, 26> roots{};
  for (size_t i = 0; i < roots.size(); ++i) roots[i] = {static_cast<char>('A' + i), ':', '\\', '\0'};
  return roots;
}();

}  // namespace

const char* DriveDirectory(uint8_t drive) {
  if (drive == 0) return ".\\";
  if (drive <= kRoots.size()) return kRoots[drive - 1].data();
  return nullptr;
}

std::optional<FileSystemFigures> FileSystemOf(const char* directory) {
  if (directory == nullptr) return std::nullopt;
  // A drive without a medium (an empty card reader) would otherwise ask the
  // user to insert one; the thread's own mode is changed, not the process's.
  DWORD previous = 0;
  const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  ULARGE_INTEGER available{};
  ULARGE_INTEGER total{};
  const BOOL ok = GetDiskFreeSpaceExA(directory, &available, &total, nullptr);
  if (quiet) SetThreadErrorMode(previous, nullptr);
  if (!ok) return std::nullopt;
  return FileSystemFigures{1, available.QuadPart, total.QuadPart};
}

}  // namespace tarnel::platform
