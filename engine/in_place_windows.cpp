#include "in_place.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "wide_paths.h"

namespace tarnel::cli {
namespace {

HANDLE Native(intptr_t file) { return reinterpret_cast<HANDLE>(file); }
constexpr intptr_t kClosed = -1;

std::string Reason(int error) { return std::strerror(error); }
std::string ReasonOf(DWORD error) { return Reason(ErrnoOf(error)); }

// Held from the moment a new file stops being removed on close until it
// has replaced the file: Ctrl-C and Ctrl-Break wait for it, so the process
// never ends between the two.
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
  static std::atomic<unsigned> made{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = directory + "." + base + std::string(kTemporaryMark) +
                                  std::to_string(GetCurrentProcessId()) + "-" +
                                  std::to_string(GetTickCount() % 1000000 + made.fetch_add(1));
    // No sharing while it is written; DELETE so that it can be marked to
    // go when its handle closes.
    const HANDLE file = CreateFileW(WidePath(temporary).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD failure = GetLastError();
      if (failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS) continue;
      error = "cannot make a new file beside it: " + ReasonOf(failure);
      return std::nullopt;
    }
    if (!RemoveOnClose(file, true)) {
      const DWORD failure = GetLastError();
      CloseHandle(file);
      DeleteFileW(WidePath(temporary).c_str());
      error = "cannot make a new file beside it: " + ReasonOf(failure);
      return std::nullopt;
    }
    return Rewrite(reinterpret_cast<intptr_t>(file), path, temporary);
  }
  error = "cannot make a new file beside it: " + Reason(EEXIST);
  return std::nullopt;
}

Rewrite::Rewrite(intptr_t fd, std::string target, std::string temporary)
    : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)) {}

Rewrite::Rewrite(Rewrite&& other) noexcept
    : fd_(other.fd_), target_(std::move(other.target_)), temporary_(std::move(other.temporary_)) {
  other.fd_ = kClosed;
  other.temporary_.clear();
}

Rewrite& Rewrite::operator=(Rewrite&& other) noexcept {
  if (this != &other) {
    Abandon();
    fd_ = other.fd_;
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    other.fd_ = kClosed;
    other.temporary_.clear();
  }
  return *this;
}

Rewrite::~Rewrite() { Abandon(); }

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
  CloseHandle(Native(fd_));
  fd_ = kClosed;
  // ReplaceFileW keeps the file's attributes, security and streams.
  if (!ReplaceFileW(target.c_str(), WidePath(temporary_).c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                    nullptr, nullptr)) {
    const DWORD failure = GetLastError();
    DeleteFileW(WidePath(temporary_).c_str());
    temporary_.clear();
    error = failure == ERROR_SHARING_VIOLATION || failure == ERROR_UNABLE_TO_REMOVE_REPLACED ||
                    failure == ERROR_UNABLE_TO_MOVE_REPLACEMENT || failure == ERROR_LOCK_VIOLATION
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
