#include "util/characters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cases/case_macros.h"
#include "support/host_fixture.h"

namespace tarnel::util {
namespace {

using tarnel::testing::Bin;
using tarnel::testing::HostTest;
using tarnel::testing::ServiceTrace;

using tarnel::testing::AsBytes;

struct CharacterCase {
  std::string text;
  std::string character;
  uint16_t count;     // what the count gives
  uint16_t position;  // what the reverse search gives
};

const CharacterCase kCharacterCases[] = {
#define CHARACTER_CASE(c0, c1, c2, c3) {c0, c1, c2, c3},
#include "cases/characters.inc"
#undef CHARACTER_CASE
};

std::string Describe(const CharacterCase& c) {
  return "text |" + c.text + "| (" + std::to_string(c.text.size()) + " bytes) character |" + c.character + "| (" +
         std::to_string(c.character.size()) + " bytes)";
}

TEST(CountCharacter, Table) {
  for (const CharacterCase& c : kCharacterCases) {
    EXPECT_EQ(CountCharacter(AsBytes(c.text), AsBytes(c.character)), c.count) << Describe(c);
  }
}

TEST(LastPositionOfCharacter, Table) {
  for (const CharacterCase& c : kCharacterCases) {
    EXPECT_EQ(LastPositionOfCharacter(AsBytes(c.text), AsBytes(c.character)), c.position) << Describe(c);
  }
}

class CharacterExports : public HostTest {};

TEST_F(CharacterExports, AnswerEveryCaseThroughTheHost) {
  for (const CharacterCase& c : kCharacterCases) {
    HostString text = Str(c.text);
    HostString character = Str(c.character);
    EXPECT_EQ(INCOUNT(text, character), static_cast<int16_t>(c.count)) << Describe(c);
    EXPECT_EQ(INSTRB(text, character), static_cast<int16_t>(c.position)) << Describe(c);
    EXPECT_EQ(host.Text(text), c.text) << Describe(c);
  }
  // The null HostString reads as an empty string on either side.
  EXPECT_EQ(INCOUNT(nullptr, Str("a")), 0);
  EXPECT_EQ(INSTRB(nullptr, Str("a")), 0);
  EXPECT_EQ(INCOUNT(Str(Bin("\0", 1)), nullptr), 0);
  EXPECT_EQ(INSTRB(Str(Bin("\0", 1)), nullptr), 0);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST_F(CharacterExports, ServiceOrder) {
  HostString text = Str("a,b");
  HostString comma = Str(",");
  {
    ServiceTrace trace(host);
    EXPECT_EQ(INCOUNT(text, comma), 1);
    EXPECT_EQ(trace.calls(), (std::vector<std::string>{"HostStrLen", "HostStrBytes", "HostStrBytes"}));
  }
  {
    ServiceTrace trace(host);
    EXPECT_EQ(INCOUNT(Str(""), Str("")), 0);
    EXPECT_EQ(trace.calls(), (std::vector<std::string>{"HostStrLen", "HostStrBytes", "HostStrBytes"}));
  }
  {
    ServiceTrace trace(host);
    EXPECT_EQ(INSTRB(text, comma), 2);
    EXPECT_EQ(trace.calls(), (std::vector<std::string>{"HostStrBytes", "HostStrBytes"}));
  }
}

// Texts longer than 32,767 bytes are searched in full; a count or position
// above 32,767 comes back as its 16-bit pattern, a negative number.
TEST_F(CharacterExports, LongTextsAreSearchedInFull) {
  const struct {
    size_t length;
    int16_t as_host_integer;
  } cases[] = {{32767, 32767}, {32768, -32768}, {32769, -32767}, {65535, -1}};
  HostString a = Str("a");
  for (const auto& c : cases) {
    HostString all_a = Str(std::string(c.length, 'a'));
    EXPECT_EQ(INCOUNT(all_a, a), c.as_host_integer) << c.length;
    EXPECT_EQ(INSTRB(all_a, a), c.as_host_integer) << c.length;

    std::string one_at_front(c.length, 'b');
    one_at_front[0] = 'a';
    HostString front = Str(one_at_front);
    EXPECT_EQ(INCOUNT(front, a), 1) << c.length;
    EXPECT_EQ(INSTRB(front, a), 1) << c.length;

    std::string two(c.length, 'b');
    two[0] = 'a';
    two[c.length - 1] = 'a';
    EXPECT_EQ(INCOUNT(Str(two), a), 2) << c.length;
    EXPECT_EQ(INSTRB(Str(two), a), c.as_host_integer) << c.length;
    EXPECT_EQ(INCOUNT(Str(two), Str("c")), 0) << c.length;
    EXPECT_EQ(INSTRB(Str(two), Str("c")), 0) << c.length;
  }
}

TEST(CharacterExportsWithoutHost, ReturnZero) {
  ASSERT_EQ(tarnel_thread_host(), nullptr);
  EXPECT_EQ(INCOUNT(nullptr, nullptr), 0);
  EXPECT_EQ(INSTRB(nullptr, nullptr), 0);
}

}  // namespace
}  // namespace tarnel::util
