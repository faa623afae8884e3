#include "util/fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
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

struct FieldCase {
  std::string source;
  std::string delimiters;
  uint16_t cursor_in;
  std::optional<std::string> field;  // nullopt: the null HostString
  uint16_t cursor_out;
};

// One row per call; a walk over a source takes several rows.
const FieldCase kFieldCases[] = {
#define PARSESTRING_CASE(c0, c1, c2, c3, c4) {c0, c1, c2, c3, c4},
#include "cases/parsestring.inc"
#undef PARSESTRING_CASE
};

std::string Describe(const FieldCase& c) {
  return "source |" + c.source + "| (" + std::to_string(c.source.size()) + " bytes) delimiters |" + c.delimiters +
         "| cursor " + std::to_string(c.cursor_in);
}

TEST(NextField, Table) {
  for (const FieldCase& c : kFieldCases) {
    const FieldStep step = NextField(AsBytes(c.source), AsBytes(c.delimiters), c.cursor_in);
    ASSERT_EQ(step.found, c.field.has_value()) << Describe(c);
    if (step.found) {
      ASSERT_LE(step.field.offset + step.field.length, c.source.size()) << Describe(c);
      EXPECT_EQ(c.source.substr(step.field.offset, step.field.length), *c.field) << Describe(c);
    }
    EXPECT_EQ(step.cursor, c.cursor_out) << Describe(c);
  }
}

// The field rules, one byte at a time: what every step must answer.
FieldStep StepByteByByte(Bytes source, Bytes delimiters, uint16_t cursor) {
  const size_t length = source.size();
  if (length == 0 || delimiters.empty()) return {false, {0, 0}, 0};
  if (cursor > length) return {false, {0, 0}, cursor};
  std::string listed;
  for (uint8_t b : delimiters) {
    if (b == 0) break;
    listed += static_cast<char>(b);
  }
  const auto is_delimiter = [&listed](uint8_t b) {
    return b != 0 && listed.find(static_cast<char>(b)) != std::string::npos;
  };
  size_t position = cursor == 0 ? 0 : cursor - 1u;
  for (size_t steps = 0; steps < length; ++steps) {
    size_t match = position;
    while (match < length && source[match] != 0 && !is_delimiter(source[match])) ++match;
    const auto narrow = [](size_t n) { return static_cast<uint16_t>(n); };
    if (match == length || source[match] == 0) return {true, {narrow(position), narrow(length - position)}, 0};
    if (match > position) {
      return {true, {narrow(position), narrow(match - position)}, match + 2 > length ? uint16_t{0} : narrow(match + 2)};
    }
    ++position;
  }
  return {false, {0, 0}, 0};
}

// Fields, runs of delimiters and stretches in front of a zero byte of every
// length up to 80 bytes, which a step tests a few bytes one by one and then
// hands to the scanning core: every step from every cursor is held against
// the rules byte by byte.
TEST(NextField, RunsOfEveryLengthAgreeWithTheRulesByteByByte) {
  for (size_t n = 0; n <= 80; ++n) {
    const std::string letters = Letters(n);
    const std::string sources[] = {
        letters + ",x",
        "x" + std::string(n, ' ') + "y",
        std::string(n, ','),
        "ab" + std::string(n, ' ') + "," + letters,
        letters + Bin("\0,z", 3),
        std::string(n, ' ') + Bin("\0 q", 3),
    };
    for (const std::string& source : sources) {
      for (const std::string& delimiters :
           {std::string(" ,"), std::string(","), std::string("abcde ,"), Bin(" \0,", 3)}) {
        for (size_t cursor = 0; cursor <= source.size() + 1; ++cursor) {
          const FieldStep step = NextField(AsBytes(source), AsBytes(delimiters), static_cast<uint16_t>(cursor));
          const FieldStep expected =
              StepByteByByte(AsBytes(source), AsBytes(delimiters), static_cast<uint16_t>(cursor));
          const std::string what =
              "source |" + source + "| delimiters |" + delimiters + "| cursor " + std::to_string(cursor);
          ASSERT_EQ(step.found, expected.found) << what;
          if (step.found) {
            ASSERT_EQ(step.field, expected.field) << what;
          }
          ASSERT_EQ(step.cursor, expected.cursor) << what;
        }
      }
    }
  }
}

