// The user count as the built shared library sets it up, with the real
// per-user object name: a hostile object in its place must be refused, the
// library must still load with a count of its own process, and the object
// must be left exactly as it was; with nothing planted, many processes and
// threads share one count through SETUSERCOUNT.
//
// Every test runs in a child process that has a private, empty /dev/shm
// (support/private_shm.h), so the object that all of the user's processes
// share is never touched. Where that is not permitted the tests are skipped.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame/user_count.h"
#include "support/private_shm.h"
#include "tarnel/tarnel.h"

namespace tarnel::frame {
namespace {

// Exit statuses of the child processes. 0 is success; each failure has its
// own status so that the parent can say what went wrong.
enum ChildStatus : int {
  kPassed = 0,
  kNotPermitted = 77,
  kPlantFailed = 10,
  kLoadFailed,
  kWrongScope,
  kWrongCount,
  kObjectChanged,
  kTargetChanged,
  kWorkerFailed,
  kWrongTotal,
  kNotCreatedPrivately,
  kDescriptorMisplaced,
  kFillFailed,
};

std::string Describe(int status) {
  switch (status) {
    case kPassed: return "passed";
    case kPlantFailed: return "could not plant the object";
    case kLoadFailed: return "the library did not load";
    case kWrongScope: return "the library's count had the wrong scope";
    case kWrongCount: return "SETUSERCOUNT did not count from 0";
    case kObjectChanged: return "the planted object was changed";
    case kTargetChanged: return "the link's target was changed or created";
    case kWorkerFailed: return "a worker process failed";
    case kWrongTotal: return "the shared total was wrong";
    case kNotCreatedPrivately: return "the object was not created as a private file of the user";
    case kDescriptorMisplaced: return "the library kept a standard descriptor or one open across exec";
    case kFillFailed: return "could not fill the private /dev/shm";
    default: return "exit status " + std::to_string(status);
  }
}

std::string ObjectPath() { return "/dev/shm" + UserCountName(); }

// Runs `body` in a child process with a private /dev/shm mounted with
// `options` and returns its exit status, or kNotPermitted.
int InPrivateSharedMemory(const std::function<int()>& body, const char* options = "mode=1777") {
  const pid_t child = fork();
  if (child == 0) {
    _exit(tarnel::testing::EnterPrivateSharedMemory(options) ? body() : kNotPermitted);
  }
  if (child < 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child killed by a signal reads as a shell shows it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Everything of a file system object that a refusal must keep.
struct Snapshot {
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  off_t size = 0;
  std::string target;  // of a symbolic link
  std::string bytes;   // of a regular file
  bool operator==(const Snapshot&) const = default;
};

std::optional<Snapshot> Take(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  Snapshot snapshot{st.st_mode, st.st_uid, st.st_gid, st.st_size, {}, {}};
  if (S_ISLNK(st.st_mode)) {
    std::array<char, 4096> buffer{};
    const ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    snapshot.target.assign(buffer.data(), static_cast<size_t>(n));
  } else if (S_ISREG(st.st_mode)) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::array<char, 4096> buffer{};
    ssize_t got = 0;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0) snapshot.bytes.append(buffer.data(), static_cast<size_t>(got));
    close(fd);
  }
  return snapshot;
}

// The size of a segment as the count lays it out.
off_t SegmentSize() {
  const std::string name = "/tarnel-size-probe-" + std::to_string(getpid());
  shm_unlink(name.c_str());
  off_t size = -1;
  {
    UserCount count;
    struct stat st {};
    if (count.Attach(name) == UserCountScope::kUser && stat(("/dev/shm" + name).c_str(), &st) == 0) size = st.st_size;
  }
  shm_unlink(name.c_str());
  return size;
}

// A regular file at `path` of `size` bytes: a copy of a laid-out segment
// with a count of 1234 when `size` is the segment's, 0xA5 bytes otherwise.
bool PlantFile(const std::string& path, off_t size, mode_t mode, uid_t owner) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string bytes(static_cast<size_t>(size), '\xA5');
  if (size == SegmentSize() && size >= 6) {
    const uint32_t tag = 0x544E0001;
    const uint16_t count = 1234;
    std::memcpy(bytes.data(), &tag, sizeof tag);
    std::memcpy(bytes.data() + 4, &count, sizeof count);
  }
  const bool written = pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()) &&
                       fchmod(fd, mode) == 0 && fchown(fd, owner, owner) == 0;
  close(fd);
  return written;
}

