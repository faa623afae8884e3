// Generated lines: counting never falls below what splitting stores,
// splitting writes exactly the elements 1 to its result, and both agree
// with a plain restatement of their step lists below.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "source/statements.h"
#include "support/host_fixture.h"

namespace tarnel::source {
namespace {

using tarnel::testing::HostTest;

// ---------------------------------------------------------------------------
// The reference: the step lists taken literally, index by index over a
// std::string, sharing nothing with the library's code.

struct ReferenceTrim {
  bool blank;
  size_t offset;
  size_t n;
};

ReferenceTrim ReferenceTrimLineEnds(const std::string& bytes) {
  size_t offset = 0;
  size_t remaining = bytes.size();
  while (remaining > 0 && (bytes[offset] == ' ' || bytes[offset] == ':')) {
    offset = offset + 1;
    remaining = remaining - 1;
  }
  if (remaining == 0) return {true, 0, 0};
  while (bytes[offset + remaining - 1] == ' ' || bytes[offset + remaining - 1] == ':') remaining = remaining - 1;
  return {false, offset, remaining};
}

unsigned char ReferenceFold(unsigned char c) { return (c >= 0x61 && c <= 0x7A) ? static_cast<unsigned char>(c - 0x20) : c; }

bool ReferenceEqualsNoCase(const std::string& t, size_t from, const std::string& literal) {
  if (from + literal.size() > t.size()) return false;
  for (size_t i = 0; i < literal.size(); i++) {
    if (ReferenceFold(static_cast<unsigned char>(t[from + i])) != ReferenceFold(static_cast<unsigned char>(literal[i]))) {
      return false;
    }
  }
  return true;
}

bool ReferenceIsCommentStart(const std::string& t, size_t n, size_t k) {
  if (t[k] == '\'') return true;
  if (n - k < 5) return false;
  if (k == 0) return ReferenceEqualsNoCase(t, 0, "rem ");
  return ReferenceEqualsNoCase(t, k - 1, " rem ");
}

bool ReferenceAllSpaces(const std::string& t, size_t from, size_t to_excluded) {
  for (size_t i = from; i < to_excluded; i++) {
    if (t[i] != ' ') return false;
  }
  return true;
}

long ReferenceNStatements(const std::string& line) {
  if (line.size() == 0) return 0;
  const ReferenceTrim trim = ReferenceTrimLineEnds(line);
  if (trim.blank) return 0;
  const std::string t = line.substr(trim.offset, trim.n);
  const size_t n = trim.n;
  long count = 1;
  bool in_quotes = false;
  size_t last_separator = 0;
  for (size_t k = 0; k <= n - 1; k++) {
    const char c = t[k];
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if (c == ':' && !in_quotes) {
      if (last_separator == 0 || k > last_separator + 1) count = count + 1;
      last_separator = k;
    } else if ((c == '\'' || c == 'R' || c == 'r') && !in_quotes && ReferenceIsCommentStart(t, n, k)) {
      if (k == 0) return 0;
      if (last_separator != 0 && ReferenceAllSpaces(t, last_separator + 1, k)) return count - 1;
      return count;
    }
  }
  return count;
}

// Bytes s to e - 1 of t, spaces off the front while any byte is left, then
// off the end while any byte is left.
std::string ReferenceStatementText(const std::string& t, size_t s, size_t e) {
  size_t front = s;
  size_t back = e;
  while (front < back && t[front] == ' ') front++;
  while (back > front && t[back - 1] == ' ') back--;
  return t.substr(front, back - front);
}

std::vector<std::string> ReferenceGetStatements(const std::string& line) {
  std::vector<std::string> stored;  // stored[i - 1] is the element i
  if (line.size() == 0) return stored;
  const ReferenceTrim trim = ReferenceTrimLineEnds(line);
  if (trim.blank) return stored;
  const std::string t = line.substr(trim.offset, trim.n);
  const size_t n = trim.n;
  size_t next_index = 1;
  bool in_quotes = false;
  size_t last_separator = 0;
  for (size_t k = 0; k <= n - 1; k++) {
    const size_t s = last_separator == 0 ? 0 : last_separator + 1;
    const char c = t[k];
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if (c == ':' && !in_quotes) {
      const std::string text = ReferenceStatementText(t, s, k);
      if (text.size() >= 1) {
        stored.push_back(text);
        next_index = next_index + 1;
      }
      last_separator = k;
    } else if ((c == '\'' || c == 'R' || c == 'r') && !in_quotes && ReferenceIsCommentStart(t, n, k)) {
      if (k == 0) return {};
      if (last_separator != 0 && ReferenceAllSpaces(t, last_separator + 1, k)) return stored;
      stored.push_back(ReferenceStatementText(t, s, k));
      return stored;
    }
  }
  const size_t s = last_separator == 0 ? 0 : last_separator + 1;
  stored.push_back(ReferenceStatementText(t, s, n));
  EXPECT_EQ(stored.size(), next_index) << "the reference's own bookkeeping";
  return stored;
}

// ---------------------------------------------------------------------------
// Lines.

std::string RandomCase(std::mt19937& random, std::string word) {
  for (char& c : word) {
    if (c >= 'a' && c <= 'z' && random() % 2 == 0) c = static_cast<char>(c - 32);
  }
  return word;
}

std::string RandomLine(std::mt19937& random, size_t pieces, bool with_comments) {
  static const char* const kPlain[] = {"\"", "\"\"", ":", "::", "\t", " ", "  ", "a", "b", "x",
                                       "r", "e", "m", "=", "1", "R", "re", "ab", ": :", "\0"};
  static const char* const kComment[] = {"'", "rem", "rem ", "REM", "REM ", "Rem ", " rem x", "mark"};
  std::string line;
  for (size_t i = 0; i < pieces; ++i) {
    const unsigned pick = random() % 10;
    if (with_comments && pick == 0) {
      line += kComment[random() % std::size(kComment)];
    } else if (with_comments && pick == 1) {
      line += RandomCase(random, random() % 2 ? "rem " : "rem");
    } else {
      const char* token = kPlain[random() % std::size(kPlain)];
      line += *token == '\0' ? std::string(1, '\0') : std::string(token);
    }
  }
  return line;
}

std::string Printable(const std::string& line) {
  std::string out;
  for (unsigned char c : line) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

using tarnel::testing::AsBytes;

class StatementsProperty : public HostTest {
 protected:
  // Checks one line through both exports and both plain functions.
  void Check(const std::string& text) {
    SCOPED_TRACE("line |" + Printable(text) + "|");
    static const std::string kSentinel = "#untouched#";  // '#' is in no generated line

    HostString line = Str(text);
    const int16_t counted = NSTATEMENTS(line);
    ASSERT_GE(counted, 0);
    HostArray array = host.NewArray(0, static_cast<int16_t>(counted + 2));
    for (int16_t i = 0; i <= counted + 2; ++i) host.SetString(host.Element(array, i), kSentinel);

    const int16_t stored = GETSTATEMENTS(line, array);
    EXPECT_GE(stored, 0);
    EXPECT_LE(stored, counted);
    EXPECT_FALSE(host.TakeError().has_value()) << "an array of NSTATEMENTS elements is large enough";

    EXPECT_EQ(std::string(host.Text(host.Element(array, 0))), kSentinel) << "element 0";
    std::vector<std::string> elements;
    for (int16_t i = 1; i <= counted + 2; ++i) {
      const std::string element(host.Text(host.Element(array, i)));
      if (i > stored) {
        EXPECT_EQ(element, kSentinel) << "element " << i << " above the result";
        continue;
      }
      ASSERT_FALSE(element.empty()) << "element " << i;
      EXPECT_NE(element.front(), ' ') << "element " << i;
      EXPECT_NE(element.back(), ' ') << "element " << i;
      elements.push_back(element);
    }

    EXPECT_EQ(counted, ReferenceNStatements(text));
    EXPECT_EQ(elements, ReferenceGetStatements(text));

    EXPECT_EQ(CountStatements(AsBytes(text)), counted);
    int16_t calls = 0;
    EXPECT_EQ(SplitStatements(AsBytes(text), [&](int16_t, LineRange) { ++calls; }), stored);
    EXPECT_EQ(calls, stored);
    EXPECT_EQ(host.Text(line), text);

    host.FreeArray(array);
    host.FreeString(line);
  }
};

TEST_F(StatementsProperty, GeneratedLinesAgreeWithTheStepLists) {
  std::mt19937 random(20240611);
  for (int i = 0; i < 8000; ++i) {
    const bool with_comments = i % 4 != 0;
    Check(RandomLine(random, random() % 24, with_comments));
    if (HasFailure()) break;  // one failing line tells the story
  }
}

// Lines of one to a few windows, so that literals, separators and " rem "
// fall across windows' ends.
TEST_F(StatementsProperty, LinesOfSeveralWindowsAgreeWithTheStepLists) {
  std::mt19937 random(64);
  for (int i = 0; i < 4000; ++i) {
    Check(RandomLine(random, 16 + random() % 100, i % 4 != 0));
    if (HasFailure()) break;
  }
}

// Lines above 32,767 bytes: the same agreement, with and without comments.
TEST_F(StatementsProperty, LongGeneratedLinesAgreeWithTheStepLists) {
  std::mt19937 random(7);
  for (int i = 0; i < 16; ++i) {
    const size_t wanted = 32768 + random() % (65535 - 32768 - 16);
    std::string text;
    while (text.size() < wanted) text += RandomLine(random, 8, i % 2 == 0 && random() % 64 == 0);
    text.resize(wanted);
    Check(text);
    if (HasFailure()) break;
  }
}

// The reference itself against the listed cases, so that a fault shared by
// the reference and the library still shows.
TEST(StatementsReference, MatchesTheListedCases) {
  EXPECT_EQ(ReferenceNStatements("a : : b"), 3);
  EXPECT_EQ(ReferenceNStatements("a : : 'c"), 2);
  EXPECT_EQ(ReferenceNStatements("a:rem x"), 2);
  EXPECT_EQ(ReferenceNStatements(":rem x"), 0);
  EXPECT_EQ(ReferenceNStatements("rem "), 1);
  EXPECT_EQ(ReferenceGetStatements("a : : b"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ReferenceGetStatements("a : : 'c"), std::vector<std::string>{"a"});
  EXPECT_EQ(ReferenceGetStatements("a:\t:b"), (std::vector<std::string>{"a", "\t", "b"}));
  EXPECT_EQ(ReferenceGetStatements("x = 1 rem"), std::vector<std::string>{"x = 1 rem"});
  EXPECT_EQ(ReferenceGetStatements(":: 'c"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnel::source
