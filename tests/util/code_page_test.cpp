// The path and character routines under code pages of more than one byte
// per character: a backslash or letter that is the second byte of a
// character is part of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/code_pages.h"
#include "support/host_fixture.h"
#include "util/characters.h"
#include "util/paths.h"

namespace tarnel::util {
namespace {

using tarnel::testing::AllCodePageSamples;
using tarnel::testing::AsBytes;
using tarnel::testing::Characters;
using tarnel::testing::CodePageSamples;
using tarnel::testing::CodePageScope;
using tarnel::testing::Hex;
using tarnel::testing::HostTest;

// What each routine gives for a path, byte by byte (the single-byte code
// page) and under the path's own code page.
struct PathFault {
  uint32_t code_page;
  std::string path;
  std::string no_slash_bytes, no_slash;
  std::string add_slash_bytes, add_slash;
  int16_t backslash_last_bytes, backslash_last;
  int16_t backslash_count_bytes, backslash_count;
};

const PathFault kPathFaults[] = {
    // C:\ and a character whose second byte is a backslash.
    {932, "C:\\\x95\x5C", "C:\\\x95", "C:\\\x95\x5C", "C:\\\x95\x5C", "C:\\\x95\x5C\\", 5, 3, 2, 1},
    {936, "C:\\\x81\x5C", "C:\\\x81", "C:\\\x81\x5C", "C:\\\x81\x5C", "C:\\\x81\x5C\\", 5, 3, 2, 1},
    {950, "C:\\\xB3\x5C", "C:\\\xB3", "C:\\\xB3\x5C", "C:\\\xB3\x5C", "C:\\\xB3\x5C\\", 5, 3, 2, 1},
    // The same path with a separator of its own behind it.
    {932, "C:\\\x95\x5C\\", "C:\\\x95\x5C", "C:\\\x95\x5C", "C:\\\x95\x5C\\", "C:\\\x95\x5C\\", 6, 6, 3, 2},
    // Such characters alone: no separator at all.
    {932, "\x95\x5C\x83\x5C", "\x95\x5C\x83", "\x95\x5C\x83\x5C", "\x95\x5C\x83\x5C", "\x95\x5C\x83\x5C\\", 4, 0, 2, 0},
    {950, "\xA5\x5C", "\xA5\x5C", "\xA5\x5C", "\xA5\x5C", "\xA5\x5C\\", 2, 0, 1, 0},
    // In 949 and UTF-8 no second byte is a backslash: the same as bytes.
    {949, "C:\\\xC7\x5C", "C:\\\xC7", "C:\\\xC7", "C:\\\xC7\x5C", "C:\\\xC7\x5C", 5, 5, 2, 2},
    {65001, "C:\\\xE8\xA1\xA8\\", "C:\\\xE8\xA1\xA8", "C:\\\xE8\xA1\xA8", "C:\\\xE8\xA1\xA8\\", "C:\\\xE8\xA1\xA8\\", 7,
     7, 2, 2},
    // A lone lead byte at the end: a character of its own.
    {932, "C:\\\x95", "C:\\\x95", "C:\\\x95", "C:\\\x95\\", "C:\\\x95\\", 3, 3, 1, 1},
    {65001, "ab\\\xE8", "ab\\\xE8", "ab\\\xE8", "ab\\\xE8\\", "ab\\\xE8\\", 3, 3, 1, 1},
};

class PathFaults : public HostTest {};

TEST_F(PathFaults, EachRoutineReadsTheCodePagesCharacters) {
  HostString backslash = Str("\\");
  for (const PathFault& c : kPathFaults) {
    const std::string where = std::to_string(c.code_page) + " " + Hex(c.path);
    HostString path = Str(c.path);
    EXPECT_EQ(Result(NO_SLASH(path)), c.no_slash_bytes) << where;
    EXPECT_EQ(Result(ADD_SLASH(path)), c.add_slash_bytes) << where;
    EXPECT_EQ(INSTRB(path, backslash), c.backslash_last_bytes) << where;
    EXPECT_EQ(INCOUNT(path, backslash), c.backslash_count_bytes) << where;
    CodePageScope chosen(c.code_page);
    EXPECT_EQ(Result(NO_SLASH(path)), c.no_slash) << where;
    EXPECT_EQ(Result(ADD_SLASH(path)), c.add_slash) << where;
    EXPECT_EQ(INSTRB(path, backslash), c.backslash_last) << where;
    EXPECT_EQ(INCOUNT(path, backslash), c.backslash_count) << where;
    EXPECT_EQ(host.Text(path), c.path) << where << ": the path is only read";
  }
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

// The templates every sample character is put in: alone, at the start, in
// the middle and at the end, beside backslashes and letters. "X" stands for
// the character.
const std::vector<std::vector<std::string>> kTemplates = {
    {"X"},
    {"X", "\\"},
    {"X", "X"},
    {"X", "a", "b"},
    {"a", "X", "b"},
    {"a", "b", "c", "X"},
    {"C", ":", "\\", "X"},
    {"C", ":", "\\", "X", "\\"},
    {"C", ":", "\\", "X", "\\", "\\"},
    {"\\", "X", "e", "X", "\\"},
    {"e", "X", "X", "e"},
};

// Every template with every sample character, and each again with the code
// page's lone lead byte behind it.
std::vector<Characters> Strings(const CodePageSamples& page) {
  std::vector<Characters> all;
  for (const std::string& x : tarnel::testing::MultiByteCharacters(page)) {
    for (const std::vector<std::string>& pattern : kTemplates) {
      Characters c;
      for (const std::string& piece : pattern) c.pieces.push_back(piece == "X" ? x : piece);
      all.push_back(c);
      c.pieces.push_back(page.lone_lead);
      all.push_back(c);
    }
  }
  return all;
}

// The answers worked out from the characters the test put in.
std::optional<std::string> ExpectedWithoutSlash(const Characters& c) {
  const std::string bytes = c.Bytes();
  if (bytes.size() >= 4 && c.pieces.back() == "\\") return bytes.substr(0, bytes.size() - 1);
  return bytes;
}

std::optional<std::string> ExpectedWithSlash(const Characters& c) {
  return c.pieces.back() == "\\" ? c.Bytes() : c.Bytes() + "\\";
}

// How many characters begin with `first`, and the 1-based position of the
// last of them.
std::pair<int16_t, int16_t> ExpectedCountAndLast(const Characters& c, char first) {
  int16_t count = 0, last = 0, offset = 0;
  for (const std::string& piece : c.pieces) {
    if (piece[0] == first) {
      ++count;
      last = static_cast<int16_t>(offset + 1);
    }
    offset = static_cast<int16_t>(offset + piece.size());
  }
  return {count, last};
}

class CodePageSweep : public HostTest {};

TEST_F(CodePageSweep, PathsAndCharactersAtTheStartMiddleAndEndOfAString) {
  for (const CodePageSamples& page : AllCodePageSamples()) {
    CodePageScope chosen(page.number);
    // The backslash, letters that are second bytes, and the first bytes of
    // characters of more than one byte.
    std::vector<std::string> looked_for = {"\\", "e", "E", "X", "r", page.lone_lead};
    for (const Characters& c : Strings(page)) {
      const std::string bytes = c.Bytes();
      const std::string where = std::string(page.name) + " " + Hex(bytes);
      HostString path = Str(bytes);
      EXPECT_EQ(Result(NO_SLASH(path)), ExpectedWithoutSlash(c)) << where;
      EXPECT_EQ(Result(ADD_SLASH(path)), ExpectedWithSlash(c)) << where;
      EXPECT_EQ(WithoutSlashLength(AsBytes(bytes), *FindCodePage(page.number)),
                ExpectedWithoutSlash(c).value().size())
          << where;
      for (const std::string& character : looked_for) {
        const auto [count, last] = ExpectedCountAndLast(c, character[0]);
        HostString wanted = Str(character);
        EXPECT_EQ(INCOUNT(path, wanted), count) << where << " character " << Hex(character);
        EXPECT_EQ(INSTRB(path, wanted), last) << where << " character " << Hex(character);
        host.Release(wanted);
      }
      host.Release(path);
    }
  }
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST(CodePageCharacters, ALongRunOfLeadBytesIsWalkedOnce) {
  // Every byte 0x81 is a lead byte and a second byte: each pair is one
  // character, and the odd one at the end is a character of its own.
  const std::string text(65533, '\x81');
  const CodePage& japanese = *FindCodePage(932);
  EXPECT_EQ(CountCharacter(AsBytes(text), AsBytes("\x81"), japanese), 32767);
  EXPECT_EQ(LastPositionOfCharacter(AsBytes(text), AsBytes("\x81"), japanese), 65533);
  // Behind it a backslash is that last character's second byte.
  EXPECT_EQ(LastPositionOfCharacter(AsBytes(text + "\\"), AsBytes("\\"), japanese), 0);
  EXPECT_EQ(CountCharacter(AsBytes(text + "\\"), AsBytes("\\"), japanese), 0);
  EXPECT_EQ(LastPositionOfCharacter(AsBytes("\\" + text + "\\"), AsBytes("\\"), japanese), 1);
  EXPECT_EQ(WithoutSlashLength(AsBytes("\\" + text + "\\"), japanese), 65535);
  EXPECT_EQ(WithoutSlashLength(AsBytes("\\" + text.substr(1) + "\\"), japanese), 65533);
}

}  // namespace
}  // namespace tarnel::util
