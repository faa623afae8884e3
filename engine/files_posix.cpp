/*
 * Opens, reads, lists and asks the status of files by POSIX and Linux calls. A file is opened by
 * path through OpenLongPath() and then read by its descriptor alone. A FolderHandle owns one
 * descriptor, and its entries and its parent are reached relative to that, so the length of the
 * path down to it does not matter. Status queries share Describe(), which makes identities taken
 * from a path, an entry or an open folder comparable. An `error` parameter is written only on
 * failure.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarnel::cli {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr size_t kListingBytes = 32 * 1024;

// open(path, flags), for a path of any length: one longer than the system
// takes in one call is opened a part at a time, each part relative to the
// folder the one before it opened. -1 with errno set on failure.
int OpenLongPath(const std::string& path, int flags) {
  // PATH_MAX counts the terminating zero, so a path must be shorter than it to go in one call.
  // With a PATH_MAX of 4096, take a path of 5000 bytes whose last "/" before byte 4096 is at 4000:
  // bytes 0 to 3999 are opened as a folder, `from` becomes 4001, and the remaining 999 bytes go to
  // the final openat().
  if (path.size() < PATH_MAX) return open(path.c_str(), flags);
  int at = AT_FDCWD;
  size_t from = 0;
  while (path.size() - from >= PATH_MAX) {
    // The longest run of whole names that one call takes.
    const size_t cut = path.rfind('/', from + PATH_MAX - 1);
    // Without a "/" beyond `from` in reach, no part can be split off and the loop would not move
    // forward.
    if (cut == std::string::npos || cut <= from) {
      if (at != AT_FDCWD) close(at);
      errno = ENAMETOOLONG;
      return -1;
    }
    const std::string part = path.substr(from, cut - from);
    // O_PATH asks for no read permission on the folders between, only the right to pass through
    // them, as an ordinary open() would.
    const int next = openat(at, part.empty() ? "/" : part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    if (at != AT_FDCWD) close(at);
    if (next < 0) {
      errno = error;
      return -1;
    }
    at = next;
    from = cut + 1;
  }
  const int fd = openat(at, path.c_str() + from, flags);
  // Kept before close(), which may overwrite errno.
  const int error = errno;
  if (at != AT_FDCWD) close(at);
  errno = error;
  return fd;
}

// A link is kOther here when the caller asked for the link itself, as EntryStatus() does; stat()
// in StatusOf() has already followed it.
void Describe(const struct stat& status, FileStatus& into) {
  into.kind = S_ISREG(status.st_mode) ? FileKind::kRegular : S_ISDIR(status.st_mode) ? FileKind::kFolder : FileKind::kOther;
  into.size = static_cast<uint64_t>(status.st_size);
  into.identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                   static_cast<uint64_t>(status.st_nlink)};
}

// Some file systems leave the type out of the listing, so DT_UNKNOWN has to stay apart from
// kOther: it says nothing about the entry.
EntryType TypeOf(unsigned char listed) {
  switch (listed) {
    case DT_REG:
      return EntryType::kRegular;
    case DT_DIR:
      return EntryType::kFolder;
    case DT_UNKNOWN:
      return EntryType::kUnknown;
    default:
      return EntryType::kOther;
  }
}

}  // namespace

FileHandle StandardInputFile() { return STDIN_FILENO; }

FileHandle OpenForReading(const std::string& path, int& error) {
  const int fd = OpenLongPath(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) error = errno;
  return fd < 0 ? kNoFile : fd;
}

FileHandle OpenRegularFile(const std::string& path, int& error) {
  // O_NONBLOCK lets the open of a pipe without a writer return at once; the kind is then checked
  // on the descriptor, so the file checked is the file returned. O_NOCTTY keeps a terminal from
  // becoming the process's controlling one.
  const int fd = OpenLongPath(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = errno;
    return kNoFile;
  }
  struct stat status;
  const bool known = fstat(fd, &status) == 0;
  if (!known || !S_ISREG(status.st_mode)) {
    error = !known ? errno : S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return kNoFile;
  }
  return fd;
}

ptrdiff_t ReadAt(FileHandle file, uint64_t offset, char* into, size_t size, int& error) {
  ssize_t got;
  do {
    // pread() takes the offset with the call, so reads of one descriptor at different offsets do
    // not disturb each other. A signal that interrupts it before any byte came is no failure, and
    // the read is repeated.
    got = pread(static_cast<int>(file), into, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) error = errno;
  return got;
}

ptrdiff_t ReadSome(FileHandle file, char* into, size_t size, int& error) {
  ssize_t got;
  do {
    got = read(static_cast<int>(file), into, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) error = errno;
  return got;
}

void CloseFile(FileHandle file) {
  // Leaves out both kNoFile, which is -1, and standard input, which is 0.
  if (file > STDIN_FILENO) close(static_cast<int>(file));
}

bool StatusOf(const std::string& path, FileStatus& status, int& error) {
  struct stat found;
  if (stat(path.c_str(), &found) != 0) {
    error = errno;
    return false;
  }
  Describe(found, status);
  return true;
}

bool Exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

bool RealPath(const std::string& path, std::string& real) {
  // Given a null buffer, realpath() allocates the result itself, which has to be released with
  // free().
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  real = resolved;
  std::free(resolved);
  return true;
}

bool StandardInputBringsInput() {
  struct stat status;
  if (isatty(STDIN_FILENO) != 0 || fstat(STDIN_FILENO, &status) != 0) return false;
  return S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode) || S_ISREG(status.st_mode);
}

FolderHandle::~FolderHandle() { close(static_cast<int>(native_)); }

std::shared_ptr<const FolderHandle> FolderHandle::Open(const std::string& path, int& error) {
  const int fd = OpenLongPath(path, kFolderFlags);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  return std::shared_ptr<const FolderHandle>(new FolderHandle(fd));
}

std::shared_ptr<const FolderHandle> FolderHandle::OpenEntry(const std::string& entry, int& error) const {
  // O_NOFOLLOW and O_DIRECTORY make the kernel check the entry as it opens it, so one replaced by
  // a link or a file since the listing fails here instead of leading the walk elsewhere.
  const int fd = openat(static_cast<int>(native_), entry.c_str(), kFolderFlags | O_NOFOLLOW);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  return std::shared_ptr<const FolderHandle>(new FolderHandle(fd));
}

std::shared_ptr<const FolderHandle> FolderHandle::OpenParent(int& error) const {
  // The kernel resolves ".." from the open folder, so one moved since it was opened gives its
  // present parent. The root gives itself.
  const int fd = openat(static_cast<int>(native_), "..", kFolderFlags);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  return std::shared_ptr<const FolderHandle>(new FolderHandle(fd));
}

// Appends to `names` and `entries` without clearing them, and on failure leaves what was already
// added. Reading moves the descriptor's own position, so a second call on the same handle goes on
// from the end and does not start over.
bool FolderHandle::List(std::string& names, std::vector<FolderEntry>& entries, int& error) const {
  // The names read straight from the descriptor the walk keeps, with no
  // second one for a directory stream.
  thread_local std::vector<char> listing(kListingBytes);
  for (;;) {
    const ssize_t got = getdents64(static_cast<int>(native_), listing.data(), listing.size());
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(listing.data() + at);
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        const size_t size = std::strlen(entry->d_name);
        // The offset is taken before the name is appended: for "a" and then "bc" in empty `names`,
        // the offsets are 0 and 2, the sizes 1 and 2, and `names` ends 5 bytes long.
        entries.push_back(
            {static_cast<uint32_t>(names.size()), static_cast<uint32_t>(size), TypeOf(entry->d_type), false});
        names.append(entry->d_name, size + 1);  // with its zero byte, for the calls that take it
      }
      // Records differ in length, and d_reclen includes their padding, so the name's length would
      // not lead to the next one.
      at += entry->d_reclen;
    }
  }
}

bool FolderHandle::EntryStatus(const char* name, FileStatus& status, int& error) const {
  struct stat found;
  if (fstatat(static_cast<int>(native_), name, &found, AT_SYMLINK_NOFOLLOW) != 0) {
    error = errno;
    return false;
  }
  Describe(found, status);
  return true;
}

// A status costs no open here: the file is opened when it is read.
bool FolderHandle::EntryStatusOpening(const char* name, FileStatus& status, std::shared_ptr<OpenedFile>&,
                                      int& error) const {
  return EntryStatus(name, status, error);
}

bool FolderHandle::Identity(FileIdentity& identity) const {
  struct stat found;
  if (fstat(static_cast<int>(native_), &found) != 0) return false;
  FileStatus status;
  Describe(found, status);
  identity = status.identity;
  return true;
}

}  // namespace tarnel::cli
