// The module as loaded into this test process: its load steps, WEP, and the
// user count as SETUSERCOUNT keeps it.
#include "frame/module.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/local_heap.h"
#include "tarnel/tarnel.h"

namespace tarnel::frame {
namespace {

TEST(Module, LoadedWithItsLocalHeapAndASharedCount) {
  EXPECT_TRUE(Loaded());
  EXPECT_EQ(platform::LocalHeapSize(), platform::kLocalHeapSize);
  EXPECT_EQ(tarnel_user_count_scope(), TARNEL_USER_COUNT_USER);
  EXPECT_STREQ(tarnel_module_name(), "TARNEL");
  EXPECT_STREQ(tarnel_module_description(), "TARNEL 3.0 Support Library");
}

TEST(Module, TheLocalHeapRefusesMoreThanItsReserve) {
  EXPECT_FALSE(platform::LocalInit(platform::kLocalHeapSize + 1));
  EXPECT_TRUE(platform::LocalInit(platform::kLocalHeapSize));
}

TEST(Module, InitialisationAndExitHookReturnOne) {
  EXPECT_EQ(LibMain(1, 2, platform::kLocalHeapSize, "args"), 1);
  for (int16_t code : {-32768, -1, 0, 1, 32767}) {
    EXPECT_EQ(WEP(code), 1) << code;
    EXPECT_EQ(ExitHook(code), 1) << code;
  }
}

// A thread with no host: every routine that needs a host service answers
// NULL or 0 and writes into no by-reference integer, while WEP and RCASE,
// which need none, answer as on any other thread. (SETUSERCOUNT needs none
// either: the user count tests call it from threads without a host, and it
// counts there; read here, it would race with the test that moves the count.)
TEST(NoHostInstalled, OnlyTheRoutinesThatNeedAHostAnswerNullOrZero) {
  std::thread([] {
    ASSERT_EQ(tarnel_thread_host(), nullptr);
    // Never looked inside without a host: any non-null reference will do.
    int stand_in = 0;
    const auto text = reinterpret_cast<HostString>(&stand_in);
    const auto list = reinterpret_cast<HostArray>(&stand_in);
    constexpr int16_t kUntouched = 7;
    int16_t cursor = kUntouched;
    int16_t start = kUntouched;
    int16_t count = kUntouched;
    const auto as_number = [](auto result) { return reinterpret_cast<intptr_t>(reinterpret_cast<void*>(result)); };
    const std::vector<std::pair<const char*, std::function<intptr_t()>>> needing_a_host = {
        {"FINDEXACT", [&] { FINDEXACT(list, &start, &count, text); return intptr_t{0}; }},
        {"INSTRB", [&] { return intptr_t{INSTRB(text, text)}; }},
        {"GETSTATEMENTS", [&] { return intptr_t{GETSTATEMENTS(text, list)}; }},
        {"NSTATEMENTS", [&] { return intptr_t{NSTATEMENTS(text)}; }},
        {"HASTOKEN", [&] { return intptr_t{HASTOKEN(text, text)}; }},
        {"NEXTID", [&] { return as_number(NEXTID(&cursor, text)); }},
        {"NO_SLASH", [&] { return as_number(NO_SLASH(text)); }},
        {"ADD_SLASH", [&] { return as_number(ADD_SLASH(text)); }},
        {"EXPANDTABS", [&] { return as_number(EXPANDTABS(text, &cursor)); }},
        {"NOCOMMENT", [&] { return as_number(NOCOMMENT(text)); }},
        {"INQUOTES", [&] { return intptr_t{INQUOTES(&cursor, text)}; }},
        {"INCOUNT", [&] { return intptr_t{INCOUNT(text, text)}; }},
        {"DISKROOM", [&] { return intptr_t{DISKROOM(text)}; }},
        {"PARSESTRING", [&] { return as_number(PARSESTRING(&cursor, text, text)); }},
    };
    for (const auto& [name, call] : needing_a_host) {
      EXPECT_EQ(call(), 0) << name;
      EXPECT_EQ(cursor, kUntouched) << name;
      EXPECT_EQ(start, kUntouched) << name;
      EXPECT_EQ(count, kUntouched) << name;
    }
    EXPECT_EQ(WEP(0), 1);
    EXPECT_EQ(RCASE('a'), 'A');
    EXPECT_EQ(RCASE(0xC9), 0xE9);
  }).join();
}

// This is the one test of the suite that moves the user's real count; it
// puts back every change it makes.
TEST(SetUserCount, ChangesAreSeenByAnotherProcessAndTheChangeIsOnlyRead) {
  int16_t zero = 0;
  const int16_t before = SETUSERCOUNT(&zero);
  EXPECT_EQ(SETUSERCOUNT(&zero), before) << "a change of 0 changes nothing";

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int16_t three = 3;
    const int16_t after = SETUSERCOUNT(&three);
    _exit(after == static_cast<int16_t>(before + 3) && three == 3 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(SETUSERCOUNT(&zero), static_cast<int16_t>(before + 3)) << "the child's change is shared";
  int16_t back = -3;
  EXPECT_EQ(SETUSERCOUNT(&back), before);
  EXPECT_EQ(back, -3);
  EXPECT_EQ(SETUSERCOUNT(nullptr), 0);
}

}  // namespace
}  // namespace tarnel::frame
