// Character classes and ASCII case folding shared by the routines.
#ifndef TARNEL_COMMON_ASCII_H
#define TARNEL_COMMON_ASCII_H

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace tarnel {

using Bytes = std::span<const uint8_t>;

// A set of byte values, built at compile time and tested in one lookup.
class ByteSet {
 public:
  constexpr ByteSet() = default;
  constexpr explicit ByteSet(std::string_view members) {
    for (char c : members) Add(static_cast<uint8_t>(c));
  }
  constexpr ByteSet& Add(uint8_t b) {
    words_[b >> 6] |= uint64_t{1} << (b & 63);
    return *this;
  }
  constexpr ByteSet& AddRange(uint8_t first, uint8_t last) {
    for (unsigned b = first; b <= last; ++b) Add(static_cast<uint8_t>(b));
    return *this;
  }
  constexpr ByteSet& AddSet(const ByteSet& other) {
    for (int i = 0; i < 4; ++i) words_[i] |= other.words_[i];
    return *this;
  }
  constexpr bool Contains(uint8_t b) const { return (words_[b >> 6] >> (b & 63)) & 1; }
  constexpr int Size() const {
    int n = 0;
    for (unsigned b = 0; b < 256; ++b) n += Contains(static_cast<uint8_t>(b));
    return n;
  }

 private:
  uint64_t words_[4] = {0, 0, 0, 0};
};

// A ByteSet spread over one entry per byte value, so that a test is a single
// load: for loops that step over a few bytes one at a time.
class ByteTable {
 public:
  constexpr explicit ByteTable(const ByteSet& set) {
    for (unsigned b = 0; b < 256; ++b) members_[b] = set.Contains(static_cast<uint8_t>(b));
  }
  constexpr bool Contains(uint8_t b) const { return members_[b]; }

 private:
  bool members_[256] = {};
};

inline constexpr uint8_t kSpace = 0x20;
inline constexpr uint8_t kTab = 0x09;
inline constexpr uint8_t kDoubleQuote = 0x22;
inline constexpr uint8_t kApostrophe = 0x27;
inline constexpr uint8_t kColon = 0x3A;
inline constexpr uint8_t kBackslash = 0x5C;

// Folds a to z onto A to Z and leaves every other byte, 0x80 to 0xFF
// included, as it is.
constexpr uint8_t AsciiUpper(uint8_t b) { return (b >= 'a' && b <= 'z') ? static_cast<uint8_t>(b - 32) : b; }

// Whether `bytes` begins with `literal`, folding only a to z on either side.
// A zero byte never matches, since no literal holds one.
constexpr bool StartsWithAsciiNoCase(Bytes bytes, std::string_view literal) {
  if (bytes.size() < literal.size()) return false;
  for (size_t i = 0; i < literal.size(); ++i) {
    if (AsciiUpper(bytes[i]) != AsciiUpper(static_cast<uint8_t>(literal[i]))) return false;
  }
  return true;
}

// The letters of a source line: A to Z, a to z and every byte 0xC0 to 0xFF.
inline constexpr ByteSet kLetters = ByteSet().AddRange('A', 'Z').AddRange('a', 'z').AddRange(0xC0, 0xFF);
inline constexpr ByteSet kDigits = ByteSet().AddRange('0', '9');

}  // namespace tarnel

#endif  // TARNEL_COMMON_ASCII_H