class ParseStringExport : public HostTest {};

TEST_F(ParseStringExport, AnswersEveryCaseThroughTheHost) {
  for (const FieldCase& c : kFieldCases) {
    HostString source = Str(c.source);
    HostString delimiters = Str(c.delimiters);
    int16_t cursor = static_cast<int16_t>(c.cursor_in);
    EXPECT_EQ(Result(PARSESTRING(&cursor, source, delimiters)), c.field) << Describe(c);
    EXPECT_EQ(static_cast<uint16_t>(cursor), c.cursor_out) << Describe(c);
    EXPECT_EQ(host.Text(source), c.source) << "the source is only read: " << Describe(c);
    EXPECT_EQ(host.Text(delimiters), c.delimiters) << "the delimiters are only read: " << Describe(c);
  }
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST_F(ParseStringExport, NullStringsReadAsEmpty) {
  int16_t cursor = 2;
  EXPECT_EQ(PARSESTRING(&cursor, nullptr, Str(",")), nullptr);
  EXPECT_EQ(cursor, 0);
  cursor = 2;
  EXPECT_EQ(PARSESTRING(&cursor, Str("a,b"), nullptr), nullptr);
  EXPECT_EQ(cursor, 0);
}

TEST_F(ParseStringExport, ServiceOrder) {
  HostString source = Str("a,b");
  HostString comma = Str(",");
  const std::vector<std::string> full = {"HostStrLen", "HostStrLen", "HostStrCStr", "HostStrCStr",
                                         "HostStrMakeTemp"};
  const struct {
    const char* what;
    HostString source;
    HostString delimiters;
    int16_t cursor;
    std::vector<std::string> calls;
  } cases[] = {
      {"a field", source, comma, 0, full},
      {"an empty field", Str("ab,"), comma, 3, full},
      {"empty source", Str(""), comma, 1, {"HostStrLen"}},
      {"empty delimiters", source, Str(""), 1, {"HostStrLen", "HostStrLen"}},
      {"cursor beyond the end", source, comma, 4, {"HostStrLen", "HostStrLen"}},
      {"negative cursor", source, comma, -1, {"HostStrLen", "HostStrLen"}},
      {"only delimiters", Str(",,"), comma, 0, {"HostStrLen", "HostStrLen", "HostStrCStr", "HostStrCStr"}},
  };
  for (const auto& c : cases) {
    int16_t cursor = c.cursor;
    std::vector<std::string> calls;
    HostString result;
    {
      ServiceTrace trace(host);
      result = PARSESTRING(&cursor, c.source, c.delimiters);
      calls = trace.calls();
    }
    host.Release(result);
    EXPECT_EQ(calls, c.calls) << c.what;
  }
}

TEST_F(ParseStringExport, WithoutACursorOrAHostNothingHappens) {
  HostString source = Str("a,b");
  HostString comma = Str(",");
  {
    ServiceTrace trace(host);
    EXPECT_EQ(PARSESTRING(nullptr, source, comma), nullptr);
    EXPECT_TRUE(trace.calls().empty());
  }
  tarnel_set_thread_host(nullptr);
  int16_t cursor = 1;
  EXPECT_EQ(PARSESTRING(&cursor, source, comma), nullptr);
  EXPECT_EQ(cursor, 1);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

// Long sources are parsed like short ones; positions above 32,767 travel
// as the host's negative 16-bit values.
TEST_F(ParseStringExport, LongSourcesAreParsedInFull) {
  for (size_t length : {32767u, 32768u, 32769u, 65535u}) {
    const auto as_cursor = [](size_t position) { return static_cast<int16_t>(static_cast<uint16_t>(position)); };
    const std::string head(length - 2, 'x');
    HostString comma = Str(",");

    HostString two_fields = Str(head + ",y");
    int16_t cursor = 0;
    EXPECT_EQ(Result(PARSESTRING(&cursor, two_fields, comma)), head) << length;
    EXPECT_EQ(cursor, as_cursor(length)) << length;
    EXPECT_EQ(Result(PARSESTRING(&cursor, two_fields, comma)), "y") << length;
    EXPECT_EQ(cursor, 0) << length;

    // The last byte is the delimiter: the cursor must come back 0 even
    // where the position after it does not fit 16 bits.
    cursor = 0;
    EXPECT_EQ(Result(PARSESTRING(&cursor, Str(std::string(length - 1, 'x') + ","), comma)),
              std::string(length - 1, 'x'))
        << length;
    EXPECT_EQ(cursor, 0) << length;

    cursor = 0;
    EXPECT_EQ(Result(PARSESTRING(&cursor, Str(std::string(length, 'x')), comma)), std::string(length, 'x'))
        << length;
    EXPECT_EQ(cursor, 0) << length;

    cursor = 0;
    EXPECT_EQ(Result(PARSESTRING(&cursor, Str(std::string(length, ',')), comma)), std::nullopt) << length;
    EXPECT_EQ(cursor, 0) << length;

    // A cursor on the last byte, which the host holds as negative when the
    // source is longer than 32,767 bytes.
    cursor = as_cursor(length);
    EXPECT_EQ(Result(PARSESTRING(&cursor, Str(head + "yz"), comma)), "z") << length;
    EXPECT_EQ(cursor, 0) << length;
    cursor = as_cursor(length + 1);
    if (length < 65535) {
      EXPECT_EQ(Result(PARSESTRING(&cursor, Str(head + "yz"), comma)), std::nullopt) << length;
      EXPECT_EQ(cursor, as_cursor(length + 1)) << length;
    }
  }
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

// The maximal runs of bytes outside `set`, in order.
std::vector<std::string> RunsOutside(const std::string& s, const std::string& set) {
  std::vector<std::string> runs;
  std::string run;
  for (char c : s) {
    if (set.find(c) != std::string::npos) {
      if (!run.empty()) runs.push_back(run);
      run.clear();
    } else {
      run += c;
    }
  }
  if (!run.empty()) runs.push_back(run);
  return runs;
}

TEST_F(ParseStringExport, AWalkFromZeroGivesTheStringWithoutItsDelimiters) {
  std::mt19937 random(20240613);
  const std::string alphabet = "ab,;: \t\x01\xff";
  for (int trial = 0; trial < 2000; ++trial) {
    std::string delimiters;
    const int set_size = std::uniform_int_distribution<int>(1, 4)(random);
    for (int i = 0; i < set_size; ++i) {
      delimiters += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
    }
    std::string source;
    const size_t length = std::uniform_int_distribution<size_t>(0, 60)(random);
    for (size_t i = 0; i < length; ++i) {
      // Mostly the small alphabet, so that delimiter runs are common; now
      // and then any byte but zero.
      if (std::uniform_int_distribution<int>(0, 9)(random) == 0) {
        source += static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
      } else {
        source += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
      }
    }
    const std::string what = "trial " + std::to_string(trial) + " source |" + source + "| delimiters |" +
                             delimiters + "|";

    HostString source_string = Str(source);
    HostString delimiter_string = Str(delimiters);
    std::string joined;
    std::vector<std::string> non_empty_fields;
    int16_t cursor = 0;
    size_t calls = 0;
    do {
      ASSERT_LE(++calls, source.size() + 1) << what;
      const std::optional<std::string> field = Result(PARSESTRING(&cursor, source_string, delimiter_string));
      if (field) {
        joined += *field;
        if (!field->empty()) non_empty_fields.push_back(*field);
        if (cursor != 0) {
          EXPECT_FALSE(field->empty()) << "only the last field may be empty: " << what;
        }
      } else {
        EXPECT_EQ(cursor, 0) << "no field ends the walk: " << what;
      }
    } while (cursor != 0);

    std::string stripped;
    for (char c : source) {
      if (delimiters.find(c) == std::string::npos) stripped += c;
    }
    EXPECT_EQ(joined, stripped) << what;
    EXPECT_EQ(non_empty_fields, RunsOutside(source, delimiters)) << what;
    host.FreeString(source_string);
    host.FreeString(delimiter_string);
  }
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

}  // namespace
}  // namespace tarnel::util
