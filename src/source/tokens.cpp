#include "source/tokens.h"

#include <algorithm>
#include <array>

#include "common/code_page.h"
#include "common/scan.h"
#include "host/host.h"

namespace tarnel::source {

namespace {

// One byte of each pair that the case swap makes: two bytes are the same
// without regard to case exactly when their folds are equal.
constexpr std::array<uint8_t, 256> kFold = [] {
  std::array<uint8_t, 256> fold{};
  for (int b = 0; b < 256; ++b) fold[b] = static_cast<uint8_t>(std::min<int>(b, SwapCase(static_cast<int16_t>(b))));
  return fold;
}();

// The start of the maximal suffix of the token (one before it, so "-1" for
// the whole token) under the order of its symbols, or its reverse, and the
// suffix's period. `symbol(i)` is what the token's byte i compares as.
struct Suffix {
  size_t before;
  size_t period;
};

template <bool kReverseOrder, typename Symbol>
Suffix MaximalSuffix(size_t t, Symbol symbol) {
  size_t before = static_cast<size_t>(-1), candidate = 0, k = 1, period = 1;
  while (candidate + k < t) {
    const unsigned a = symbol(before + k);
    const unsigned b = symbol(candidate + k);
    if (a == b) {
      if (k == period) {
        candidate += period;
        k = 1;
      } else {
        ++k;
      }
    } else if (kReverseOrder ? a < b : a > b) {
      candidate += k;
      k = 1;
      period = candidate - before;
    } else {
      before = candidate++;
      k = period = 1;
    }
  }
  return {before, period};
}

// Calls `whole(k)` for every start k >= `from` at which the token's symbols
// (token_symbol(0) to token_symbol(t - 1)) occur among the line's
// (line_symbol(0) to line_symbol(s - 1)), in increasing order, until it
// returns true. Two-way matching: time linear in both lengths, no memory.
template <typename TokenSymbol, typename LineSymbol, typename Whole>
bool AnyOccurrence(size_t s, size_t t, TokenSymbol token_symbol, LineSymbol line_symbol, size_t from, Whole whole) {
  Suffix split = MaximalSuffix<false>(t, token_symbol);
  const Suffix reverse = MaximalSuffix<true>(t, token_symbol);
  if (reverse.before + 1 > split.before + 1) split = reverse;
  const size_t ms = split.before;  // the right half begins at ms + 1
  size_t period = split.period;
  bool periodic = true;
  for (size_t i = 0; i < ms + 1 && periodic; ++i) {
    periodic = i + period < t && token_symbol(i) == token_symbol(i + period);
  }
  // With a periodic token a shift by the period keeps what matched of it.
  const size_t kept_after_shift = periodic ? t - period : 0;
  if (!periodic) period = std::max(ms + 1, t - ms - 1) + 1;
  size_t kept = 0;
  for (size_t h = from; h <= s && s - h >= t;) {
    size_t k = std::max(ms + 1, kept);
    while (k < t && token_symbol(k) == line_symbol(h + k)) ++k;
    if (k < t) {
      h += k - ms;
      kept = 0;
      continue;
    }
    k = ms + 1;
    while (k > kept && token_symbol(k - 1) == line_symbol(h + k - 1)) --k;
    if (k <= kept && whole(h)) return true;
    h += period;
    kept = kept_after_shift;
  }
  return false;
}

// A byte of the token as a value to look for, its other case included: a
// byte the case swap pairs with another differs from it in bit 0x20 alone.
// Compiled into the search, so that the values are written where they are
// read.
[[gnu::always_inline]] inline void AddEitherCase(scan::ByteValues& values, uint8_t b) {
  if (kFold[b] != kFold[b ^ 0x20]) {
    values.Add(b);
  } else {
    values.AddLetter(static_cast<uint8_t>(b | 0x20));
  }
}

}  // namespace

bool SameIgnoringCase(uint8_t a, uint8_t b) { return kFold[a] == kFold[b]; }

namespace {

// Whether the characters of `line` from `at` (where one begins) are those of
// `token`: of the same lengths, each byte of a character of more than one
// byte the same, the bytes of single-byte characters the same or swapped in
// case. So an occurrence ends where a character of the line ends.
bool SameCharacters(Bytes line, size_t at, Bytes token, const CodePage& code_page) {
  // Bytes below 0x80 are single-byte characters from where one begins, and
  // the case swap pairs them only with one another: a match over them alone
  // is a match of characters.
  uint8_t high = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    if (kFold[line[at + i]] != kFold[token[i]]) return false;
    high = static_cast<uint8_t>(high | line[at + i]);
  }
  if (high < 0x80) return true;
  for (size_t i = 0; i < token.size();) {
    const size_t length = code_page.LengthAt(token, i);
    if (code_page.LengthAt(line, at + i) != length) return false;
    if (length == 1) {
      if (kFold[line[at + i]] != kFold[token[i]]) return false;
    } else if (!std::equal(token.begin() + i, token.begin() + i + length, line.begin() + at + i)) {
      return false;
    }
    i += length;
  }
  return true;
}

// What each byte of a string is under a code page: the first byte of a
// character of more than one byte, a later byte of one, or a single-byte
// character; one bit per byte, for strings of up to 65,535 bytes.
class CharacterMap {
 public:
  CharacterMap(Bytes s, const CodePage& code_page) {
    for (size_t i = 0; i < s.size();) {
      const size_t length = code_page.LengthAt(s, i);
      if (length > 1) {
        Set(first_, i);
        for (size_t j = 1; j < length; ++j) Set(later_, i + j);
      }
      i += length;
    }
  }
  bool Later(size_t i) const { return Get(later_, i); }
  bool Single(size_t i) const { return !Get(first_, i) && !Get(later_, i); }
  // What byte i compares as: single-byte characters through the case swap,
  // bytes of longer ones exactly and never equal to a single-byte one, first
  // bytes and later bytes told apart.
  unsigned Symbol(Bytes s, size_t i) const {
    if (Get(later_, i)) return 0x200u | s[i];
    if (Get(first_, i)) return 0x100u | s[i];
    return kFold[s[i]];
  }

