// Unicode's letters, simple case folding and case closures, from tables made
// from ICU when the program is built (make_unicode_tables.cpp): the same on
// every system, mingw-w64 having no ICU to link, and no library to load at
// start-up.
#include <algorithm>
#include <iterator>

#include "word_rule.h"

namespace tarnel::cli {
namespace {

#include "unicode_tables.inc"

}  // namespace

bool IsUnicodeLetter(char32_t code_point) {
  const auto* range = std::upper_bound(std::begin(kLetterRanges), std::end(kLetterRanges), code_point,
                                       [](char32_t c, const char32_t(&r)[2]) { return c < r[0]; });
  return range != std::begin(kLetterRanges) && code_point <= (*(range - 1))[1];
}

char32_t SimpleCaseFold(char32_t code_point) {
  const auto* fold = std::lower_bound(std::begin(kFolds), std::end(kFolds), code_point,
                                      [](const char32_t(&f)[2], char32_t c) { return f[0] < c; });
  return fold != std::end(kFolds) && (*fold)[0] == code_point ? (*fold)[1] : code_point;
}

std::vector<char32_t> CaseClosure(char32_t code_point) {
  for (size_t at = 0; at < std::size(kClosures);) {
    const size_t count = kClosures[at + 1];
    if (kClosures[at] == code_point) return {kClosures + at + 2, kClosures + at + 2 + count};
    if (kClosures[at] > code_point) break;
    at += 2 + count;
  }
  return {code_point};
}

}  // namespace tarnel::cli
