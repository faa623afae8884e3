// The module as loaded into this test process: its load steps, WEP, and the
// user count as SETUSERCOUNT keeps it.
#include "frame/module.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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