 private:
  static constexpr size_t kWords = 65536 / 64;
  static void Set(uint64_t* bits, size_t i) { bits[i >> 6] |= uint64_t{1} << (i & 63); }
  static bool Get(const uint64_t* bits, size_t i) { return (bits[i >> 6] >> (i & 63)) & 1; }
  uint64_t first_[kWords] = {};
  uint64_t later_[kWords] = {};
};

// The search in linear time from `from` on, under a code page of more than
// one byte per character: where the token's symbols occur among the line's,
// between characters, the character in front a single-byte one. Two equal
// runs of symbols, from where characters begin in both, are the same
// characters: a character's length follows from its bytes.
template <typename Whole>
[[gnu::noinline]] bool AnyCharacterOccurrence(Bytes line, Bytes token, const CodePage& code_page, size_t from, Whole is_whole) {
  if (line.size() > 65535) {
    // No host string is this long; the candidates' own comparison serves.
    CharacterStarts starts(code_page, line);
    for (size_t k = from; k + token.size() <= line.size(); ++k) {
      if (is_whole(k) && starts.At(k) && (k == 0 || code_page.LengthAt(line, k - 1) == 1) &&
          SameCharacters(line, k, token, code_page)) {
        return true;
      }
    }
    return false;
  }
  const CharacterMap line_map(line, code_page);
  const CharacterMap token_map(token, code_page);
  const size_t t = token.size();
  auto whole = [&](size_t k) {
    return is_whole(k) && !line_map.Later(k) && (k + t == line.size() || !line_map.Later(k + t)) &&
           (k == 0 || line_map.Single(k - 1));
  };
  return AnyOccurrence(
      line.size(), t, [&](size_t i) { return token_map.Symbol(token, i); },
      [&](size_t j) { return line_map.Symbol(line, j); }, from, whole);
}

// Every start k at which the token's bytes match the line's without regard
// to case, in increasing order, goes to accept(k) until it returns true.
// Should the comparisons grow beyond a few times the line's length, the
// starts from k on go to rest(k) instead, which searches in linear time.
template <typename Accept, typename Rest>
[[gnu::always_inline]] inline bool AnyAccepted(Bytes line, Bytes token, const Accept& accept, const Rest& rest) {
  const size_t t = token.size();
  const size_t s = line.size();
  auto matches_between = [&](size_t k) {
    size_t i = 1;
    while (i < t && kFold[line[k + i]] == kFold[token[i]]) ++i;
    return i;
  };
  if (s <= 64) {
    // The whole line is one window: a candidate's first byte and the last
    // byte t - 1 behind it come from one reading of the line, and a line
    // this short bounds the comparisons.
    scan::ByteValues ends;
    AddEitherCase(ends, token[0]);
    AddEitherCase(ends, token[t - 1]);
    scan::Masks masks;
    scan::ValueMasks(line, 0, ends, masks);
    for (uint64_t candidates = masks.of[0] & (masks.of[1] >> (t - 1)); candidates != 0;
         candidates &= candidates - 1) {
      const size_t k = static_cast<size_t>(__builtin_ctzll(candidates));
      if (matches_between(k) == t && accept(k)) return true;
    }
    return false;
  }
  // A candidate is a start k whose byte matches the token's first byte and
  // whose byte k + t - 1 matches its last, so the token fits behind it.
  scan::Pair ends;
  ends.first.Add(token[0]).Add(static_cast<uint8_t>(SwapCase(token[0])));
  ends.second.Add(token[t - 1]).Add(static_cast<uint8_t>(SwapCase(token[t - 1])));
  ends.distance = t - 1;
  constexpr scan::Needles kNoSingleBytes = scan::Needles::AnyOf({});
  const size_t budget = 4 * s + 256;
  size_t compared = 0;
  scan::Scanner candidates(line, kNoSingleBytes, ends);
  for (size_t k = candidates.Next(); k < s; k = candidates.Next()) {
    const size_t i = matches_between(k);
    if (i == t && accept(k)) return true;
    compared += i;
    if (compared > budget) return rest(k + 1);
  }
  return false;
}

}  // namespace

