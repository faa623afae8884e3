#include "frame/user_count.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarnel::frame {
namespace {

// A shared-memory object name of this test process's own, removed when the
// test ends. Tests running in parallel all hold the real per-user object, so
// no test may use it.
class TestObject {
 public:
  TestObject() : name_(NextName()) { shm_unlink(name_.c_str()); }
  ~TestObject() { shm_unlink(name_.c_str()); }
  TestObject(const TestObject&) = delete;
  TestObject& operator=(const TestObject&) = delete;

  const std::string& name() const { return name_; }
  std::string path() const { return "/dev/shm" + name_; }

 private:
  static std::string NextName() {
    static std::atomic<int> counter{0};
    return "/tarnel-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  }
  std::string name_;
};

// What a refused object must keep: its kind, owner, mode, size and bytes.
struct Snapshot {
  mode_t mode = 0;
  uid_t uid = 0;
  off_t size = 0;
  std::string bytes;
  bool operator==(const Snapshot&) const = default;
};

std::optional<Snapshot> Take(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    return std::nullopt;
  }
  Snapshot snapshot{st.st_mode, st.st_uid, st.st_size, {}};
  if (S_ISREG(st.st_mode)) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      return std::nullopt;
    }
    std::array<char, 4096> buffer{};
    ssize_t got = 0;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
      snapshot.bytes.append(buffer.data(), static_cast<size_t>(got));
    }
    close(fd);
  }
  return snapshot;
}

// Makes a regular object of `size` bytes filled with 0xA5, with `mode`.
void MakeObject(const std::string& name, off_t size, mode_t mode, int* fd_out = nullptr) {
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << name << ": " << errno;
  ASSERT_EQ(ftruncate(fd, size), 0);
  const std::string fill(static_cast<size_t>(size), '\xA5');
  ASSERT_EQ(pwrite(fd, fill.data(), fill.size(), 0), static_cast<ssize_t>(fill.size()));
  ASSERT_EQ(fchmod(fd, mode), 0);
  if (fd_out != nullptr) {
    *fd_out = fd;
  } else {
    close(fd);
  }
}

// The size of a freshly laid-out segment.
off_t SegmentSize() {
  TestObject object;
  UserCount count;
  if (count.Attach(object.name()) != UserCountScope::kUser) {
    return -1;
  }
  struct stat st {};
  return stat(object.path().c_str(), &st) == 0 ? st.st_size : -1;
}

// Attaching to `name` must fall back to a working process count and leave
// whatever is at `path` exactly as it was.
void ExpectRefused(const std::string& name, const std::string& path) {
  const std::optional<Snapshot> before = Take(path);
  UserCount count;
  EXPECT_EQ(count.Attach(name), UserCountScope::kProcess);
  EXPECT_EQ(count.scope(), UserCountScope::kProcess);
  EXPECT_EQ(count.Add(1), 1);
  EXPECT_EQ(count.Add(1), 2);
  EXPECT_EQ(count.Add(-3), -1);
  EXPECT_EQ(Take(path), before);
}

// A child process that runs `body` and exits with its result; the parent
// gets the child's id. The child must only do plain work: no test macros.
pid_t Spawn(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(body());
  }
  return pid;
}

// Waits for `pid` and returns its exit status, or -1 if it did not exit.
int ExitStatusOf(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Pipe {
  Pipe() {
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) == 0) {
      read_end = fds[0];
      write_end = fds[1];
    }
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void CloseRead() {
    if (read_end >= 0) close(read_end);
    read_end = -1;
  }
  void CloseWrite() {
    if (write_end >= 0) close(write_end);
    write_end = -1;
  }
  bool Put(int16_t value) const { return write(write_end, &value, sizeof value) == sizeof value; }
  std::optional<int16_t> Get() const {
    int16_t value = 0;
    ssize_t got = 0;
    while ((got = read(read_end, &value, sizeof value)) < 0 && errno == EINTR) {
    }
    return got == sizeof value ? std::optional<int16_t>(value) : std::nullopt;
  }
  // Blocks until the other side closes its write end.
  void AwaitClose() const {
    char byte = 0;
    while (read(read_end, &byte, 1) != 0 && errno == EINTR) {
    }
  }
  int read_end = -1;
  int write_end = -1;
};

