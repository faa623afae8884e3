// The literals grep looks for before PCRE2 reads a line: every match must
// hold one, so a line without any may be passed over; and PCRE2's JIT,
// which reads the lines.
#include "patterns.h"

#include <gtest/gtest.h>
#include <tarnel/tarnel.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tarnel::cli {
namespace {

TEST(Literals, TheLongestRunEveryMatchHolds) {
  struct Case {
    std::string pattern;
    std::vector<std::string> bytes;    // read byte by byte
    std::vector<std::string> unicode;  // read as UTF-8
  };
  const std::vector<Case> cases = {
      {"Shell\\s*\\(", {"Shell"}, {"hell"}},
      {"MsgBox|Debug\\.Print", {"MsgBox", "Debug.Print"}, {"gBox", "Debug.Print"}},
      {"\\w+\\$\\(", {"$("}, {"$("}},
      {"abc?d", {"ab"}, {"ab"}},
      {"ab*cd", {"cd"}, {"cd"}},
      {"ab+cd", {"ab"}, {"ab"}},
      {"x{0,3}yz", {"yz"}, {"yz"}},
      {"x{2}yz", {"yz"}, {"yz"}},
      {"Dim (x|y) As", {"Dim "}, {"Dim "}},
      {"[abc]def", {"def"}, {"def"}},
      {"a.b", {"a"}, {"a"}},
      {"^Then$", {"Then"}, {"Then"}},
      {"x|", {}, {}},             // an empty alternative
      {"(?x)a b", {}, {}},        // spaces are not read
      {"(?i)abc|d", {}, {}},      // options for all that follows
      {"\\x41BC", {}, {}},        // an escape not read on
      {"\\QA.B\\E", {}, {}},
      {"caf\xC3\xA9s", {"caf"}, {"caf"}},
      {"[|]ab|cd", {"ab", "cd"}, {"ab", "cd"}},
      {"(a|b)c|d", {"c", "d"}, {"c", "d"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LiteralsOf(c.pattern, false), c.bytes) << c.pattern;
    EXPECT_EQ(LiteralsOf(c.pattern, true), c.unicode) << c.pattern;
  }
}

// Random lines of the patterns' letters: each line a pattern matches holds
// one of its literals, up to case.
TEST(Literals, EveryMatchHoldsOne) {
  const std::vector<std::string> patterns = {
      "Shell\\s*\\(", "MsgBox|Debug\\.Print", "\\w+\\$\\(", "ab?c", "a+b{1,2}c", "(ab|cd)+ef", "x.y|z",
      "print #\\d", "[a-c]+d", "Dim\\s+\\w+\\s+As",
  };
  std::mt19937 random(24);
  const std::vector<std::string> pieces = {"Shell", " (", "(", "MSGBOX", "Debug.Print", "ab", "c", "ABC", "ef", "cd",
                                           "x", "y", "z", ".", "print #1", "Dim x As", "Dim", " x ", "As", "$(", "Left$(", "d",
                                           "b", "\t", " ", "bb", "e"};
  tarnel_set_code_page(0);
  for (const std::string& pattern : patterns) {
    Patterns compiled({pattern}, PatternOptions{});
    std::vector<std::string> literals = LiteralsOf(pattern, false);
    for (std::string& literal : literals) {
      std::transform(literal.begin(), literal.end(), literal.begin(), [](char c) { return c | 0x20; });
    }
    size_t matched = 0;
    for (int i = 0; i < 20000; ++i) {
      std::string line;
      const size_t size = random() % 7;
      for (size_t k = 0; k < size; ++k) line += pieces[random() % pieces.size()];
      compiled.StartChunk(line);
      if (!compiled.Holds(line)) continue;
      ++matched;
      std::string lower = line;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c | 0x20; });
      const bool holds = literals.empty() || std::any_of(literals.begin(), literals.end(), [&](const std::string& l) {
                           return lower.find(l) != std::string::npos;
                         });
      EXPECT_TRUE(holds) << pattern << " matches \"" << line << "\"";
    }
    EXPECT_GT(matched, 0u) << pattern;
  }
}

