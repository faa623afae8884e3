// Code pages: where the characters of a string begin.
//
// A host string is bytes in the code page of the machine that wrote it. In a
// single-byte code page (the default) every byte is a character. In the
// double-byte code pages 932, 936, 949 and 950 a lead byte followed by a
// second byte of its code page's ranges is one character, and that second
// byte may be a backslash or an ASCII letter. In UTF-8 a well-formed
// sequence of two to four bytes is one character.
//
// A byte that begins no complete character (a lead byte at the end of the
// string or before a byte that cannot follow it, a stray UTF-8 continuation
// byte, an ill-formed sequence) is a character of its own, so every string,
// well formed or not, divides into characters, and nothing past its end is
// ever read. No quote, apostrophe, space, colon or other byte below 0x40 is
// ever the second byte of a character in any of these code pages, so the
// comment and literal rules of a source line read the same under each.
//
// The routines ask for one of these only when the thread's code page is not
// the single-byte one: the single-byte path is the one it always was.
#ifndef TARNEL_COMMON_CODE_PAGE_H
#define TARNEL_COMMON_CODE_PAGE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/ascii.h"
#include "common/scan.h"

namespace tarnel {

// An inclusive range of byte values; first > last is the empty range.
struct ByteRange {
  uint8_t first;
  uint8_t last;
};

inline constexpr ByteRange kNoRange{1, 0};

// The lead bytes of each double-byte code page and the second bytes that
// may follow one, from the code pages' published tables.
struct DoubleByteRanges {
  uint16_t number;
  ByteRange lead[scan::DoubleByteClasses::kLeadRanges];
  ByteRange second[scan::DoubleByteClasses::kSecondRanges];
};

inline constexpr DoubleByteRanges kDoubleByteCodePages[] = {
    {932, {{0x81, 0x9F}, {0xE0, 0xFC}}, {{0x40, 0x7E}, {0x80, 0xFC}, kNoRange}},        // Shift-JIS
    {936, {{0x81, 0xFE}, kNoRange}, {{0x40, 0x7E}, {0x80, 0xFE}, kNoRange}},            // GBK
    {949, {{0x81, 0xFE}, kNoRange}, {{0x41, 0x5A}, {0x61, 0x7A}, {0x81, 0xFE}}},        // Unified Hangul
    {950, {{0x81, 0xFE}, kNoRange}, {{0x40, 0x7E}, {0xA1, 0xFE}, kNoRange}},            // Big5
};

// For each UTF-8 lead byte, the length of its sequence and the range its
// second byte must lie in (the ranges that rule out overlong forms,
// surrogates and code points above U+10FFFF); every later byte is 0x80 to
// 0xBF. Length 1: the byte begins no sequence.
struct Utf8Lead {
  uint8_t length;
  ByteRange second;
};

class CodePage {
 public:
  enum class Kind : uint8_t { kSingleByte, kDoubleByte, kUtf8 };

  static constexpr CodePage SingleByte() { return CodePage(Kind::kSingleByte); }
  static constexpr CodePage DoubleByte(const DoubleByteRanges& ranges) {
    CodePage page(Kind::kDoubleByte);
    for (int k = 0; k < scan::DoubleByteClasses::kLeadRanges; ++k) {
      page.Mark(ranges.lead[k], kLead);
      page.classes_.SetLead(k, ranges.lead[k].first, ranges.lead[k].last);
    }
    for (int k = 0; k < scan::DoubleByteClasses::kSecondRanges; ++k) {
      page.Mark(ranges.second[k], kSecond);
      page.classes_.SetSecond(k, ranges.second[k].first, ranges.second[k].last);
    }
    return page;
  }
  static constexpr CodePage Utf8() {
    CodePage page(Kind::kUtf8);
    page.Mark({0x80, 0xBF}, kSecond);
    page.Mark({0xC2, 0xF4}, kLead);
    for (unsigned b = 0xC2; b <= 0xF4; ++b) {
      Utf8Lead& lead = page.utf8_[b];
      lead.length = static_cast<uint8_t>(b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4);
      lead.second = {0x80, 0xBF};
    }
    page.utf8_[0xE0].second = {0xA0, 0xBF};
    page.utf8_[0xED].second = {0x80, 0x9F};
    page.utf8_[0xF0].second = {0x90, 0xBF};
    page.utf8_[0xF4].second = {0x80, 0x8F};
    return page;
  }

  constexpr Kind kind() const { return kind_; }
  constexpr bool IsSingleByte() const { return kind_ == Kind::kSingleByte; }

  // Whether `b` may begin a character of more than one byte.
  constexpr bool IsLead(uint8_t b) const { return (roles_[b] & kLead) != 0; }
  // Whether `b` may stand inside a character of more than one byte, behind
  // its first byte. A byte that cannot is always a character's first byte.
  constexpr bool MayFollow(uint8_t b) const { return (roles_[b] & kSecond) != 0; }

  // The lead bytes and the bytes that may follow one of a double-byte code
  // page, as the scanning core reads them.
  constexpr const scan::DoubleByteClasses& double_byte_classes() const { return classes_; }

  // LengthAt()
  //
  // The length in bytes of the character that begins at `at` (inside `s`):
  // 1 to 4, never reaching past the end of `s`.
  constexpr size_t LengthAt(Bytes s, size_t at) const {
    const uint8_t b = s[at];
    if (!IsLead(b)) return 1;
    const size_t room = s.size() - at;
    if (kind_ == Kind::kDoubleByte) return room >= 2 && MayFollow(s[at + 1]) ? 2 : 1;
    const Utf8Lead& lead = utf8_[b];
    if (room < lead.length || !In(lead.second, s[at + 1])) return 1;
    for (size_t i = 2; i < lead.length; ++i) {
      if (s[at + i] < 0x80 || s[at + i] > 0xBF) return 1;
    }
    return lead.length;
  }

