#include "terminal.h"

#include <windows.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "wide_paths.h"

namespace tarnel::cli {
namespace {

HANDLE StreamHandle(int fd) {
  return GetStdHandle(fd == 0 ? STD_INPUT_HANDLE : fd == kStandardError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// How many bytes at the end of `bytes` begin a UTF-8 sequence they do not
// finish: kept for the next write, so that a console never shows half a
// character.
size_t UnfinishedTail(std::string_view bytes) {
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// A console takes text as UTF-16; the command's output is UTF-8 (names)
// or the bytes of the files, shown as UTF-8 too.
bool WriteConsoleText(HANDLE console, int fd, std::string_view bytes) {
  static std::mutex mutex;
  static std::string carried[3];
  std::lock_guard lock(mutex);
  std::string& carry = carried[fd == kStandardError ? 2 : 1];
  std::string text = carry + std::string(bytes);
  const size_t tail = UnfinishedTail(text);
  carry = text.substr(text.size() - tail);
  text.resize(text.size() - tail);
  const std::wstring wide = WideOf(text);
  for (size_t at = 0; at < wide.size();) {
    DWORD wrote = 0;
    const DWORD count = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 16 * 1024));
    if (!WriteConsoleW(console, wide.data() + at, count, &wrote, nullptr) || wrote == 0) {
      errno = ErrnoOf(GetLastError());
      return false;
    }
    at += wrote;
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, std::string_view bytes) {
  const HANDLE handle = StreamHandle(fd);
  if (IsConsole(handle)) return WriteConsoleText(handle, fd, bytes);
  while (!bytes.empty()) {
    DWORD wrote = 0;
    const DWORD count = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(handle, bytes.data(), count, &wrote, nullptr)) {
      errno = ErrnoOf(GetLastError());
      return false;
    }
    bytes.remove_prefix(wrote);
  }
  return true;
}

bool IsTerminal(int fd) { return IsConsole(StreamHandle(fd)); }

bool IsPipe(int fd) { return GetFileType(StreamHandle(fd)) == FILE_TYPE_PIPE; }

bool TerminalTakesColour() {
  // A console shows colour when it takes virtual-terminal sequences
  // (Windows 10 and later); an older one would print them as text.
  const HANDLE output = StreamHandle(kStandardOutput);
  DWORD mode;
  if (output == nullptr || output == INVALID_HANDLE_VALUE || !GetConsoleMode(output, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

size_t TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(StreamHandle(kStandardError), &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width >= 20) return static_cast<size_t>(width);
  }
  return 80;
}

}  // namespace tarnel::cli
