// A progress bar on standard error for runs that take more than a moment.
#ifndef TARNEL_CLI_PROGRESS_H
#define TARNEL_CLI_PROGRESS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs.h"

namespace tarnel::cli {

// ShowProgress()
//
// Whether to draw: always or never as asked; by default only when standard
// error is a terminal and standard output is not a pipe, and, unless the
// command writes its report at the end, not a terminal either (the bar
// would be torn by the output).
bool ShowProgress(ProgressMode mode, bool reports_at_end);

// Progress
//
// Counts the bytes and files done; when shown, draws after half a second
// and then ten times a second, against the total size of the inputs when it
// can be known ahead. The bar is wiped when the Progress ends.
class Progress : public RunMeter {
 public:
  Progress(bool show, std::vector<std::string> operands, WalkOptions walk);
  ~Progress() override;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Advance(uint64_t bytes) override { done_bytes_.fetch_add(bytes, std::memory_order_relaxed); }
  void FileDone() override { done_files_.fetch_add(1, std::memory_order_relaxed); }

 private:
  void Run(std::vector<std::string> operands, const WalkOptions& walk);
  void Draw();
  void Wipe();

  std::atomic<uint64_t> done_bytes_{0};
  std::atomic<uint64_t> done_files_{0};
  std::atomic<bool> stop_{false};
  uint64_t total_ = 0;
  bool total_known_ = false;
  bool drawn_ = false;  // under the lock of Messages
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
};

// MakeProgress()
//
// The command's RunMeterMaker: a bar when ShowProgress() says so, else none.
std::unique_ptr<RunMeter> MakeProgress(const RunOptions& run, bool reports_at_end);

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_PROGRESS_H
