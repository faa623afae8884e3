// Every routine on strings at the edges of the 16-bit lengths: 32,767 and
// 32,768 bytes (the signed limit and one past it) and 65,534 and 65,535
// (the longest strings a host holds). Each answer is checked against what
// the routine's contract gives for such a string, worked out here without
// the routine's own code; the sanitizer build catches any byte read or
// written outside the strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/host_fixture.h"
#include "tarnel/tarnel.h"

namespace tarnel::testing {
namespace {

constexpr size_t kLengths[] = {32767, 32768, 65534, 65535};

// `pattern` repeated to `length` bytes, its last bytes replaced by `tail`.
std::string Line(size_t length, std::string_view pattern, std::string_view tail = {}) {
  std::string text;
  text.reserve(length);
  while (text.size() < length) text.append(pattern.substr(0, length - text.size()));
  text.replace(length - tail.size(), tail.size(), tail);
  return text;
}

// What a 16-bit host reads for a count or position: the same bit pattern.
int16_t As16(size_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value)); }

class FullLengthTest : public HostTest, public ::testing::WithParamInterface<size_t> {
 protected:
  size_t n() const { return GetParam(); }
};

TEST_P(FullLengthTest, NoCommentKeepsThePartInFrontOfTheComment) {
  // A literal holding an apostrophe runs to the last bytes, then a comment.
  const std::string code = "\"'" + std::string(n() - 11, 'a') + "\"  ' note";
  EXPECT_EQ(Result(NOCOMMENT(Str(code))), code.substr(0, n() - 8));
  // Every apostrophe here stands inside a literal.
  const std::string plain = Line(n(), "ab \"'\" ");
  EXPECT_EQ(Result(NOCOMMENT(Str(plain))), plain) << "no comment: the whole line";
  const std::string rem = Line(n(), "a ", " rem x");
  std::string in_front = rem.substr(0, n() - 5);
  while (in_front.back() == ' ') in_front.pop_back();
  EXPECT_EQ(Result(NOCOMMENT(Str(rem))), in_front);
  EXPECT_EQ(Result(NOCOMMENT(Str(Line(n(), "rem ")))), "");
  EXPECT_EQ(Result(NOCOMMENT(Str(Line(n(), "'")))), std::nullopt);
}

TEST_P(FullLengthTest, InQuotesCountsEveryQuoteInFront) {
  const std::string quotes = Line(n(), "\"");
  HostString line = Str(quotes);
  // At position p, p - 1 quotes stand in front.
  for (const size_t position : {n(), n() - 1, size_t{32767}, size_t{32768}, size_t{2}, size_t{1}}) {
    if (position > n()) continue;
    int16_t cursor = As16(position);
    const int16_t expected = position >= 2 && (position - 1) % 2 == 1 ? -1 : 0;
    EXPECT_EQ(INQUOTES(&cursor, line), expected) << "position " << position;
    EXPECT_EQ(cursor, As16(position));
  }
  if (n() < 65535) {
    int16_t beyond = As16(n() + 1);
    EXPECT_EQ(INQUOTES(&beyond, line), 0);
  }
}

TEST_P(FullLengthTest, StatementsAreCountedAndStoredToTheEnd) {
  // |a:a:...|: a statement at every odd position.
  const std::string text = Line(n(), "a:");
  const size_t statements = (n() + 1) / 2;
  HostString line = Str(text);
  EXPECT_EQ(NSTATEMENTS(line), As16(statements));

  const int top = static_cast<int>(std::min<size_t>(statements + 1, 32767));
  HostArray array = host.NewArray(0, static_cast<int16_t>(top));
  for (int i = 0; i <= top; ++i) host.SetString(host.Element(array, static_cast<int16_t>(i)), "old");
  EXPECT_EQ(GETSTATEMENTS(line, array), As16(statements));
  for (int i = 1; i <= top; ++i) {
    ASSERT_EQ(host.Text(host.Element(array, static_cast<int16_t>(i))), static_cast<size_t>(i) <= statements ? "a" : "old")
        << i;
  }
  EXPECT_EQ(host.Text(host.Element(array, 0)), "old");
  // Only a 32,768th statement has an index no 16-bit array holds.
  EXPECT_EQ(host.TakeError().has_value(), statements > 32767);

  // Statements of spaces between separators are counted but not stored.
  const std::string spaced = Line(n(), "b: :", "b");
  size_t pieces = 1;
  size_t with_text = 0;
  for (size_t i = 0, end = 0; i <= spaced.size(); i = end + 1) {
    end = std::min(spaced.find(':', i), spaced.size());
    if (end < spaced.size()) ++pieces;
    if (spaced.substr(i, end - i).find_first_not_of(' ') != std::string::npos) ++with_text;
  }
  HostString spaced_line = Str(spaced);
  EXPECT_EQ(NSTATEMENTS(spaced_line), As16(pieces));
  HostArray few = host.NewArray(1, static_cast<int16_t>(with_text));
  EXPECT_EQ(GETSTATEMENTS(spaced_line, few), As16(with_text));
  EXPECT_EQ(host.Text(host.Element(few, 1)), "b");
  EXPECT_FALSE(host.TakeError().has_value());
}