constexpr int16_t kChildNotShared = -32000;

TEST(UserCountNameTest, NamesTheEffectiveUser) {
  EXPECT_EQ(UserCountName(), "/tarnel-usercount-" + std::to_string(geteuid()));
}

struct Step {
  int16_t change;
  int16_t expected;
};

struct Walk {
  const char* what;
  std::vector<Step> steps;
};

const std::vector<Walk>& Walks() {
  static const std::vector<Walk> walks = {
      {"first change of one", {{1, 1}, {0, 1}, {1, 2}, {0, 2}}},
      {"below zero", {{-1, -1}, {0, -1}, {1, 0}}},
      {"past the top", {{32767, 32767}, {1, -32768}, {0, -32768}}},
      {"past the bottom", {{-32768, -32768}, {-1, 32767}, {1, -32768}}},
      {"full turn", {{-32768, -32768}, {-32768, 0}, {12345, 12345}, {-12345, 0}}},
      {"large steps", {{30000, 30000}, {30000, -5536}, {-30000, 30000}}},
  };
  return walks;
}

class UserCountArithmeticTest : public ::testing::TestWithParam<UserCountScope> {};

TEST_P(UserCountArithmeticTest, WrapsModulo65536) {
  for (const Walk& walk : Walks()) {
    SCOPED_TRACE(walk.what);
    TestObject object;
    UserCount count;
    if (GetParam() == UserCountScope::kUser) {
      ASSERT_EQ(count.Attach(object.name()), UserCountScope::kUser);
    }
    ASSERT_EQ(count.scope(), GetParam());
    for (const Step& step : walk.steps) {
      EXPECT_EQ(count.Add(step.change), step.expected) << "change " << step.change;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothScopes, UserCountArithmeticTest,
                         ::testing::Values(UserCountScope::kUser, UserCountScope::kProcess),
                         [](const ::testing::TestParamInfo<UserCountScope>& param_info) {
                           return param_info.param == UserCountScope::kUser ? "User" : "Process";
                         });

TEST(UserCountTest, SecondHolderInTheSameProcessSharesTheCount) {
  TestObject object;
  UserCount first;
  UserCount second;
  ASSERT_EQ(first.Attach(object.name()), UserCountScope::kUser);
  EXPECT_EQ(first.Add(1), 1);
  ASSERT_EQ(second.Attach(object.name()), UserCountScope::kUser);
  EXPECT_EQ(second.Add(1), 2);
  EXPECT_EQ(first.Add(0), 2);
  EXPECT_EQ(second.Add(0), 2);
}

TEST(UserCountTest, SecondProcessSharesTheCount) {
  TestObject object;
  UserCount first;
  ASSERT_EQ(first.Attach(object.name()), UserCountScope::kUser);
  EXPECT_EQ(first.Add(1), 1);
  Pipe result;
  const pid_t child = Spawn([&] {
    UserCount second;
    if (second.Attach(object.name()) != UserCountScope::kUser) {
      return result.Put(kChildNotShared) ? 0 : 1;
    }
    return result.Put(second.Add(1)) ? 0 : 1;
  });
  ASSERT_GT(child, 0);
  EXPECT_EQ(result.Get(), std::optional<int16_t>(2));
  EXPECT_EQ(ExitStatusOf(child), 0);
  EXPECT_EQ(first.Add(0), 2);
}

TEST(UserCountTest, AttachWhileAnotherProcessHoldsKeepsItsCount) {
  TestObject object;
  Pipe ready;
  Pipe release;
  const pid_t child = Spawn([&] {
    release.CloseWrite();
    UserCount holder;
    const bool shared = holder.Attach(object.name()) == UserCountScope::kUser;
    if (!ready.Put(shared ? holder.Add(5) : kChildNotShared)) {
      return 1;
    }
    release.AwaitClose();
    return 0;
  });
  ASSERT_GT(child, 0);
  release.CloseRead();
  ASSERT_EQ(ready.Get(), std::optional<int16_t>(5));
  UserCount late;
  EXPECT_EQ(late.Attach(object.name()), UserCountScope::kUser);
  EXPECT_EQ(late.Add(0), 5);
  EXPECT_EQ(late.Add(2), 7);
  release.CloseWrite();
  EXPECT_EQ(ExitStatusOf(child), 0);
  // The holder is gone but this one still holds: nothing is reset.
  EXPECT_EQ(late.Add(0), 7);
}

TEST(UserCountTest, KilledHolderLeavesNothingBehind) {
  TestObject object;
  Pipe ready;
  const pid_t child = Spawn([&] {
    UserCount holder;
    const bool shared = holder.Attach(object.name()) == UserCountScope::kUser;
    if (!ready.Put(shared ? holder.Add(5) : kChildNotShared)) {
      return 1;
    }
    for (;;) {
      pause();
    }
  });
  ASSERT_GT(child, 0);
  ASSERT_EQ(ready.Get(), std::optional<int16_t>(5));
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  UserCount fresh;
  ASSERT_EQ(fresh.Attach(object.name()), UserCountScope::kUser);
  EXPECT_EQ(fresh.Add(0), 0);
  EXPECT_EQ(fresh.Add(1), 1);
}

TEST(UserCountTest, LastHolderDetachingEndsTheCount) {
  TestObject object;
  UserCount first;
  UserCount second;
  ASSERT_EQ(first.Attach(object.name()), UserCountScope::kUser);
  EXPECT_EQ(first.Add(7), 7);
  ASSERT_EQ(second.Attach(object.name()), UserCountScope::kUser);
  first.Detach();
  EXPECT_EQ(second.Add(0), 7);
  second.Detach();

  UserCount third;
  ASSERT_EQ(third.Attach(object.name()), UserCountScope::kUser);
  EXPECT_EQ(third.Add(0), 0);
}

TEST(UserCountTest, DetachFallsBackToAProcessCountOfZero) {
  TestObject object;
  UserCount leaving;
  UserCount staying;
  ASSERT_EQ(leaving.Attach(object.name()), UserCountScope::kUser);
  ASSERT_EQ(staying.Attach(object.name()), UserCountScope::kUser);
  EXPECT_EQ(leaving.Add(3), 3);
  leaving.Detach();
  EXPECT_EQ(leaving.scope(), UserCountScope::kProcess);
  EXPECT_EQ(leaving.Add(1), 1);
  EXPECT_EQ(leaving.Add(-2), -1);
  EXPECT_EQ(staying.Add(0), 3);
}

// Processes with two threads each change the count at the same time while
// the parent holds it; every change must land.
TEST(UserCountTest, ConcurrentChangesFromManyProcessesAllLand) {
  constexpr int kProcesses = 8;
  constexpr int kThreads = 2;
  constexpr int kRounds = 20000;
  // Each round adds +3, -1 and -1: one per round, 16 bits of wrapping overall.
  constexpr uint32_t kTotal = uint32_t{kProcesses} * kThreads * kRounds;

  TestObject object;
  UserCount parent;
  ASSERT_EQ(parent.Attach(object.name()), UserCountScope::kUser);
  Pipe gate;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = Spawn([&] {
      gate.CloseWrite();
      UserCount count;
      if (count.Attach(object.name()) != UserCountScope::kUser) {
        return 2;
      }
      gate.AwaitClose();
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&count] {
          for (int round = 0; round < kRounds; ++round) {
            count.Add(3);
            count.Add(-1);
            count.Add(-1);
          }
        });
      }
      for (std::thread& thread : threads) {
        thread.join();
      }
      return 0;
    });
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  gate.CloseWrite();
  for (const pid_t child : children) {
    EXPECT_EQ(ExitStatusOf(child), 0);
  }
  EXPECT_EQ(parent.Add(0), static_cast<int16_t>(static_cast<uint16_t>(kTotal)));
}

