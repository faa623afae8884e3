#include "source/comments.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "cases/case_macros.h"
#include "support/host_fixture.h"

namespace tarnel::source {
namespace {

using tarnel::testing::AsBytes;
using tarnel::testing::HostTest;
using tarnel::testing::ServiceTrace;

struct NoCommentCase {
  std::string line;
  std::optional<std::string> expected;  // nullopt: the null HostString
};

const NoCommentCase kNoCommentCases[] = {
#define NOCOMMENT_CASE(c0, c1) {c0, c1},
#include "cases/nocomment.inc"
#undef NOCOMMENT_CASE
};

TEST(CodeLengthBeforeComment, Table) {
  for (const NoCommentCase& c : kNoCommentCases) {
    const std::optional<uint16_t> kept = CodeLengthBeforeComment(AsBytes(c.line));
    ASSERT_EQ(kept.has_value(), c.expected.has_value()) << "line |" << c.line << "|";
    if (kept) {
      EXPECT_EQ(c.line.substr(0, *kept), *c.expected) << "line |" << c.line << "|";
    }
  }
}

class NoCommentExport : public HostTest {};

// The comment rule restated a byte at a time: the code ends at an apostrophe
// or at the r of " rem " outside a literal, or where the line begins with
// "rem " or is "rem"; the spaces in front of the comment go with it.
std::optional<size_t> ReferenceCodeLength(const std::string& line) {
  const auto starts_with = [&](size_t at, std::string_view word) {
    if (line.size() - at < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(line[at + i])) != std::toupper(word[i])) return false;
    }
    return true;
  };
  if (line.empty() || line[0] == '\'') return std::nullopt;
  if (line.size() == 3 && starts_with(0, "rem")) return std::nullopt;
  size_t comment = line.size();
  if (starts_with(0, "rem ")) comment = 0;
  bool inside = false;
  for (size_t k = 0; k < line.size() && comment == line.size(); ++k) {
    if (line[k] == '"') {
      inside = !inside;
    } else if (!inside && line[k] == '\'') {
      comment = k;
    } else if (!inside && starts_with(k, " rem ")) {
      comment = k + 1;
    }
  }
  if (comment == line.size()) return comment;
  while (comment > 0 && line[comment - 1] == ' ') --comment;
  return comment;
}

TEST(CodeLengthBeforeComment, SeededLinesOfEveryLengthUpTo300MatchTheRuleByteByByte) {
  // Bytes that matter, close together, so that literals, apostrophes and
  // " rem " fall on both sides of every 64-byte boundary.
  static constexpr std::string_view kPieces[] = {" rem ", " REM ", "rem ", " r", "\"", "\"\"", "'", " ",
                                                  "  ", "x", "e", "m", ":", "\t", "\xE9", std::string_view("\0", 1)};
  std::mt19937 random(31337);
  for (int round = 0; round < 6000; ++round) {
    const size_t wanted = static_cast<size_t>(round % 301);
    std::string line;
    while (line.size() < wanted) {
      // Mostly plain bytes, so that a comment often comes late.
      line += random() % 3 == 0 ? kPieces[random() % std::size(kPieces)] : std::string_view("ab");
    }
    line.resize(wanted);
    const std::optional<uint16_t> got = CodeLengthBeforeComment(AsBytes(line));
    const std::optional<size_t> expected = ReferenceCodeLength(line);
    ASSERT_EQ(got.has_value(), expected.has_value()) << "|" << line << "|";
    if (expected) {
      ASSERT_EQ(*got, *expected) << "|" << line << "|";
    }
  }
}

