#include "source/identifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cases/case_macros.h"
#include "support/host_fixture.h"

namespace tarnel::source {
namespace {

using tarnel::testing::Bin;
using tarnel::testing::HostTest;
using tarnel::testing::Letters;
using tarnel::testing::ServiceTrace;

using tarnel::testing::AsBytes;

int16_t Cursor(uint32_t position) { return static_cast<int16_t>(static_cast<uint16_t>(position)); }

// The token a step names, as text of `line`.
std::optional<std::string> TokenText(std::string_view line, const IdentifierStep& step) {
  if (!step.found) return std::nullopt;
  return std::string(line.substr(step.token.offset, step.token.length));
}

TEST(IdentifierClasses, StartSetIsDigitsLettersHighBytesAndAmpersand) {
  const std::string_view listed = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz&";
  for (unsigned b = 0; b < 256; ++b) {
    const bool expected = listed.find(static_cast<char>(b)) != std::string_view::npos || b >= 0xC0;
    EXPECT_EQ(kTokenStart.Contains(static_cast<uint8_t>(b)), expected) << "byte " << b;
  }
  EXPECT_EQ(kTokenStart.Size(), 127);
}

TEST(IdentifierClasses, TokenSetIsDigitsLettersHighBytesUnderscorePointBang) {
  const std::string_view listed = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_.!";
  for (unsigned b = 0; b < 256; ++b) {
    const bool expected = listed.find(static_cast<char>(b)) != std::string_view::npos || b >= 0xC0;
    EXPECT_EQ(kTokenBody.Contains(static_cast<uint8_t>(b)), expected) << "byte " << b;
  }
  EXPECT_EQ(kTokenBody.Size(), 129);
}

struct StepCase {
  std::string line;
  int16_t cursor_in;
  std::optional<std::string> token;  // nullopt: the null HostString
  int16_t cursor_out;
};

const StepCase kStepCases[] = {
#define NEXTID_STEP(c0, c1, c2, c3) {c0, c1, c2, c3},
#include "cases/nextid_steps.inc"
#undef NEXTID_STEP
};

TEST(NextIdentifier, Table) {
  for (const StepCase& c : kStepCases) {
    const IdentifierStep step = NextIdentifier(AsBytes(c.line), static_cast<uint16_t>(c.cursor_in));
    EXPECT_EQ(TokenText(c.line, step), c.token) << "line |" << c.line << "| cursor " << c.cursor_in;
    EXPECT_EQ(static_cast<int16_t>(step.cursor), c.cursor_out) << "line |" << c.line << "| cursor " << c.cursor_in;
  }
}

// The walk's rules, one byte at a time: what every step must answer.
IdentifierStep StepByteByByte(Bytes line, uint16_t cursor) {
  const IdentifierStep over{false, {0, 0}, 0};
  const size_t length = line.size();
  if (length == 0 || cursor > length) return over;
  const size_t start = cursor == 0 ? 1 : cursor;
  size_t trimmed = length;
  while (trimmed > 0 && line[trimmed - 1] == ' ') --trimmed;
  if (trimmed < start) return over;
  auto at = [line](size_t p) { return line[p - 1]; };
  auto after = [&](size_t last) -> uint16_t {
    if (last + 1 >= trimmed) return 0;
    return static_cast<uint16_t>(at(last + 1) == '\'' ? last + 1 : last + 2);
  };
  for (size_t q = start; q <= trimmed; ++q) {
    const uint8_t c = at(q);
    if (kTokenStart.Contains(c)) {
      const size_t first = kDigits.Contains(c) && q > start && at(q - 1) == '.' ? q - 1 : q;
      size_t end = first + 1;
      while (end <= trimmed && kTokenBody.Contains(at(end)) &&
             !(at(end) == '!' && (end == trimmed || !kTokenBody.Contains(at(end + 1))))) {
        ++end;
      }
      const size_t size = end - first;
      if (size == 1 && c == '&') continue;
      if (size == 3 && StartsWithAsciiNoCase(line.subspan(first - 1, 3), "rem")) return over;
      return {true, {static_cast<uint16_t>(first - 1), static_cast<uint16_t>(size)}, after(end - 1)};
    }
    if (c == '"') {
      size_t close = q + 1;
      while (close <= trimmed && !(at(close) == '"' && (close == trimmed || at(close + 1) != '"'))) {
        close += at(close) == '"' ? 2 : 1;
      }
      close = std::min(close, trimmed);
      return {true, {static_cast<uint16_t>(q - 1), static_cast<uint16_t>(close - q + 1)}, after(close)};
    }
    if (c == '\'') return over;
  }
  return over;
}

// Runs of every length up to 80 bytes, which the walk steps over a few bytes
// one by one and then with the scanning core: gaps between tokens, tokens,
// literals with doubled quotes, trailing spaces. Every step from every cursor
// is held against the byte-by-byte rules.
TEST(NextIdentifier, RunsOfEveryLengthAgreeWithTheRulesByteByByte) {
  for (size_t n = 0; n <= 80; ++n) {
    const std::string letters = Letters(n);
    const std::string spaces(n, ' ');
    const std::string lines[] = {
        "x" + spaces + "y",
        "x" + std::string(n, '+') + "y",
        letters,
        "(" + letters + ") z",
        letters + "!q " + letters + "! " + letters + "!",
        "a = \"" + letters + "\" + b",
        "a = \"" + letters + "\"\"" + letters + "\"\"\" 'c",
        "\"" + letters,
        "x" + spaces,
        spaces + "." + std::string(n, '5') + " \t' end",
    };
    for (const std::string& line : lines) {
      for (size_t cursor = 0; cursor <= line.size() + 1; ++cursor) {
        const IdentifierStep step = NextIdentifier(AsBytes(line), static_cast<uint16_t>(cursor));
        const IdentifierStep expected = StepByteByByte(AsBytes(line), static_cast<uint16_t>(cursor));
        ASSERT_EQ(TokenText(line, step), TokenText(line, expected)) << "line |" << line << "| cursor " << cursor;
        ASSERT_EQ(step.cursor, expected.cursor) << "line |" << line << "| cursor " << cursor;
      }
    }
  }
}

class NextIdExport : public HostTest {
 protected:
  // Every token of a walk from cursor 0, and how many calls it took.
  std::vector<std::string> Walk(HostString line, size_t* calls = nullptr) {
    std::vector<std::string> tokens;
    int16_t cursor = 0;
    size_t n = 0;
    const size_t bound = host.Text(line).size() + 2;
    do {
      if (++n > bound) {
        ADD_FAILURE() << "the walk did not end within " << bound << " calls";
        break;
      }
      if (std::optional<std::string> token = Result(NEXTID(&cursor, line))) tokens.push_back(*token);
    } while (cursor != 0);
    if (calls) *calls = n;
    return tokens;
  }
};

TEST_F(NextIdExport, AnswersEveryCaseThroughTheHost) {
  for (const StepCase& c : kStepCases) {
    HostString line = Str(c.line);
    int16_t cursor = c.cursor_in;
    EXPECT_EQ(Result(NEXTID(&cursor, line)), c.token) << "line |" << c.line << "| cursor " << c.cursor_in;
    EXPECT_EQ(cursor, c.cursor_out) << "line |" << c.line << "| cursor " << c.cursor_in;
    EXPECT_EQ(host.Text(line), c.line) << "the line is only read";
  }
  int16_t cursor = 5;
  EXPECT_EQ(NEXTID(&cursor, nullptr), nullptr);
  EXPECT_EQ(cursor, 0);
  EXPECT_EQ(NEXTID(nullptr, Str("abc")), nullptr);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

struct WalkCase {
  std::string line;
  std::vector<std::string> tokens;
};

const WalkCase kWalkCases[] = {
#define NEXTID_WALK(c0, c1) {c0, c1},
#include "cases/nextid_walks.inc"
#undef NEXTID_WALK
};

TEST_F(NextIdExport, WalksWholeLines) {
  for (const WalkCase& c : kWalkCases) EXPECT_EQ(Walk(Str(c.line)), c.tokens) << "line |" << c.line << "|";
}

TEST_F(NextIdExport, AsksLengthThenBytesThenOneTemporary) {
  const struct {
    std::string line;
    int16_t cursor;
    std::vector<std::string> calls;
  } cases[] = {
      {"abc def", 0, {"HostStrLen", "HostStrCStr", "HostStrMakeTemp"}},
      {"\"lit\"", 0, {"HostStrLen", "HostStrCStr", "HostStrMakeTemp"}},
      {"", 0, {"HostStrLen"}},
      {"abc", 4, {"HostStrLen"}},
      {"abc", -1, {"HostStrLen"}},
      {"' note", 0, {"HostStrLen", "HostStrCStr"}},
      {"rem", 0, {"HostStrLen", "HostStrCStr"}},
      {"ab   ", 4, {"HostStrLen", "HostStrCStr"}},
  };
  for (const auto& c : cases) {
    HostString line = Str(c.line);
    int16_t cursor = c.cursor;
    std::vector<std::string> calls;
    {
      ServiceTrace trace(host);
      host.Release(NEXTID(&cursor, line));
      calls = trace.calls();
    }
    EXPECT_EQ(calls, c.calls) << "line |" << c.line << "| cursor " << c.cursor;
  }
}

// The services of a host, with the bytes pointer of every temporary that a
// routine asks for recorded, so a token can be placed inside the line.
class TemporaryRecorder {
 public:
  explicit TemporaryRecorder(vbhost::Host& host) : inner_(host.services()) {
    TarnelHostServices table = inner_;
    table.context = this;
    table.HostStrLen = [](void* c, HostString s) { return Self(c).inner_.HostStrLen(Self(c).inner_.context, s); };
    table.HostStrBytes = [](void* c, HostString s, uint16_t* n) {
      return Self(c).inner_.HostStrBytes(Self(c).inner_.context, s, n);
    };
    table.HostStrCStr = [](void* c, HostString s, uint16_t* n) {
      return Self(c).inner_.HostStrCStr(Self(c).inner_.context, s, n);
    };
    table.HostStrMakeTemp = [](void* c, const uint8_t* bytes, uint16_t n) {
      Self(c).made_.push_back(bytes);
      return Self(c).inner_.HostStrMakeTemp(Self(c).inner_.context, bytes, n);
    };
    table.HostArrayElement = [](void* c, HostArray a, int16_t count, const int16_t* indexes) {
      return Self(c).inner_.HostArrayElement(Self(c).inner_.context, a, count, indexes);
    };
    table.HostStrAssign = [](void* c, HostString* v, const uint8_t* bytes, uint16_t n) {
      return Self(c).inner_.HostStrAssign(Self(c).inner_.context, v, bytes, n);
    };
    tarnel_set_thread_host(&table);
  }
  ~TemporaryRecorder() { tarnel_set_thread_host(&inner_); }
  TemporaryRecorder(const TemporaryRecorder&) = delete;
  TemporaryRecorder& operator=(const TemporaryRecorder&) = delete;

  // The bytes pointers of the temporaries made since the last call.
  std::vector<const uint8_t*> TakeMade() { return std::exchange(made_, {}); }

 private:
  static TemporaryRecorder& Self(void* c) { return *static_cast<TemporaryRecorder*>(c); }
  TarnelHostServices inner_;
  std::vector<const uint8_t*> made_;
};

// A line of source-like pieces, each drawn from the bytes the walk treats
// specially.
std::string GeneratedLine(std::mt19937& random) {
  static const std::vector<std::string> kPieces = {
      "x",  "Text1", "abc_d", "REM", "rem", "Rem", "rems", "12", "0", ".", ".5", "!", "&", "&H1F",
      "\"", "\"\"",  "'",     " ",   "  ", "\t",  " rem ", ":", "(", ")", "=",  "$", "_", "%"};
  std::uniform_int_distribution<size_t> piece(0, kPieces.size());
  std::uniform_int_distribution<int> count(0, 24);
  std::uniform_int_distribution<int> high(0x80, 0xFF);
  std::string line;
  for (int n = count(random); n > 0; --n) {
    const size_t p = piece(random);
    if (p == kPieces.size()) {
      line += static_cast<char>(high(random));
    } else {
      line += kPieces[p];
    }
  }
  return line;
}

TEST_F(NextIdExport, GeneratedWalksEndAndReturnBytesOfTheLine) {
  std::mt19937 random(20240611);
  size_t tokens_seen = 0;
  size_t literals_seen = 0;
  for (int n = 0; n < 5000; ++n) {
    const std::string text = GeneratedLine(random);
    HostString line = Str(text);
    const uint8_t* line_bytes = reinterpret_cast<const uint8_t*>(host.Text(line).data());
    TemporaryRecorder recorder(host);
    int16_t cursor = 0;
    size_t calls = 0;
    do {
      ASSERT_LE(++calls, text.size() + 2) << "line |" << text << "|";
      const uint16_t cursor_in = static_cast<uint16_t>(cursor);
      const IdentifierStep expected = NextIdentifier(AsBytes(text), cursor_in);
      const std::optional<std::string> token = Result(NEXTID(&cursor, line));
      const std::vector<const uint8_t*> made = recorder.TakeMade();
      ASSERT_EQ(static_cast<uint16_t>(cursor), expected.cursor) << "line |" << text << "|";
      ASSERT_EQ(token.has_value(), expected.found) << "line |" << text << "|";
      if (!token) {
        EXPECT_TRUE(made.empty());
        EXPECT_EQ(cursor, 0) << "a step without a token ends the walk";
        continue;
      }
      ASSERT_EQ(made.size(), 1u);
      ASSERT_GE(made[0], line_bytes) << "line |" << text << "|";
      const size_t offset = static_cast<size_t>(made[0] - line_bytes);
      ASSERT_LE(offset + token->size(), text.size()) << "line |" << text << "|";
      EXPECT_FALSE(token->empty()) << "line |" << text << "|";
      EXPECT_EQ(text.substr(offset, token->size()), *token) << "line |" << text << "|";
      EXPECT_EQ(offset, expected.token.offset) << "line |" << text << "|";
      // The next call begins after the token, so the walk moves on.
      if (cursor != 0) {
        EXPECT_GT(static_cast<uint16_t>(cursor), offset + token->size()) << "line |" << text << "|";
      }
      ++tokens_seen;
      if ((*token)[0] == '"') ++literals_seen;
    } while (cursor != 0);
    host.FreeString(line);
  }
  // The generator must reach tokens and literals often enough to matter.
  EXPECT_GT(tokens_seen, 5000u);
  EXPECT_GT(literals_seen, 500u);
}

TEST_F(NextIdExport, LongLinesWalkLikeShortOnes) {
  for (uint32_t length : {32767u, 32768u, 65535u}) {
    // A token at the very end of the line, reached from the start.
    std::string tail_line = std::string(length - 2, ' ') + "ab";
    int16_t cursor = 0;
    EXPECT_EQ(Result(NEXTID(&cursor, Str(tail_line))), "ab") << length;
    EXPECT_EQ(cursor, 0) << length;

    // A token that ends the trimmed line, with trailing spaces behind it.
    std::string trimmed_line = "a" + std::string(length - 3, ' ') + "z ";
    cursor = 2;
    EXPECT_EQ(Result(NEXTID(&cursor, Str(trimmed_line))), "z") << length;
    EXPECT_EQ(cursor, 0) << length;

    // The last byte alone, from a cursor equal to the length; one beyond is
    // refused (no 16-bit cursor lies beyond a line of 65,535 bytes).
    HostString last_line = Str(std::string(length, 'q'));
    cursor = Cursor(length);
    EXPECT_EQ(Result(NEXTID(&cursor, last_line)), "q") << length;
    EXPECT_EQ(cursor, 0) << length;
    if (length < 65535) {
      cursor = Cursor(length + 1);
      EXPECT_EQ(Result(NEXTID(&cursor, last_line)), std::nullopt) << length;
      EXPECT_EQ(cursor, 0) << length;
    }
  }
}

TEST_F(NextIdExport, CursorsAboveInt16MaxTravelAsNegativeValues) {
  // "tok" at 35,536 to 35,538 and "end" at the last three positions of a
  // 65,535-byte line of spaces.
  std::string text(65535, ' ');
  text.replace(35535, 3, "tok");
  text.replace(65532, 3, "end");
  HostString line = Str(text);
  int16_t cursor = -30000;  // position 35,536
  EXPECT_EQ(Result(NEXTID(&cursor, line)), "tok");
  EXPECT_EQ(cursor, Cursor(35540));
  EXPECT_EQ(cursor, -29996);
  EXPECT_EQ(Result(NEXTID(&cursor, line)), "end");
  EXPECT_EQ(cursor, 0);

  // From the start the walk finds the same two.
  size_t calls = 0;
  EXPECT_EQ(Walk(line, &calls), (std::vector<std::string>{"tok", "end"}));
  EXPECT_EQ(calls, 2u);

  // A walk over 32,768 one-letter names crosses 32,767 and finds them all.
  std::string names;
  for (int i = 0; i < 32768; ++i) names += i == 32767 ? "b" : "a ";
  ASSERT_EQ(names.size(), 65535u);
  const std::vector<std::string> tokens = Walk(Str(names), &calls);
  ASSERT_EQ(tokens.size(), 32768u);
  EXPECT_EQ(tokens.front(), "a");
  EXPECT_EQ(tokens.back(), "b");
  EXPECT_EQ(calls, 32768u);
}

TEST(NoHostInstalled, NextIdReturnsNullAndLeavesTheCursor) {
  ASSERT_EQ(tarnel_thread_host(), nullptr);
  int16_t cursor = 3;
  EXPECT_EQ(NEXTID(&cursor, nullptr), nullptr);
  EXPECT_EQ(cursor, 3);
}

}  // namespace
}  // namespace tarnel::source
