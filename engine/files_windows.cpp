#include "files.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wide_paths.h"

namespace tarnel::cli {
namespace {

HANDLE Native(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle Handle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenWide(const std::wstring& path, DWORD flags, int& error) {
  const HANDLE handle =
      CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) error = ErrnoOf(GetLastError());
  return handle;
}

void Describe(const BY_HANDLE_FILE_INFORMATION& info, FileStatus& into) {
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  into.kind = folder ? FileKind::kFolder : link ? FileKind::kOther : FileKind::kRegular;
  into.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  into.identity = {info.dwVolumeSerialNumber,
                   (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow, info.nNumberOfLinks};
}

bool StatusOfWide(const std::wstring& path, DWORD flags, FileStatus& status, int& error) {
  // A handle that reads nothing, so that a file another program holds
  // without sharing can still be asked about.
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = ErrnoOf(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  if (!known) error = ErrnoOf(GetLastError());
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  if (known) {
    Describe(info, status);
    if (!disk) status.kind = FileKind::kOther;
  }
  return known;
}

// The status of the file an open handle leads to on the volume with the
// serial number `volume`: all but the serial is read from the handle
// itself. Asking for the serial is a request to the volume's driver (under
// Wine a round of requests between its server and the process that plays
// the driver), which a walk would make for every file; the entries of a
// folder are on the folder's volume, since a folder on another volume is
// mounted at a reparse point, which a walk does not enter.
bool DescribeOnVolume(HANDLE handle, uint64_t volume, FileStatus& into, int& error) {
  IO_STATUS_BLOCK done;
  FILE_BASIC_INFORMATION basic;
  FILE_STANDARD_INFORMATION standard;
  FILE_INTERNAL_INFORMATION internal;
  NTSTATUS status = NtQueryInformationFile(handle, &done, &basic, sizeof basic, FileBasicInformation);
  if (NT_SUCCESS(status)) status = NtQueryInformationFile(handle, &done, &standard, sizeof standard, FileStandardInformation);
  if (NT_SUCCESS(status)) status = NtQueryInformationFile(handle, &done, &internal, sizeof internal, FileInternalInformation);
  if (!NT_SUCCESS(status)) {
    error = ErrnoOf(RtlNtStatusToDosError(status));
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  info.dwFileAttributes = basic.FileAttributes;
  info.nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(standard.EndOfFile.QuadPart) >> 32);
  info.nFileSizeLow = static_cast<DWORD>(standard.EndOfFile.QuadPart);
  info.dwVolumeSerialNumber = static_cast<DWORD>(volume);
  info.nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(internal.IndexNumber.QuadPart) >> 32);
  info.nFileIndexLow = static_cast<DWORD>(internal.IndexNumber.QuadPart);
  info.nNumberOfLinks = standard.NumberOfLinks;
  Describe(info, into);
  return true;
}

// StatusOfWide() for a file on the volume `volume`.
bool StatusOnVolume(const std::wstring& path, DWORD flags, uint64_t volume, FileStatus& status, int& error) {
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = ErrnoOf(GetLastError());
    return false;
  }
  const bool known = DescribeOnVolume(handle, volume, status, error);
  const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  CloseHandle(handle);
  if (known && !disk) status.kind = FileKind::kOther;
  return known;
}

// A folder handle keeps its volume's serial number where other systems
// keep the descriptor.
uint64_t VolumeOf(intptr_t native) { return static_cast<uint32_t>(native); }
intptr_t FromVolume(uint64_t volume) { return static_cast<intptr_t>(static_cast<uint32_t>(volume)); }

}  // namespace

FileHandle StandardInputFile() { return Handle(GetStdHandle(STD_INPUT_HANDLE)); }

FileHandle OpenForReading(const std::string& path, int& error) {
  const HANDLE handle = OpenWide(WidePath(path), FILE_FLAG_SEQUENTIAL_SCAN, error);
  return handle == INVALID_HANDLE_VALUE ? kNoFile : Handle(handle);
}

FileHandle OpenRegularFile(const std::string& path, int& error) {
  const HANDLE handle = OpenWide(WidePath(path), 0, error);
  if (handle == INVALID_HANDLE_VALUE) return kNoFile;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    error = EINVAL;
    CloseHandle(handle);
    return kNoFile;
  }
  return Handle(handle);
}

