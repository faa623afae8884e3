#include "inputs.h"

#include <dirent.h>
#include <sys/stat.h>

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

}  // namespace

bool IsVbSourceName(std::string_view file_name) {
  static constexpr std::string_view kExtensions[] = {".bas", ".cls", ".frm", ".ctl", ".dsr"};
  if (file_name.size() < 5) return false;  // a name, not just the extension
  const std::string_view tail = file_name.substr(file_name.size() - 4);
  return std::any_of(std::begin(kExtensions), std::end(kExtensions), [&](std::string_view extension) {
    for (size_t i = 0; i < 4; ++i) {
      if (LowerAscii(tail[i]) != extension[i]) return false;
    }
    return true;
  });
}

InputWalker::InputWalker(std::vector<std::string> operands) : operands_(std::move(operands)) {
  if (operands_.empty()) operands_.push_back("-");
  names_matter_ = operands_.size() > 1;
  for (const std::string& operand : operands_) {
    struct stat status;
    if (operand != "-" && stat(operand.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) names_matter_ = true;
  }
}

InputWalker::Step InputWalker::Next() {
  for (;;) {
    if (!stack_.empty()) {
      Directory& top = stack_.back();
      if (top.next == top.entries.size()) {
        stack_.pop_back();
        continue;
      }
      const Entry entry = top.entries[top.next++];
      if (entry.type != DT_DIR && entry.type != DT_UNKNOWN && !(entry.type == DT_REG && IsVbSourceName(entry.name))) {
        continue;  // other files, links, devices: no need to ask the file system
      }
      std::string name = Join(top.name, entry.name);
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        struct stat status;
        if (lstat(name.c_str(), &status) != 0) return Problem(std::move(name), errno);
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        Step problem;
        if (!Open(name, problem)) return problem;
        continue;
      }
      if (type == DT_REG && IsVbSourceName(entry.name)) return Found(name, name);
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
  Step problem;
  if (!Open(WithoutTrailingSlashes(operand), problem)) return problem;
  return Step{};
}

bool InputWalker::Open(const std::string& name, Step& problem) {
  DIR* directory = opendir(name.c_str());
  if (directory == nullptr) {
    problem = Problem(name, errno);
    return false;
  }
  Directory frame;
  frame.name = name;
  errno = 0;
  while (const dirent* entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      frame.entries.push_back({entry->d_name, entry->d_type});
    }
    errno = 0;
  }
  const int error = errno;
  closedir(directory);
  if (error != 0) {
    problem = Problem(name, error);
    return false;
  }
  std::sort(frame.entries.begin(), frame.entries.end());
  stack_.push_back(std::move(frame));
  return true;
}

bool InputBytes(const std::vector<std::string>& operands, uint64_t& total, const std::atomic<bool>& stop) {
  total = 0;
  InputWalker walker(operands);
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
