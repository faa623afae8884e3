// The path, character and field routines under code pages of more than one
// byte per character: a backslash or letter that is the second byte of a
// character is part of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/code_pages.h"
#include "support/host_fixture.h"
#include "util/characters.h"
#include "util/fields.h"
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

// A PARSESTRING walk from cursor 0 until the cursor comes back 0: each
// field, "(null)" for the null string.
std::vector<std::string> FieldWalk(vbhost::Host& host, HostString source, HostString delimiters) {
  std::vector<std::string> fields;
  int16_t cursor = 0;
  // A walk takes at most one call per byte and one more.
  for (size_t calls = 0; calls <= host.Text(source).size() + 1; ++calls) {
    HostString field = PARSESTRING(&cursor, source, delimiters);
    fields.push_back(field == nullptr ? "(null)" : host.Take(field));
    if (cursor == 0) return fields;
  }
  ADD_FAILURE() << "the walk did not end";
  return fields;
}

using Walk = std::vector<std::string>;

// A walk byte by byte (the single-byte code page) and under the source's
// own code page.
struct FieldFault {
  uint32_t code_page;
  std::string source, delimiters;
  Walk bytes, characters;
};

const FieldFault kFieldFaults[] = {
    // 表 (95 5C): a character whose second byte is a backslash, alone, at the
    // start, in the middle and at the end.
    {932, "\x95\x5C", "\\", {"\x95"}, {"\x95\x5C"}},
    {932, "\x95\x5C,a", "\\,", {"\x95", "a"}, {"\x95\x5C", "a"}},
    {932, "a,\x95\x5C,b", "\\,", {"a", "\x95", "b"}, {"a", "\x95\x5C", "b"}},
    {932, "a,\x95\x5C", "\\,", {"a", "\x95"}, {"a", "\x95\x5C"}},
    // テ (83 65): a character whose second byte is a letter.
    {932, "\x83\x65", "e", {"\x83"}, {"\x83\x65"}},
    {932, "\x83\x65 x", "e ", {"\x83", "x"}, {"\x83\x65", "x"}},
    {932, "x \x83\x65 y", " e", {"x", "\x83", "y"}, {"x", "\x83\x65", "y"}},
    {932, "x \x83\x65", "e ", {"x", "\x83"}, {"x", "\x83\x65"}},
    // A delimiter set that holds a lead byte: it separates only where that
    // byte is a character of its own.
    {932, "\x95\x5C,a", "\x95,", {"\\", "a"}, {"\x95\x5C", "a"}},
    // A lone lead byte at the end is a character of its own: the same walk.
    {932, "a,\x95", "\\,", {"a", "\x95"}, {"a", "\x95"}},
    {932, "a,\x95", "\x95,", {"a", ""}, {"a", ""}},
    {932, "a\\\x95", "\\", {"a", "\x95"}, {"a", "\x95"}},
    // The other double-byte code pages.
    {936, "a\\\x81\x5C\\b", "\\", {"a", "\x81", "b"}, {"a", "\x81\x5C", "b"}},
    {949, "\x81\x45.x", ".E", {"\x81", "x"}, {"\x81\x45", "x"}},
    {950, "C:\\\xB3\x5C", "\\", {"C:", "\xB3"}, {"C:", "\xB3\x5C"}},
    {950, "\xA5\x5C\xC7\x5C", "\\", {"\xA5", "\xC7"}, {"\xA5\x5C\xC7\x5C"}},
    // UTF-8: no second byte is below 0x80, but a set may hold one above it.
    {65001, "\xC3\xA9,a", "\xA9,", {"\xC3", "a"}, {"\xC3\xA9", "a"}},
    {65001, "a,\xE8", "\xE8,", {"a", ""}, {"a", ""}},
};

class FieldFaults : public HostTest {};

