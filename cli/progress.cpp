#include "progress.h"

#include <chrono>
#include <cstdio>

#include "inputs.h"
#include "output.h"

namespace tarnel::cli {
namespace {

constexpr auto kFirstDraw = std::chrono::milliseconds(500);
constexpr auto kRedraw = std::chrono::milliseconds(100);

std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

}  // namespace

bool ShowProgress(ProgressMode mode, bool reports_at_end) {
  switch (mode) {
    case ProgressMode::kAlways:
      return true;
    case ProgressMode::kNever:
      return false;
    case ProgressMode::kAuto:
      break;
  }
  if (!IsTerminal(kStandardError) || IsPipe(kStandardOutput)) return false;
  return reports_at_end || !IsTerminal(kStandardOutput);
}

std::unique_ptr<RunMeter> MakeProgress(const RunOptions& run, bool reports_at_end) {
  if (!ShowProgress(run.progress, reports_at_end)) return nullptr;
  return std::make_unique<Progress>(true, run.operands, run.walk);
}

Progress::Progress(bool show, std::vector<std::string> operands, WalkOptions walk) {
  if (show) {
    thread_ = std::thread([this, operands = std::move(operands), walk = std::move(walk)]() mutable {
      Run(std::move(operands), walk);
    });
  }
}

Progress::~Progress() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  Messages::Get().WithLock([this] { Wipe(); });
  Messages::Get().SetWiper(nullptr);
}

void Progress::Run(std::vector<std::string> operands, const WalkOptions& walk) {
  const auto start = std::chrono::steady_clock::now();
  uint64_t total = 0;
  const bool known = InputBytes(operands, walk, total, stop_);
  {
    std::unique_lock lock(mutex_);
    total_ = total;
    total_known_ = known;
    if (wake_.wait_until(lock, start + kFirstDraw, [this] { return stop_.load(); })) return;
  }
  Messages::Get().SetWiper([this] { Wipe(); });
  for (;;) {
    Messages::Get().WithLock([this] { Draw(); });
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, kRedraw, [this] { return stop_.load(); })) return;
  }
}

void Progress::Draw() {
  const uint64_t bytes = done_bytes_.load(std::memory_order_relaxed);
  const uint64_t files = done_files_.load(std::memory_order_relaxed);
  const size_t width = TerminalWidth();
  std::string counts = "  " + Megabytes(bytes);
  if (total_known_) counts += " of " + Megabytes(total_);
  counts += "  " + std::to_string(files) + (files == 1 ? " file" : " files");

  std::string line = "\r";
  if (total_known_ && total_ > 0 && width > counts.size() + 10) {
    const double fraction = bytes >= total_ ? 1.0 : static_cast<double>(bytes) / static_cast<double>(total_);
    const size_t bar = std::min<size_t>(40, width - counts.size() - 10);
    const size_t filled = static_cast<size_t>(fraction * static_cast<double>(bar));
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
    // Appended piece by piece: GCC 12 at -O3 sees an overlap that is not
    // there in a string built with operator+ on a temporary (-Wrestrict).
    line += '[';
    line.append(filled, '#');
    line.append(bar - filled, '.');
    line += "] ";
    line += percent;
  }
  line += counts;
  if (line.size() > width) line.resize(width);
  line.append(width - line.size(), ' ');  // covers a longer line drawn before
  line.resize(width - 1);                  // never wrap onto the next row
  WriteAll(kStandardError, line);
  drawn_ = true;
}

void Progress::Wipe() {
  if (!drawn_) return;
  std::string blank(TerminalWidth() + 1, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  WriteAll(kStandardError, blank);
  drawn_ = false;
}

}  // namespace tarnel::cli
