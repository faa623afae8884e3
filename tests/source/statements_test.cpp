#include "source/statements.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cases/case_macros.h"
#include "support/host_fixture.h"

namespace tarnel::source {
namespace {

using tarnel::testing::Bin;
using tarnel::testing::HostTest;
using tarnel::testing::ServiceTrace;

using tarnel::testing::AsBytes;

// The statements that SplitStatements() hands out, checking on the way that
// the indexes run 1, 2, ... and that the result is the number of calls.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> texts;
  const int16_t result = SplitStatements(AsBytes(line), [&](int16_t index, LineRange text) {
    EXPECT_EQ(index, static_cast<int16_t>(texts.size() + 1)) << "line |" << line << "|";
    texts.push_back(line.substr(text.offset, text.length));
  });
  EXPECT_EQ(result, static_cast<int16_t>(texts.size())) << "line |" << line << "|";
  return texts;
}

// ---------------------------------------------------------------------------
// The two shared steps.

TEST(TrimLineEnds, Table) {
  const struct {
    std::string line;
    std::optional<LineRange> expected;  // nullopt: blank
  } cases[] = {
      {"", std::nullopt},
      {" ", std::nullopt},
      {":", std::nullopt},
      {": :  :", std::nullopt},
      {"a", LineRange{0, 1}},
      {"  a  ", LineRange{2, 1}},
      {"::a::", LineRange{2, 1}},
      {" : a b : ", LineRange{3, 3}},
      {"a : : b", LineRange{0, 7}},
      {"\ta\t", LineRange{0, 3}},           // a tab is no space
      {" :\t: ", LineRange{2, 1}},
      {Bin("\0", 1), LineRange{0, 1}},      // nor is a zero byte
      {Bin(": \0 :", 5), LineRange{2, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrimLineEnds(AsBytes(c.line)), c.expected) << "line |" << c.line << "|";
  }
}

TEST(IsCommentStart, Table) {
  const struct {
    std::string trimmed;
    size_t k;
    bool expected;
  } cases[] = {
      {"'", 0, true},
      {"x'c", 1, true},
      {"x 'c", 2, true},
      {"rem x", 0, true},
      {"REM x", 0, true},
      {"rEm x", 0, true},
      {"rem", 0, false},       // fewer than five bytes from k
      {"rem ", 0, false},      // the space, but nothing behind it
      {"remark", 0, false},
      {"rem\tx", 0, false},    // only 0x20 is a space
      {"x rem c", 2, true},
      {"x ReM c", 2, true},
      {"x rem", 2, false},
      {"x rem ", 2, false},    // n - k is 4
      {"x rem  ", 2, true},    // n - k is 5
      {"a:rem x", 2, false},   // a colon in front is no space
      {"x\trem c", 2, false},  // neither is a tab
      {"x = remark", 4, false},
      {"for r = 1 to 2", 4, false},
      {"x r\xc5m c", 2, false},  // only a to z fold: 0xC5 is not E
      {"x \xd2\x45M c", 2, false},
      {"x rem c", 0, false},   // a byte that opens nothing
      {"x rem c", 7, false},   // beyond the end
      {"", 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsCommentStart(AsBytes(c.trimmed), c.k), c.expected) << "|" << c.trimmed << "| at " << c.k;
  }
}

// What one window shows: the separators and the held bytes of its pieces,
// positions of the whole line, up to the comment.
TEST(StatementWindows, MarkSeparatorsAndHeldBytesUpToTheComment) {
  const std::string line = " :a : :\t:: b \"x:'\" 'c: d";
  StatementWindows windows(AsBytes(line));
  StatementWindow window;
  ASSERT_TRUE(windows.Next(window));
  const auto bits = [&](uint64_t mask) {
    std::string marked;
    for (size_t j = 0; j < window.end; ++j) marked += (mask >> j & 1) ? '^' : '.';
    return marked;
  };
  EXPECT_EQ(window.start, 2u) << "the trimmed line begins at the a";
  EXPECT_EQ(line.substr(window.start, window.end), "a : :\t:: b \"x:'\" ");
  EXPECT_EQ(bits(window.separators), "..^.^.^^.........");
  EXPECT_EQ(bits(window.held), "^....^...^.^^^^^.");
  EXPECT_FALSE(windows.Next(window)) << "nothing after the comment";
  EXPECT_FALSE(windows.Next(window)) << "the reading stays over";

  StatementWindows blank(AsBytes(" :: "));
  EXPECT_FALSE(blank.Next(window));
}

// A line of several windows: a literal left open across a window's end, a
// separator at a window's last byte and its neighbour at the next one's
// first, and " rem " split by a window's end.
TEST(StatementWindows, CarryLiteralsSeparatorsAndRemAcrossWindows) {
  std::string line(200, 'x');
  line[60] = '"';   // a literal from 60 ...
  line[66] = ':';   // ... holds this colon ...
  line[70] = '"';   // ... up to 70
  line[127] = ':';  // the last byte of the second window
  line[128] = ':';  // the first of the third: an empty piece
  line.replace(190, 5, " rEm ");  // a comment from the r at 191
  std::vector<StatementWindow> seen;
  StatementWindows windows(AsBytes(line));
  for (StatementWindow window; windows.Next(window);) seen.push_back(window);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].separators, 0u);
  EXPECT_EQ(seen[1].separators, uint64_t{1} << 63) << "66 lies inside the literal";
  EXPECT_EQ(seen[2].separators, 1u);
  EXPECT_EQ(seen[2].end, 191u - 128u) << "the comment begins at the r";
  EXPECT_EQ(CountStatements(AsBytes(line)), 2) << "the empty piece between 127 and 128 does not count";