ptrdiff_t ReadSome(FileHandle file, char* into, size_t size, int& error) {
  DWORD got = 0;
  const DWORD wanted = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (ReadFile(Native(file), into, wanted, &got, nullptr)) return static_cast<ptrdiff_t>(got);
  const DWORD failure = GetLastError();
  // The writer of a pipe closed it: the end of the input.
  if (failure == ERROR_BROKEN_PIPE || failure == ERROR_HANDLE_EOF) return 0;
  error = ErrnoOf(failure);
  return -1;
}

ptrdiff_t ReadAt(FileHandle file, uint64_t offset, char* into, size_t size, int& error) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD wanted = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (ReadFile(Native(file), into, wanted, &got, &at)) return static_cast<ptrdiff_t>(got);
  const DWORD failure = GetLastError();
  if (failure == ERROR_HANDLE_EOF) return 0;
  error = ErrnoOf(failure);
  return -1;
}

void CloseFile(FileHandle file) {
  if (file != kNoFile && Native(file) != GetStdHandle(STD_INPUT_HANDLE)) CloseHandle(Native(file));
}

bool StatusOf(const std::string& path, FileStatus& status, int& error) {
  return StatusOfWide(WidePath(path), 0, status, error);
}

bool Exists(const std::string& path) { return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool RealPath(const std::string& path, std::string& real) {
  const std::wstring wide = WidePath(path);
  if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  // "\\?\C:\a" is shown as "/C:/a", "\\?\UNC\server\share" as "//server/share".
  std::wstring plain = wide.rfind(L"\\\\?\\UNC\\", 0) == 0 ? L"\\\\" + wide.substr(8)
                       : wide.rfind(L"\\\\?\\", 0) == 0    ? L"\\" + wide.substr(4)
                                                           : wide;
  while (plain.size() > 3 && plain.back() == L'\\') plain.pop_back();
  real = Utf8Of(plain);
  std::replace(real.begin(), real.end(), '\\', '/');
  return true;
}

bool StandardInputBringsInput() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(input);
  return type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK;
}

// On Windows a folder handle holds the folder's whole path; the folder is
// listed by it, so nothing stays open.
FolderHandle::~FolderHandle() = default;

std::shared_ptr<const FolderHandle> FolderHandle::Open(const std::string& path, int& error) {
  FileStatus status;
  if (!StatusOf(path, status, error)) return nullptr;
  if (status.kind != FileKind::kFolder) {
    error = ENOTDIR;
    return nullptr;
  }
  return std::shared_ptr<const FolderHandle>(new FolderHandle(FromVolume(status.identity.device), path));
}

// Whether the entry is still a folder and no link is told when it is
// listed, by the open that lists it.
std::shared_ptr<const FolderHandle> FolderHandle::OpenEntry(const std::string& entry, int&) const {
  auto folder = std::shared_ptr<FolderHandle>(new FolderHandle(native_, path_ + "/" + entry));
  folder->entry_ = true;
  return folder;
}

std::shared_ptr<const FolderHandle> FolderHandle::OpenParent(int& error) const {
  const size_t slash = path_.find_last_of("/\\");
  if (slash == std::string::npos) {
    error = ENOENT;
    return nullptr;
  }
  return Open(slash == 0 ? path_.substr(0, 1) : path_.substr(0, slash), error);
}

