// The user count: one 16-bit value shared by every process of the same user
// that has the library loaded at the same time.
#ifndef TARNEL_FRAME_USER_COUNT_H
#define TARNEL_FRAME_USER_COUNT_H

#include <atomic>
#include <cstdint>
#include <string>

namespace tarnel::frame {

enum class UserCountScope {
  kUser,     // in shared memory, seen by all of the user's live processes
  kProcess,  // the shared memory was refused or unavailable: this process only
};

// UserCount
//
// Each platform keeps the count in its own kind of shared memory
// (user_count_posix.cpp, user_count_windows.cpp).
//
// Windows: a named file mapping in the session's Local\ namespace, made
// with a security descriptor that makes the user its owner and admits the
// user alone. An existing mapping of that name is used only when the user
// owns it and it admits nobody else; otherwise the count is the process's
// own. A mapping disappears with its last handle, so the count is 0
// whenever no live process has the library loaded, killed holders included.
// 32-bit and 64-bit processes share it.
//
// POSIX: Attach() opens (or creates) the POSIX shared-memory object `name` and uses
// it only when all of these hold, and otherwise falls back to a count of this
// process's own:
//   a. it is a regular file, reached without following a symbolic link;
//   b. it belongs to the effective user and grants nobody else any access;
//   c. its size is the segment's size (or 0, when this process is the only
//      holder and so may lay it out), and its storage can be reserved;
//   d. it holds a segment of this layout, or zeros where a layout was never
//      finished: any other bytes mark it as damaged.
// The object's descriptor is never 0, 1 or 2 and is closed on exec, so a
// host started with standard descriptors closed never writes its output
// into the count nor reads the count as its input.
// Liveness rests on a lock the kernel drops when a process dies: a process
// that attaches while no other live process holds the object starts the count
// again at 0, whatever earlier holders (killed ones included) left in it.
// An object that is refused is neither read nor changed.
class UserCount {
 public:
  UserCount() = default;
  UserCount(const UserCount&) = delete;
  UserCount& operator=(const UserCount&) = delete;
  ~UserCount() { Detach(); }

  // Attaches to `name` (UserCountName()). Returns the scope reached.
  UserCountScope Attach(const std::string& name);

  // Releases the shared object (and with it this process's hold on it). The
  // count falls back to a process count of 0.
  void Detach();

  // Adds `change` and returns the new count, wrapping modulo 65,536, in one
  // atomic step for threads and processes alike.
  int16_t Add(int16_t change);

  UserCountScope scope() const { return shared_ != nullptr ? UserCountScope::kUser : UserCountScope::kProcess; }

 private:
  struct Segment;
  Segment* shared_ = nullptr;
  intptr_t hold_ = -1;  // the object's descriptor (POSIX) or handle (Windows)
  std::atomic<uint16_t> local_{0};
};

// Adds `change` to `count` in one atomic step, wrapping modulo 65,536, and
// returns the new count as the signed value it stands for.
inline int16_t AddWrapping(std::atomic<uint16_t>& count, int16_t change) {
  const auto step = static_cast<uint16_t>(change);
  return static_cast<int16_t>(static_cast<uint16_t>(count.fetch_add(step) + step));
}

// The per-user object name, for example "/tarnel-usercount-1000" (POSIX)
// or "Local\\tarnel-usercount-S-1-5-21-...-1001" (Windows).
std::string UserCountName();

}  // namespace tarnel::frame

#endif  // TARNEL_FRAME_USER_COUNT_H
