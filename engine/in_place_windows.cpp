#include "in_place.h"

#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "output.h"
#include "wide_paths.h"

namespace tarnel::cli {
namespace {

HANDLE Native(intptr_t file) { return reinterpret_cast<HANDLE>(file); }

std::string Reason(int error) { return std::strerror(error); }
std::string ReasonOf(DWORD error) { return Reason(ErrnoOf(error)); }

// Held while a new file is made and marked to be removed on close, and
// from the moment it stops being so until it has replaced the file: Ctrl-C
// and Ctrl-Break wait for it, so the process never ends in between.
std::mutex g_replacing;

// Ctrl-C, Ctrl-Break and the console's closing end the process. A new file
// is marked to be removed when its handle closes, which the end of the
// process does, so nothing of it stays; waiting for a replacement under
// way means the file is either the old one or the new one.
BOOL WINAPI StopRewrites(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  g_replacing.lock();
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

bool RemoveOnClose(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

int64_t Nanoseconds(LARGE_INTEGER time) { return time.QuadPart * 100; }

constexpr std::string_view kTemporaryMark = ".tarnel-";

// ".NAME" and `tail` (".tarnel-PID-N", ASCII), with NAME cut at a
// character's start so that the whole fits in 255 bytes of UTF-8: never
// more than the 255 UTF-16 units a Windows name holds, and what a share or
// Wine's Linux file system takes.
std::string TemporaryName(const std::string& base, const std::string& tail) {
  constexpr size_t kLongestName = 255;
  size_t kept = std::min<size_t>(base.size(), kLongestName - 1 - tail.size());
  if (kept < base.size()) {
    while (kept > 0 && (static_cast<unsigned char>(base[kept]) & 0xC0) == 0x80) --kept;
  }
  return "." + base.substr(0, kept) + tail;
}

// The process id in a name Begin() makes (".NAME.tarnel-PID-N"), or 0.
DWORD TemporaryOwner(const std::string& name) {
  const size_t mark = name.rfind(kTemporaryMark);
  if (name.empty() || name.front() != '.' || mark == std::string::npos || mark < 2) return 0;
  const size_t dash = name.find('-', mark + kTemporaryMark.size());
  if (dash == std::string::npos || dash + 1 == name.size()) return 0;
  DWORD pid = 0;
  for (size_t i = mark + kTemporaryMark.size(); i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 100000000) return 0;
    pid = pid * 10 + static_cast<DWORD>(name[i] - '0');
  }
  for (size_t i = dash + 1; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
  }
  return pid;
}

bool ProcessIsGone(DWORD pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
  DWORD code = 0;
  const bool gone = GetExitCodeProcess(process, &code) && code != STILL_ACTIVE;
  CloseHandle(process);
  return gone;
}

// A process ended from outside (TerminateProcess) in the moment between
// making its new file and marking it, or between unmarking it and the
// rename, leaves it behind: the first rewrite in each folder removes those
// of processes that are gone. A live writer holds its file without
// sharing, so such a file cannot be removed under it.
void RemoveLeftoversOnce(const std::string& directory) {
  static std::mutex mutex;
  static std::set<std::string> looked;
  {
    std::lock_guard lock(mutex);
    if (!looked.insert(directory).second) return;
  }
  std::wstring pattern = WidePath(directory.empty() ? "." : directory);
  if (pattern.back() != L'\\') pattern += L'\\';
  const std::wstring folder = pattern;
  pattern += L".*";
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = Utf8Of(found.cFileName);
    const DWORD owner = TemporaryOwner(name);
    if (owner == 0 || owner == GetCurrentProcessId() || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !ProcessIsGone(owner)) {
      continue;
    }
    if (DeleteFileW((folder + found.cFileName).c_str())) {
      Messages::Get().Say(directory + name + ": removed, left by an in-place rewrite that was stopped");
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// A rename over a file fails with ERROR_ACCESS_DENIED while any handle is
// open on it, even one that shares everything: a reader of the same file
// under another name (a hard link) on another worker, an indexer or a virus
// scanner holds it for a moment. Tried again for half a second before the
// failure counts; GetLastError() then tells it.
bool MoveIntoPlace(const std::wstring& from, const std::wstring& to) {
  for (DWORD wait = 1;; wait *= 2) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED || wait > 256) return false;
    Sleep(wait);
  }
}

}  // namespace

std::optional<FileStamp> StampOf(const std::string& path) {
  const HANDLE file = CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO basic;
  const bool known = GetFileInformationByHandle(file, &info) != 0 &&
                     GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) != 0;
  CloseHandle(file);
  if (!known) return std::nullopt;
  return FileStamp{info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                   (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                   Nanoseconds(basic.LastWriteTime), Nanoseconds(basic.ChangeTime)};
}

void PrepareForRewrites() { SetConsoleCtrlHandler(StopRewrites, TRUE); }

std::optional<Rewrite> Rewrite::Begin(const std::string& path, std::string& error) {
  const std::wstring wide = WidePath(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = ReasonOf(GetLastError());
    return std::nullopt;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = "not a regular file";
    return std::nullopt;
  }
  const size_t slash = path.find_last_of("/\\");
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  RemoveLeftoversOnce(directory);
  static std::atomic<unsigned> made{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary =
        directory + TemporaryName(base, std::string(kTemporaryMark) + std::to_string(GetCurrentProcessId()) + "-" +
                                            std::to_string(GetTickCount() % 1000000 + made.fetch_add(1)));
    // No sharing while it is written; DELETE so that it can be marked to
    // go when its handle closes.
    std::unique_lock making(g_replacing);
    const HANDLE file = CreateFileW(WidePath(temporary).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD failure = GetLastError();
      if (failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS) continue;
      error = "cannot make a new file beside it: " + ReasonOf(failure);
      return std::nullopt;
    }
    // The file's access list, as the new file would otherwise take the
    // folder's; where it cannot be read or given (FAT), the folder's stays.
    PACL access = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &access,
                              nullptr, &security) == ERROR_SUCCESS) {
      SECURITY_DESCRIPTOR_CONTROL control = 0;
      DWORD revision = 0;
      const bool is_protected = GetSecurityDescriptorControl(security, &control, &revision) &&
                                (control & SE_DACL_PROTECTED) != 0;
      SetSecurityInfo(file, SE_FILE_OBJECT,
                      DACL_SECURITY_INFORMATION |
                          (is_protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION),
                      nullptr, nullptr, access, nullptr);
      LocalFree(security);
    }
    if (!RemoveOnClose(file, true)) {
      const DWORD failure = GetLastError();
      CloseHandle(file);
      DeleteFileW(WidePath(temporary).c_str());
      error = "cannot make a new file beside it: " + ReasonOf(failure);
      return std::nullopt;
    }
    making.unlock();
    return Rewrite(reinterpret_cast<intptr_t>(file), path, temporary);
  }
  error = "cannot make a new file beside it: " + Reason(EEXIST);
  return std::nullopt;
}

