// The inputs of a run: files, the VB source files under directories, and
// standard input, in a fixed order and without holding a whole tree's list
// in memory.
#ifndef TARNEL_CLI_INPUTS_H
#define TARNEL_CLI_INPUTS_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "walk_rules.h"

namespace tarnel::cli {

// One input: a file to read, or standard input.
struct Input {
  std::string path;  // what to open; empty for standard input
  std::string name;  // how messages and line prefixes name it
  bool walked = false;  // a regular file found by a directory walk, not named on the command line

  bool standard_input() const { return path.empty(); }
};

inline constexpr std::string_view kStandardInputName = "(standard input)";

// OpenLongPath()
//
// open(path, flags), for a path of any length: one longer than the system
// takes in one call is opened a part at a time, each part relative to the
// folder the one before it opened. -1 with errno set on failure.
int OpenLongPath(const std::string& path, int flags);

// IsVbSourceName()
//
// Whether a file name ends in one of the extensions a directory walk picks
// up by default (kSourceTypes), in any case.
bool IsVbSourceName(std::string_view file_name);

// InputWalker
//
// Goes through the operands of a command line in order. A file operand is an
// input whatever its name; "-" is standard input; a directory is walked
// depth first, entries in byte order of their names, and yields the files
// WalkRules takes (by default the VB source files, hidden names and what
// ignore files name left out). Symbolic links met during a walk are not
// followed (those named on the command line are). No operands means the
// current folder when standard input is a terminal, else standard input.
//
// Only the directories on the path to the current one are held in memory,
// each as the list of its entry names.
class InputWalker {
 public:
  explicit InputWalker(std::vector<std::string> operands, const WalkOptions& walk = WalkOptions());
  ~InputWalker();
  InputWalker(const InputWalker&) = delete;
  InputWalker& operator=(const InputWalker&) = delete;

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
    int fd = -1;       // open, but for folders far above the one on top
    dev_t device = 0;  // with fd closed: which folder it is, to check the way back
    ino_t inode = 0;
  };

  Step Enter(const std::string& operand);
  // Opens `name`, which is `entry` of the folder on top of the stack, or
  // with `entry` null an operand, and puts it on the stack.
  bool Open(const std::string& name, const char* entry, Step& problem);
  // Goes back up from a folder that is done (`child`, open) to the one now
  // on top.
  bool ReturnToParent(int child, Step& problem);
  // How a path met in the walk is shown.
  std::string Shown(const std::string& path) const {
    return current_folder_ && path.size() > 2 && path.compare(0, 2, "./") == 0 ? path.substr(2) : path;
  }

  std::vector<std::string> operands_;
  WalkRules rules_;
  bool current_folder_ = false;  // the walk is of "." for want of a path
  size_t root_size_ = 0;         // of the walked operand and its slash: what relative paths leave out
  size_t next_operand_ = 0;
  // The walk goes down and up relative to open folders, so that its depth
  // is no limit; only the nearest ones above the current one stay open.
  std::vector<Directory> stack_;
  std::vector<char> listing_;  // room for a folder's entries as the system gives them
  bool names_matter_ = false;
};

// InputBytes()
//
// The total size of the regular files the operands stand for, for a
// progress bar; false when one of them is standard input or a pipe, whose
// size is not known ahead, or when `stop` is set while it counts.
bool InputBytes(const std::vector<std::string>& operands, const WalkOptions& walk, uint64_t& total,
                const std::atomic<bool>& stop);

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_INPUTS_H
