#include "worker_host.h"

#include <algorithm>

namespace tarnel::cli {

WorkerHost::WorkerHost() : binding_(host_), line_(host_.NewString()) {
  // RCASE swaps case; a byte whose swap is smaller was the lower-case one.
  for (int value = 0; value < 256; ++value) {
    const int swapped = RCASE(static_cast<int16_t>(value));
    upper_[static_cast<size_t>(value)] = static_cast<uint8_t>(swapped < value ? swapped : value);
  }
}

WorkerHost::~WorkerHost() = default;

void WorkerHost::CheckReleased(std::string& messages, bool& failed) {
  const size_t live = host_.LiveTemporaries();
  if (live == 0) return;
  messages += "tarnel: internal failure: " + std::to_string(live) + " temporary strings not released\n";
  failed = true;
}

HostArray WorkerHost::StatementArray(int count) {
  if (statements_ == nullptr || count > statements_upper_) {
    // Growing frees the old array, so a handle from an earlier call is no longer valid. With 16
    // elements, asking for 20 makes 32.
    if (statements_ != nullptr) host_.FreeArray(statements_);
    // Grow by doubling, up to the largest 16-bit index.
    statements_upper_ = std::min(32767, std::max({count, 2 * statements_upper_, 16}));
    statements_ = host_.NewArray(1, static_cast<int16_t>(statements_upper_));
  }
  return statements_;
}

}  // namespace tarnel::cli
