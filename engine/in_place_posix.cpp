#include "in_place.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "output.h"

namespace tarnel::cli {
namespace {

// The new file being written, for the stop signals to remove. Only the
// thread that hands output on writes new files, one at a time.
char g_temporary[PATH_MAX];
volatile sig_atomic_t g_temporary_set = 0;

// Where making new files stands against the stop signals. A signal that
// comes while a new file is being made and named (kMaking) is held back
// until its name is recorded; once a signal is acted on (kStopping), no new
// file is made, since the process ends before it could be removed.
constexpr int kIdle = 0;
constexpr int kMaking = 1;
constexpr int kStopping = 2;
constexpr int kHeldBack = 16;  // + the signal number: one came while making
std::atomic<int> g_making{kIdle};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

void Register(const std::string& path) {
  g_temporary_set = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (path.size() >= sizeof g_temporary) return;
  std::memcpy(g_temporary, path.c_str(), path.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_temporary_set = 1;
}

void Unregister() { g_temporary_set = 0; }

extern "C" void RemoveTemporaryAndStop(int signal_number) {
  int state = g_making.load();
  for (;;) {
    if (state == kIdle) {
      if (g_making.compare_exchange_weak(state, kStopping)) break;
    } else if (state == kMaking) {
      if (g_making.compare_exchange_weak(state, kHeldBack + signal_number)) return;
    } else {
      return;  // one is held back already, or the process is stopping
    }
  }
  if (g_temporary_set) unlink(g_temporary);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Makes the new file from `pattern` and records its name, with the stop
// signals held back meanwhile. -1 with errno set, EINTR when stopping.
int MakeTemporary(std::string& pattern) {
  int state = kIdle;
  if (!g_making.compare_exchange_strong(state, kMaking)) {
    errno = EINTR;
    return -1;
  }
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  const int error = errno;
  if (fd >= 0) Register(pattern);
  const int held_back = g_making.exchange(kIdle);
  if (held_back >= kHeldBack) std::raise(held_back - kHeldBack);  // removes the file and stops
  errno = error;
  return fd;
}

std::string Reason(int error) { return std::strerror(error); }

constexpr std::string_view kTemporaryMark = ".tarnel-";
constexpr size_t kRandomBytes = 6;  // mkostemp's XXXXXX

// ".NAME.tarnel-PID-XXXXXX", with NAME cut so that the whole fits in a
// directory entry (at a UTF-8 character's start, where the name is UTF-8).
std::string TemporaryName(std::string_view base, pid_t pid) {
  const std::string tail = std::string(kTemporaryMark) + std::to_string(pid) + "-" + std::string(kRandomBytes, 'X');
  size_t room = NAME_MAX - 1 - tail.size();
  if (base.size() > room) {
    while (room > 0 && (static_cast<unsigned char>(base[room]) & 0xC0) == 0x80) --room;
    base = base.substr(0, room);
  }
  return "." + std::string(base) + tail;
}

// The process id in a name TemporaryName() makes, or 0 for any other name.
pid_t TemporaryOwner(std::string_view name) {
  if (name.size() < 1 + 1 + kTemporaryMark.size() + 1 + 1 + kRandomBytes || name.front() != '.') return 0;
  const size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || mark < 2) return 0;
  const std::string_view rest = name.substr(mark + kTemporaryMark.size());
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 10 || rest.size() - dash - 1 != kRandomBytes) return 0;
  long pid = 0;
  for (const char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  for (const char c : rest.substr(dash + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return 0;
  }
  return pid > 0 && pid <= INT_MAX ? static_cast<pid_t>(pid) : 0;
}

bool ProcessIsGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Removes from `directory` ("" or ending in '/') the new files that rewrites
// of processes now gone left there: named as TemporaryName() names them,
// regular files of this user's, and not locked by a live writer (which
// also keeps a process of another pid namespace with the same id safe).
void RemoveLeftovers(const std::string& directory) {
  DIR* listing = opendir(directory.empty() ? "." : directory.c_str());
  if (listing == nullptr) return;
  const int at = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    const pid_t owner = TemporaryOwner(entry->d_name);
    if (owner == 0 || owner == getpid() || !ProcessIsGone(owner)) continue;
    const int fd = openat(at, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat opened;
    struct stat named;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == geteuid() &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(at, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino && unlinkat(at, entry->d_name, 0) == 0) {
      Messages::Get().Say(directory + entry->d_name + ": removed, left by an in-place rewrite that was stopped");
    }
    close(fd);
  }
  closedir(listing);
}

// The first rewrite in each directory looks for leftovers there.
void RemoveLeftoversOnce(const std::string& directory) {
  static std::mutex mutex;
  static std::set<std::string> looked;
  {
    std::lock_guard lock(mutex);
    if (!looked.insert(directory).second) return;
  }
  RemoveLeftovers(directory);
}

// The value of the extended attribute `name` of `path` (not followed if a
// link) or of `fd` when `path` is null; false with errno set.
bool ReadAttribute(const char* path, int fd, const char* name, std::vector<char>& value) {
  for (;;) {
    const ssize_t size = path != nullptr ? lgetxattr(path, name, nullptr, 0) : fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<size_t>(size));
    const ssize_t got = path != nullptr ? lgetxattr(path, name, value.data(), value.size())
                                        : fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;  // it grew meanwhile: ask again
  }
}

// Gives `fd` every extended attribute of `source`; the access ACL is one.
// An attribute the new file has already with the same value (a security
// label given at creation, say) is not set again.
bool CopyExtendedAttributes(const std::string& source, int fd, std::string& error) {
  std::vector<char> names;
  for (;;) {
    const ssize_t size = llistxattr(source.c_str(), nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return true;  // the file system keeps none
      error = "cannot read the file's extended attributes: " + Reason(errno);
      return false;
    }
    names.resize(static_cast<size_t>(size));
    const ssize_t got = llistxattr(source.c_str(), names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) {
      error = "cannot read the file's extended attributes: " + Reason(errno);
      return false;
    }
  }
  std::vector<char> value;
  std::vector<char> present;
  for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
    const char* name = names.data() + at;
    if (!ReadAttribute(source.c_str(), -1, name, value)) {
      if (errno == ENODATA) continue;  // removed meanwhile
      error = std::string("cannot read the file's extended attribute ") + name + ": " + Reason(errno);
      return false;
    }
    if (ReadAttribute(nullptr, fd, name, present) && present == value) continue;
    if (fsetxattr(fd, name, value.data(), value.size(), 0) != 0) {
      error = std::string("cannot give the new file the file's extended attribute ") + name + ": " + Reason(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<FileStamp> StampOf(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::nullopt;
  const auto nanoseconds = [](const timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + static_cast<int64_t>(time.tv_nsec);
  };
  return FileStamp{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino),
                   static_cast<uint64_t>(status.st_size), nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

void PrepareForRewrites() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndStop;
    action.sa_flags = SA_RESTART;  // a signal held back returns to the call it broke into
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

std::optional<Rewrite> Rewrite::Begin(const std::string& path, std::string& error) {
  std::string target = path;
  struct stat status;
  if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      error = Reason(errno);
      return std::nullopt;
    }
    target = resolved;
    std::free(resolved);
  }
  if (stat(target.c_str(), &status) != 0) {
    error = Reason(errno);
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    error = "not a regular file";
    return std::nullopt;
  }

  const size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  RemoveLeftoversOnce(directory);
  std::string temporary = directory + TemporaryName(base, getpid());
  const int fd = MakeTemporary(temporary);
  if (fd < 0) {
    error = "cannot make a new file beside it: " + Reason(errno);
    return std::nullopt;
  }
  Rewrite rewrite(fd, std::move(target), std::move(temporary));
  // Held while it is written, so that a later run tells it from a leftover.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) errno = 0;
  // The owner first: a change of owner clears the setuid and setgid bits.
  // Keeping it needs privileges we may lack; the permissions matter more.
  if (fchown(fd, status.st_uid, status.st_gid) != 0) errno = 0;
  if (!CopyExtendedAttributes(rewrite.target_, fd, error)) {
    rewrite.Abandon();
    return std::nullopt;
  }
  if (fchmod(fd, status.st_mode & 07777) != 0) {
    error = "cannot give the new file the file's permissions: " + Reason(errno);
    rewrite.Abandon();
    return std::nullopt;
  }
  return rewrite;
}

bool Rewrite::Write(std::string_view bytes, std::string& error) {
  if (fd_ < 0) {
    error = "the new file is closed";
    return false;
  }
  if (WriteAll(fd_, bytes)) return true;
  error = "cannot write the new file: " + Reason(errno);
  Abandon();
  return false;
}

bool Rewrite::Commit(const std::optional<FileStamp>& read, std::string& error) {
  if (fd_ < 0) {
    error = "the new file is closed";
    return false;
  }
  if (fsync(fd_) != 0) {
    error = "cannot flush the new file: " + Reason(errno);
    Abandon();
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    error = "cannot close the new file: " + Reason(errno);
    Abandon();
    return false;
  }
  const std::optional<FileStamp> now = StampOf(target_);
  if (!read || !now || !(*now == *read)) {
    // Someone else's change is not ours to undo, nor our work to throw away.
    const size_t slash = temporary_.rfind('/');
    const size_t dot = slash == std::string::npos ? 0 : slash + 1;
    std::string kept = temporary_.substr(0, dot) + temporary_.substr(dot + 1);
    if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) != 0) kept = temporary_;
    Unregister();
    temporary_.clear();
    error = "changed by another program while it was rewritten; the rewrite is kept as " + kept;
    return false;
  }
  if (rename(temporary_.c_str(), target_.c_str()) != 0) {
    error = "cannot put the new file in place: " + Reason(errno);
    Abandon();
    return false;
  }
  Unregister();
  temporary_.clear();
  return true;
}

void Rewrite::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    // Removed before it is forgotten, so that a stop signal in between
    // still finds it.
    unlink(temporary_.c_str());
    Unregister();
    temporary_.clear();
  }
}

}  // namespace tarnel::cli