bool Rewrite::Write(std::string_view bytes, std::string& error) {
  if (fd_ == kClosed) {
    error = "the new file is closed";
    return false;
  }
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const DWORD count = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(Native(fd_), bytes.data(), count, &wrote, nullptr)) {
      error = "cannot write the new file: " + ReasonOf(GetLastError());
      Abandon();
      return false;
    }
    bytes.remove_prefix(wrote);
  }
  return true;
}

bool Rewrite::Commit(const std::optional<FileStamp>& read, std::string& error) {
  if (fd_ == kClosed) {
    error = "the new file is closed";
    return false;
  }
  if (!FlushFileBuffers(Native(fd_))) {
    error = "cannot flush the new file: " + ReasonOf(GetLastError());
    Abandon();
    return false;
  }
  const std::optional<FileStamp> now = StampOf(target_);
  if (!read || !now || !(*now == *read)) {
    // Someone else's change is not ours to undo, nor our work to throw away.
    const size_t slash = temporary_.find_last_of("/\\");
    const size_t dot = slash == std::string::npos ? 0 : slash + 1;
    std::string kept = temporary_.substr(0, dot) + temporary_.substr(dot + 1);
    std::lock_guard lock(g_replacing);
    RemoveOnClose(Native(fd_), false);
    CloseHandle(Native(fd_));
    fd_ = kClosed;
    if (!MoveFileExW(WidePath(temporary_).c_str(), WidePath(kept).c_str(), 0)) kept = temporary_;
    temporary_.clear();
    error = "changed by another program while it was rewritten; the rewrite is kept as " + kept;
    return false;
  }
  // A file another program holds without letting others delete it (an
  // editor, say) cannot be replaced: asked first, so that the replacement
  // is not half begun.
  const std::wstring target = WidePath(target_);
  const HANDLE probe = CreateFileW(target.c_str(), GENERIC_READ | DELETE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    Abandon();
    error = failure == ERROR_SHARING_VIOLATION || failure == ERROR_LOCK_VIOLATION
                ? "in use by another program"
                : "cannot put the new file in place: " + ReasonOf(failure);
    return false;
  }
  CloseHandle(probe);
  std::lock_guard lock(g_replacing);
  if (!RemoveOnClose(Native(fd_), false)) {
    error = "cannot keep the new file: " + ReasonOf(GetLastError());
    Abandon();
    return false;
  }
  // The file's attributes (hidden, archive...) go to the new file.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)) | FILE_ATTRIBUTE_ARCHIVE;
    SetFileInformationByHandle(Native(fd_), FileBasicInfo, &basic, sizeof basic);
  }
  CloseHandle(Native(fd_));
  fd_ = kClosed;
  // One rename puts the new file in the old one's place, so that a process
  // ended at any moment leaves one or the other whole. (ReplaceFileW takes
  // several steps, and Wine's leaves neither when stopped between them.)
  const std::wstring temporary = WidePath(temporary_);
  if (!MoveIntoPlace(temporary, target)) {
    const DWORD failure = GetLastError();
    DeleteFileW(temporary.c_str());
    temporary_.clear();
    error = failure == ERROR_SHARING_VIOLATION || failure == ERROR_LOCK_VIOLATION
                ? "in use by another program"
                : "cannot put the new file in place: " + ReasonOf(failure);
    return false;
  }
  temporary_.clear();
  return true;
}

void Rewrite::Abandon() {
  // The new file is marked to go when its handle closes.
  if (fd_ != kClosed) CloseHandle(Native(fd_));
  fd_ = kClosed;
  temporary_.clear();
}

}  // namespace tarnel::cli