TEST_F(NoCommentExport, AnswersEveryCaseThroughTheHost) {
  for (const NoCommentCase& c : kNoCommentCases) {
    EXPECT_EQ(Result(NOCOMMENT(Str(c.line))), c.expected) << "line |" << c.line << "|";
  }
  EXPECT_EQ(Result(NOCOMMENT(nullptr)), std::nullopt);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST_F(NoCommentExport, AsksLengthThenBytesThenOneTemporary) {
  HostString line = Str("x = 1 ' c");
  std::vector<std::string> calls;
  {
    ServiceTrace trace(host);
    host.Release(NOCOMMENT(line));
    calls = trace.calls();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"HostStrLen", "HostStrBytes", "HostStrMakeTemp"}));

  ServiceTrace empty_trace(host);
  EXPECT_EQ(NOCOMMENT(Str("")), nullptr);
  EXPECT_EQ(empty_trace.calls(), std::vector<std::string>{"HostStrLen"});
}

TEST_F(NoCommentExport, LongLinesFollowTheSameRule) {
  for (size_t length : {32767u, 32768u, 40000u, 65535u}) {
    std::string line(length - 6, 'x');
    line += " ' abc";
    EXPECT_EQ(Result(NOCOMMENT(Str(line))), std::string(length - 6, 'x')) << length;
    std::string rem_line = "a" + std::string(length - 8, ' ') + "rem ab";
    EXPECT_EQ(Result(NOCOMMENT(Str(rem_line))), "a") << length;
  }
}

TEST_F(NoCommentExport, LeavesTheLineUntouched) {
  HostString line = Str("a = 1 ' note");
  host.Release(NOCOMMENT(line));
  EXPECT_EQ(host.Text(line), "a = 1 ' note");
}

// The line |a = "b"|: the opening quote is outside, the b and the closing
// quote inside, and a position beyond the end outside.
TEST(IsInsideQuotes, Table) {
  const std::string line = "a = \"b\"";
  const Bytes bytes = AsBytes(line);
  const struct {
    uint16_t position;
    bool inside;
  } cases[] = {{0, false}, {1, false}, {4, false}, {5, false}, {6, true}, {7, true}, {8, false}, {65535, false}};
  for (const auto& c : cases) EXPECT_EQ(IsInsideQuotes(bytes, c.position), c.inside) << c.position;
  for (uint16_t position : {0, 1, 2, 65535}) EXPECT_FALSE(IsInsideQuotes({}, position)) << position;
}

class InQuotesExport : public HostTest {};

TEST_F(InQuotesExport, AnswersMinusOneOrZero) {
  const struct {
    std::string line;
    int16_t cursor;
    int16_t expected;
  } cases[] = {
#define INQUOTES_CASE(line, cursor, expected) {line, cursor, expected},
#include "cases/inquotes.inc"
#undef INQUOTES_CASE
  };
  for (const auto& c : cases) {
    int16_t cursor = c.cursor;
    EXPECT_EQ(INQUOTES(&cursor, Str(c.line)), c.expected) << "|" << c.line << "| at " << c.cursor;
    EXPECT_EQ(cursor, c.cursor) << "the cursor is only read";
  }
}

TEST_F(InQuotesExport, AsksOnlyForTheBytes) {
  HostString line = Str("\"a\"");
  ServiceTrace trace(host);
  int16_t cursor = 2;
  EXPECT_EQ(INQUOTES(&cursor, line), -1);
  EXPECT_EQ(trace.calls(), std::vector<std::string>{"HostStrBytes"});
}

TEST_F(InQuotesExport, ManyQuotesOnALongLineStillAnswerMinusOne) {
  // 32,769 quotes in front of the last position: inside, however many.
  const std::string line(32769, '"');
  int16_t cursor = static_cast<int16_t>(static_cast<uint16_t>(32770));
  EXPECT_EQ(INQUOTES(&cursor, Str(line + "x")), -1);
  cursor = static_cast<int16_t>(static_cast<uint16_t>(65535));
  EXPECT_EQ(INQUOTES(&cursor, Str(std::string(65535, '"'))), 0);  // 65,534 in front: even
}

TEST(NoHostInstalled, RoutinesReturnNullOrZero) {
  ASSERT_EQ(tarnel_thread_host(), nullptr);
  int16_t cursor = 1;
  EXPECT_EQ(NOCOMMENT(nullptr), nullptr);
  EXPECT_EQ(INQUOTES(&cursor, nullptr), 0);
}

}  // namespace
}  // namespace tarnel::source
