// Test support: characters of each code page of more than one byte per
// character, strings built from them one character at a time, and the
// thread's code page chosen for the length of a test.
#ifndef TARNEL_TESTS_SUPPORT_CODE_PAGES_H
#define TARNEL_TESTS_SUPPORT_CODE_PAGES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tarnel/tarnel.h"

namespace tarnel::testing {

// Characters of one code page, each written as its bytes (the comments name
// the characters they encode). Every category holds characters of more than
// one byte, so that a string built of them has its character boundaries
// known to the test without asking the library.
struct CodePageSamples {
  uint32_t number;
  const char* name;
  std::vector<std::string> backslash_second;  // second byte 0x5C (none in 949 and UTF-8)
  std::vector<std::string> letter_second;     // second byte an ASCII letter, 0x40-0x7E
  std::vector<std::string> high_second;       // second byte from 0x80 up
  std::string lone_lead;                      // a lead byte, a character of its own at a string's end
  std::string lead_then_backslash;            // a lead byte and 0x5C
  bool lead_takes_backslash;                  // whether those two bytes are one character
};

inline const std::vector<CodePageSamples>& AllCodePageSamples() {
  static const std::vector<CodePageSamples> samples = {
      {932, "Shift-JIS",
       {"\x95\x5C", "\x83\x5C"},                      // U+8868, U+30BD
       {"\x83\x65", "\x83\x58", "\x83\x67", "\x83\x45", "\x81\x72"},  // U+30C6 U+30B9 U+30C8 U+30A6 U+3009
       {"\x88\xA0", "\x82\xA0", "\x81\xA7"},          // U+5516, U+3042, U+3012
       "\x95", "\x95\x5C", true},
      {936, "GBK",
       {"\x81\x5C"},                                  // U+4E57
       {"\xA9\x65", "\xA9\x52"},                      // U+3006, U+33D1
       {"\xB1\xED", "\xD6\xD0", "\xA1\xA1"},          // U+8868, U+4E2D, U+3000
       "\xB1", "\xB1\x5C", true},
      {949, "Unified Hangul",
       {},
       {"\x81\x45", "\x81\x52"},                      // U+AC0B, U+AC27
       {"\xC7\xD1", "\xB1\xDB", "\xA1\xA1"},          // U+D55C, U+AE00, U+3000
       "\xC7", "\xC7\x5C", false},
      {950, "Big5",
       {"\xB3\x5C", "\xA5\x5C", "\xC7\x5C"},          // U+8A31, U+529F, U+30C4
       {"\xA2\x45", "\xA1\x72"},                      // U+3012, U+3009
       {"\xAA\xED", "\xA1\xB2"},                      // U+8868, U+3003
       "\xAA", "\xAA\x5C", true},
      {65001, "UTF-8",
       {},
       {},
       {"\xC3\xA9", "\xE8\xA1\xA8", "\xF0\x9F\x98\x80", "\xC3\x89", "\xE3\x83\x86"},  // U+00E9 U+8868 U+1F600 U+00C9 U+30C6
       "\xE8", "\xE8\x5C", false},
  };
  return samples;
}

// Every multi-byte sample of a code page.
inline std::vector<std::string> MultiByteCharacters(const CodePageSamples& page) {
  std::vector<std::string> all = page.backslash_second;
  all.insert(all.end(), page.letter_second.begin(), page.letter_second.end());
  all.insert(all.end(), page.high_second.begin(), page.high_second.end());
  return all;
}

// A string held as its characters.
struct Characters {
  std::vector<std::string> pieces;

  std::string Bytes() const {
    std::string s;
    for (const std::string& p : pieces) s += p;
    return s;
  }
};

// A string of `count` characters drawn at random from `pool`.
inline Characters RandomCharacters(std::mt19937& random, const std::vector<std::string>& pool, size_t count) {
  Characters c;
  std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
  for (size_t i = 0; i < count; ++i) c.pieces.push_back(pool[pick(random)]);
  return c;
}

// Printable form of bytes for failure messages.
inline std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    char buffer[4];
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    if (!out.empty()) out += ' ';
    out += buffer;
  }
  return "[" + out + "]";
}

// The calling thread's code page for as long as the scope lives.
class CodePageScope {
 public:
  explicit CodePageScope(uint32_t number) : previous_(tarnel_code_page()) {
    EXPECT_EQ(tarnel_set_code_page(number), 1) << "code page " << number;
  }
  ~CodePageScope() { tarnel_set_code_page(previous_); }
  CodePageScope(const CodePageScope&) = delete;
  CodePageScope& operator=(const CodePageScope&) = delete;

 private:
  uint32_t previous_;
};

}  // namespace tarnel::testing

#endif  // TARNEL_TESTS_SUPPORT_CODE_PAGES_H