TEST_P(FullLengthTest, NextIdWalksEveryTokenToTheEnd) {
  const std::string text = Line(n(), "ab1 ", "z");
  std::vector<std::string> expected;
  for (size_t i = 0; i < text.size();) {
    const size_t end = std::min(text.find(' ', i), text.size());
    expected.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  HostString line = Str(text);
  std::vector<std::string> walked;
  int16_t cursor = 0;
  do {
    std::optional<std::string> token = Result(NEXTID(&cursor, line));
    ASSERT_TRUE(token.has_value()) << "after " << walked.size() << " tokens";
    walked.push_back(*token);
  } while (cursor != 0 && walked.size() <= expected.size());
  EXPECT_EQ(walked, expected);

  // From the last position alone.
  cursor = As16(n());
  EXPECT_EQ(Result(NEXTID(&cursor, line)), "z");
  EXPECT_EQ(cursor, 0);
}

TEST_P(FullLengthTest, HasTokenSearchesTheWholeLine) {
  // Every foo but the last has an x in front of it, which is no boundary.
  const std::string text = Line(n(), "xfoo ", " (Foo)");
  HostString line = Str(text);
  EXPECT_EQ(HASTOKEN(line, Str("FOO")), -1);
  EXPECT_EQ(HASTOKEN(Str(Line(n(), "xfoo ")), Str("foo")), 0);
  EXPECT_EQ(HASTOKEN(line, line), -1) << "the whole line is a token of itself";
  EXPECT_EQ(HASTOKEN(Str(text.substr(1)), line), 0) << "a token longer than the line";
}

TEST_P(FullLengthTest, CaseSwapOfLargeCodes) {
  // Codes from 224 up go down by 32; negative codes stay as they are.
  const int16_t code = As16(n());
  EXPECT_EQ(RCASE(code), code >= 224 ? code - 32 : code);
}

TEST_P(FullLengthTest, SlashesAtTheEndOfLongPaths) {
  const std::string bare = Line(n(), "c:\\dos", "x");
  const std::string slashed = Line(n(), "dir\\", "\\");
  if (n() == 65535) {
    EXPECT_EQ(Result(ADD_SLASH(Str(bare))), std::nullopt) << "no string holds 65,536 bytes";
  } else {
    EXPECT_EQ(Result(ADD_SLASH(Str(bare))), bare + "\\");
  }
  EXPECT_EQ(Result(ADD_SLASH(Str(slashed))), slashed);
  EXPECT_EQ(Result(NO_SLASH(Str(slashed))), slashed.substr(0, n() - 1));
  EXPECT_EQ(Result(NO_SLASH(Str(bare))), bare);
}

TEST_P(FullLengthTest, ExpandTabsToTheLongestStringAndNoFurther) {
  struct Case {
    const char* pattern;
    int16_t width;
  };
  for (const Case& c : {Case{"a\t", 0}, Case{"a\t", 1}, Case{"a\t", 2}, Case{"ab\t", 2}, Case{"\t", 3}, Case{"a\t", -1}}) {
    const std::string text = Line(n(), c.pattern);
    const auto tabs = static_cast<size_t>(std::count(text.begin(), text.end(), '\t'));
    const auto width = static_cast<uint16_t>(c.width);
    const long long length = static_cast<long long>(n()) + (static_cast<long long>(width) - 1) * static_cast<long long>(tabs);
    int16_t width_variable = c.width;
    const std::optional<std::string> result = Result(EXPANDTABS(Str(text), &width_variable));
    SCOPED_TRACE(std::string(c.pattern) + " width " + std::to_string(c.width));
    if (length > 65535) {
      EXPECT_EQ(result, std::nullopt);
    } else {
      std::string expanded;
      for (const char b : text) expanded += b == '\t' ? std::string(width, ' ') : std::string(1, b);
      EXPECT_EQ(result, expanded);
    }
    EXPECT_EQ(width_variable, c.width);
  }
  HostString no_tab = Str(Line(n(), "abc"));
  int16_t width = 4;
  EXPECT_EQ(EXPANDTABS(no_tab, &width), no_tab);
}

TEST_P(FullLengthTest, CountAndLastPositionOverTheWholeText) {
  const std::string text = Line(n(), "ab");
  HostString s = Str(text);
  EXPECT_EQ(INCOUNT(s, Str("a")), As16((n() + 1) / 2));
  EXPECT_EQ(INCOUNT(s, Str("z")), 0);
  EXPECT_EQ(INSTRB(s, Str("a")), As16(text.rfind('a') + 1));
  EXPECT_EQ(INSTRB(s, Str("b")), As16(text.rfind('b') + 1));
  EXPECT_EQ(INSTRB(Str(Line(n(), "x", "a")), Str("a")), As16(n()));
}

TEST_P(FullLengthTest, FindExactComparesTheWholeString) {
  const std::string wanted = Line(n(), "ab");
  std::string last_differs = wanted;
  last_differs.back() = 'z';
  HostArray list = host.NewArray(1, 4);
  host.SetString(host.Element(list, 1), wanted.substr(0, n() - 1));
  host.SetString(host.Element(list, 2), last_differs);
  host.SetString(host.Element(list, 3), wanted);
  host.SetString(host.Element(list, 4), wanted);
  int16_t start = 1;
  int16_t count = 4;
  FINDEXACT(list, &start, &count, Str(wanted));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(start, 1);
  EXPECT_FALSE(host.TakeError().has_value());
}

TEST_P(FullLengthTest, ParseStringWalksEveryField) {
  const std::string source = Line(n(), "abc,;");
  std::vector<std::string> expected;
  for (size_t i = 0; i < source.size();) {
    while (i < source.size() && (source[i] == ',' || source[i] == ';')) ++i;
    if (i == source.size()) break;
    const size_t end = std::min(source.find_first_of(",;", i), source.size());
    expected.push_back(source.substr(i, end - i));
    i = end;
  }
  // The call after the last field starts on the byte after its delimiter:
  // when only delimiters are left from there, it gives an empty field.
  if (source.size() - source.find_last_not_of(",;") > 2) expected.push_back("");
  HostString s = Str(source);
  HostString delimiters = Str(";,");
  std::vector<std::string> walked;
  int16_t cursor = 0;
  do {
    std::optional<std::string> field = Result(PARSESTRING(&cursor, s, delimiters));
    ASSERT_TRUE(field.has_value()) << "after " << walked.size() << " fields";
    walked.push_back(*field);
  } while (cursor != 0 && walked.size() <= expected.size());
  EXPECT_EQ(walked, expected);

  // A delimiter set as long as the source, its one delimiter at the end.
  cursor = 0;
  EXPECT_EQ(Result(PARSESTRING(&cursor, Str(Line(n(), "x", ",y")), Str(Line(n(), "z", ",")))),
            std::string(n() - 2, 'x'));
  EXPECT_EQ(cursor, As16(n()));
}

TEST_P(FullLengthTest, DiskRoomReadsOnlyTheFirstByte) {
  EXPECT_EQ(DISKROOM(Str(Line(n(), "1:\\"))), 0) << "no drive";
  // The root directory's file system has room on any machine that runs this.
  EXPECT_GT(DISKROOM(Str(Line(n(), "c:\\"))), 0);
}

TEST_P(FullLengthTest, FrameRoutinesTakeAnyValue) {
  EXPECT_EQ(WEP(As16(n())), 1);
  int16_t zero = 0;  // the user's real count is shared by other tests: only read it
  SETUSERCOUNT(&zero);
  EXPECT_EQ(zero, 0);
}

INSTANTIATE_TEST_SUITE_P(EdgeLengths, FullLengthTest, ::testing::ValuesIn(kLengths),
                         [](const ::testing::TestParamInfo<size_t>& param) { return std::to_string(param.param); });

}  // namespace
}  // namespace tarnel::testing
