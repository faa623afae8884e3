#include "source/tokens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cases/case_macros.h"
#include "support/host_fixture.h"

namespace tarnel::source {
namespace {

using tarnel::testing::Bin;
using tarnel::testing::HostTest;
using tarnel::testing::ServiceTrace;

using tarnel::testing::AsBytes;

// The boundary characters as listed, tab last.
constexpr std::string_view kLeftListed = " ().!=+*/&;,\\-:\t";
constexpr std::string_view kRightListed = " $%#@().!=+*/&;,\\-:\t";

TEST(BoundarySets, MatchTheirListsByteForByte) {
  static_assert(kLeftListed.size() == 16 && kRightListed.size() == 20);
  for (unsigned b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool left = b != 0 && kLeftListed.find(c) != std::string_view::npos;
    const bool right = b != 0 && kRightListed.find(c) != std::string_view::npos;
    EXPECT_EQ(kLeftBoundary.Contains(static_cast<uint8_t>(b)), left) << "byte " << b;
    EXPECT_EQ(kRightBoundary.Contains(static_cast<uint8_t>(b)), right) << "byte " << b;
  }
  EXPECT_EQ(kLeftBoundary.Size(), 16);
  EXPECT_EQ(kRightBoundary.Size(), 20);
  for (char c : std::string_view("<>^_\"'")) {
    EXPECT_FALSE(kLeftBoundary.Contains(static_cast<uint8_t>(c))) << c;
    EXPECT_FALSE(kRightBoundary.Contains(static_cast<uint8_t>(c))) << c;
  }
}

TEST(SwapCase, NamedCodes) {
  const struct {
    int16_t in;
    int16_t out;
  } cases[] = {{97, 65},   {65, 97},   {122, 90},  {90, 122},  {64, 64},   {91, 91},  {96, 96},
               {123, 123}, {191, 191}, {192, 224}, {223, 255}, {224, 192}, {255, 223}, {215, 247},
               {247, 215}, {0, 0},     {-1, -1},   {256, 224}, {32767, 32735}, {-32768, -32768}};
  for (const auto& c : cases) {
    EXPECT_EQ(SwapCase(c.in), c.out) << c.in;
    EXPECT_EQ(RCASE(c.in), c.out) << c.in;
  }
}

// The rule as ranges of the signed 16-bit codes and what each adds.
TEST(SwapCase, EverySixteenBitCodeFollowsItsRange) {
  const struct {
    int lo;
    int hi;
    int delta;
  } ranges[] = {
#define RCASE_RANGE(lo, hi, delta) {lo, hi, delta},
#include "cases/rcase.inc"
#undef RCASE_RANGE
  };
  int next = -32768;
  for (const auto& r : ranges) {
    ASSERT_EQ(r.lo, next) << "the ranges must cover every code once";
    for (int code = r.lo; code <= r.hi; ++code) {
      const auto ch = static_cast<int16_t>(code);
      ASSERT_EQ(SwapCase(ch), code + r.delta) << code;
      ASSERT_EQ(RCASE(ch), code + r.delta) << code;
    }
    next = r.hi + 1;
  }
  EXPECT_EQ(next, 32768);
}

TEST(SwapCase, IsItsOwnInverseOnBytes) {
  for (int b = 0; b < 256; ++b) {
    const int16_t swapped = SwapCase(static_cast<int16_t>(b));
    EXPECT_GE(swapped, 0) << b;
    EXPECT_LE(swapped, 255) << b;
    EXPECT_EQ(SwapCase(swapped), b) << b;
    EXPECT_EQ(RCASE(RCASE(static_cast<int16_t>(b))), b) << b;
  }
}

struct HasTokenCase {
  std::string line;
  std::string token;
  bool found;
};

const HasTokenCase kHasTokenCases[] = {
#define HASTOKEN_CASE(c0, c1, c2) {c0, c1, c2},
#include "cases/hastoken.inc"
#undef HASTOKEN_CASE
};

TEST(HasWholeToken, Table) {
  for (const HasTokenCase& c : kHasTokenCases) {
    EXPECT_EQ(HasWholeToken(AsBytes(c.line), AsBytes(c.token)), c.found)
        << "line |" << c.line << "| token |" << c.token << "|";
  }
}

TEST(HasWholeToken, EveryByteBeforeAndAfterIsTestedAgainstItsSet) {
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    if (SameIgnoringCase(byte, 'q')) continue;  // would be a candidate itself
    const std::string before = std::string(1, static_cast<char>(b)) + "q";
    const std::string after = "q" + std::string(1, static_cast<char>(b));
    EXPECT_EQ(HasWholeToken(AsBytes(before), AsBytes("q")), kLeftBoundary.Contains(byte)) << "byte before " << b;
    EXPECT_EQ(HasWholeToken(AsBytes(after), AsBytes("Q")), kRightBoundary.Contains(byte)) << "byte after " << b;
  }
}

class HasTokenExport : public HostTest {};

TEST_F(HasTokenExport, AnswersEveryCaseThroughTheHost) {
  for (const HasTokenCase& c : kHasTokenCases) {
    HostString line = Str(c.line);
    HostString token = Str(c.token);
    EXPECT_EQ(HASTOKEN(line, token), c.found ? -1 : 0) << "line |" << c.line << "| token |" << c.token << "|";
    EXPECT_EQ(host.Text(line), c.line);
    EXPECT_EQ(host.Text(token), c.token);
  }
  EXPECT_EQ(HASTOKEN(nullptr, Str("x")), 0);
  EXPECT_EQ(HASTOKEN(Str("x"), nullptr), 0);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST_F(HasTokenExport, FetchesTheTokenFirstAndTheLineOnlyForATokenOfSomeLength) {
  const struct {
    std::string line;
    std::string token;
    std::vector<std::string> calls;
  } cases[] = {
      {"x = 1", "x", {"HostStrCStr", "HostStrCStr"}},
      {"", "x", {"HostStrCStr", "HostStrCStr"}},
      // An empty token ends the call after one fetch, so that fetch was the
      // token's, although the line is not empty.
      {"x = 1", "", {"HostStrCStr"}},
  };
  for (const auto& c : cases) {
    HostString line = Str(c.line);
    HostString token = Str(c.token);
    ServiceTrace trace(host);
    HASTOKEN(line, token);
    EXPECT_EQ(trace.calls(), c.calls) << "line |" << c.line << "| token |" << c.token << "|";
  }
}

TEST_F(HasTokenExport, LongLinesAreSearchedToTheirEnd) {
  for (size_t length : {32767u, 32768u, 65535u}) {
    const std::string at_end = std::string(length - 4, 'x') + " Foo";
    EXPECT_EQ(HASTOKEN(Str(at_end), Str("FOO")), -1) << length;
    const std::string glued = std::string(length - 3, 'x') + "foo";
    EXPECT_EQ(HASTOKEN(Str(glued), Str("foo")), 0) << length;
    // A token as long as the line, and one byte longer than it.
    const std::string whole(length, 'a');
    EXPECT_EQ(HASTOKEN(Str(whole), Str(std::string(length, 'A'))), -1) << length;
    if (length < 65535) {
      EXPECT_EQ(HASTOKEN(Str(whole), Str(std::string(length + 1, 'a'))), 0) << length;
    }
  }
  // The only occurrence stands beyond position 32,767, after many rejected
  // candidates.
  std::string many(65535, 'n');
  many.replace(40000, 5, "(nn) ");
  EXPECT_EQ(HASTOKEN(Str(many), Str("NN")), -1);
}

// An independent reading of "whole token": some position where the token's
// bytes match case-blind, with the line's end or a listed character on
// either side.
bool NaiveHasToken(std::string_view line, std::string_view token) {
  auto fold = [](unsigned char b) -> unsigned {
    if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDF)) return b + 32u;
    return b;
  };
  auto listed = [](std::string_view list, char c) { return c != '\0' && list.find(c) != std::string_view::npos; };
  if (token.empty() || token.size() > line.size()) return false;
  for (size_t k = 0; k + token.size() <= line.size(); ++k) {
    bool same = true;
    for (size_t i = 0; i < token.size() && same; ++i) {
      same = fold(static_cast<unsigned char>(line[k + i])) == fold(static_cast<unsigned char>(token[i]));
    }
    if (!same) continue;
    const bool left_ok = k == 0 || listed(kLeftListed, line[k - 1]);
    const size_t after = k + token.size();
    const bool right_ok = after == line.size() || listed(kRightListed, line[after]);
    if (left_ok && right_ok) return true;
  }
  return false;
}

