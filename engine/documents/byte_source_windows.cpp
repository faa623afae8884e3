/*
 * Reads document bytes through a Windows handle, which travels as an integer NativeFile and is
 * cast back by Native. Failures go through Refuse, which words a Windows error code as errno text.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "byte_source.h"
#include "problem.h"
#include "wide_paths.h"

namespace tarnel::documents {
namespace {

HANDLE Native(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

[[noreturn]] void Refuse(DWORD failure) { throw DocumentProblem(std::strerror(cli::ErrnoOf(failure))); }

}  // namespace

FileSource::FileSource(NativeFile file) : file_(file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(Native(file), &size)) Refuse(GetLastError());
  size_ = static_cast<uint64_t>(size.QuadPart);
}

size_t FileSource::Read(uint64_t offset, std::span<uint8_t> out) const {
  size_t done = 0;
  while (done < out.size()) {
    // Each read names its offset: the handle's own position plays no part.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset + done);
    // The 64-bit offset goes in as two halves: 0x100000010 gives OffsetHigh 1 and Offset 0x10.
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    // ReadFile counts in a DWORD, so a larger request is split into pieces of at most 1 GiB.
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(out.size() - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(Native(file_), out.data() + done, wanted, &got, &at)) {
      const DWORD failure = GetLastError();
      // A read that starts at the end can fail with this code; it counts as the end, not as an
      // error.
      if (failure == ERROR_HANDLE_EOF) break;
      Refuse(failure);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

OpenedFile::OpenedFile(const std::string& path) {
  const HANDLE handle = CreateFileW(cli::WidePath(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not with null.
  if (handle == INVALID_HANDLE_VALUE) Refuse(GetLastError());
  file_ = reinterpret_cast<NativeFile>(handle);
}

OpenedFile::~OpenedFile() { CloseHandle(Native(file_)); }

}  // namespace tarnel::documents
