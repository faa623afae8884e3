// The locks and condition variables the workers share. On Windows they are
// the system's slim reader/writer lock and condition variable, which wait
// inside the process: the C++ library's std::mutex and
// std::condition_variable there are built on a POSIX thread layer that
// waits on kernel events and semaphores, a system call for every wait and
// wake-up (under Wine a request to its one server process, which all the
// workers' handoffs then queue for). Elsewhere they are the C++ library's.
#ifndef TARNEL_ENGINE_LOCKS_H
#define TARNEL_ENGINE_LOCKS_H

#include <condition_variable>
#include <mutex>

namespace tarnel::cli {

#if defined(_WIN32)

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();
  bool try_lock();

 private:
  friend class ConditionVariable;
  void* slim_lock_ = nullptr;  // an SRWLOCK: a pointer's room, zero when free
};

// Waits with a std::unique_lock<Mutex>, as std::condition_variable does
// with a std::unique_lock<std::mutex>.
class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void wait(std::unique_lock<Mutex>& lock);
  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate ready) {
    while (!ready()) wait(lock);
  }
  void notify_one() noexcept;
  void notify_all() noexcept;

 private:
  void* variable_ = nullptr;  // a CONDITION_VARIABLE: a pointer's room, zero when new
};

#else

using Mutex = std::mutex;
using ConditionVariable = std::condition_variable;

#endif

}  // namespace tarnel::cli

#endif  // TARNEL_ENGINE_LOCKS_H