TEST_F(FieldFaults, NoFieldBeginsOrEndsInsideACharacter) {
  for (const FieldFault& c : kFieldFaults) {
    const std::string where = std::to_string(c.code_page) + " " + Hex(c.source) + " delimiters " + Hex(c.delimiters);
    HostString source = Str(c.source);
    HostString delimiters = Str(c.delimiters);
    EXPECT_EQ(FieldWalk(host, source, delimiters), c.bytes) << where;
    CodePageScope chosen(c.code_page);
    EXPECT_EQ(FieldWalk(host, source, delimiters), c.characters) << where;
    EXPECT_EQ(host.Text(source), c.source) << where << ": the source is only read";
    host.Release(source);
    host.Release(delimiters);
  }
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

// The field rules over characters instead of bytes: a character is a
// delimiter when it is one byte long and that byte is in the set (up to its
// first zero byte). What every walk must give, worked out from the
// characters the test put in.
Walk ExpectedFieldWalk(const Characters& c, const std::string& delimiters) {
  const std::string set = delimiters.substr(0, delimiters.find('\0'));
  const auto separates = [&](const std::string& piece) {
    return piece.size() == 1 && piece[0] != 0 && set.find(piece[0]) != std::string::npos;
  };
  const std::string bytes = c.Bytes();
  const size_t length = bytes.size();
  std::vector<size_t> offsets;  // where each piece begins
  for (size_t i = 0, at = 0; i < c.pieces.size(); at += c.pieces[i++].size()) offsets.push_back(at);
  Walk walk;
  size_t piece = 0;  // the scan position, always where a piece begins
  for (;;) {
    const size_t first = piece;
    while (piece < c.pieces.size() && separates(c.pieces[piece])) ++piece;
    if (first == 0 && piece == c.pieces.size()) {  // the steps ran out
      walk.push_back("(null)");
      return walk;
    }
    size_t end = piece;
    while (end < c.pieces.size() && c.pieces[end] != std::string(1, '\0') && !separates(c.pieces[end])) ++end;
    const size_t from = piece < c.pieces.size() ? offsets[piece] : length;
    if (end == c.pieces.size() || c.pieces[end][0] == 0) {
      walk.push_back(bytes.substr(from));
      return walk;
    }
    walk.push_back(bytes.substr(from, offsets[end] - from));
    if (offsets[end] + 1 == length) return walk;  // the delimiter was the last byte
    piece = end + 1;
  }
}

TEST_F(CodePageSweep, FieldsAroundCharactersAtTheStartMiddleAndEndOfAString) {
  for (const CodePageSamples& page : AllCodePageSamples()) {
    CodePageScope chosen(page.number);
    // The backslash, letters that are second bytes, and lead bytes; each set
    // also with a comma, and with a zero byte that hides what follows it.
    const std::vector<std::string> sets = {"\\", "e", "eX\\", "\\, ", page.lone_lead, page.lone_lead + "\\",
                                           std::string("a\0\\", 3)};
    for (Characters c : Strings(page)) {
      for (int with_comma = 0; with_comma < 2; ++with_comma) {
        if (with_comma == 1) c.pieces.insert(c.pieces.begin() + static_cast<long>(c.pieces.size() / 2), ",");
        const std::string bytes = c.Bytes();
        HostString source = Str(bytes);
        for (const std::string& set : sets) {
          HostString delimiters = Str(set);
          EXPECT_EQ(FieldWalk(host, source, delimiters), ExpectedFieldWalk(c, set))
              << page.name << " " << Hex(bytes) << " delimiters " << Hex(set);
          host.Release(delimiters);
        }
        host.Release(source);
      }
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
  // Fields: the backslash behind an odd run is its last character's second
  // byte, and a lead byte in the set ends no field but the lone one at the
  // end. Every lead byte is a candidate the walk asks about: asked in one
  // walk, not one each.
  const std::string run(32765, '\x81');
  const std::string fields = run + "\\," + run;
  const FieldStep first = NextField(AsBytes(fields), AsBytes("\\,\x81"), 0, japanese);
  EXPECT_TRUE(first.found);
  EXPECT_EQ(first.field, (Field{0, 32766}));
  EXPECT_EQ(first.cursor, 32768);
  const FieldStep second = NextField(AsBytes(fields), AsBytes("\\,\x81"), first.cursor, japanese);
  EXPECT_TRUE(second.found);
  EXPECT_EQ(second.field, (Field{32767, 32764}));
  EXPECT_EQ(second.cursor, 0) << "the lone lead byte was the string's last byte";
}

}  // namespace
}  // namespace tarnel::util
