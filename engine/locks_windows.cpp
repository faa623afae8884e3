#include "locks.h"

#include <windows.h>

namespace tarnel::cli {
namespace {

static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

PSRWLOCK Slim(void*& room) { return reinterpret_cast<PSRWLOCK>(&room); }

}  // namespace

void Mutex::lock() { AcquireSRWLockExclusive(Slim(slim_lock_)); }
void Mutex::unlock() { ReleaseSRWLockExclusive(Slim(slim_lock_)); }
bool Mutex::try_lock() { return TryAcquireSRWLockExclusive(Slim(slim_lock_)) != 0; }

void ConditionVariable::wait(std::unique_lock<Mutex>& lock) {
  // Without a time limit the wait ends only when woken (or spuriously, as
  // any condition variable's may).
  SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&variable_), Slim(lock.mutex()->slim_lock_),
                            INFINITE, 0);
}
void ConditionVariable::notify_one() noexcept { WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&variable_)); }
void ConditionVariable::notify_all() noexcept {
  WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&variable_));
}

}  // namespace tarnel::cli
