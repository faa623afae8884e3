// The inputs of a run: files, the VB source files under directories, and
// standard input, in a fixed order and without holding a whole tree's list
// in memory.
#ifndef TARNEL_CLI_INPUTS_H
#define TARNEL_CLI_INPUTS_H

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::cli {

// One input: a file to read, or standard input.
struct Input {
  std::string path;  // what to open; empty for standard input
  std::string name;  // how messages and line prefixes name it

  bool standard_input() const { return path.empty(); }
};

inline constexpr std::string_view kStandardInputName = "(standard input)";

// IsVbSourceName()
//
// Whether a file name ends in .bas, .cls, .frm, .ctl or .dsr, in any case:
// the files a directory walk picks up.
bool IsVbSourceName(std::string_view file_name);

// InputWalker
//
// Goes through the operands of a command line in order. A file operand is an
// input whatever its name; "-" is standard input; a directory is walked
// depth first, entries in byte order of their names, and yields the VB
// source files in it. Symbolic links met during a walk are not followed
// (those named on the command line are). No operands means standard input.
//
// Only the directories on the path to the current one are held in memory,
// each as the list of its entry names.
class InputWalker {
 public:
  explicit InputWalker(std::vector<std::string> operands);

  struct Step {
    enum class Kind { kInput, kProblem, kEnd };
    Kind kind = Kind::kEnd;
    Input input;          // kInput: the input; kProblem: what could not be read
    std::string problem;  // kProblem: why, such as "Permission denied"
  };

  // The next input, or a file or directory that could not be read, or the end.
  Step Next();

  // Whether output should name the file of each line: more than one operand,
  // or a directory among them.
  bool names_matter() const { return names_matter_; }

 private:
  struct Entry {
    std::string name;
    unsigned char type;  // as readdir tells it: DT_DIR, DT_REG, ... or DT_UNKNOWN
    bool operator<(const Entry& other) const { return name < other.name; }
  };
  struct Directory {
    std::string name;  // as shown, without a trailing slash
    std::vector<Entry> entries;
    size_t next = 0;
  };

  Step Enter(const std::string& operand);
  bool Open(const std::string& name, Step& problem);

  std::vector<std::string> operands_;
  size_t next_operand_ = 0;
  std::vector<Directory> stack_;
  bool names_matter_ = false;
};

// InputBytes()
//
// The total size of the regular files the operands stand for, for a
// progress bar; false when one of them is standard input or a pipe, whose
// size is not known ahead, or when `stop` is set while it counts.
bool InputBytes(const std::vector<std::string>& operands, uint64_t& total, const std::atomic<bool>& stop);

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_INPUTS_H