  // The same rem read across a window's end: the space at 63, "rem " from 64.
  std::string split(100, 'y');
  split.replace(63, 5, " Rem ");
  StatementWindows across(AsBytes(split));
  std::vector<StatementWindow> parts;
  for (StatementWindow window; across.Next(window);) parts.push_back(window);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[1].start + parts[1].end, 64u) << "the comment begins at the R at 64";
}

// ---------------------------------------------------------------------------
// Counting.

struct CountCase {
  std::string line;
  int16_t expected;
};

const CountCase kCountCases[] = {
#define NSTATEMENTS_CASE(c0, c1) {c0, c1},
#include "cases/nstatements.inc"
#undef NSTATEMENTS_CASE
};

TEST(CountStatements, Table) {
  for (const CountCase& c : kCountCases) {
    EXPECT_EQ(CountStatements(AsBytes(c.line)), c.expected) << "line |" << c.line << "|";
  }
}

class NStatementsExport : public HostTest {};

TEST_F(NStatementsExport, AnswersEveryCaseThroughTheHost) {
  for (const CountCase& c : kCountCases) {
    HostString line = Str(c.line);
    EXPECT_EQ(NSTATEMENTS(line), c.expected) << "line |" << c.line << "|";
    EXPECT_EQ(host.Text(line), c.line) << "the line is only read";
  }
  EXPECT_EQ(NSTATEMENTS(nullptr), 0);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
  EXPECT_FALSE(host.error().has_value());
}

TEST_F(NStatementsExport, AsksLengthThenZeroTerminatedBytes) {
  HostString line = Str("a: b 'c");
  {
    ServiceTrace trace(host);
    EXPECT_EQ(NSTATEMENTS(line), 2);
    EXPECT_EQ(trace.calls(), (std::vector<std::string>{"HostStrLen", "HostStrCStr"}));
  }
  HostString blank = Str(" : ");
  {
    ServiceTrace trace(host);
    EXPECT_EQ(NSTATEMENTS(blank), 0);
    EXPECT_EQ(trace.calls(), (std::vector<std::string>{"HostStrLen", "HostStrCStr"}));
  }
  HostString empty = Str("");
  ServiceTrace trace(host);
  EXPECT_EQ(NSTATEMENTS(empty), 0);
  EXPECT_EQ(trace.calls(), std::vector<std::string>{"HostStrLen"});
}