std::string GeneratedText(std::mt19937& random, int max_pieces) {
  static const std::vector<std::string> kPieces = {
      "x", "X", "Ab", "aB", "foo", "FOO", "rem", "12", ".", "!", "&", "\"", "\"\"", "'", " ", "\t",
      "(", ")", "=", ":", "$", "_", "<", "%", "\xc9", "\xe9", "\xd7", "\xf7", "\x80"};
  std::uniform_int_distribution<size_t> piece(0, kPieces.size() - 1);
  std::uniform_int_distribution<int> count(0, max_pieces);
  std::string text;
  for (int n = count(random); n > 0; --n) text += kPieces[piece(random)];
  return text;
}

TEST_F(HasTokenExport, AgreesWithANaiveSearchOnGeneratedLines) {
  std::mt19937 random(7340033);
  std::uniform_int_distribution<int> coin(0, 2);
  size_t found = 0;
  size_t missed = 0;
  for (int n = 0; n < 20000; ++n) {
    const std::string line = GeneratedText(random, 16);
    std::string token;
    if (coin(random) == 0 || line.empty()) {
      token = GeneratedText(random, 3);
    } else {
      // A piece of the line itself, with the case of some bytes swapped.
      std::uniform_int_distribution<size_t> from(0, line.size() - 1);
      const size_t start = from(random);
      std::uniform_int_distribution<size_t> size(1, std::min<size_t>(4, line.size() - start));
      token = line.substr(start, size(random));
      for (char& c : token) {
        if (coin(random) == 0) c = static_cast<char>(SwapCase(static_cast<unsigned char>(c)));
      }
    }
    const bool expected = NaiveHasToken(line, token);
    ASSERT_EQ(HasWholeToken(AsBytes(line), AsBytes(token)), expected) << "line |" << line << "| token |" << token << "|";
    HostString line_string = Str(line);
    HostString token_string = Str(token);
    ASSERT_EQ(HASTOKEN(line_string, token_string), expected ? -1 : 0) << "line |" << line << "| token |" << token << "|";
    ++(expected ? found : missed);
    host.FreeString(line_string);
    host.FreeString(token_string);
  }
  // Both answers must be common for the comparison to mean something.
  EXPECT_GT(found, 2000u);
  EXPECT_GT(missed, 2000u);
}

