// The user count in a POSIX shared-memory object of the user's own.
//
// Every process that may change the count holds a shared flock on the object
// for as long as it is attached; the kernel drops that lock when the process
// ends, however it ends. Attach runs these steps, starting over from 1 after
// a wait or a segment that is still being laid out:
//
//   1. Exclusive lock, without waiting. Granted only when no other process
//      holds the object, so nobody alive has a share in the count: reserve
//      the segment's storage and lay it out afresh (count 0), unless its tag
//      is some other value than ours or 0 (damaged: refused, left as it is);
//      then turn the lock into a shared one.
//      That turn is not atomic: another process may take the exclusive lock
//      in between and lay the segment out again. That is harmless, because
//      nothing has been added yet, and our shared lock waits until it is
//      done; the layout is checked again once the shared lock is held, in
//      case that process died half-way.
//   2. Otherwise some process holds the object. Shared lock, without
//      waiting. Granted only when no layout is in progress, so the segment
//      is the one every holder uses: join it if its size and tag are right.
//   3. Otherwise a layout is in progress. Wait for it with a blocking shared
//      lock, drop the lock and start over: the process laying out either
//      finished (step 2 joins it) or died (step 1 lays the segment out).
//
// One gap is left: a process that takes the exclusive lock and dies before
// it clears the tag, in the instant between our steps 1 and 2, lets us join
// the count that the previous holders left. The object is never unlinked:
// removing it would race with a process that has just opened it.

#include "frame/user_count.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