// ---------------------------------------------------------------------------
// Splitting.

struct SplitCase {
  std::string line;
  std::vector<std::string> expected;
};

const SplitCase kSplitCases[] = {
#define GETSTATEMENTS_CASE(c0, c1) {c0, c1},
#include "cases/getstatements.inc"
#undef GETSTATEMENTS_CASE
};

TEST(SplitStatements, Table) {
  for (const SplitCase& c : kSplitCases) {
    EXPECT_EQ(Split(c.line), c.expected) << "line |" << c.line << "|";
  }
}

TEST(SplitStatements, NeverStoresMoreThanCountStatementsCounts) {
  for (const SplitCase& c : kSplitCases) {
    EXPECT_GE(CountStatements(AsBytes(c.line)), static_cast<int16_t>(c.expected.size())) << "|" << c.line << "|";
  }
  for (const CountCase& c : kCountCases) {
    EXPECT_LE(static_cast<int16_t>(Split(c.line).size()), c.expected) << "|" << c.line << "|";
  }
}

TEST(SplitStatements, HandsOutRangesOfTheLineItself) {
  const std::string line = "  ab : cd ";
  std::vector<LineRange> ranges;
  SplitStatements(AsBytes(line), [&](int16_t, LineRange text) { ranges.push_back(text); });
  EXPECT_EQ(ranges, (std::vector<LineRange>{{2, 2}, {7, 2}}));
}

class GetStatementsExport : public HostTest {
 protected:
  // An array 0..5 whose every element holds "old <index>".
  HostArray FilledArray() {
    HostArray array = host.NewArray(0, 5);
    for (int16_t i = 0; i <= 5; ++i) host.SetString(host.Element(array, i), "old " + std::to_string(i));
    return array;
  }
  std::string At(HostArray array, int16_t index) { return std::string(host.Text(host.Element(array, index))); }
};

TEST_F(GetStatementsExport, StoresEveryCaseFromIndexOneAndNothingElse) {
  for (const SplitCase& c : kSplitCases) {
    HostString line = Str(c.line);
    HostArray array = FilledArray();
    const int16_t result = GETSTATEMENTS(line, array);
    ASSERT_EQ(result, static_cast<int16_t>(c.expected.size())) << "line |" << c.line << "|";
    EXPECT_EQ(At(array, 0), "old 0") << "line |" << c.line << "|";
    for (int16_t i = 1; i <= result; ++i) {
      EXPECT_EQ(At(array, i), c.expected[static_cast<size_t>(i - 1)]) << "line |" << c.line << "| index " << i;
    }
    for (int16_t i = static_cast<int16_t>(result + 1); i <= 5; ++i) {
      EXPECT_EQ(At(array, i), "old " + std::to_string(i)) << "line |" << c.line << "| index " << i;
    }
    EXPECT_EQ(host.Text(line), c.line) << "the line is only read";
    host.FreeArray(array);
  }
  EXPECT_EQ(host.LiveTemporaries(), 0u);
  EXPECT_FALSE(host.error().has_value());
}

TEST_F(GetStatementsExport, TwoStatementsOverwriteOneAndTwoAndLeaveTheRest) {
  HostArray array = FilledArray();
  EXPECT_EQ(GETSTATEMENTS(Str("x = 1 : y = \"a:b\" ' note"), array), 2);
  const std::vector<std::string> expected = {"old 0", "x = 1", "y = \"a:b\"", "old 3", "old 4", "old 5"};
  for (int16_t i = 0; i <= 5; ++i) EXPECT_EQ(At(array, i), expected[static_cast<size_t>(i)]) << i;
}

