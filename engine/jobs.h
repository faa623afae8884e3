// What every command over inputs shares: the run, the messages about bad
// inputs, the exit status; and for the line filters, the prefixes and the
// in-place rewrite.
#ifndef TARNEL_CLI_JOBS_H
#define TARNEL_CLI_JOBS_H

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunks.h"
#include "executor.h"
#include "in_place.h"
#include "lines.h"
#include "output.h"
#include "worker_host.h"

namespace tarnel::cli {

// Exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitNothingFound = 1;  // grep, exact, inquotes
inline constexpr int kExitError = 2;

enum class ProgressMode { kAuto, kAlways, kNever };

struct RunOptions {
  std::vector<std::string> operands;  // none: standard input
  unsigned jobs = 0;                  // 0: one per core
  ProgressMode progress = ProgressMode::kAuto;
  bool no_messages = false;   // -s: nothing about inputs on standard error
  bool list_skipped = false;  // each skipped file named, not one line for all
  WalkOptions walk;
};

// RunMeter
//
// Told how far a run has come, from the thread that hands results on: the
// command draws it as a progress bar.
class RunMeter {
 public:
  virtual ~RunMeter() = default;
  virtual void Advance(uint64_t bytes) = 0;
  virtual void FileDone() = 0;
};

// Makes the meter of a run, or null for none. The command sets it once,
// before its first run; a host that sets none runs without a meter.
using RunMeterMaker = std::unique_ptr<RunMeter> (*)(const RunOptions& run, bool reports_at_end);
void SetRunMeterMaker(RunMeterMaker maker);

// The worker threads of a run: `asked`, or for 0 one per core but at most
// `most`.
unsigned JobsFor(unsigned asked, unsigned most = UINT_MAX);

// "tarnel: NAME:LINE: text\n" into a worker's messages.
void AppendLineMessage(std::string& to, const Input& input, uint64_t number, std::string_view text);

// InputJob
//
// Runs a command over the inputs. It reports an input that could not be
// read (and the exit status becomes 2) and a binary input, which is skipped;
// it writes the messages each chunk gathered, in input order.
class InputJob : public Job {
 public:
  explicit InputJob(RunOptions options) : options_(std::move(options)) {}

  // Runs over every input; the exit status.
  int Run();

 protected:
  void Output(const Chunk& chunk, std::string_view bytes) override;
  void Finished(const Chunk& chunk, ChunkResult& result) final;

  // After the messages of a text chunk are out.
  virtual void TextFinished(const Chunk& chunk, ChunkResult& result);
  virtual void InputSkipped(const Chunk& chunk);
  virtual void InputFailed(const Chunk& chunk);
  // Once, after the last chunk.
  virtual void AllFinished();
  // Whether the command's output comes only at the end (the progress bar may
  // then share a terminal with it).
  virtual bool ReportsAtEnd() const { return false; }
  virtual int Status() const { return failed_ ? kExitError : kExitSuccess; }
  // What each input goes through before it is read, if anything.
  virtual InputAdmission* Admission() { return nullptr; }
  // How many workers a run takes at most when the jobs are left to it.
  virtual unsigned DefaultJobsLimit() const { return UINT_MAX; }

  bool names_matter() const { return names_matter_; }
  cli::Output& standard_output() { return standard_output_; }
  void Fail() { failed_ = true; }
  bool failed() const { return failed_; }

 private:
  RunOptions options_;
  cli::Output standard_output_{1};
  RunMeter* progress_ = nullptr;
  bool names_matter_ = false;
  bool failed_ = false;
  // What standard output received last: whether it ended a line, and for
  // which input (its place among the inputs).
  bool output_ends_line_ = true;
  uint64_t last_output_input_ = 0;
  uint64_t binary_skipped_ = 0;
  uint64_t binary_saved_sources_ = 0;  // of those, files with a VB source name
};

// BinarySkipMessage()
//
// What is said of one skipped binary file. One with a VB source name is most
// likely a form or module saved in the old binary form, which is fixed by
// saving it as text.
std::string BinarySkipMessage(const Input& input);

// PrefixStyle
//
// What goes in front of an output line: the input's name and the line's
// number, each followed by a colon.
struct PrefixStyle {
  bool name = false;
  bool number = false;
  bool null_after_name = false;  // -0: a zero byte after the name, not a colon

