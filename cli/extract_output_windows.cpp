#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "extract_output.h"
#include "wide_paths.h"

namespace tarnel::cli {
namespace {

HANDLE Native(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// A folder held open so that no one moves, removes or replaces it while
// files are made in it: others may read and write in it, not delete it.
HANDLE HoldFolder(const std::wstring& path, DWORD flags, int& error) {
  const HANDLE folder = CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    error = ErrnoOf(GetLastError());
    return folder;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(folder, &info)) {
    error = ErrnoOf(GetLastError());
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = ELOOP;
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = ENOTDIR;
  } else {
    return folder;
  }
  CloseHandle(folder);
  return INVALID_HANDLE_VALUE;
}

// Whether the file or folder at `path`, held open, is the one named `name`
// there and not another whose long name has `name` for its short one
// (LONGMO~1.BAS): a module written through that name would land on another
// module. Held without leave to delete, the entry cannot be renamed meanwhile;
// the name holds no wildcard, FileSystemName having made each one _.
bool ReachedByItsOwnName(const std::wstring& path, const std::string& name, int& error) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    error = ErrnoOf(GetLastError());
    return false;
  }
  FindClose(search);
  if (SameNameKey(Utf8Of(found.cFileName)) == SameNameKey(name)) return true;
  error = EEXIST;
  return false;
}

}  // namespace

bool PartsFolders(char c) { return c == '/' || c == '\\'; }

std::string FileSystemName(std::string name) {
  for (char& c : name) {
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) c = '_';
  }
  return name;
}

std::string SameNameKey(const std::string& name) {
  const std::wstring wide = WideOf(name);
  if (wide.empty()) return {};
  // Without LCMAP_LINGUISTIC_CASING this is the file system's upper case:
  // one code unit for one, whatever the user's language.
  std::wstring upper(wide.size(), L'\0');
  const int size = static_cast<int>(wide.size());
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), size, upper.data(), size, nullptr, nullptr,
                    0) != size) {
    return Utf8Of(wide);
  }
  return Utf8Of(upper);
}

OutputFolder::~OutputFolder() { CloseHandle(Native(native_)); }

std::shared_ptr<const OutputFolder> OutputFolder::Make(const std::string& path, int& error) {
  // The whole path, \\?\C:\out or \\?\UNC\server\share\out: each folder on
  // the way is made where missing (those that cannot be, a drive or a
  // share, fail alike and are left to the opening at the end).
  const std::wstring whole = WidePath(path);
  for (size_t slash = whole.find(L'\\', 4); slash != std::wstring::npos; slash = whole.find(L'\\', slash + 1)) {
    CreateDirectoryW(whole.substr(0, slash).c_str(), nullptr);
  }
  CreateDirectoryW(whole.c_str(), nullptr);
  const HANDLE folder = HoldFolder(whole, 0, error);
  if (folder == INVALID_HANDLE_VALUE) return nullptr;
  return std::shared_ptr<const OutputFolder>(
      new OutputFolder(reinterpret_cast<intptr_t>(folder), Utf8Of(whole), nullptr));
}

std::shared_ptr<const OutputFolder> OutputFolder::MakeInside(const std::string& name, int& error) const {
  const std::string path = path_ + "\\" + name;
  const std::wstring wide = WidePath(path);
  if (!CreateDirectoryW(wide.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    error = ErrnoOf(GetLastError());
    return nullptr;
  }
  const HANDLE folder = HoldFolder(wide, FILE_FLAG_OPEN_REPARSE_POINT, error);
  if (folder == INVALID_HANDLE_VALUE) return nullptr;
  if (!ReachedByItsOwnName(wide, name, error)) {
    CloseHandle(folder);
    return nullptr;
  }
  return std::shared_ptr<const OutputFolder>(
      new OutputFolder(reinterpret_cast<intptr_t>(folder), path, shared_from_this()));
}

bool OutputFolder::Write(const std::string& name, std::string_view bytes, int& error) const {
  // The file is opened as it is (a link itself, not what it leads to), then
  // emptied; a link is left alone.
  const std::wstring path = WidePath(path_ + "\\" + name);
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = ErrnoOf(GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool written = false;
  if (!GetFileInformationByHandle(file, &info)) {
    error = ErrnoOf(GetLastError());
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = ELOOP;
  } else if (!ReachedByItsOwnName(path, name, error)) {
    // another module's file, left as it is
  } else if (!SetEndOfFile(file)) {
    error = ErrnoOf(GetLastError());
  } else {
    written = true;
    while (written && !bytes.empty()) {
      DWORD wrote = 0;
      const DWORD count = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
      written = WriteFile(file, bytes.data(), count, &wrote, nullptr) != 0;
      if (!written) error = ErrnoOf(GetLastError());
      bytes.remove_prefix(wrote);
    }
  }
  if (!CloseHandle(file) && written) {
    error = ErrnoOf(GetLastError());
    written = false;
  }
  return written;
}

}  // namespace tarnel::cli
