// The thread's code page as a host chooses it through the public API.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "support/code_pages.h"
#include "support/host_fixture.h"
#include "tarnel/tarnel.h"

namespace {

using tarnel::testing::CodePageScope;
using tarnel::testing::HostTest;

TEST(CodePageApi, AThreadStartsSingleByteAndKeepsWhatItChose) {
  std::thread([] {
    EXPECT_EQ(tarnel_code_page(), 0u);
    EXPECT_EQ(tarnel_set_code_page(932), 1);
    EXPECT_EQ(tarnel_code_page(), 932u);
    // An unknown number changes nothing.
    for (uint32_t unknown : {1u, 437u, 20932u, 54936u, 65000u, 0xFFFFFFFFu}) {
      EXPECT_EQ(tarnel_set_code_page(unknown), 0) << unknown;
      EXPECT_EQ(tarnel_code_page(), 932u) << unknown;
    }
    // Installing and removing a host leaves it as it is.
    tarnel::vbhost::Host host;
    { tarnel::vbhost::ThreadBinding bound(host); }
    EXPECT_EQ(tarnel_code_page(), 932u);
    // A Windows host passes its ANSI code page as it is.
    for (uint32_t ansi : {874u, 1250u, 1252u, 1258u, 936u, 949u, 950u, 65001u, 0u}) {
      EXPECT_EQ(tarnel_set_code_page(ansi), 1) << ansi;
      EXPECT_EQ(tarnel_code_page(), ansi);
    }
  }).join();
}

TEST(CodePageApi, EachThreadHasItsOwn) {
  CodePageScope here(950);
  uint32_t seen = 1;
  std::thread([&seen] { seen = tarnel_code_page(); }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(tarnel_code_page(), 950u);
}

TEST(CodePageApi, CharacterLengthFollowsTheThreadsCodePage) {
  const uint8_t bytes[] = {0x95, 0x5C, 0xE8, 0xA1, 0xA8};
  EXPECT_EQ(tarnel_character_length(bytes, 5), 1u);
  EXPECT_EQ(tarnel_character_length(bytes, 0), 0u);
  EXPECT_EQ(tarnel_character_length(nullptr, 5), 0u);
  {
    CodePageScope japanese(932);
    EXPECT_EQ(tarnel_character_length(bytes, 5), 2u);
    EXPECT_EQ(tarnel_character_length(bytes, 1), 1u);  // cut short: nothing past the end is read
  }
  CodePageScope unicode(65001);
  EXPECT_EQ(tarnel_character_length(bytes + 2, 3), 3u);
  EXPECT_EQ(tarnel_character_length(bytes + 2, 2), 1u);
  EXPECT_EQ(tarnel_character_length(bytes, 5), 1u);
}

class CodePageRoutines : public HostTest {};

TEST_F(CodePageRoutines, WithoutAHostTheyStillAnswerNothing) {
  CodePageScope japanese(932);
  tarnel_set_thread_host(nullptr);
  HostString path = Str("C:\\\x95\x5C");
  EXPECT_EQ(NO_SLASH(path), nullptr);
  EXPECT_EQ(ADD_SLASH(path), nullptr);
  EXPECT_EQ(INSTRB(path, path), 0);
  EXPECT_EQ(INCOUNT(path, path), 0);
  EXPECT_EQ(HASTOKEN(path, path), 0);
  int16_t cursor = 0;
  EXPECT_EQ(NEXTID(&cursor, path), nullptr);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

}  // namespace