// Lines where a long token nearly matches at most starts, so that the
// search gives up comparing start by start and finishes in linear time.
TEST(HasWholeToken, NearMatchesEverywhereAgreeWithTheNaiveSearch) {
  std::mt19937 random(2654435761u);
  const std::string kAlphabet = "aaaaAAAAbB .(";
  std::uniform_int_distribution<size_t> letter(0, kAlphabet.size() - 1);
  std::uniform_int_distribution<int> coin(0, 3);
  size_t found = 0;
  for (int n = 0; n < 3000; ++n) {
    std::string line(std::uniform_int_distribution<size_t>(100, 1500)(random), 'a');
    for (char& c : line) {
      if (coin(random) == 0) c = kAlphabet[letter(random)];
    }
    std::string token(std::uniform_int_distribution<size_t>(8, 60)(random), 'A');
    for (char& c : token) {
      if (coin(random) == 0) c = kAlphabet[letter(random)];
    }
    if (coin(random) == 0) {
      // A piece of the line from just after one of its spaces.
      const size_t space = line.find(' ', std::uniform_int_distribution<size_t>(0, line.size() - 1)(random));
      if (space != std::string::npos) token = line.substr(space + 1, token.size());
    }
    if (token.empty()) token = "a";
    const bool expected = NaiveHasToken(line, token);
    ASSERT_EQ(HasWholeToken(AsBytes(line), AsBytes(token)), expected) << "line |" << line << "| token |" << token << "|";
    found += expected;
  }
  EXPECT_GT(found, 150u);
}

TEST(HasWholeToken, ALongNearMatchAtEveryStartTakesLinearTime) {
  // A token of 32,766 bytes that matches at each of 32,770 starts but
  // never between boundaries: start by start that is 10^9 comparisons.
  const std::string line(65535, 'a');
  std::string token;
  for (int i = 0; i < 16383; ++i) token += "aA";
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(HasWholeToken(AsBytes(line), AsBytes(token)));
  EXPECT_TRUE(HasWholeToken(AsBytes(line + " " + token), AsBytes(token)));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_LT(seconds, 1.0);
}

TEST(NoHostInstalled, HasTokenReturnsZeroAndRcaseStillSwaps) {
  ASSERT_EQ(tarnel_thread_host(), nullptr);
  EXPECT_EQ(HASTOKEN(nullptr, nullptr), 0);
  EXPECT_EQ(RCASE(97), 65);
}

}  // namespace
}  // namespace tarnel::source
