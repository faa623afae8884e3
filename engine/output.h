// Standard output and standard error as the tool writes them.
#ifndef TARNEL_CLI_OUTPUT_H
#define TARNEL_CLI_OUTPUT_H

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "terminal.h"

namespace tarnel::cli {

inline constexpr std::string_view kProgramName = "tarnel";


// Output
//
// A buffered writer on a file descriptor. The first failure is kept: later
// writes are dropped and failed() tells, with the reason in error().
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  ~Output() { Flush(); }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  void Write(std::string_view bytes);
  void Flush();
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

 private:
  static constexpr size_t kBufferBytes = 64 * 1024;
  int fd_;
  std::string buffer_;
  int error_ = 0;
};

// Messages
//
// Standard error, shared by every thread. A progress bar that is drawn
// there registers a function that wipes it, so a message never lands in the
// middle of the bar.
class Messages {
 public:
  static Messages& Get();

  // "tarnel: " + text + "\n".
  void Say(std::string_view text);
  // Bytes as they are, such as messages a worker gathered with their ends.
  void Write(std::string_view bytes);

  // Runs `draw` under the lock that messages take.
  void WithLock(const std::function<void()>& draw);
  void SetWiper(std::function<void()> wipe);

 private:
  std::mutex mutex_;
  std::function<void()> wipe_;
};

// "tarnel: " + text + "\n", for gathering messages to write later.
void AppendMessage(std::string& to, std::string_view text);

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_OUTPUT_H
