/*
 * Answers word matching's questions about letters and case from ICU, keeping no state between
 * calls.
 */
#include <unicode/uchar.h>
#include <unicode/uset.h>

#include "word_rule.h"

namespace tarnel::cli {

bool IsUnicodeLetter(char32_t code_point) {
  // Combining marks count too, so an accent stored as its own code point does not end a word.
  return (U_GET_GC_MASK(static_cast<UChar32>(code_point)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

char32_t SimpleCaseFold(char32_t code_point) {
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(code_point), U_FOLD_CASE_DEFAULT));
}

std::vector<char32_t> CaseClosure(char32_t code_point) {
  USet* set = uset_openEmpty();
  uset_add(set, static_cast<UChar32>(code_point));
  // From k alone the set grows to K, k and U+212A.
  uset_closeOver(set, USET_CASE_INSENSITIVE);
  std::vector<char32_t> closure;
  const int32_t count = uset_size(set);
  for (int32_t i = 0; i < count; ++i) closure.push_back(static_cast<char32_t>(uset_charAt(set, i)));
  uset_close(set);
  return closure;
}

}  // namespace tarnel::cli
