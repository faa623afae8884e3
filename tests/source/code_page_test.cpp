// The source-line routines under code pages of more than one byte per
// character: names that hold such characters come back whole, a token never
// begins or ends inside one, and the comment, literal and statement rules
// read the same as byte by byte.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "source/identifiers.h"
#include "source/tokens.h"
#include "support/code_pages.h"
#include "support/host_fixture.h"

namespace tarnel::source {
namespace {

using tarnel::testing::AllCodePageSamples;
using tarnel::testing::AsBytes;
using tarnel::testing::Characters;
using tarnel::testing::CodePageSamples;
using tarnel::testing::CodePageScope;
using tarnel::testing::Hex;
using tarnel::testing::HostTest;
using tarnel::testing::RandomCharacters;

// The tokens of a whole walk over `line` through NEXTID, on the thread's
// code page, with the cursor after each.
std::vector<std::pair<std::string, int16_t>> Walk(vbhost::Host& host, const std::string& line) {
  std::vector<std::pair<std::string, int16_t>> steps;
  HostString text = host.NewString(line);
  int16_t cursor = 0;
  for (size_t calls = 0; calls <= line.size() + 1; ++calls) {
    HostString token = NEXTID(&cursor, text);
    if (token == nullptr) break;
    steps.emplace_back(host.Take(token), cursor);
    if (cursor == 0) break;
  }
  host.Release(text);
  return steps;
}

std::vector<std::string> Names(const std::vector<std::pair<std::string, int16_t>>& steps) {
  std::vector<std::string> names;
  for (const auto& step : steps) names.push_back(step.first);
  return names;
}

struct WalkFault {
  uint32_t code_page;
  std::string line;
  std::vector<std::string> bytes;       // the walk byte by byte
  std::vector<std::string> characters;  // the walk under the code page
};

const WalkFault kWalkFaults[] = {
    // A Japanese name (three characters, second bytes e, X and g).
    {932, "\x83\x65\x83\x58\x83\x67 = 1", {"e", "X", "g", "1"}, {"\x83\x65\x83\x58\x83\x67", "1"}},
    {932, "x\x83\x65 = \x83\x58", {"x", "e", "X"}, {"x\x83\x65", "\x83\x58"}},
    // A second byte r does not begin the word rem.
    {932, "\x81\x72\x65m x", {}, {"\x81\x72\x65m", "x"}},
    // The character after a literal is skipped whole.
    {932, "s = \"\x83\x65\"\x83\x58y", {"s", "\"\x83\x65\"", "Xy"}, {"s", "\"\x83\x65\"", "y"}},
    // A name of characters whose second byte is a backslash.
    {950, "\xA5\x5C\xA5\x5C = 1", {"1"}, {"\xA5\x5C\xA5\x5C", "1"}},
    {936, "a\x81\x5C\x62.c", {"a", "b.c"}, {"a\x81\x5C\x62.c"}},
    {949, "\xC7\xD1\xB1\xDB = \x81\x45", {"\xC7\xD1", "\xDB", "E"}, {"\xC7\xD1\xB1\xDB", "\x81\x45"}},
    // UTF-8: the lead byte of a character was a letter and its second byte
    // was not.
    {65001, "caf\xC3\xA9 = 1", {"caf\xC3", "1"}, {"caf\xC3\xA9", "1"}},
    {65001, "\xE8\xA1\xA8.Text", {"\xE8", "Text"}, {"\xE8\xA1\xA8.Text"}},
    {65001, "x! \xF0\x9F\x98\x80!y", {"x", "\xF0", "y"}, {"x", "\xF0\x9F\x98\x80!y"}},
    // A lone lead byte at the end is a byte of its own: 0x95 is no letter,
    // 0xE0 is one.
    {932, "ab\x95", {"ab"}, {"ab"}},
    {932, "ab\xE0", {"ab\xE0"}, {"ab\xE0"}},
    {65001, "ab\xE8", {"ab\xE8"}, {"ab\xE8"}},
};

class WalkFaults : public HostTest {};

TEST_F(WalkFaults, NamesComeBackWhole) {
  for (const WalkFault& c : kWalkFaults) {
    const std::string where = std::to_string(c.code_page) + " " + Hex(c.line);
    EXPECT_EQ(Names(Walk(host, c.line)), c.bytes) << where;
    CodePageScope chosen(c.code_page);
    EXPECT_EQ(Names(Walk(host, c.line)), c.characters) << where;
  }
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

struct TokenFault {
  uint32_t code_page;
  std::string line;
  std::string token;
  int16_t bytes;       // HASTOKEN byte by byte
  int16_t characters;  // under the code page
};

const TokenFault kTokenFaults[] = {
    // A second byte 0x5C is no boundary in front of a token...
    {932, "\x95\x5Cx = 1", "x", -1, 0},
    {936, "\x81\x5Cx = 1", "X", -1, 0},
    {950, "\xB3\x5Cx = 1", "x", -1, 0},
    {949, "\xC7\x5Cx = 1", "x", -1, -1},  // where it is a backslash, it stays one
    // ...nor behind one that would end inside its character.
    {932, "ab\x95\x5C = 1", "ab\x95", -1, 0},
    {932, "ab\x95\x5C = 1", "AB\x95\x5C", -1, -1},
    // Second bytes compare exactly: U+30C6 is not U+30A6.
    {932, "x = \x83\x45", "\x83\x65", -1, 0},
    {932, "x = \x83\x65\x83\x58\x83\x67", "\x83\x65\x83\x58\x83\x67", -1, -1},
    {949, "\x81\x45 = 1", "\x81\x65", -1, 0},
    // UTF-8: the swap of a lead byte made U+00C3 and a stray byte match
    // U+30C6.
    {65001, "\xE3\x83\x86 = 1", "\xC3\x83\x86", -1, 0},
    {65001, "\xC3\xA9t\xC3\xA9 = 1", "\xC3\xA9T\xC3\xA9", -1, -1},
    // A token that begins inside a character.
    {932, "\x83\x65 = 1", "e", 0, 0},
    {932, "\x83\x65\x5C = 1", "\x65\x5C", 0, 0},
};

class TokenFaults : public HostTest {};

TEST_F(TokenFaults, TokensBeginAndEndOnCharacters) {
  for (const TokenFault& c : kTokenFaults) {
    const std::string where = std::to_string(c.code_page) + " " + Hex(c.line) + " " + Hex(c.token);
    HostString line = Str(c.line);
    HostString token = Str(c.token);
    EXPECT_EQ(HASTOKEN(line, token), c.bytes) << where;
    CodePageScope chosen(c.code_page);
    EXPECT_EQ(HASTOKEN(line, token), c.characters) << where;
    EXPECT_EQ(HasWholeToken(AsBytes(c.line), AsBytes(c.token), *FindCodePage(c.code_page)), c.characters == -1)
        << where;
  }
}

// ---- Generated lines against walks worked out on the characters ----

bool IsSingle(const std::string& piece) { return piece.size() == 1; }
uint8_t Byte(const std::string& piece) { return static_cast<uint8_t>(piece[0]); }

// Whether token's characters occur in line's at `at`, as a whole token.
bool WholeTokenAt(const Characters& line, size_t at, const Characters& token) {
  const size_t m = token.pieces.size();
  if (at + m > line.pieces.size()) return false;
  for (size_t j = 0; j < m; ++j) {
    const std::string& a = line.pieces[at + j];
    const std::string& b = token.pieces[j];
    if (IsSingle(a) && IsSingle(b)) {
      if (!SameIgnoringCase(Byte(a), Byte(b))) return false;
    } else if (a != b) {
      return false;
    }
  }
  auto boundary = [](const std::string& piece, const ByteSet& set) { return IsSingle(piece) && set.Contains(Byte(piece)); };
  if (at > 0 && !boundary(line.pieces[at - 1], kLeftBoundary)) return false;
  return at + m == line.pieces.size() || boundary(line.pieces[at + m], kRightBoundary);
}

bool ExpectedHasToken(const Characters& line, const Characters& token) {
  if (token.pieces.empty()) return false;
  for (size_t at = 0; at < line.pieces.size(); ++at) {
    if (WholeTokenAt(line, at, token)) return true;
  }
  return false;
}

// One step of the identifier walk over characters: a character of more
// than one byte is a letter, single-byte ones keep their classes.
struct ExpectedStep {
  std::optional<std::string> token;
  uint16_t cursor;
};

ExpectedStep ExpectedIdentifier(const Characters& line, uint16_t cursor) {
  const std::vector<std::string>& c = line.pieces;
  std::vector<size_t> offset(c.size() + 1, 0);
  for (size_t i = 0; i < c.size(); ++i) offset[i + 1] = offset[i] + c[i].size();
  const size_t bytes = offset.back();
  if (bytes == 0 || cursor > bytes) return {std::nullopt, 0};
  // The first character that begins at or after the cursor's byte.
  const size_t start_byte = cursor == 0 ? 0 : cursor - 1u;
  size_t s = 0;
  while (offset[s] < start_byte) ++s;
  size_t length = c.size();
  while (length > 0 && c[length - 1] == " ") --length;
  auto is = [&](size_t i, char b) { return IsSingle(c[i]) && c[i][0] == b; };
  auto starts = [&](size_t i) { return !IsSingle(c[i]) || kTokenStart.Contains(Byte(c[i])); };
  auto body = [&](size_t i) { return !IsSingle(c[i]) || kTokenBody.Contains(Byte(c[i])); };
  auto cursor_after = [&](size_t z) -> uint16_t {
    if (z + 2 >= length) return 0;
    if (is(z + 1, '\'')) return static_cast<uint16_t>(offset[z + 1] + 1);
    return static_cast<uint16_t>(offset[z + 2] + 1);
  };
  auto text = [&](size_t first, size_t end) { return line.Bytes().substr(offset[first], offset[end] - offset[first]); };
  for (size_t q = s; q < length; ++q) {
    if (starts(q)) {
      const size_t b = IsSingle(c[q]) && kDigits.Contains(Byte(c[q])) && q > s && is(q - 1, '.') ? q - 1 : q;
      size_t e = b + 1;
      while (e < length && body(e)) {
        if (is(e, '!') && (e + 1 == length || !body(e + 1))) break;
        ++e;
      }
      if (e - b == 1 && is(b, '&')) continue;
      const std::string token = text(b, e);
      if (e - b == 3 && StartsWithAsciiNoCase(AsBytes(token), "rem")) return {std::nullopt, 0};
      return {token, cursor_after(e - 1)};
    }
    if (is(q, '"')) {
      size_t j = q + 1;
      while (j < length) {
        if (is(j, '"')) {
          if (j + 1 == length) break;
          if (is(j + 1, '"')) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      if (j >= length) j = length - 1;
      return {text(q, j + 1), cursor_after(j)};
    }
    if (is(q, '\'')) return {std::nullopt, 0};
  }
  return {std::nullopt, 0};
}

// The single-byte characters that the routines' rules look at, and letters.
const std::vector<std::string> kAsciiPool = {"a", "e", "r", "m", "R", "E", "M", "x", "1", "5", ".", "!", "&", "_",
                                              "\"", "'", " ", " ", ":", "=", "\\", "@", "$", "(", "\t", "\x80"};

std::vector<std::string> Pool(const CodePageSamples& page) {
  std::vector<std::string> pool = kAsciiPool;
  for (const std::string& c : tarnel::testing::MultiByteCharacters(page)) {
    pool.push_back(c);
    pool.push_back(c);
  }
  return pool;
}

// A random line of characters, now and then ending in a lone lead byte.
Characters RandomLine(std::mt19937& random, const CodePageSamples& page) {
  Characters line = RandomCharacters(random, Pool(page), random() % 24);
  if (random() % 5 == 0) line.pieces.push_back(page.lone_lead);
  return line;
}

class CodePageLines : public HostTest {};

TEST_F(CodePageLines, TheIdentifierWalkAgreesWithAWalkOverCharacters) {
  std::mt19937 random(18);
  for (const CodePageSamples& page : AllCodePageSamples()) {
    CodePageScope chosen(page.number);
    for (int round = 0; round < 3000; ++round) {
      const Characters line = RandomLine(random, page);
      const std::string bytes = line.Bytes();
      HostString text = Str(bytes);
      uint16_t cursor = 0;
      for (size_t calls = 0; calls <= bytes.size() + 1; ++calls) {
        const ExpectedStep expected = ExpectedIdentifier(line, cursor);
        int16_t host_cursor = static_cast<int16_t>(cursor);
        const std::optional<std::string> got = Result(NEXTID(&host_cursor, text));
        ASSERT_EQ(got, expected.token) << page.name << " " << Hex(bytes) << " from " << cursor;
        ASSERT_EQ(static_cast<uint16_t>(host_cursor), expected.cursor) << page.name << " " << Hex(bytes) << " from " << cursor;
        cursor = expected.cursor;
        if (!got || cursor == 0) break;
      }
      host.Release(text);
    }
  }
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

// A host may hand back any cursor, one inside a character too: the step
// from there begins at the next character, whatever the bytes in front.
TEST_F(CodePageLines, AStepFromEveryCursorAgreesWithAStepOverCharacters) {
  std::mt19937 random(1819);
  for (const CodePageSamples& page : AllCodePageSamples()) {
    CodePageScope chosen(page.number);
    for (int round = 0; round < 600; ++round) {
      const Characters line = RandomLine(random, page);
      const std::string bytes = line.Bytes();
      HostString text = Str(bytes);
      for (uint16_t cursor = 0; cursor <= bytes.size() + 1; ++cursor) {
        const ExpectedStep expected = ExpectedIdentifier(line, cursor);
        int16_t host_cursor = static_cast<int16_t>(cursor);
        ASSERT_EQ(Result(NEXTID(&host_cursor, text)), expected.token) << page.name << " " << Hex(bytes) << " from " << cursor;
        ASSERT_EQ(static_cast<uint16_t>(host_cursor), expected.cursor) << page.name << " " << Hex(bytes) << " from " << cursor;
      }
      host.Release(text);
    }
  }
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST_F(CodePageLines, TheTokenSearchAgreesWithASearchOverCharacters) {
  std::mt19937 random(1818);
  for (const CodePageSamples& page : AllCodePageSamples()) {
    CodePageScope chosen(page.number);
    const CodePage& code_page = *FindCodePage(page.number);
    for (int round = 0; round < 3000; ++round) {
      const Characters line = RandomLine(random, page);
      // A run of the line's own characters, its letters' case swapped now
      // and then, or cut inside its last character; else random characters.
      Characters token;
      if (!line.pieces.empty() && random() % 4 != 0) {
        const size_t from = random() % line.pieces.size();
        const size_t count = 1 + random() % std::min<size_t>(4, line.pieces.size() - from);
        token.pieces.assign(line.pieces.begin() + from, line.pieces.begin() + from + count);
        for (std::string& piece : token.pieces) {
          if (IsSingle(piece) && random() % 2 == 0) piece = std::string(1, static_cast<char>(SwapCase(Byte(piece))));
        }
        if (!IsSingle(token.pieces.back()) && random() % 4 == 0) token.pieces.back().resize(1);
      } else {
        token = RandomCharacters(random, Pool(page), 1 + random() % 3);
      }
      const bool expected = ExpectedHasToken(line, token);
      ASSERT_EQ(HASTOKEN(Str(line.Bytes()), Str(token.Bytes())), expected ? -1 : 0)
          << page.name << " line " << Hex(line.Bytes()) << " token " << Hex(token.Bytes());
      // Long lines take the other search of the same rules.
      std::string padding(70, ' ');
      Characters padded = line;
      padded.pieces.insert(padded.pieces.begin(), 70, " ");
      ASSERT_EQ(HasWholeToken(AsBytes(padding + line.Bytes()), AsBytes(token.Bytes()), code_page),
                ExpectedHasToken(padded, token))
          << page.name << " padded line " << Hex(line.Bytes()) << " token " << Hex(token.Bytes());
    }
  }
}

// Quotes, apostrophes, spaces, colons and tabs are never the second byte of
// a character, and the word rem needs a space or the line's start in front
// of it, so the comment, literal and statement routines, which read bytes,
// give the same answers for a line as for the line with each character of
// more than one byte replaced by as many letters x.
TEST_F(CodePageLines, CommentLiteralAndStatementRulesNeedNoCodePage) {
  std::mt19937 random(1881);
  for (const CodePageSamples& page : AllCodePageSamples()) {
    for (uint8_t b : {0x09, 0x20, 0x22, 0x27, 0x3A}) {
      for (unsigned lead = 0; lead < 256; ++lead) {
        const std::string pair = {static_cast<char>(lead), static_cast<char>(b)};
        ASSERT_EQ(tarnel_set_code_page(page.number), 1);
        ASSERT_EQ(tarnel_character_length(AsBytes(pair).data(), 2), 1u) << page.name << " " << Hex(pair);
      }
    }
    tarnel_set_code_page(0);
    for (int round = 0; round < 2000; ++round) {
      const Characters line = RandomLine(random, page);
      Characters plain = line;
      for (std::string& piece : plain.pieces) {
        if (!IsSingle(piece)) piece = std::string(piece.size(), 'x');
      }
      HostString original = Str(line.Bytes());
      HostString stand_in = Str(plain.Bytes());
      const std::string where = std::string(page.name) + " " + Hex(line.Bytes());
      const std::optional<std::string> code = Result(NOCOMMENT(original));
      const std::optional<std::string> plain_code = Result(NOCOMMENT(stand_in));
      ASSERT_EQ(code.has_value(), plain_code.has_value()) << where;
      if (code) {
        ASSERT_EQ(code->size(), plain_code->size()) << where;
      }
      for (int16_t at = 0; at <= static_cast<int16_t>(line.Bytes().size()) + 1; ++at) {
        int16_t cursor = at;
        int16_t plain_cursor = at;
        ASSERT_EQ(INQUOTES(&cursor, original), INQUOTES(&plain_cursor, stand_in)) << where << " at " << at;
      }
      ASSERT_EQ(NSTATEMENTS(original), NSTATEMENTS(stand_in)) << where;
      host.Release(original);
      host.Release(stand_in);
    }
  }
}

}  // namespace
}  // namespace tarnel::source

namespace tarnel::source {
namespace {

// In Big5 the bytes 0x81 to 0xA0 are lead bytes that cannot follow one: a
// line of names 0x81 0xA4 with a lone 0x81 between them is one run of lead
// bytes, and a walk that looked back over all of it at every step would take
// time growing with the square of the line's length.
TEST(CodePageTime, AWalkOverOneLongRunOfLeadBytesTakesLinearTime) {
  std::string line = "\xA4\xA4";
  while (line.size() + 3 <= 65535) line += "\x81\x81\xA4";
  const CodePage& big5 = *FindCodePage(950);
  const auto begin = std::chrono::steady_clock::now();
  uint16_t cursor = 0;
  size_t names = 0;
  for (;;) {
    const IdentifierStep step = NextIdentifier(AsBytes(line), cursor, big5);
    if (!step.found) break;
    ++names;
    cursor = step.cursor;
    if (cursor == 0) break;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_EQ(names, 1 + (line.size() - 2) / 3);
  EXPECT_LT(seconds, 1.0);
}

// Near matches at many starts that pass every test but the comparison of
// their characters: the last character differs in the case of its second
// byte only.
TEST(CodePageTime, NearMatchesOfCharactersAtManyStarts) {
  // Line and token both fit a host string with the token behind the line.
  std::string line;
  while (line.size() + 3 <= 40000) line += "\x83\x61-";
  std::string token;
  for (int i = 0; i < 5000; ++i) token += "\x83\x61-";
  token += "\x83\x41";
  const CodePage& japanese = *FindCodePage(932);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(HasWholeToken(AsBytes(line), AsBytes(token), japanese));
  // Behind them, the token itself, and a run that differs from it only in
  // the case of a second byte, which the case swap alone would take for it.
  EXPECT_TRUE(HasWholeToken(AsBytes(line + " " + token), AsBytes(token), japanese));
  const std::string second_byte_swapped = line + " " + token.substr(0, token.size() - 1) + "\x61";
  EXPECT_FALSE(HasWholeToken(AsBytes(second_byte_swapped), AsBytes(token), japanese));
  EXPECT_TRUE(HasWholeToken(AsBytes(second_byte_swapped), AsBytes(token)));
  // A token that begins inside a character: its first byte is a second one.
  EXPECT_FALSE(HasWholeToken(AsBytes(line + " \x83" + token.substr(1)), AsBytes(token.substr(1)), japanese));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_LT(seconds, 1.0);
}

}  // namespace
}  // namespace tarnel::source