namespace tarnel::frame {

struct UserCount::Segment {
  std::atomic<uint32_t> tag;  // kLayoutTag once laid out, 0 while being laid out
  std::atomic<uint16_t> count;
};

namespace {

// "TN" and the layout's version; a change of layout takes a new version.
constexpr uint32_t kLayoutTag = 0x544E0001;
// Bounds the start-overs when holders keep dying while laying the segment out.
constexpr int kMaxAttempts = 64;

// The count must work on memory that several processes map at different
// addresses, which only lock-free atomics promise.
static_assert(std::atomic<uint16_t>::is_always_lock_free);
static_assert(std::atomic<uint32_t>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint16_t>) == sizeof(uint16_t));
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

// flock() that resumes after a signal; returns 0 or the errno value.
int Flock(int fd, int operation) {
  while (flock(fd, operation) != 0) {
    if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// Moves `fd` to a descriptor of 3 or above, close-on-exec. A host may start
// with standard input, output or error closed; an object left on one of those
// numbers would take the host's output, or give it the object as its input.
int AboveStandardDescriptors(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

// Opens `name` for reading and writing, creating it with mode 0600 when it
// does not exist. A symbolic link in its place makes the open fail. The
// descriptor is never 0, 1 or 2.
int OpenObject(const std::string& name) {
  constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = shm_open(name.c_str(), kFlags | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      // The umask may have taken the owner's bits; without them the user's
      // other processes could not open the object.
      if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        close(fd);
        return -1;
      }
      return AboveStandardDescriptors(fd);
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EEXIST) {
      return -1;
    }
    fd = shm_open(name.c_str(), kFlags, 0);
    if (fd >= 0) {
      return AboveStandardDescriptors(fd);
    }
    if (errno != ENOENT && errno != EINTR) {
      return -1;
    }
    // Removed between the two opens: try again.
  }
  return -1;
}

// A regular file of the effective user's that grants nobody else anything.
bool IsPrivateFile(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    return false;
  }
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// The object's size, or -1 when it cannot be read.
off_t SizeOf(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

bool Truncate(int fd, off_t size) {
  while (ftruncate(fd, size) != 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Gives the object `size` bytes of storage of its own. On a full file
// system a size set by ftruncate alone would succeed, and the first store
// into the mapping would then raise SIGBUS; reserved, a full file system is
// a refusal here instead. An object that was empty is left empty on failure.
bool Reserve(int fd, off_t size, off_t size_before) {
  int error = 0;
  while ((error = posix_fallocate(fd, 0, size)) == EINTR) {
  }
  if (error == 0) {
    return true;
  }
  if (size_before == 0) {
    Truncate(fd, 0);
  }
  return false;
}

void* MapShared(int fd, size_t size) {
  void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return address == MAP_FAILED ? nullptr : address;
}

// A short pause before starting over, so that processes that keep meeting
// each other at the same step fall out of step.
void PauseBeforeRetry(int attempt) {
  const timespec pause{0, 100'000L * (attempt % 8 + 1)};
  nanosleep(&pause, nullptr);
}

}  // namespace

UserCountScope UserCount::Attach(const std::string& name) {
  static_assert(std::is_standard_layout_v<Segment>);
  constexpr size_t kSize = sizeof(Segment);
  Detach();
  if (name.size() < 2 || name.front() != '/') {
    return scope();
  }
  const int fd = OpenObject(name);
  if (fd < 0) {
    return scope();
  }
  if (!IsPrivateFile(fd)) {
    close(fd);
    return scope();
  }
  const auto adopt = [&](Segment* segment) {
    hold_ = fd;
    shared_ = segment;
    return scope();
  };

  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    int error = Flock(fd, LOCK_EX | LOCK_NB);
    if (error == 0) {
      // Step 1: no other holder.
      const off_t size = SizeOf(fd);
      if ((size != static_cast<off_t>(kSize) && size != 0) || !Reserve(fd, kSize, size)) {
        break;
      }
      auto* segment = static_cast<Segment*>(MapShared(fd, kSize));
      if (segment == nullptr) {
        break;
      }
      const uint32_t tag = segment->tag.load(std::memory_order_acquire);
      if (tag != kLayoutTag && tag != 0) {
        munmap(segment, kSize);
        break;  // not a segment of this layout, nor one cut short: damaged
      }
      segment->tag.store(0, std::memory_order_relaxed);
      segment->count.store(0, std::memory_order_relaxed);
      segment->tag.store(kLayoutTag, std::memory_order_release);
      if (Flock(fd, LOCK_SH) == 0 && segment->tag.load(std::memory_order_acquire) == kLayoutTag) {
        return adopt(segment);
      }
      munmap(segment, kSize);
      Flock(fd, LOCK_UN);
      continue;
    }
    if (error != EWOULDBLOCK) {
      break;
    }
    error = Flock(fd, LOCK_SH | LOCK_NB);
    if (error == EWOULDBLOCK) {
      // Step 3: wait for the layout in progress, then look again.
      if (Flock(fd, LOCK_SH) != 0) {
        break;
      }
      Flock(fd, LOCK_UN);
      continue;
    }
    if (error != 0) {
      break;
    }
    // Step 2: join the live holders.
    const off_t size = SizeOf(fd);
    if (size == static_cast<off_t>(kSize)) {
      auto* segment = static_cast<Segment*>(MapShared(fd, kSize));
      if (segment == nullptr) {
        break;
      }
      const uint32_t tag = segment->tag.load(std::memory_order_acquire);
      if (tag == kLayoutTag) {
        return adopt(segment);
      }
      munmap(segment, kSize);
      if (tag != 0) {
        break;  // another layout: leave it to the holders that use it
      }
    } else if (size != 0) {
      break;
    }
    // A layout was cut short by its process's death.
    Flock(fd, LOCK_UN);
    PauseBeforeRetry(attempt);
  }
  close(fd);  // also drops any lock still held
  return scope();
}

void UserCount::Detach() {
  if (shared_ != nullptr) {
    munmap(shared_, sizeof(Segment));
    shared_ = nullptr;
  }
  if (hold_ >= 0) {
    close(static_cast<int>(hold_));
    hold_ = -1;
  }
  local_.store(0);
}

int16_t UserCount::Add(int16_t change) { return AddWrapping(shared_ != nullptr ? shared_->count : local_, change); }

std::string UserCountName() { return "/tarnel-usercount-" + std::to_string(geteuid()); }

}  // namespace tarnel::frame
