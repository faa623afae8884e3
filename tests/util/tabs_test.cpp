#include "util/tabs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cases/case_macros.h"
#include "support/host_fixture.h"

namespace tarnel::util {
namespace {

using tarnel::testing::Bin;
using tarnel::testing::HostTest;
using tarnel::testing::Letters;
using tarnel::testing::ServiceTrace;

using tarnel::testing::AsBytes;

enum class Outcome { kNull, kSameString, kNewString };

struct TabCase {
  std::string text;
  int16_t width;  // as the host holds it
  Outcome outcome;
  std::string expanded;  // for kNewString
};

const TabCase kTabCases[] = {
#define EXPANDTABS_CASE(c0, c1, c2, c3) {c0, c1, c2, c3},
#include "cases/expandtabs.inc"
#undef EXPANDTABS_CASE
};

std::string Describe(const TabCase& c) {
  return "text |" + c.text + "| (" + std::to_string(c.text.size()) + " bytes) width " + std::to_string(c.width);
}

TEST(ExpandTabs, PlainFunctionsTable) {
  for (const TabCase& c : kTabCases) {
    if (c.outcome == Outcome::kNull && c.text.empty()) continue;  // the export's own rule
    const uint16_t width = static_cast<uint16_t>(c.width);
    const uint16_t tabs = CountTabs(AsBytes(c.text));
    EXPECT_EQ(tabs == 0, c.outcome == Outcome::kSameString) << Describe(c);
    const std::optional<uint16_t> length = ExpandedLength(static_cast<uint16_t>(c.text.size()), tabs, width);
    if (c.outcome == Outcome::kNull) {
      EXPECT_EQ(length, std::nullopt) << Describe(c);
      continue;
    }
    const std::string& expected = c.outcome == Outcome::kSameString ? c.text : c.expanded;
    ASSERT_EQ(length, expected.size()) << Describe(c);
    // Canaries on both sides catch a write outside the given bytes.
    std::vector<uint8_t> buffer(*length + 2, 0xA5);
    ExpandTabsInto(AsBytes(c.text), tabs, width, std::span<uint8_t>(buffer).subspan(1, *length));
    EXPECT_EQ(buffer.front(), 0xA5) << Describe(c);
    EXPECT_EQ(buffer.back(), 0xA5) << Describe(c);
    EXPECT_EQ(std::string(buffer.begin() + 1, buffer.end() - 1), expected) << Describe(c);
  }
}

TEST(ExpandedLength, NeverWrapsAndRefusesWhatDoesNotFit) {
  const struct {
    uint16_t length, tabs, width;
    std::optional<uint16_t> expected;
  } cases[] = {
      {3, 1, 4, 6},         {2, 2, 0, 0},          {5, 2, 1, 5},         {1, 1, 65535, 65535},
      {2, 1, 65535, {}},    {65535, 1, 1, 65535},  {65535, 1, 2, {}},    {65535, 65535, 0, 0},
      {65535, 65535, 1, 65535}, {40000, 10000, 3, 60000}, {40000, 20000, 2, 60000}, {40000, 20000, 3, {}},
      {3, 3, 21845, 65535}, {3, 3, 21846, {}},    {32768, 32768, 2, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandedLength(c.length, c.tabs, c.width), c.expected)
        << c.length << " bytes, " << c.tabs << " tabs, width " << c.width;
  }
}

// Every tab replaced, byte by byte: what the expansion must give.
std::string ExpandedByteByByte(const std::string& text, uint16_t width) {
  std::string out;
  for (char c : text) {
    if (c == '\t') {
      out.append(width, ' ');
    } else {
      out += c;
    }
  }
  return out;
}

// An indentation of tabs is written as one run of spaces and the tabs behind
// it are placed one by one: lines of every length up to 80 bytes, with tabs in
// front, behind the indentation, at the end, and everywhere.
TEST(ExpandTabs, IndentationAndLaterTabsAtEveryLength) {
  for (size_t length = 0; length <= 80; ++length) {
    const std::string letters = Letters(length);
    std::vector<std::string> texts;
    for (size_t indent : {size_t{0}, size_t{1}, size_t{3}, length}) {
      if (indent > length) continue;
      std::string text = letters;
      std::fill_n(text.begin(), indent, '\t');
      texts.push_back(text);
      for (size_t at : {indent + 1, length / 2, length - 1}) {
        if (at <= indent || at >= length) continue;
        std::string with_later = text;
        with_later[at] = '\t';
        texts.push_back(with_later);
      }
    }
    std::string every_other = letters;
    for (size_t i = 1; i < length; i += 2) every_other[i] = '\t';
    texts.push_back(every_other);
    for (const std::string& text : texts) {
      for (uint16_t width : {uint16_t{0}, uint16_t{1}, uint16_t{4}}) {
        const std::string expected = ExpandedByteByByte(text, width);
        const uint16_t tabs = CountTabs(AsBytes(text));
        ASSERT_EQ(tabs, std::count(text.begin(), text.end(), '\t')) << text;
        ASSERT_EQ(ExpandedLength(static_cast<uint16_t>(text.size()), tabs, width), expected.size());
        std::vector<uint8_t> buffer(expected.size() + 2, 0xA5);
        ExpandTabsInto(AsBytes(text), tabs, width, std::span<uint8_t>(buffer).subspan(1, expected.size()));
        EXPECT_EQ(buffer.front(), 0xA5) << length;
        EXPECT_EQ(buffer.back(), 0xA5) << length;
        EXPECT_EQ(std::string(buffer.begin() + 1, buffer.end() - 1), expected)
            << "width " << width << " text |" << text << "|";
      }
    }
  }
}

TEST(CountTabs, CountsOnlyByteNine) {
  for (unsigned b = 0; b < 256; ++b) {
    const uint8_t bytes[] = {static_cast<uint8_t>(b), 'x', static_cast<uint8_t>(b)};
    EXPECT_EQ(CountTabs(bytes), b == 9 ? 2 : 0) << b;
  }
}

class ExpandTabsExport : public HostTest {};

TEST_F(ExpandTabsExport, AnswersEveryCaseThroughTheHost) {
  for (const TabCase& c : kTabCases) {
    HostString text = Str(c.text);
    int16_t width = c.width;
    const size_t temporaries_before = host.LiveTemporaries();
    HostString result = EXPANDTABS(text, &width);
    EXPECT_EQ(width, c.width) << "the width is only read: " << Describe(c);
    EXPECT_EQ(host.Text(text), c.text) << "the text is only read: " << Describe(c);
    switch (c.outcome) {
      case Outcome::kNull:
        EXPECT_EQ(result, nullptr) << Describe(c);
        EXPECT_EQ(host.LiveTemporaries(), temporaries_before) << "no string is made: " << Describe(c);
        break;
      case Outcome::kSameString:
        EXPECT_EQ(result, text) << "the very reference that came in: " << Describe(c);
        EXPECT_FALSE(host.IsTemporary(result)) << Describe(c);
        EXPECT_EQ(host.LiveTemporaries(), temporaries_before) << "no string is made: " << Describe(c);
        break;
      case Outcome::kNewString:
        EXPECT_NE(result, text) << Describe(c);
        EXPECT_EQ(Result(result), c.expanded) << Describe(c);
        break;
    }
  }
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST_F(ExpandTabsExport, ServiceOrder) {
  const struct {
    const char* what;
    std::string text;
    int16_t width;
    std::vector<std::string> calls;
  } cases[] = {
      {"tabs", "a\tb", 4, {"HostStrLen", "HostStrBytes", "HostStrMakeTemp(null)", "HostStrBytes"}},
      {"tabs deleted", "\t\t", 0, {"HostStrLen", "HostStrBytes", "HostStrMakeTemp(null)", "HostStrBytes"}},
      {"no tab", "ab", 4, {"HostStrLen", "HostStrBytes"}},
      {"too long", "ab\t\t", -1, {"HostStrLen", "HostStrBytes"}},
      {"empty", "", 4, {"HostStrLen"}},
  };
  for (const auto& c : cases) {
    HostString text = Str(c.text);
    int16_t width = c.width;
    std::vector<std::string> calls;
    HostString result;
    {
      ServiceTrace trace(host);
      result = EXPANDTABS(text, &width);
      calls = trace.calls();
    }
    host.Release(result);
    EXPECT_EQ(calls, c.calls) << c.what;
  }
}

// Texts longer than 32,767 bytes are expanded like short ones, up to a
// result of 65,535 bytes.
TEST_F(ExpandTabsExport, LongTextsAreExpandedToTheLimit) {
  for (size_t length : {32767u, 32768u, 32769u, 65535u}) {
    std::string text(length, 'x');
    text[1] = '\t';
    text[length - 1] = '\t';
    HostString source = Str(text);

    int16_t width = 1;
    std::string same_length = text;
    same_length[1] = ' ';
    same_length[length - 1] = ' ';
    EXPECT_EQ(Result(EXPANDTABS(source, &width)), same_length) << length;

    width = 0;
    std::string deleted = text;
    deleted.erase(length - 1, 1);
    deleted.erase(1, 1);
    EXPECT_EQ(Result(EXPANDTABS(source, &width)), deleted) << length;

    width = 2;
    if (length + 2 <= 65535) {
      std::string wider = "x  " + std::string(length - 3, 'x') + "  ";
      EXPECT_EQ(Result(EXPANDTABS(source, &width)), wider) << length;
    } else {
      const size_t before = host.LiveTemporaries();
      EXPECT_EQ(EXPANDTABS(source, &width), nullptr) << length;
      EXPECT_EQ(host.LiveTemporaries(), before) << length;
    }

    HostString no_tab = Str(std::string(length, 'y'));
    EXPECT_EQ(EXPANDTABS(no_tab, &width), no_tab) << length;
  }
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST_F(ExpandTabsExport, ResultsThatWouldPassTheLimitAreNull) {
  const struct {
    size_t length;
    size_t tabs;
    int16_t width;
  } cases[] = {{2, 2, -1}, {100, 3, 30000}, {65535, 1, 2}, {40000, 20000, 3}, {3, 3, 21846}};
  for (const auto& c : cases) {
    std::string text(c.length, 'x');
    for (size_t i = 0; i < c.tabs; ++i) text[i * (c.length / c.tabs)] = '\t';
    HostString source = Str(text);
    int16_t width = c.width;
    const size_t before = host.LiveTemporaries();
    EXPECT_EQ(EXPANDTABS(source, &width), nullptr) << c.length << " bytes, width " << c.width;
    EXPECT_EQ(host.LiveTemporaries(), before) << "no temporary is made";
    EXPECT_EQ(width, c.width);
  }
  // Just at the limit the string is made.
  std::string at_limit = "\t\t\t";
  int16_t width = 21845;
  EXPECT_EQ(Result(EXPANDTABS(Str(at_limit), &width)), std::string(65535, ' '));
}

TEST_F(ExpandTabsExport, WithoutAWidthOrAHostNothingIsMade) {
  HostString text = Str("a\tb");
  {
    ServiceTrace trace(host);
    EXPECT_EQ(EXPANDTABS(text, nullptr), nullptr);
    EXPECT_TRUE(trace.calls().empty());
  }
  tarnel_set_thread_host(nullptr);
  int16_t width = 4;
  EXPECT_EQ(EXPANDTABS(text, &width), nullptr);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

}  // namespace
}  // namespace tarnel::util