// 8 processes of 16 threads each, all released at once, change the count by
// amounts that differ from thread to thread; the total must be exact.
TEST(UserCountTest, SixteenThreadsInEachOfEightProcessesLoseNoChange) {
  constexpr int kProcesses = 8;
  constexpr int kThreads = 16;
  constexpr int kRounds = 20000;
  // Thread t of process p adds p + t + 1 and then takes 1 off, each round.
  uint32_t total = 0;
  for (int p = 0; p < kProcesses; ++p) {
    for (int t = 0; t < kThreads; ++t) total += static_cast<uint32_t>(p + t) * kRounds;
  }

  TestObject object;
  UserCount parent;
  ASSERT_EQ(parent.Attach(object.name()), UserCountScope::kUser);
  Pipe gate;
  Pipe attached;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t child = Spawn([&, p] {
      gate.CloseWrite();
      UserCount count;
      if (count.Attach(object.name()) != UserCountScope::kUser) {
        return attached.Put(kChildNotShared) ? 2 : 1;
      }
      std::atomic<bool> go{false};
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&count, &go, p, t] {
          while (!go.load()) {
            std::this_thread::yield();
          }
          const auto step = static_cast<int16_t>(p + t + 1);
          for (int round = 0; round < kRounds; ++round) {
            count.Add(step);
            count.Add(-1);
          }
        });
      }
      // Every thread of every process is waiting: let them all go at once.
      if (!attached.Put(1)) return 3;
      gate.AwaitClose();
      go.store(true);
      for (std::thread& thread : threads) {
        thread.join();
      }
      return 0;
    });
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  for (int p = 0; p < kProcesses; ++p) {
    ASSERT_EQ(attached.Get(), std::optional<int16_t>(1));
  }
  gate.CloseWrite();
  for (const pid_t child : children) {
    EXPECT_EQ(ExitStatusOf(child), 0);
  }
  EXPECT_EQ(parent.Add(0), static_cast<int16_t>(static_cast<uint16_t>(total)));
}

