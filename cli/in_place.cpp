#include "in_place.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "output.h"

namespace tarnel::cli {
namespace {

// The new file being written, for the stop signals to remove. Only the
// thread that hands output on writes new files, one at a time.
char g_temporary[PATH_MAX];
volatile sig_atomic_t g_temporary_set = 0;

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
  if (g_temporary_set) unlink(g_temporary);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

void PrepareForRewrites() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndStop;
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
  std::string temporary = directory + "." + base + ".tarnel-XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    error = "cannot make a new file beside it: " + Reason(errno);
    return std::nullopt;
  }
  Register(temporary);
  Rewrite rewrite(fd, std::move(target), std::move(temporary));
  if (fchmod(fd, status.st_mode & 07777) != 0) {
    error = "cannot give the new file the file's permissions: " + Reason(errno);
    rewrite.Abandon();
    return std::nullopt;
  }
  // Keeping the owner needs privileges we may lack; the permissions matter more.
  if (fchown(fd, status.st_uid, status.st_gid) != 0) errno = 0;
  return rewrite;
}

Rewrite::Rewrite(int fd, std::string target, std::string temporary)
    : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)) {}

Rewrite::Rewrite(Rewrite&& other) noexcept
    : fd_(other.fd_), target_(std::move(other.target_)), temporary_(std::move(other.temporary_)) {
  other.fd_ = -1;
  other.temporary_.clear();
}

Rewrite& Rewrite::operator=(Rewrite&& other) noexcept {
  if (this != &other) {
    Abandon();
    fd_ = other.fd_;
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    other.fd_ = -1;
    other.temporary_.clear();
  }
  return *this;
}

Rewrite::~Rewrite() { Abandon(); }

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

bool Rewrite::Commit(std::string& error) {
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
    Unregister();
    unlink(temporary_.c_str());
    temporary_.clear();
  }
}

}  // namespace tarnel::cli
