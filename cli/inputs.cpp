#include "inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarnel::cli {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

InputWalker::Step Problem(std::string name, int error) {
  InputWalker::Step step;
  step.kind = InputWalker::Step::Kind::kProblem;
  step.input.path = name;
  step.input.name = std::move(name);
  step.problem = std::strerror(error);
  return step;
}

InputWalker::Step Found(std::string path, std::string name) {
  InputWalker::Step step;
  step.kind = InputWalker::Step::Kind::kInput;
  step.input.path = std::move(path);
  step.input.name = std::move(name);
  return step;
}

// "dir/" and "dir//" are shown as "dir"; "/" stays "/".
std::string WithoutTrailingSlashes(std::string name) {
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

std::string Join(const std::string& directory, const std::string& entry) {
  return directory.back() == '/' ? directory + entry : directory + "/" + entry;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr size_t kListingBytes = 32 * 1024;
// How many folders of the walk's path stay open; a folder further up is
// opened again on the way back.
constexpr size_t kOpenFolders = 64;

}  // namespace

int OpenLongPath(const std::string& path, int flags) {
  if (path.size() < PATH_MAX) return open(path.c_str(), flags);
  int at = AT_FDCWD;
  size_t from = 0;
  while (path.size() - from >= PATH_MAX) {
    // The longest run of whole names that one call takes.
    const size_t cut = path.rfind('/', from + PATH_MAX - 1);
    if (cut == std::string::npos || cut <= from) {
      if (at != AT_FDCWD) close(at);
      errno = ENAMETOOLONG;
      return -1;
    }
    const std::string part = path.substr(from, cut - from);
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
  const int error = errno;
  if (at != AT_FDCWD) close(at);
  errno = error;
  return fd;
}

bool IsVbSourceName(std::string_view file_name) {
  if (file_name.size() < 5 || file_name[file_name.size() - 4] != '.') return false;  // a name, then the extension
  const std::string_view tail = file_name.substr(file_name.size() - 3);
  return std::any_of(std::begin(kSourceTypes), std::end(kSourceTypes), [&](std::string_view extension) {
    for (size_t i = 0; i < 3; ++i) {
      if (LowerAscii(tail[i]) != extension[i]) return false;
    }
    return true;
  });
}

InputWalker::InputWalker(std::vector<std::string> operands, const WalkOptions& walk)
    : operands_(std::move(operands)), rules_(walk) {
  if (operands_.empty()) {
    // As with other tools that walk trees: a terminal means no input is
    // coming, so the current folder is meant.
    current_folder_ = isatty(STDIN_FILENO) != 0;
    operands_.push_back(current_folder_ ? "." : "-");
  }
  names_matter_ = operands_.size() > 1;
  for (const std::string& operand : operands_) {
    struct stat status;
    if (operand != "-" && stat(operand.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) names_matter_ = true;
  }
}

InputWalker::~InputWalker() {
  for (const Directory& directory : stack_) {
    if (directory.fd >= 0) close(directory.fd);
  }
}

InputWalker::Step InputWalker::Next() {
  for (;;) {
    if (!stack_.empty()) {
      Directory& top = stack_.back();
      if (top.next == top.entries.size()) {
        const int child = top.fd;
        stack_.pop_back();
        rules_.Leave();
        Step problem;
        if (!ReturnToParent(child, problem)) return problem;
        continue;
      }
      const Entry entry = top.entries[top.next++];
      // Links, devices, and names ruled out by themselves: no need to ask
      // the file system or make a path.
      if (entry.type == DT_REG ? !rules_.TakesFileName(entry.name)
          : entry.type == DT_DIR ? !rules_.TakesFolderName(entry.name)
                                 : entry.type != DT_UNKNOWN) {
        continue;
      }
      std::string name = Join(top.name, entry.name);
      const std::string_view relative = std::string_view(name).substr(std::min(root_size_, name.size()));
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        struct stat status;
        if (fstatat(top.fd, entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
          return Problem(Shown(name), errno);
        }
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        if (!rules_.TakesFolder(relative, entry.name)) continue;
        Step problem;
        if (!Open(name, entry.name.c_str(), problem)) return problem;
        continue;
      }
      if (type == DT_REG && rules_.TakesFile(relative, entry.name)) {
        Step step = Found(name, Shown(name));
        step.input.walked = true;
        return step;
      }
      continue;  // not taken: the folder's next entry
    }
    if (next_operand_ == operands_.size()) return Step{};
    Step step = Enter(operands_[next_operand_++]);
    if (step.kind != Step::Kind::kEnd) return step;
  }
}

// An operand: an input or a problem, or kEnd when it was a directory now
// on the stack.
InputWalker::Step InputWalker::Enter(const std::string& operand) {
  if (operand == "-") return Found("", std::string(kStandardInputName));
  struct stat status;
  if (stat(operand.c_str(), &status) != 0) return Problem(operand, errno);
  if (!S_ISDIR(status.st_mode)) return Found(operand, operand);
  const std::string root = WithoutTrailingSlashes(operand);
  root_size_ = root.back() == '/' ? root.size() : root.size() + 1;
  rules_.Start(root);
  Step problem;
  if (!Open(root, nullptr, problem)) return problem;
  return Step{};
}

bool InputWalker::Open(const std::string& name, const char* entry_name, Step& problem) {
  // A folder met in the walk is opened from its parent, and only if it is
  // still a folder and no link; an operand as named.
  const int fd = entry_name != nullptr ? openat(stack_.back().fd, entry_name, kFolderFlags | O_NOFOLLOW)
                                       : OpenLongPath(name, kFolderFlags);
  if (fd < 0) {
    problem = Problem(Shown(name), errno);
    return false;
  }
  Directory frame;
  frame.name = name;
  frame.fd = fd;
  // Read straight from the descriptor the walk keeps, with no second one
  // for a directory stream.
  if (listing_.empty()) listing_.resize(kListingBytes);
  for (;;) {
    const ssize_t got = getdents64(fd, listing_.data(), listing_.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      close(fd);
      problem = Problem(Shown(name), error);
      return false;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(listing_.data() + at);
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
        frame.entries.push_back({entry->d_name, entry->d_type});
      }
      at += entry->d_reclen;
    }
  }
  std::sort(frame.entries.begin(), frame.entries.end());
  if (rules_.reads_ignore_files()) {
    bool git = false, gitignore = false, ignore = false;
    for (const Entry& entry : frame.entries) {
      git |= entry.name == ".git";
      gitignore |= entry.name == ".gitignore";
      ignore |= entry.name == ".ignore";
    }
    const std::string_view relative = std::string_view(name).substr(std::min(root_size_, name.size()));
    rules_.Enter(name, relative, git, gitignore, ignore);
  } else {
    rules_.Enter(name, {}, false, false, false);
  }
  stack_.push_back(std::move(frame));
  if (stack_.size() > kOpenFolders) {
    // The folder that falls out of reach is closed, and known again by
    // its device and inode on the way back.
    Directory& far = stack_[stack_.size() - 1 - kOpenFolders];
    struct stat status;
    if (far.fd >= 0 && fstat(far.fd, &status) == 0) {
      far.device = status.st_dev;
      far.inode = status.st_ino;
      close(far.fd);
      far.fd = -1;
    }
  }
  return true;
}

bool InputWalker::ReturnToParent(int child, Step& problem) {
  if (stack_.empty() || stack_.back().fd >= 0) {
    if (child >= 0) close(child);
    return true;
  }
  Directory& parent = stack_.back();
  const auto is_parent = [&](int fd) {
    struct stat status;
    return fd >= 0 && fstat(fd, &status) == 0 && status.st_dev == parent.device && status.st_ino == parent.inode;
  };
  int fd = child >= 0 ? openat(child, "..", kFolderFlags) : -1;
  if (child >= 0) close(child);
  if (!is_parent(fd)) {
    // The folder was moved meanwhile: its parent is found by name instead.
    if (fd >= 0) close(fd);
    fd = OpenLongPath(parent.name, kFolderFlags);
    if (!is_parent(fd)) {
      const int error = fd < 0 ? errno : ENOENT;
      if (fd >= 0) close(fd);
      // The rest of that folder is left out; the walk goes on above it.
      problem = Problem(Shown(parent.name), error);
      stack_.pop_back();
      rules_.Leave();
      Step further;
      if (!ReturnToParent(-1, further)) problem = further;
      return false;
    }
  }
  parent.fd = fd;
  return true;
}

bool InputBytes(const std::vector<std::string>& operands, const WalkOptions& walk, uint64_t& total,
                const std::atomic<bool>& stop) {
  total = 0;
  InputWalker walker(operands, walk);
  for (InputWalker::Step step = walker.Next(); step.kind != InputWalker::Step::Kind::kEnd; step = walker.Next()) {
    if (stop.load(std::memory_order_relaxed)) return false;
    if (step.kind != InputWalker::Step::Kind::kInput) continue;
    if (step.input.standard_input()) return false;
    struct stat status;
    if (stat(step.input.path.c_str(), &status) != 0) continue;
    if (!S_ISREG(status.st_mode)) return false;
    total += static_cast<uint64_t>(status.st_size);
  }
  return true;
}

}  // namespace tarnel::cli