// Processes that attach to a new object at the same moment must all end up
// on one count: none may lay it out again after another has added.
TEST(UserCountTest, SimultaneousFirstAttachersShareOneCount) {
  constexpr int kProcesses = 8;
  constexpr int kTrials = 10;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    TestObject object;
    Pipe gate;
    Pipe added;
    Pipe release;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t child = Spawn([&] {
        gate.CloseWrite();
        release.CloseWrite();
        gate.AwaitClose();
        UserCount count;
        const bool shared = count.Attach(object.name()) == UserCountScope::kUser;
        if (!added.Put(shared ? count.Add(1) : kChildNotShared)) {
          return 1;
        }
        release.AwaitClose();
        return 0;
      });
      ASSERT_GT(child, 0);
      children.push_back(child);
    }
    gate.CloseWrite();
    release.CloseRead();
    std::vector<int16_t> seen;
    for (int i = 0; i < kProcesses; ++i) {
      const std::optional<int16_t> value = added.Get();
      ASSERT_TRUE(value.has_value());
      seen.push_back(*value);
    }
    UserCount parent;
    EXPECT_EQ(parent.Attach(object.name()), UserCountScope::kUser);
    EXPECT_EQ(parent.Add(0), kProcesses);
    release.CloseWrite();
    for (const pid_t child : children) {
      EXPECT_EQ(ExitStatusOf(child), 0);
    }
    // Each child saw a different step of the same count.
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < kProcesses; ++i) {
      EXPECT_EQ(seen[static_cast<size_t>(i)], i + 1);
    }
  }
}

TEST(UserCountRefusalTest, GroupOrOtherModeBit) {
  const off_t size = SegmentSize();
  ASSERT_GT(size, 0);
  for (const mode_t mode : {0640, 0620, 0610, 0604, 0602, 0601, 0777}) {
    SCOPED_TRACE(mode);
    TestObject object;
    MakeObject(object.name(), size, mode);
    ExpectRefused(object.name(), object.path());
  }
}