  // SyncBefore()
  //
  // A position from `floor` to `at` (at most s.size()) at which a character
  // begins, found by looking back from `at` no further than `floor`, itself
  // a position where one begins. A character begins at every byte that
  // cannot follow a lead byte, and a double-byte character ends at every
  // byte that is no lead byte, so the look back passes only over a run of
  // bytes that can be both, whose characters are all of two bytes. A UTF-8
  // character is at most four bytes long, so there the look back is at most
  // three bytes.
  constexpr size_t SyncBefore(Bytes s, size_t at, size_t floor) const {
    if (kind_ == Kind::kSingleByte || at == s.size() || !MayFollow(s[at])) return at;
    size_t p = at;
    if (kind_ == Kind::kDoubleByte) {
      while (p > floor && IsLead(s[p - 1]) && MayFollow(s[p])) --p;
      return p;
    }
    while (p > floor && at - p < 3) {
      --p;
      if (!MayFollow(s[p])) return p;
    }
    // Three bytes that can follow in front of `at`: none of them began a
    // character that reaches it.
    return p == floor ? floor : at;
  }

 private:
  static constexpr uint8_t kLead = 1;
  static constexpr uint8_t kSecond = 2;

  constexpr explicit CodePage(Kind kind) : kind_(kind) {}
  static constexpr bool In(ByteRange r, uint8_t b) { return b >= r.first && b <= r.last; }
  constexpr void Mark(ByteRange r, uint8_t role) {
    for (unsigned b = r.first; b <= r.last; ++b) roles_[b] = static_cast<uint8_t>(roles_[b] | role);
  }

  Kind kind_;
  uint8_t roles_[256] = {};
  Utf8Lead utf8_[256] = {};
  scan::DoubleByteClasses classes_;
};

// The code pages a host may choose, by the numbers Windows gives them.
inline constexpr uint32_t kUtf8CodePage = 65001;

// FindCodePage()
//
// The code page numbered `number`: 0 and every single-byte code page of the
// list in tarnel.h give the single-byte one; 932, 936, 949, 950 and 65001
// their own. nullptr for any other number.
const CodePage* FindCodePage(uint32_t number);

// The single-byte code page, every thread's until its host chooses another.
// Known to the compiler, so that a routine called with it compiles to its
// byte-by-byte form.
inline constexpr CodePage kSingleByteCodePage = CodePage::SingleByte();

// HoldsHighByte()
//
// Whether `s` holds a byte from 0x80 up. Without one, every byte of `s` is
// a character in every code page. Eight or four bytes at a time, the last
// read overlapping the one before: meant for short strings, where a vector
// search costs more to start than it saves.
inline bool HoldsHighByte(Bytes s) {
  const uint8_t* p = s.data();
  const size_t n = s.size();
  if (n == 0) return false;
  if (n < 4) return ((p[0] | p[n / 2] | p[n - 1]) & 0x80) != 0;
  if (n < 8) {
    uint32_t first, last;
    std::memcpy(&first, p, 4);
    std::memcpy(&last, p + n - 4, 4);
    return ((first | last) & 0x80808080u) != 0;
  }
  uint64_t any = 0, word;
  for (size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&word, p + i, 8);
    any |= word;
  }
  std::memcpy(&word, p + n - 8, 8);
  return ((any | word) & 0x8080808080808080u) != 0;
}

// CharacterStarts
//
// Whether a character of `s` begins at each of a rising run of positions:
// the boundaries found for one position serve the next, so asking at every
// position of interest of a string costs one walk over it in all.
class CharacterStarts {
 public:
  constexpr CharacterStarts(const CodePage& page, Bytes s) : page_(page), s_(s) {}

  // Whether a character begins at `at` (up to s.size(), where the end of the
  // string counts as a beginning). `at` may not be below the one asked
  // before.
  constexpr bool At(size_t at) {
    if (at < next_) return at == start_;
    // Most bytes asked about begin a character at a glance: they cannot
    // follow a lead byte, or the byte in front of them is no lead byte.
    if (at == next_ || at == s_.size() || !page_.MayFollow(s_[at]) ||
        (page_.kind() == CodePage::Kind::kDoubleByte && !page_.IsLead(s_[at - 1]))) {
      start_ = at;
      next_ = at;
      return true;
    }
    size_t p = page_.SyncBefore(s_, at, next_);
    if (page_.kind() == CodePage::Kind::kDoubleByte) {
      // From where the look back stopped every character is of two bytes.
      const bool begins = (at - p) % 2 == 0;
      start_ = begins ? at : at - 1;
      next_ = begins ? at : at + 1;
      return begins;
    }
    while (p < at) {
      start_ = p;
      p += page_.LengthAt(s_, p);
    }
    if (p == at) {
      start_ = at;
      next_ = at;
      return true;
    }
    next_ = p;  // `at` lies inside the character at start_
    return false;
  }

  // The length of the character that begins at `at` (a beginning, inside
  // the string).
  constexpr size_t LengthAt(size_t at) const { return page_.LengthAt(s_, at); }

 private:
  const CodePage& page_;
  Bytes s_;
  size_t start_ = 0;  // the last beginning found
  size_t next_ = 0;   // the first position not yet known; a beginning
};

}  // namespace tarnel

#endif  // TARNEL_COMMON_CODE_PAGE_H
