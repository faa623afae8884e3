#include "encoding.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "system_text.h"
#include "tarnel/tarnel.h"

namespace tarnel::cli {
namespace {

std::atomic<Encoding> chosen{Encoding::kAuto};

struct Named {
  const char* name;
  uint32_t code_page;     // what the routines read in; 0 for auto and bytes
  const char* converter;  // iconv's name for it, or null
};

// In the order of Encoding.
constexpr Named kEncodings[] = {
    {"auto", 0, nullptr},       {"bytes", 0, nullptr},      {"cp1252", 1252, "CP1252"}, {"cp932", 932, "CP932"},
    {"cp936", 936, "CP936"},    {"cp949", 949, "CP949"},    {"cp950", 950, "CP950"},    {"utf-8", 65001, "UTF-8"},
};

const Named* ByCodePage(uint32_t code_page) {
  for (const Named& named : kEncodings) {
    if (named.converter != nullptr && named.code_page == code_page) return &named;
  }
  return nullptr;
}

// The position of the first byte from 0x80 up at `at` or after it, or `n`.
size_t NextHighByte(const unsigned char* s, size_t at, size_t n) {
#if defined(__SSE2__)
  // Sixty-four bytes a step, the high bits of each sixteen gathered at once.
  for (; at + 64 <= n; at += 64) {
    const auto* block = reinterpret_cast<const __m128i*>(s + at);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
                                     _mm_or_si128(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3)));
    if (_mm_movemask_epi8(any) == 0) continue;
    for (int part = 0; part < 4; ++part) {
      const int high = _mm_movemask_epi8(_mm_loadu_si128(block + part));
      if (high != 0) return at + 16 * static_cast<size_t>(part) + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(high)));
    }
  }
#else
  // Eight bytes at a time, four words a step, until one holds a high bit.
  for (; at + 32 <= n; at += 32) {
    uint64_t words[4];
    std::memcpy(words, s + at, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080u) != 0) break;
  }
#endif
  for (; at < n; ++at) {
    if (s[at] >= 0x80) return at;
  }
  return n;
}

bool HoldsHighByte(std::string_view bytes, size_t& first) {
  first = NextHighByte(reinterpret_cast<const unsigned char*>(bytes.data()), 0, bytes.size());
  return first < bytes.size();
}

// Whether bytes[first...] is well-formed UTF-8, bytes[first] the first byte
// from 0x80 up.
bool ValidUtf8From(std::string_view bytes, size_t first) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  for (size_t i = first; i < n;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceAt(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace

const std::vector<std::string>& EncodingNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (const Named& named : kEncodings) list.push_back(named.name);
    return list;
  }();
  return names;
}

Encoding EncodingNamed(std::string_view name) {
  for (size_t i = 0; i < std::size(kEncodings); ++i) {
    if (name == kEncodings[i].name) return static_cast<Encoding>(i);
  }
  return Encoding::kAuto;
}

void ChooseEncoding(Encoding encoding) { chosen.store(encoding, std::memory_order_relaxed); }
Encoding ChosenEncoding() { return chosen.load(std::memory_order_relaxed); }

bool HoldsValidUtf8(std::string_view bytes) {
  size_t first = 0;
  return HoldsHighByte(bytes, first) && ValidUtf8From(bytes, first);
}