namespace {

auto WholeTokenTest(Bytes line, Bytes token) {
  return [line, t = token.size()](size_t k) {
    if (k > 0 && !kLeftBoundary.Contains(line[k - 1])) return false;
    const size_t after = k + t;
    return after == line.size() || kRightBoundary.Contains(line[after]);
  };
}

inline constexpr size_t kNoOccurrence = static_cast<size_t>(-1);

// The search byte by byte, the single-byte code page's: the first start of
// a whole token, or kNoOccurrence.
[[gnu::noinline]] size_t FirstWholeTokenOfBytes(Bytes line, Bytes token) {
  const auto is_whole = WholeTokenTest(line, token);
  size_t first = kNoOccurrence;
  auto accept = [&](size_t k) {
    if (!is_whole(k)) return false;
    first = k;
    return true;
  };
  auto folded_rest = [&](size_t from) {
    return AnyOccurrence(
        line.size(), token.size(), [&](size_t i) { return kFold[token[i]]; }, [&](size_t j) { return kFold[line[j]]; },
        from, accept);
  };
  AnyAccepted(line, token, accept, folded_rest);
  return first;
}

// The search by characters, kept out of the byte-by-byte one so that it
// costs that one nothing.
[[gnu::noinline]] bool HasWholeTokenOfCharacters(Bytes line, Bytes token, const CodePage& code_page) {
  const auto is_whole = WholeTokenTest(line, token);
  // Candidates come in increasing order, so each of these walks the line's
  // characters once in all: where they begin, and where the character in
  // front of a candidate begins (a backslash there may be a second byte).
  CharacterStarts starts(code_page, line);
  CharacterStarts before(code_page, line);
  auto is_whole_characters = [&](size_t k) {
    if (!is_whole(k)) return false;
    if (code_page.MayFollow(line[k]) && !starts.At(k)) return false;
    if (k > 0 && code_page.MayFollow(line[k - 1]) && !before.At(k - 1)) return false;
    return SameCharacters(line, k, token, code_page);
  };
  return AnyAccepted(line, token, is_whole_characters,
                     [&](size_t from) { return AnyCharacterOccurrence(line, token, code_page, from, is_whole); });
}

// Whether the line holds the token as a whole token, under the code page;
// compiled into the export as well as into HasWholeToken().
//
// A whole token of characters is one of bytes, so a line with no whole token
// of bytes holds none; and the first one of bytes is one of characters when
// no byte from 0x80 up stands from two in front of it to its end: the byte in
// front then begins a character (no lead byte before it), and it and the
// occurrence's bytes are single-byte characters, which matched. So under a
// code page of more than one byte a token that begins and ends below 0x80 is
// looked for by the single-byte code page's search first, and the search by
// characters runs only for an occurrence near a byte from 0x80 up.
[[gnu::always_inline]] inline bool WholeTokenIn(Bytes line, Bytes token, const CodePage& code_page) {
  // A token longer than the line fits at no candidate.
  const size_t t = token.size();
  if (t == 0 || line.empty() || t > line.size()) return false;
  if (code_page.IsSingleByte()) return FirstWholeTokenOfBytes(line, token) != kNoOccurrence;
  if (token[0] < 0x80 && token[t - 1] < 0x80) {
    const size_t k = FirstWholeTokenOfBytes(line, token);
    if (k == kNoOccurrence) return false;
    const size_t from = k < 2 ? 0 : k - 2;
    if (!HoldsHighByte(line.subspan(from, k + t - from))) return true;
  }
  return HasWholeTokenOfCharacters(line, token, code_page);
}

}  // namespace

bool HasWholeToken(Bytes line, Bytes token, const CodePage& code_page) { return WholeTokenIn(line, token, code_page); }

}  // namespace tarnel::source

extern "C" {

int16_t RCASE(int16_t character_code) { return tarnel::source::SwapCase(character_code); }

int16_t HASTOKEN(HostString line, HostString token) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr) return 0;
  const tarnel::host::StringBytes token_bytes = host->HostStrCStr(token);
  if (token_bytes.length == 0) return 0;
  const tarnel::host::StringBytes line_bytes = host->HostStrCStr(line);
  const tarnel::CodePage& page = host->code_page();
  // The single-byte code page as the constant it is, so that its search is
  // the one compiled first.
  const bool found = page.IsSingleByte()
                         ? tarnel::source::WholeTokenIn(line_bytes.view(), token_bytes.view(), tarnel::kSingleByteCodePage)
                         : tarnel::source::WholeTokenIn(line_bytes.view(), token_bytes.view(), page);
  return found ? -1 : 0;
}

}  // extern "C"
