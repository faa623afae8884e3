/* The words the case rows of tests/cases/ are written in, for C++ and for C.
 * A row is one macro call, defined by the test that includes the rows:
 *
 *   CASE_BYTES("...")     a string of the literal's bytes, zero bytes included
 *   CASE_SPACES(n)        a string of n spaces
 *   CASE_NULL             the null string (no result)
 *   CASE_ITEMS(a, b, ...) strings in order; CASE_NO_ITEMS: none
 *   CASE_INDEXES(1, 2)    array indexes in order; CASE_NO_INDEXES: none
 *   CASE_NULL_RESULT, CASE_SAME_STRING, CASE_NEW_STRING
 *                         what EXPANDTABS hands back
 *
 * In C++ the strings are std::string, the null string std::nullopt and the
 * lists std::vector; the outcome words name the test's own enum Outcome. In
 * C they are CaseBytes, lists of at most kCaseItems of them ended by a null
 * one. */
#ifndef TARNEL_TESTS_CASES_CASE_MACROS_H
#define TARNEL_TESTS_CASES_CASE_MACROS_H

#ifdef __cplusplus

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#define CASE_BYTES(literal) std::string(literal, sizeof(literal) - 1)
#define CASE_SPACES(n) std::string(n, ' ')
#define CASE_NULL std::nullopt
#define CASE_ITEMS(...) std::vector<std::string>{__VA_ARGS__}
#define CASE_NO_ITEMS std::vector<std::string>{}
#define CASE_INDEXES(...) std::vector<int16_t>{__VA_ARGS__}
#define CASE_NO_INDEXES std::vector<int16_t>{}
#define CASE_NULL_RESULT Outcome::kNull
#define CASE_SAME_STRING Outcome::kSameString
#define CASE_NEW_STRING Outcome::kNewString

#else

#include <stddef.h>

/* bytes NULL: the null string, or `length` spaces when `spaces` is set. */
typedef struct CaseBytes {
  const char *bytes;
  int length;
  int spaces;
} CaseBytes;

enum { kCaseItems = 12 };
enum CaseOutcome { kCaseNullResult, kCaseSameString, kCaseNewString };

#define CASE_BYTES(literal) {literal, (int)sizeof(literal) - 1, 0}
#define CASE_SPACES(n) {NULL, n, 1}
#define CASE_NULL {NULL, 0, 0}
#define CASE_ITEMS(...) {__VA_ARGS__}
#define CASE_NO_ITEMS {CASE_NULL}
#define CASE_INDEXES(...) {__VA_ARGS__}
#define CASE_NO_INDEXES {0}
#define CASE_NULL_RESULT kCaseNullResult
#define CASE_SAME_STRING kCaseSameString
#define CASE_NEW_STRING kCaseNewString

#endif

#endif /* TARNEL_TESTS_CASES_CASE_MACROS_H */