using ScopeFunction = int (*)();
using SetUserCountFunction = int16_t (*)(int16_t*);

// The shared library loaded afresh, with the two functions the tests call.
struct LoadedLibrary {
  void* handle;
  ScopeFunction scope;
  SetUserCountFunction set_user_count;
};

std::optional<LoadedLibrary> LoadLibrary() {
  void* handle = dlopen(TARNEL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::nullopt;
  auto scope = reinterpret_cast<ScopeFunction>(dlsym(handle, "tarnel_user_count_scope"));
  auto set_user_count = reinterpret_cast<SetUserCountFunction>(dlsym(handle, "SETUSERCOUNT"));
  if (scope == nullptr || set_user_count == nullptr) return std::nullopt;
  return LoadedLibrary{handle, scope, set_user_count};
}

// Loads the shared library afresh and checks that it keeps a count of its
// own process that starts at 0.
int LoadAndExpectProcessCount() {
  const std::optional<LoadedLibrary> loaded = LoadLibrary();
  if (!loaded) return kLoadFailed;
  const auto set_user_count = loaded->set_user_count;
  if (loaded->scope() != TARNEL_USER_COUNT_PROCESS) return kWrongScope;
  for (const auto& [change, expected] : std::vector<std::pair<int16_t, int16_t>>{{1, 1}, {1, 2}, {-3, -1}, {0, -1}}) {
    int16_t value = change;
    if (set_user_count(&value) != expected || value != change) return kWrongCount;
  }
  dlclose(loaded->handle);
  return kPassed;
}

// Plants an object with `plant` at the real name, loads the library, and
// checks the refusal: the object (and `also_unchanged`, if given) as before.
int ExpectRefused(const std::function<bool()>& plant, const std::string& also_unchanged = {}) {
  if (!plant()) return kPlantFailed;
  const std::optional<Snapshot> before = Take(ObjectPath());
  const std::optional<Snapshot> other_before = also_unchanged.empty() ? std::nullopt : Take(also_unchanged);
  if (!before) return kPlantFailed;
  if (const int status = LoadAndExpectProcessCount(); status != kPassed) return status;
  if (Take(ObjectPath()) != before) return kObjectChanged;
  if (!also_unchanged.empty() && Take(also_unchanged) != other_before) return kTargetChanged;
  return kPassed;
}

class UserCountLibraryTest : public ::testing::Test {
 protected:
  void Expect(const std::function<int()>& body, const char* options = "mode=1777") {
    const int status = InPrivateSharedMemory(body, options);
    if (status == kNotPermitted) GTEST_SKIP() << "a private /dev/shm needs a mount namespace, which needs root";
    EXPECT_EQ(status, kPassed) << Describe(status);
  }
};

// Without these the refusals below would prove nothing: with the name free,
// the library creates the object as a private file and shares its count.
TEST_F(UserCountLibraryTest, CreatesAPrivateObjectWhenTheNameIsFree) {
  Expect([] {
    const std::optional<LoadedLibrary> loaded = LoadLibrary();
    if (!loaded) return static_cast<int>(kLoadFailed);
    if (loaded->scope() != TARNEL_USER_COUNT_USER) return static_cast<int>(kWrongScope);
    struct stat st {};
    if (lstat(ObjectPath().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 07777) != 0600 || st.st_size != SegmentSize()) {
      return static_cast<int>(kNotCreatedPrivately);
    }
    dlclose(loaded->handle);
    return static_cast<int>(kPassed);
  });
}

TEST_F(UserCountLibraryTest, RefusesAnObjectThatAnotherUserCreatedFirst) {
  if (geteuid() != 0) GTEST_SKIP() << "giving an object away needs root";
  // A laid-out segment that looks right in every other way.
  Expect([] { return ExpectRefused([] { return PlantFile(ObjectPath(), SegmentSize(), 0600, 65534); }); });
}

TEST_F(UserCountLibraryTest, RefusesAnObjectOthersMayReadOrWrite) {
  for (const mode_t mode : {0640, 0606, 0666}) {
    SCOPED_TRACE(mode);
    Expect([mode] { return ExpectRefused([mode] { return PlantFile(ObjectPath(), SegmentSize(), mode, geteuid()); }); });
  }
}

TEST_F(UserCountLibraryTest, RefusesASymbolicLinkInItsPlace) {
  // Followed, the link would lead to an empty private file, which the
  // library would lay out and so change.
  Expect([] {
    const std::string target = "/dev/shm/tarnel-link-target";
    return ExpectRefused(
        [&] { return PlantFile(target, 0, 0600, geteuid()) && symlink(target.c_str(), ObjectPath().c_str()) == 0; },
        target);
  });
}

TEST_F(UserCountLibraryTest, RefusesADanglingSymbolicLinkInItsPlace) {
  // Followed, the link would create its target.
  Expect([] {
    const std::string target = "/dev/shm/tarnel-link-nowhere";
    const int status = ExpectRefused([&] { return symlink(target.c_str(), ObjectPath().c_str()) == 0; });
    if (status != kPassed) return status;
    struct stat st {};
    return lstat(target.c_str(), &st) == 0 ? static_cast<int>(kTargetChanged) : static_cast<int>(kPassed);
  });
}

TEST_F(UserCountLibraryTest, RefusesAFileOfTheWrongSize) {
  for (const off_t size : {off_t{1}, off_t{7}, off_t{9}, off_t{4096}}) {
    SCOPED_TRACE(size);
    Expect([size] { return ExpectRefused([size] { return PlantFile(ObjectPath(), size, 0600, geteuid()); }); });
  }
}

TEST_F(UserCountLibraryTest, RefusesWhatIsNoRegularFile) {
  Expect([] { return ExpectRefused([] { return mkfifo(ObjectPath().c_str(), 0600) == 0; }); });
  Expect([] { return ExpectRefused([] { return mkdir(ObjectPath().c_str(), 0700) == 0; }); });
}

// Whether descriptor `fd` is open.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A host started with standard input, output or error closed: the library
// loads while that number is free, and the host then writes its output to
// it (and reads its input from it). The count must stay out of its way.
TEST_F(UserCountLibraryTest, KeepsTheCountOffClosedStandardDescriptors) {
  for (const int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    SCOPED_TRACE(closed);
    Expect([closed] {
      UserCount holder;
      if (holder.Attach(UserCountName()) != UserCountScope::kUser) return static_cast<int>(kWrongScope);
      holder.Add(5);
      const pid_t host = fork();
      if (host == 0) {
        constexpr int kMaxDescriptor = 1024;
        std::vector<bool> open_before(kMaxDescriptor);
        close(closed);
        for (int fd = 0; fd < kMaxDescriptor; ++fd) open_before[static_cast<size_t>(fd)] = IsOpen(fd);
        const std::optional<LoadedLibrary> loaded = LoadLibrary();
        if (!loaded) _exit(kLoadFailed);
        const auto set_user_count = loaded->set_user_count;
        if (loaded->scope() != TARNEL_USER_COUNT_USER) _exit(kWrongScope);
        // Every descriptor the library opened is above 2 and closed on exec.
        for (int fd = 0; fd < kMaxDescriptor; ++fd) {
          if (open_before[static_cast<size_t>(fd)] || !IsOpen(fd)) continue;
          if (fd <= STDERR_FILENO || (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) _exit(kDescriptorMisplaced);
        }
        // The host's output and input on the closed number.
        const std::string output(7668, 'x');
        if (write(closed, output.data(), output.size()) < 0 || lseek(closed, 0, SEEK_SET) < 0) {
        }
        char input[64];
        if (read(closed, input, sizeof input) < 0) {
        }
        int16_t one = 1;
        _exit(set_user_count(&one) == 6 ? kPassed : kWrongCount);
      }
      if (host < 0) return static_cast<int>(kWorkerFailed);
      int status = 0;
      if (waitpid(host, &status, 0) != host || !WIFEXITED(status)) return static_cast<int>(kWorkerFailed);
      if (WEXITSTATUS(status) != kPassed) return WEXITSTATUS(status);
      struct stat st {};
      if (stat(ObjectPath().c_str(), &st) != 0 || st.st_size != SegmentSize()) return static_cast<int>(kObjectChanged);
      return holder.Add(0) == 6 ? static_cast<int>(kPassed) : static_cast<int>(kWrongTotal);
    });
  }
}

// A /dev/shm that another process has filled: the object can be created but
// holds no storage. The library must still load, with a process count, and
// share the count again once there is room.
TEST_F(UserCountLibraryTest, AFullSharedMemoryFallsBackToAProcessCount) {
  Expect(
      [] {
        const std::string filler = "/dev/shm/tarnel-filler";
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return static_cast<int>(kFillFailed);
        const std::string page(4096, 'f');
        while (write(fd, page.data(), page.size()) > 0) {
        }
        const int error = errno;
        close(fd);
        if (error != ENOSPC) return static_cast<int>(kFillFailed);
        if (const int status = LoadAndExpectProcessCount(); status != kPassed) return status;
        struct stat st {};
        if (stat(ObjectPath().c_str(), &st) == 0 && st.st_size != 0) return static_cast<int>(kObjectChanged);
        unlink(filler.c_str());
        const std::optional<LoadedLibrary> loaded = LoadLibrary();
        if (!loaded) return static_cast<int>(kLoadFailed);
        const int reached = loaded->scope();
        dlclose(loaded->handle);
        return reached == TARNEL_USER_COUNT_USER ? static_cast<int>(kPassed) : static_cast<int>(kWrongScope);
      },
      "mode=1777,size=64k");
}

// 8 processes, each with the library loaded on its own and 16 threads
// calling SETUSERCOUNT at once, while one more process holds the count.
TEST_F(UserCountLibraryTest, EightProcessesOfSixteenThreadsShareOneExactTotal) {
  constexpr int kProcesses = 8;
  constexpr int kThreads = 16;
  constexpr int kRounds = 20000;
  Expect([] {
    UserCount holder;  // keeps the count alive from first worker to last
    if (holder.Attach(UserCountName()) != UserCountScope::kUser) return static_cast<int>(kWrongScope);
    std::array<int, 2> gate{};
    if (pipe(gate.data()) != 0) return static_cast<int>(kWorkerFailed);
    std::vector<pid_t> workers;
    uint32_t total = 0;
    for (int p = 0; p < kProcesses; ++p) {
      for (int t = 0; t < kThreads; ++t) total += static_cast<uint32_t>(p + t) * kRounds;
      const pid_t worker = fork();
      if (worker == 0) {
        close(gate[1]);
        const std::optional<LoadedLibrary> loaded = LoadLibrary();
        if (!loaded) _exit(kLoadFailed);
        const auto set_user_count = loaded->set_user_count;
        if (loaded->scope() != TARNEL_USER_COUNT_USER) _exit(kWrongScope);
        char byte = 0;
        while (read(gate[0], &byte, 1) < 0 && errno == EINTR) {
        }
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
          threads.emplace_back([set_user_count, p, t] {
            for (int round = 0; round < kRounds; ++round) {
              int16_t up = static_cast<int16_t>(p + t + 1);
              int16_t down = -1;
              set_user_count(&up);
              set_user_count(&down);
            }
          });
        }
        for (std::thread& thread : threads) thread.join();
        _exit(kPassed);
      }
      if (worker < 0) return static_cast<int>(kWorkerFailed);
      workers.push_back(worker);
    }
    close(gate[0]);
    close(gate[1]);  // releases every worker at once
    int result = kPassed;
    for (const pid_t worker : workers) {
      int status = 0;
      if (waitpid(worker, &status, 0) != worker || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result = kWorkerFailed;
      }
    }
    if (result != kPassed) return result;
    return holder.Add(0) == static_cast<int16_t>(static_cast<uint16_t>(total)) ? static_cast<int>(kPassed)
                                                                             : static_cast<int>(kWrongTotal);
  });
}

}  // namespace
}  // namespace tarnel::frame