namespace {

// What a byte is to one code page of two-byte characters.
enum ByteRole : uint8_t {
  kLead = 1,          // begins a character of two bytes
  kSecond = 2,        // may follow a lead byte
  kCommonLead = 4,    // a lead byte of the code page's everyday text
  kHighSingle = 8,    // from 0x80 up, a character of its own in text (932: half-width katakana)
  kRareSingle = 16,   // from 0x80 up, of its own and seldom seen (936: 0x80, the euro)
};

struct DoubleBytePage {
  uint32_t code_page;
  bool common_needs_high_second;  // 936, 949: a common character's second byte is from 0xA1 up
  bool kana_singles;              // 932: 0xA1-0xDF are half-width katakana
  std::array<uint8_t, 256> roles;
};

constexpr bool In(unsigned byte, unsigned low, unsigned high) { return byte >= low && byte <= high; }

// The structure is the library's (tarnel.h, "Code pages"); the common
// lead bytes are where everyday text of the code page lies.
constexpr DoubleBytePage MakePage(uint32_t code_page) {
  DoubleBytePage page{code_page, code_page == 936 || code_page == 949, code_page == 932, {}};
  for (unsigned b = 0; b < 256; ++b) {
    uint8_t role = 0;
    switch (code_page) {
      case 932:
        if (In(b, 0x81, 0x9F) || In(b, 0xE0, 0xFC)) role |= kLead;
        if (In(b, 0x40, 0x7E) || In(b, 0x80, 0xFC)) role |= kSecond;
        if (In(b, 0x81, 0x84) || In(b, 0x87, 0x98)) role |= kCommonLead;
        if (In(b, 0xA1, 0xDF)) role |= kHighSingle;
        break;
      case 936:
        if (In(b, 0x81, 0xFE)) role |= kLead;
        if (In(b, 0x40, 0x7E) || In(b, 0x80, 0xFE)) role |= kSecond;
        if (In(b, 0xA1, 0xA9) || In(b, 0xB0, 0xD7)) role |= kCommonLead;
        if (b == 0x80) role |= kRareSingle;
        break;
      case 949:
        if (In(b, 0x81, 0xFE)) role |= kLead;
        if (In(b, 0x41, 0x5A) || In(b, 0x61, 0x7A) || In(b, 0x81, 0xFE)) role |= kSecond;
        if (In(b, 0xA1, 0xAC) || In(b, 0xB0, 0xC8)) role |= kCommonLead;
        break;
      case 950:
        if (In(b, 0x81, 0xFE)) role |= kLead;
        if (In(b, 0x40, 0x7E) || In(b, 0xA1, 0xFE)) role |= kSecond;
        if (In(b, 0xA1, 0xC6)) role |= kCommonLead;
        break;
    }
    page.roles[b] = role;
  }
  return page;
}

constexpr std::array<DoubleBytePage, 4> kDoubleBytePages = {MakePage(932), MakePage(936), MakePage(949),
                                                            MakePage(950)};

constexpr bool IsAsciiLetter(unsigned byte) { return In(byte | 0x20, 'a', 'z'); }

// The characters of one code page counted over the bytes (DetectCodePage()).
struct Tally {
  uint32_t broken = 0;
  uint32_t common = 0;
  uint32_t strong = 0;  // of the common ones
  uint32_t rare = 0;
  // Of the character before the walk's position.
  bool after_letter = false;  // an ASCII letter
  bool after_high = false;    // one that begins with a byte from 0x80 up
  bool after_kana = false;    // a half-width katakana

  bool Fits() const { return broken == 0 && common > 0 && common >= 4 * rare; }
  bool Leans() const { return strong >= 3 && 4 * (static_cast<uint64_t>(broken) + rare) <= strong; }
  // Whether the code page may still fit or lean when `high` bytes from 0x80
  // up are left to walk: each common character holds one at least, and
  // broken and rare ones are never taken back.
  bool Open(uint64_t high) const {
    const uint64_t most_common = common + high;
    const uint64_t most_strong = strong + high;
    const bool may_fit = broken == 0 && most_common > 0 && most_common >= 4 * static_cast<uint64_t>(rare);
    const bool may_lean = most_strong >= 3 && 4 * (static_cast<uint64_t>(broken) + rare) <= most_strong;
    return may_fit || may_lean;
  }
};

// How many bytes from 0x80 up s[at, n) holds.
uint64_t CountHighBytes(const unsigned char* s, size_t at, size_t n) {
  uint64_t count = 0;
#if defined(__SSE2__)
  // Each byte's high bit as 0 or 1, summed eight bytes at a time.
  const __m128i one = _mm_set1_epi8(1);
  const __m128i zero = _mm_setzero_si128();
  __m128i sums = zero;
  for (; at + 16 <= n; at += 16) {
    const __m128i bits = _mm_and_si128(_mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at)), 7), one);
    sums = _mm_add_epi64(sums, _mm_sad_epu8(bits, zero));
  }
  count = static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) + static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
  for (; at < n; ++at) count += s[at] >> 7;
  return count;
}