  void Append(std::string& out, const Input& input, uint64_t line) const;
};

struct FilterOptions {
  bool line_numbers = false;          // -n
  std::optional<bool> with_filename;  // -H, --no-filename; else when names matter
  bool null_after_name = false;       // -0
  bool in_place = false;
};

// FilterJob
//
// A command whose output is made of lines. Prefixes: the name and the line
// number when names matter (more than one file), the number alone with -n.
// With in_place, each file's output replaces the file instead.
class FilterJob : public InputJob {
 public:
  FilterJob(RunOptions run, FilterOptions filter);

 protected:
  // Known once the run has begun (MakeWorker() and later).
  PrefixStyle prefix() const;
  bool in_place() const { return filter_.in_place; }

  void Output(const Chunk& chunk, std::string_view bytes) override;
  void TextFinished(const Chunk& chunk, ChunkResult& result) override;
  void InputSkipped(const Chunk& chunk) override;
  void InputFailed(const Chunk& chunk) override;
  InputAdmission* Admission() override { return filter_.in_place ? &order_ : nullptr; }

 private:
  bool StartRewrite(const Chunk& chunk);
  void RewriteFailed(const Chunk& chunk, const std::string& error);

  FilterOptions filter_;
  InPlaceOrder order_;
  // Of the input being rewritten, so far: a line feed, and a carriage
  // return that does not end the input.
  bool line_feed_ = false;
  bool carriage_return_ = false;
  std::optional<Rewrite> rewrite_;
  std::shared_ptr<const Input> rewriting_;       // the input rewrite_ is for
  std::shared_ptr<const Input> rewrite_failed_;  // an input whose rewrite gave up
};

// FilterWorker
//
// Goes through the lines of a chunk; a line too long for the routines is
// warned about and passed on unchanged.
class FilterWorker : public ChunkWorker {
 public:
  explicit FilterWorker(PrefixStyle prefix) : prefix_(prefix) {}
  void Process(const Chunk& chunk, ChunkResult& result) override;

 protected:
  virtual void FilterLine(const Chunk& chunk, const Line& line, ChunkResult& result) = 0;
  virtual void PassLong(const Chunk& chunk, const LongPiece& piece, ChunkResult& result);

  void AppendPrefix(std::string& out, const Chunk& chunk, uint64_t line) const {
    prefix_.Append(out, *chunk.input, line);
  }

  // For a line that gives several output lines: each but the first begins
  // with a line end, and the last ends with the line's own end (so a last
  // line without one stays without one).
  void AppendPiece(std::string& out, const Chunk& chunk, const Line& line, size_t index, std::string_view piece) const {
    if (index > 0) out += line.end.empty() ? std::string_view("\n") : line.end;
    AppendPrefix(out, chunk, line.number);
    out += piece;
  }

  WorkerHost host_;
  PrefixStyle prefix_;
};

// The result of a counting form (-c).
struct CountResult : ChunkResult {
  uint64_t count = 0;
};

// AppendCount()
//
// "NAME:N\n", or "N\n" when name is null: how the counting forms print.
void AppendCount(std::string& out, const Input* name, uint64_t count, bool null_after_name = false);

// Tally
//
// The counting forms' output: each input's count at its end, named when
// names are shown, or with total_only one count for all at the end.
class Tally {
 public:
  explicit Tally(bool total_only) : total_only_(total_only) {}
  void Add(const Chunk& chunk, uint64_t count, bool named, cli::Output& out, bool null_after_name = false);
  void Drop() { in_input_ = 0; }  // the input could not be read to its end
  void AllFinished(cli::Output& out);

 private:
  bool total_only_;
  uint64_t in_input_ = 0;
  uint64_t total_ = 0;
};

inline constexpr std::string_view kPassedThrough = "line longer than 65,535 bytes passed through unchanged";

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_JOBS_H
