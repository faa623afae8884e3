// Rewrites in place against the stop signals: whenever SIGINT, SIGTERM or
// SIGHUP comes, no new file is left beside the file.
#include "in_place.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tarnel::cli {
namespace {

std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(directory.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
  }
  return names;
}

std::string Contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// A process whose rewriting thread makes, writes and commits or abandons
// new files without pause, as a run over many small files does, while its
// main thread (which the kernel prefers for a process's signals) waits.
[[noreturn]] void RewriteWithoutPause(const std::string& path, int started) {
  PrepareForRewrites();
  std::thread rewriter([&] {
    for (unsigned round = 0;; ++round) {
      // Once a signal is being acted on, a rewrite may fail: the process
      // ends at once anyway. Only the first must succeed.
      std::string error;
      std::optional<Rewrite> rewrite = Rewrite::Begin(path, error);
      bool done = rewrite && rewrite->Write("x = 1\r\n", error);
      if (done && round % 2 == 0) {
        rewrite->Abandon();
      } else if (done) {
        done = rewrite->Commit(StampOf(path), error);
      }
      if (round == 0) {
        const char byte = 1;
        if (!done || write(started, &byte, 1) != 1) _exit(3);
      }
    }
  });
  rewriter.join();
  _exit(0);
}

TEST(RewriteStopSignals, TwentyAtRandomMomentsLeaveNoNewFile) {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/tarnel-signals-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string folder = pattern;
  std::mt19937 random(20261225);
  const std::array<int, 3> stop_signals = {SIGINT, SIGTERM, SIGHUP};
  int left_behind = 0;
  for (int trial = 0; trial < 20; ++trial) {
    const std::string path = folder + "/Module" + std::to_string(trial) + ".bas";
    std::ofstream(path, std::ios::binary) << "x = 1 ' one\r\n";
    std::array<int, 2> started{};
    ASSERT_EQ(pipe(started.data()), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(started[0]);
      RewriteWithoutPause(path, started[1]);
    }
    close(started[1]);
    char byte = 0;
    ASSERT_EQ(read(started[0], &byte, 1), 1);
    close(started[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    const int stop = stop_signals[static_cast<size_t>(trial) % stop_signals.size()];
    ASSERT_EQ(kill(child, stop), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == stop) << "trial " << trial << ": status " << status;
    for (const std::string& name : Names(folder)) {
      if (name.find(".tarnel-") != std::string::npos) {
        ++left_behind;
        ADD_FAILURE() << "trial " << trial << " (signal " << stop << ") left " << name;
        unlink((folder + "/" + name).c_str());
      }
    }
    const std::string after = Contents(path);
    EXPECT_TRUE(after == "x = 1 ' one\r\n" || after == "x = 1\r\n") << "trial " << trial << ": " << after;
    unlink(path.c_str());
  }
  EXPECT_EQ(left_behind, 0);
  rmdir(folder.c_str());
}

}  // namespace
}  // namespace tarnel::cli