// Find() with a test gives the first place of Next()'s that passes it, at
// every offset of random bytes, across the sixteen-byte steps.
TEST(Places, FindIsTheFirstOfNextThatPasses) {
  std::mt19937 random(7);
  for (const std::string word : {"a", "ab", "Shell", "x_y", "abcdefghijklmnopqrstu"}) {
    const WordCandidates places(word);
    std::string bytes;
    for (int i = 0; i < 3000; ++i) bytes += "aAbBxX_ySsHhEeLl\n"[random() % 17];
    for (size_t from : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{2990}}) {
      const auto odd = [](size_t k) { return k % 3 == 1; };
      size_t expected = std::string_view::npos;
      for (size_t k = places.Next(bytes, from); k != std::string_view::npos; k = places.Next(bytes, k + 1)) {
        if (odd(k)) {
          expected = k;
          break;
        }
      }
      EXPECT_EQ(places.Find(bytes, from, odd), expected) << word << " from " << from;
      EXPECT_EQ(places.Find(bytes, from, [](size_t) { return true; }), places.Next(bytes, from));
    }
  }
}

// The patterns run in PCRE2's JIT, which needs memory the system lets it
// execute (Windows' and Wine's too): PCRE2 has it built in, it compiles the
// kinds of pattern grep makes, and its matches are the interpreter's, which
// runs when the JIT cannot.
TEST(Jit, MatchesAsTheInterpreterDoes) {
  uint32_t built_in = 0;
  ASSERT_GE(pcre2_config(PCRE2_CONFIG_JIT, &built_in), 0);
  ASSERT_EQ(built_in, 1u);
  struct Case {
    std::string pattern;
    uint32_t flags;
    std::string subject;
  };
  const uint32_t utf = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  const std::vector<Case> cases = {
      {"Shell\\s*\\(", PCRE2_CASELESS, "  x = shell  (\"cmd\")"},
      {"(?<![\\p{L}\\p{M}0-9_])(?:caf\xC3\xA9)(?![\\p{L}\\p{M}0-9_])", PCRE2_CASELESS | utf, "un CAF\xC3\x89 noir"},
      {"\\w+$", utf, "bad \xFF byte\r\nnext"},
      {"^End Sub$", PCRE2_MULTILINE, "x\r\nEnd Sub\r\n"},
      {"(a|b)*c", 0, std::string(200, 'a') + "c"},
  };
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
  for (const Case& c : cases) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(c.pattern.data()), c.pattern.size(), c.flags, &error,
                                     &offset, context);
    ASSERT_NE(code, nullptr) << c.pattern;
    EXPECT_EQ(pcre2_jit_compile(code, PCRE2_JIT_COMPLETE), 0) << c.pattern;
    size_t jit_size = 0;
    pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &jit_size);
    EXPECT_GT(jit_size, 0u) << c.pattern;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    PCRE2_SIZE found[2][2] = {};
    int results[2] = {};
    for (int interpreted = 0; interpreted < 2; ++interpreted) {
      results[interpreted] = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(c.subject.data()), c.subject.size(), 0,
                                         interpreted != 0 ? PCRE2_NO_JIT : 0, data, nullptr);
      found[interpreted][0] = pcre2_get_ovector_pointer(data)[0];
      found[interpreted][1] = pcre2_get_ovector_pointer(data)[1];
    }
    EXPECT_GT(results[0], 0) << c.pattern;
    EXPECT_EQ(results[0], results[1]) << c.pattern;
    EXPECT_EQ(found[0][0], found[1][0]) << c.pattern;
    EXPECT_EQ(found[0][1], found[1][1]) << c.pattern;
    pcre2_match_data_free(data);
    pcre2_code_free(code);
  }
  pcre2_compile_context_free(context);
}

// A line whose match backtracks deeper than the JIT's stack holds is read
// by the interpreter, which keeps its backtracking on the heap.
TEST(Jit, ALineTooDeepForItsStackIsInterpreted) {
  for (const bool utf8 : {false, true}) {
    tarnel_set_code_page(utf8 ? 65001 : 1252);
    Patterns patterns({"(a|b)*c"}, PatternOptions{});
    const std::string line = "x " + std::string(20000, 'a') + "c";
    patterns.StartChunk(line);
    size_t at = 0, size = 0;
    ASSERT_TRUE(patterns.Find(line, 0, at, size)) << utf8;
    EXPECT_EQ(at, 2u);
    EXPECT_EQ(size, line.size() - 2);
  }
  tarnel_set_code_page(0);
}

}  // namespace
}  // namespace tarnel::cli