bool FolderHandle::List(std::string& names, std::vector<FolderEntry>& entries, int& error) const {
  // An entry of a walk is opened itself, not what a link there leads to,
  // and listed only if it is a folder.
  const HANDLE folder =
      CreateFileW(WidePath(path_).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | (entry_ ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                  nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    error = ErrnoOf(GetLastError());
    return false;
  }
  bool listed = true;
  if (entry_) {
    FileStatus status;
    if (!DescribeOnVolume(folder, VolumeOf(native_), status, error)) {
      listed = false;
    } else if (status.kind != FileKind::kFolder) {
      error = status.kind == FileKind::kOther ? ELOOP : ENOTDIR;
      listed = false;
    }
  }
  // The entries come as many as fit in the room at a time.
  constexpr size_t kRoomBytes = 64 * 1024;
  const auto room = std::make_unique_for_overwrite<uint64_t[]>(kRoomBytes / sizeof(uint64_t));
  for (FILE_INFO_BY_HANDLE_CLASS next = FileFullDirectoryRestartInfo; listed; next = FileFullDirectoryInfo) {
    if (!GetFileInformationByHandleEx(folder, next, room.get(), kRoomBytes)) {
      const DWORD failure = GetLastError();
      if (failure != ERROR_NO_MORE_FILES && failure != ERROR_FILE_NOT_FOUND) {
        error = ErrnoOf(failure);
        listed = false;
      }
      break;
    }
    const auto* at = reinterpret_cast<const unsigned char*>(room.get());
    for (;;) {
      const auto* found = reinterpret_cast<const FILE_FULL_DIR_INFO*>(at);
      const std::wstring_view name(found->FileName, found->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        const std::string utf8 = Utf8Of(name);
        const DWORD attributes = found->FileAttributes;
        // A link or junction is not followed, as on other systems.
        const EntryType type = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryType::kOther
                               : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryType::kFolder
                               : (attributes & FILE_ATTRIBUTE_DEVICE) != 0      ? EntryType::kOther
                                                                                : EntryType::kRegular;
        const bool hidden = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
        entries.push_back({static_cast<uint32_t>(names.size()), static_cast<uint32_t>(utf8.size()), type, hidden});
        names.append(utf8.c_str(), utf8.size() + 1);
      }
      if (found->NextEntryOffset == 0) break;
      at += found->NextEntryOffset;
    }
  }
  CloseHandle(folder);
  return listed;
}

bool FolderHandle::EntryStatus(const char* name, FileStatus& status, int& error) const {
  return StatusOnVolume(WidePath(path_ + "/" + name), FILE_FLAG_OPEN_REPARSE_POINT, VolumeOf(native_), status, error);
}

// Asking a file its status costs an open of it: the open that reads it
// serves, and the reader takes it. A file that does not open for reading
// (held by another program, or not to be read) is asked as EntryStatus()
// asks it, and its reader meets the failure as before.
bool FolderHandle::EntryStatusOpening(const char* name, FileStatus& status, std::shared_ptr<OpenedFile>& opened,
                                      int& error) const {
  const std::wstring path = WidePath(path_ + "/" + name);
  if (OpenedFile::MayHoldAnother()) {
    const HANDLE file = OpenWide(path, FILE_FLAG_SEQUENTIAL_SCAN, error);
    if (file != INVALID_HANDLE_VALUE) {
      try {
        opened = std::make_shared<OpenedFile>(Handle(file));
      } catch (...) {
        CloseHandle(file);
        throw;
      }
      if (DescribeOnVolume(file, VolumeOf(native_), status, error)) return true;
      opened.reset();
      return false;
    }
  }
  return StatusOnVolume(path, FILE_FLAG_OPEN_REPARSE_POINT, VolumeOf(native_), status, error);
}

bool FolderHandle::Identity(FileIdentity& identity) const {
  FileStatus status;
  int error = 0;
  if (!StatusOnVolume(WidePath(path_), 0, VolumeOf(native_), status, error)) return false;
  identity = status.identity;
  return true;
}

}  // namespace tarnel::cli