TEST(UserCountRefusalTest, WrongSize) {
  const off_t size = SegmentSize();
  ASSERT_GT(size, 0);
  for (const off_t wrong : {off_t{1}, size - 1, size + 1, off_t{4096}}) {
    SCOPED_TRACE(wrong);
    TestObject object;
    MakeObject(object.name(), wrong, 0600);
    ExpectRefused(object.name(), object.path());
  }
}

TEST(UserCountRefusalTest, WrongSizeWithALiveHolder) {
  const off_t size = SegmentSize();
  ASSERT_GT(size, 0);
  for (const off_t wrong : {off_t{0}, size + 1}) {
    SCOPED_TRACE(wrong);
    TestObject object;
    int holder = -1;
    MakeObject(object.name(), wrong, 0600, &holder);
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    ExpectRefused(object.name(), object.path());
    close(holder);
  }
}

// A holder is alive but the segment is not laid out the way this code lays
// it out (a zeroed one, or one of other bytes): it is not joined.
TEST(UserCountRefusalTest, UnknownLayoutWithALiveHolder) {
  const off_t size = SegmentSize();
  ASSERT_GT(size, 0);
  for (const bool zeroed : {false, true}) {
    SCOPED_TRACE(zeroed);
    TestObject object;
    int holder = -1;
    MakeObject(object.name(), size, 0600, &holder);
    if (zeroed) {
      const std::string zeros(static_cast<size_t>(size), '\0');
      ASSERT_EQ(pwrite(holder, zeros.data(), zeros.size(), 0), static_cast<ssize_t>(zeros.size()));
    }
    ASSERT_EQ(flock(holder, LOCK_SH), 0);
    ExpectRefused(object.name(), object.path());
    close(holder);
  }
}

// No holder is alive, but the segment holds bytes that no layout of this
// code leaves (another program's output written into it, say): it is not
// laid out afresh over them.
TEST(UserCountRefusalTest, DamagedSegmentWithoutAHolder) {
  const off_t size = SegmentSize();
  ASSERT_GT(size, 0);
  TestObject object;
  MakeObject(object.name(), size, 0600);
  ExpectRefused(object.name(), object.path());
}

TEST(UserCountRefusalTest, SymbolicLinkInItsPlace) {
  // An empty private file: followed, it would be laid out and grow.
  TestObject target;
  MakeObject(target.name(), 0, 0600);
  TestObject link;
  ASSERT_EQ(symlink(target.path().c_str(), link.path().c_str()), 0);
  const std::optional<Snapshot> target_before = Take(target.path());
  ASSERT_TRUE(target_before.has_value());
  ExpectRefused(link.name(), link.path());
  EXPECT_EQ(Take(target.path()), target_before);
}

TEST(UserCountRefusalTest, DanglingSymbolicLinkInItsPlace) {
  TestObject target;  // never created: following the link would create it
  TestObject link;
  ASSERT_EQ(symlink(target.path().c_str(), link.path().c_str()), 0);
  ExpectRefused(link.name(), link.path());
  EXPECT_EQ(Take(target.path()), std::nullopt);
}

TEST(UserCountRefusalTest, OwnedByAnotherUser) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving an object away needs root";
  }
  const off_t size = SegmentSize();
  ASSERT_GT(size, 0);
  TestObject object;
  int fd = -1;
  MakeObject(object.name(), size, 0600, &fd);
  ASSERT_EQ(fchown(fd, 65534, 65534), 0);
  close(fd);
  ExpectRefused(object.name(), object.path());
}

TEST(UserCountRefusalTest, NotARegularFile) {
  TestObject object;
  ASSERT_EQ(mkfifo(object.path().c_str(), 0600), 0);
  ExpectRefused(object.name(), object.path());
}

TEST(UserCountRefusalTest, NameWithoutLeadingSlash) {
  for (const char* name : {"", "/", "tarnel-test-no-slash"}) {
    SCOPED_TRACE(name);
    UserCount count;
    EXPECT_EQ(count.Attach(name), UserCountScope::kProcess);
    EXPECT_EQ(count.Add(4), 4);
  }
}

}  // namespace
}  // namespace tarnel::frame