// Walks `page`'s characters over s[at, end): `at` is a character boundary,
// and so is `end`, which follows an ASCII byte (a character's second byte
// or a character of its own, never a lead byte).
void WalkRun(const DoubleBytePage& page, const unsigned char* s, size_t n, size_t at, size_t end, Tally& tally) {
  while (at < end) {
    const unsigned b = s[at];
    if (b < 0x80) {
      tally.after_letter = IsAsciiLetter(b);
      tally.after_high = tally.after_kana = false;
      ++at;
      continue;
    }
    const uint8_t role = page.roles[b];
    const bool was_kana = tally.after_kana;
    tally.after_kana = false;
    if ((role & kLead) != 0 && at + 1 < n && (page.roles[s[at + 1]] & kSecond) != 0) {
      const unsigned second = s[at + 1];
      const unsigned next = at + 2 < n ? s[at + 2] : 0;
      // Counted without branches, as the characters of real text come in
      // no order a branch could foresee. A pair whose second byte is ASCII
      // tells nothing when it could be an accented letter or a symbol
      // before an ASCII letter in a single-byte reading.
      const bool neutral =
          second < 0x80 && (b >= 0xA1 || (IsAsciiLetter(second) && (tally.after_letter || IsAsciiLetter(next))));
      const bool common = !neutral && (role & kCommonLead) != 0 && (!page.common_needs_high_second || second >= 0xA1);
      tally.common += common;
      tally.strong += common && (b < 0xC0 || second < 0xC0);
      tally.rare += !neutral && !common;
      at += 2;
    } else if ((role & kHighSingle) != 0) {
      const unsigned next = at + 1 < n ? s[at + 1] : 0;
      if (!tally.after_high && next < 0x80) {
        ++tally.rare;  // a lone half-width katakana: a symbol or capital letter of a single-byte text
      } else if (was_kana) {
        ++tally.common;
      }
      tally.after_kana = true;
      ++at;
    } else {
      if ((role & kRareSingle) != 0) {
        ++tally.rare;
      } else {
        ++tally.broken;
      }
      ++at;
    }
    tally.after_letter = false;
    tally.after_high = true;
  }
}

bool IsShiftJis(size_t page) { return kDoubleBytePages[page].code_page == 932; }

// Among code pages that read the text they fit alike, the one whose
// structure holds the others' (936 takes every pair of 949 and 950).
int Breadth(size_t page) {
  const uint32_t code_page = kDoubleBytePages[page].code_page;
  return code_page == 936 ? 2 : code_page == 950 ? 1 : 0;
}

}  // namespace

CodePageChoice DetectCodePage(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const size_t first = NextHighByte(s, 0, n);
  if (first == n) return {0, true};
  if (ValidUtf8From(bytes, first)) return {65001, true};
  // Where the system has a code page for text (Windows' ANSI code page),
  // the other bytes are read in it, as VB reads them there.
  if (const std::optional<uint32_t> system = SystemCodePage()) return {*system, true};
  constexpr size_t kPages = kDoubleBytePages.size();
  std::array<Tally, kPages> tallies{};
  // Each run of bytes from 0x80 up, with the ASCII byte after it, is walked
  // by every code page; the ASCII bytes between runs are characters of
  // their own to all of them. A code page that can no longer fit or lean,
  // whatever the bytes left hold, is walked no further, and once none is
  // left the rest is not read: a single-byte file is mostly settled well
  // before its end.
  uint64_t high_left = CountHighBytes(s, first, n);
  unsigned open = (1u << kPages) - 1;
  size_t walked = 0;
  for (size_t run = first;;) {
    size_t end = run;
    while (end < n && s[end] >= 0x80) ++end;
    high_left -= end - run;
    end = std::min(end + 1, n);
    if (end == run + 2 && run > walked && s[run] >= 0xA1) {
      // The most frequent run in a single-byte file, one byte from 0xA1 up
      // between ASCII bytes (an accented letter): WalkRun()'s result
      // without its walk. As a lead byte before an ASCII second byte it
      // tells nothing; as a character of its own it is rare or broken.
      const unsigned high = s[run];
      const unsigned after = s[run + 1];
      for (size_t k = 0; k < kPages; ++k) {
        if ((open & (1u << k)) == 0) continue;
        const std::array<uint8_t, 256>& roles = kDoubleBytePages[k].roles;
        Tally& tally = tallies[k];
        tally.after_kana = false;
        if ((roles[high] & kLead) != 0 && (roles[after] & kSecond) != 0) {
          tally.after_letter = false;
          tally.after_high = true;
          continue;
        }
        ++((roles[high] & (kHighSingle | kRareSingle)) != 0 ? tally.rare : tally.broken);
        tally.after_letter = IsAsciiLetter(after);
        tally.after_high = false;
        if (!tally.Open(high_left)) open &= ~(1u << k);
      }
    } else {
      for (size_t k = 0; k < kPages; ++k) {
        if ((open & (1u << k)) == 0) continue;
        Tally& tally = tallies[k];
        if (run > walked) {
          tally.after_letter = IsAsciiLetter(s[run - 1]);
          tally.after_high = tally.after_kana = false;
        }
        WalkRun(kDoubleBytePages[k], s, n, run, end, tally);
        if (!tally.Open(high_left)) open &= ~(1u << k);
      }
    }
    walked = end;
    if (open == 0) break;
    run = NextHighByte(s, walked, n);
    if (run == n) break;
  }

  // The leaning code page that fits, else the one with the most strong
  // characters, gives the family.
  size_t best = kPages;
  bool any_fits = false;
  for (size_t k = 0; k < kPages; ++k) {
    const Tally& tally = tallies[k];
    any_fits = any_fits || tally.Fits();
    if (!tally.Leans()) continue;
    if (best == kPages || std::make_tuple(tally.Fits(), tally.strong, tally.common) >
                              std::make_tuple(tallies[best].Fits(), tallies[best].strong, tallies[best].common)) {
      best = k;
    }
  }
  if (best == kPages) return {0, !any_fits};
  const bool shift_jis = IsShiftJis(best);
  bool sure = tallies[best].Fits();
  bool family_fits = false;
  for (size_t k = 0; k < kPages; ++k) {
    if (IsShiftJis(k) != shift_jis) {
      if (tallies[k].Leans()) sure = false;
    } else {
      family_fits = family_fits || tallies[k].Fits();
    }
  }
  // In the family, the code page with the most common characters among
  // those that fit; when none fits, the widest structure, which splits the
  // fewest characters.
  size_t chosen = best;
  for (size_t k = 0; k < kPages; ++k) {
    if (IsShiftJis(k) != shift_jis) continue;
    const bool counts = family_fits ? tallies[k].Fits() : true;
    const bool held = family_fits ? tallies[chosen].Fits() : true;
    const auto rank = [&](size_t page) { return std::make_pair(family_fits ? tallies[page].common : 0, Breadth(page)); };
    if (counts && (!held || rank(k) > rank(chosen))) chosen = k;
  }
  return {kDoubleBytePages[chosen].code_page, sure};
}