TEST_F(GetStatementsExport, ATabBetweenColonsIsStoredAsATab) {
  HostArray array = FilledArray();
  EXPECT_EQ(GETSTATEMENTS(Str("a:\t:b"), array), 3);
  EXPECT_EQ(At(array, 2), "\t");
  EXPECT_EQ(At(array, 3), "b");
  EXPECT_EQ(At(array, 4), "old 4");
}

// The routine reads the L bytes that the length gives, through the
// zero-terminated view: a zero byte inside the line hides nothing.
TEST_F(GetStatementsExport, AZeroByteInsideTheLineIsAnOrdinaryByte) {
  HostArray array = FilledArray();
  HostString line = Str(Bin("a\0b : c\0 ' d: e", 15));
  EXPECT_EQ(NSTATEMENTS(line), 2);
  EXPECT_EQ(GETSTATEMENTS(line, array), 2);
  EXPECT_EQ(At(array, 1), Bin("a\0b", 3));
  EXPECT_EQ(At(array, 2), Bin("c\0", 2));
  EXPECT_EQ(At(array, 3), "old 3");
}

TEST_F(GetStatementsExport, BlankLinesAndCommentsTouchNoElement) {
  HostArray array = FilledArray();
  for (const char* text : {"", "   ", ": :", "'c", "rem x", ":: 'c", "  REM a: b"}) {
    ServiceTrace trace(host);
    EXPECT_EQ(GETSTATEMENTS(Str(text), array), 0) << "|" << text << "|";
    std::vector<std::string> expected = {"HostStrLen"};
    if (*text != '\0') expected.push_back("HostStrCStr");
    EXPECT_EQ(trace.calls(), expected) << "|" << text << "|";
  }
  for (int16_t i = 0; i <= 5; ++i) EXPECT_EQ(At(array, i), "old " + std::to_string(i));
}

TEST_F(GetStatementsExport, AsksLengthBytesThenElementAndAssignPerStatement) {
  HostString line = Str("a : : b 'c");
  HostArray array = host.NewArray(1, 3);
  ServiceTrace trace(host);
  EXPECT_EQ(GETSTATEMENTS(line, array), 2);
  EXPECT_EQ(trace.calls(), (std::vector<std::string>{"HostStrLen", "HostStrCStr", "HostArrayElement",
                                                     "HostStrAssign", "HostArrayElement", "HostStrAssign"}));
}

// The routine does not check the array. Given an array 1 to 1 for a line of
// three statements it stores the first and asks for the elements 2 and 3 as
// well; the replacement host answers those with a stand-in element, records
// "Subscript out of range" and writes no byte outside the array.
TEST_F(GetStatementsExport, AnArrayTooSmallIsTheHostsMatter) {
  HostString line = Str("a : b : c");
  HostArray neighbour_before = host.NewArray(0, 2);
  for (int16_t i = 0; i <= 2; ++i) host.SetString(host.Element(neighbour_before, i), "before " + std::to_string(i));
  HostArray small = host.NewArray(1, 1);
  host.SetString(host.Element(small, 1), "old 1");
  HostArray neighbour_after = host.NewArray(1, 2);
  for (int16_t i = 1; i <= 2; ++i) host.SetString(host.Element(neighbour_after, i), "after " + std::to_string(i));
  HostString other = Str("other string");

  EXPECT_EQ(NSTATEMENTS(line), 3);
  EXPECT_EQ(GETSTATEMENTS(line, small), 3);

  const std::optional<tarnel::vbhost::HostError> error = host.TakeError();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, 9);
  EXPECT_EQ(error->message, "Subscript out of range");
  EXPECT_EQ(At(small, 1), "a");
  for (int16_t i = 0; i <= 2; ++i) EXPECT_EQ(At(neighbour_before, i), "before " + std::to_string(i));
  for (int16_t i = 1; i <= 2; ++i) EXPECT_EQ(At(neighbour_after, i), "after " + std::to_string(i));
  EXPECT_EQ(host.Text(other), "other string");
  EXPECT_EQ(host.Text(line), "a : b : c");
  EXPECT_FALSE(host.error().has_value()) << "reading the results recorded nothing new";
}

