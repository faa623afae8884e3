/*
 * Holds an input back while an earlier one that is the same file awaits its rewrite, and moves
 * ownership of an unfinished rewrite between objects. Admit() queues an input with its stamp,
 * Stamp() finds it by place, and Done() drops it, so Stamp() has to come first. The mutex guards
 * the queue between the two threads.
 */
#include "in_place.h"

namespace tarnel::cli {

void InPlaceOrder::Admit(const Input& input, uint64_t place) {
  for (;;) {
    const std::optional<FileStamp> stamp = StampOf(input.path);
    std::unique_lock lock(mutex_);
    const auto earlier_same_file = [&] {
      for (const Admitted& earlier : admitted_) {
        // An input without a stamp matches nothing and is let in at once.
        if (stamp && earlier.stamp && earlier.stamp->SameFile(*stamp)) return true;
      }
      return false;
    };
    if (!earlier_same_file()) {
      admitted_.push_back({place, stamp});
      return;
    }
    // The wait releases the mutex, without which Done() could not remove the earlier entry.
    done_.wait(lock, [&] { return !earlier_same_file(); });
    // The earlier rewrite has replaced the file: its stamp is taken anew.
  }
}

std::optional<FileStamp> InPlaceOrder::Stamp(uint64_t place) {
  std::lock_guard lock(mutex_);
  for (const Admitted& admitted : admitted_) {
    if (admitted.place == place) return admitted.stamp;
  }
  return std::nullopt;
}

void InPlaceOrder::Done(uint64_t place) {
  {
    std::lock_guard lock(mutex_);
    if (admitted_.empty() || admitted_.front().place != place) return;  // not let in: a problem of the walk
    admitted_.pop_front();
  }
  done_.notify_all();
}

Rewrite::Rewrite(intptr_t fd, std::string target, std::string temporary)
    : fd_(fd), target_(std::move(target)), temporary_(std::move(temporary)) {}

Rewrite::Rewrite(Rewrite&& other) noexcept
    : fd_(other.fd_), target_(std::move(other.target_)), temporary_(std::move(other.temporary_)) {
  // The source's destructor also calls Abandon(), so it must keep neither the descriptor nor the
  // temporary name.
  other.fd_ = kClosed;
  other.temporary_.clear();
}

Rewrite& Rewrite::operator=(Rewrite&& other) noexcept {
  if (this != &other) {
    // Ends the rewrite held so far, whose descriptor and name would otherwise be overwritten and
    // lost.
    Abandon();
    fd_ = other.fd_;
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    other.fd_ = kClosed;
    other.temporary_.clear();
  }
  return *this;
}

Rewrite::~Rewrite() { Abandon(); }

}  // namespace tarnel::cli