CodePageChoice ChooseCodePageFor(std::string_view bytes) {
  const Encoding encoding = ChosenEncoding();
  if (encoding == Encoding::kAuto) return DetectCodePage(bytes);
  return {kEncodings[static_cast<size_t>(encoding)].code_page, true};
}

CodePageChoice UseCodePageFor(std::string_view bytes) {
  const CodePageChoice choice = ChooseCodePageFor(bytes);
  tarnel_set_code_page(choice.code_page);
  return choice;
}

std::optional<uint32_t> TerminalCodePage() {
  if (const std::optional<uint32_t> arguments = ArgumentsCodePage()) return arguments;
  const char* locale = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  if (locale == nullptr) return std::nullopt;
  std::string_view name(locale);
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string codeset;
  for (char c : name.substr(dot + 1)) {
    if (c == '@') break;
    if (c == '-' || c == '_') continue;
    codeset += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  struct Known {
    const char* codeset;
    uint32_t code_page;
  };
  // EUC-KR is a part of 949, GB2312 of 936.
  constexpr Known kKnown[] = {{"utf8", 65001},  {"sjis", 932},  {"shiftjis", 932}, {"cp932", 932},
                              {"gbk", 936},     {"cp936", 936}, {"gb2312", 936},   {"euckr", 949},
                              {"cp949", 949},   {"big5", 950},  {"cp950", 950},    {"cp1252", 1252},
                              {"iso88591", 1252}};
  for (const Known& known : kKnown) {
    if (codeset == known.codeset) return known.code_page;
  }
  return std::nullopt;
}

std::optional<std::string> ConvertWord(const std::string& word, uint32_t to, std::string& why) {
  bool ascii = true;
  for (char c : word) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const std::optional<uint32_t> from = TerminalCodePage();
  if (ascii || to == 0 || !from || *from == to) return word;
  const Named* source = ByCodePage(*from);
  const Named* target = ByCodePage(to);
  if (source == nullptr || target == nullptr) return word;
  std::string out;
  int error = 0;
  if (!Recode(word, {source->converter, source->code_page}, {target->converter, target->code_page}, out, error)) {
    why = error == ENOSYS                       ? std::string("no conversion from ") + source->name + " to " + target->name + " here"
          : error == EILSEQ || error == EINVAL ? std::string("'") + word + "' is not text of " + source->name +
                                                     " or has no form in " + target->name
                                               : std::string("'") + word + "' could not be converted to " + target->name;
    return std::nullopt;
  }
  return out;
}

std::string CodePageName(uint32_t code_page) {
  const Named* named = ByCodePage(code_page);
  return named == nullptr ? "bytes" : named->name;
}

}  // namespace tarnel::cli