// ---------------------------------------------------------------------------
// Lines of 32,768 to 65,535 bytes are counted and split like shorter ones:
// positions are unsigned, so no length turns negative.

TEST_F(GetStatementsExport, LongLinesFollowTheSameRules) {
  for (size_t length : {32767u, 32768u, 32769u, 40000u, 65535u}) {
    const struct {
      std::string line;
      std::vector<std::string> expected;
    } cases[] = {
        {"a" + std::string(length - 4, ' ') + ": b", {"a", "b"}},
        {"x" + std::string(length - 7, ' ') + " rem c", {"x"}},
        {std::string(length - 1, ':') + "a", {"a"}},
        {"a" + std::string(length - 1, ':'), {"a"}},
        {"x = \"" + std::string(length - 9, ':') + "\": y", {"x = \"" + std::string(length - 9, ':') + "\"", "y"}},
        {"a:" + std::string(length - 4, ' ') + ":b", {"a", "b"}},
        {std::string(length, ' '), {}},
        {std::string(length, ':'), {}},
    };
    for (const auto& c : cases) {
      ASSERT_EQ(c.line.size(), length);
      HostString line = Str(c.line);
      HostArray array = host.NewArray(0, 3);
      const int16_t result = GETSTATEMENTS(line, array);
      ASSERT_EQ(result, static_cast<int16_t>(c.expected.size())) << length << " |" << c.line.substr(0, 8) << "...|";
      for (int16_t i = 1; i <= result; ++i) EXPECT_EQ(At(array, i), c.expected[static_cast<size_t>(i - 1)]) << length;
      EXPECT_EQ(At(array, 0), "");
      host.FreeArray(array);
      host.FreeString(line);
    }
    // The blank statement between the colons counts: one more than stored.
    EXPECT_EQ(NSTATEMENTS(Str("a:" + std::string(length - 4, ' ') + ":b")), 3) << length;
    EXPECT_EQ(NSTATEMENTS(Str("x" + std::string(length - 7, ' ') + " rem c")), 1) << length;
    EXPECT_EQ(NSTATEMENTS(Str(std::string(length - 1, ':') + "a")), 1) << length;
  }
  EXPECT_FALSE(host.error().has_value());
}

// Counts are 16-bit: 32,767 statements fit; the 32,768 of a 65,535-byte line
// of one-byte statements come back as the 16-bit pattern -32,768, and the
// last of them goes to that index, which no array here has.
TEST_F(GetStatementsExport, CountsAreSixteenBitNumbers) {
  std::string most;
  for (int i = 0; i < 32766; ++i) most += "a:";
  most += "a";
  ASSERT_EQ(most.size(), 65533u);
  EXPECT_EQ(NSTATEMENTS(Str(most)), 32767);
  const std::string all = most + ":b";
  ASSERT_EQ(all.size(), 65535u);
  EXPECT_EQ(NSTATEMENTS(Str(all)), -32768);
  EXPECT_EQ(static_cast<uint16_t>(CountStatements(AsBytes(all))), 32768u);

  HostArray array = host.NewArray(0, 32767);
  EXPECT_EQ(GETSTATEMENTS(Str(all), array), -32768);
  EXPECT_EQ(At(array, 1), "a");
  EXPECT_EQ(At(array, 32767), "a");
  EXPECT_EQ(At(array, 0), "");
  const std::optional<tarnel::vbhost::HostError> error = host.TakeError();
  ASSERT_TRUE(error.has_value()) << "index -32,768 lies outside 0..32767";
  EXPECT_EQ(error->code, 9);
}

TEST(StatementsWithoutHost, AnswerZero) {
  ASSERT_EQ(tarnel_thread_host(), nullptr);
  EXPECT_EQ(NSTATEMENTS(nullptr), 0);
  EXPECT_EQ(GETSTATEMENTS(nullptr, nullptr), 0);
}

}  // namespace
}  // namespace tarnel::source
