// The SSE2 version of the scanning core: 16 bytes per compare, which every
// x86-64 processor has, and WebAssembly's 128-bit SIMD too, whose
// instructions emscripten's SSE2 intrinsics are (wasm/ builds with them).
// Classes have no fast form without a byte shuffle, so a search for one is
// left to the portable version.
#include "common/scan.h"

#if defined(__x86_64__) || (defined(__EMSCRIPTEN__) && defined(__SSE2__))

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#define TARNEL_SCAN_TARGET

namespace tarnel::scan {
namespace {

constexpr size_t kWidth = 16;

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline uint32_t Bits(__m128i hits) { return static_cast<uint32_t>(_mm_movemask_epi8(hits)); }

// The vector of this version, for value masks.
struct Wide {
  using Vector = __m128i;
  static Vector Load(const uint8_t* p) { return tarnel::scan::Load(p); }
  static Vector Splat(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
  static uint32_t Hits(Vector v, Vector set, Vector value) { return Bits(_mm_cmpeq_epi8(_mm_or_si128(v, set), value)); }
  static __m128i Low128(Vector v) { return v; }
  static Vector Zero() { return _mm_setzero_si128(); }
  static Vector Or(Vector a, Vector b) { return _mm_or_si128(a, b); }
  // Bit i for the top bit of byte i: the bytes from 0x80 up.
  static uint32_t TopBits(Vector v) { return Bits(v); }
  // Byte lanes counting: each lane of `lanes` one up where v equals `wanted`.
  static Vector CountEqual(Vector lanes, Vector v, Vector wanted) { return _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, wanted)); }
  // The same where the byte in front, the byte of `in_front`, is from 0x80 up.
  static Vector CountEqualBehindHigh(Vector lanes, Vector v, Vector in_front, Vector wanted) {
    return _mm_sub_epi8(lanes, _mm_and_si128(_mm_cmpeq_epi8(v, wanted), _mm_cmpgt_epi8(Zero(), in_front)));
  }
  static size_t SumOfLanes(Vector lanes) {
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    return static_cast<size_t>(_mm_cvtsi128_si64(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
};

// A choice of up to N values, each compared against 16 bytes at a time. A
// choice of fewer values repeats its last one; none matches nothing.
template <int N>
class Choice {
 public:
  explicit Choice(const Needles& needles) : empty_(needles.ChoiceCount() == 0), inverted_(needles.IsInverted()) {
    const int count = needles.ChoiceCount();
    for (int i = 0; i < N; ++i) {
      values_[i] = _mm_set1_epi8(static_cast<char>(needles.ChoiceValue(std::max(0, std::min(i, count - 1)))));
    }
  }

  uint32_t Hits(const uint8_t* p) const { return Hits16(Load(p)); }

  uint32_t Hits16(__m128i v) const {
    if (N == 0 || empty_) return inverted_ ? 0xFFFF : 0;
    const uint32_t hits = Bits(Compare(v));
    return inverted_ ? hits ^ 0xFFFF : hits;
  }

  uint64_t Mask(const uint8_t* p) const {
    if (N == 0 || empty_) return inverted_ ? ~uint64_t{0} : 0;
    uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) mask |= uint64_t{Bits(Compare(Load(p + 16 * part)))} << (16 * part);
    return inverted_ ? ~mask : mask;
  }

  bool MatchesNothing() const { return (N == 0 || empty_) && !inverted_; }

 private:
  __m128i Compare(__m128i v) const {
    __m128i hit = _mm_cmpeq_epi8(v, values_[0]);
    for (int i = 1; i < N; ++i) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, values_[i]));
    return hit;
  }

  __m128i values_[N > 0 ? N : 1];
  bool empty_;
  bool inverted_;
};

// One byte value, and the bytes from 0x80 up.
class OneValue {
 public:
  explicit OneValue(__m128i wanted) : wanted_(wanted) {}
  uint32_t Hits(const uint8_t* p) const { return Hits16(Load(p)); }
  uint32_t Hits16(__m128i v) const { return Bits(_mm_cmpeq_epi8(v, wanted_)); }

 private:
  __m128i wanted_;
};

class HighBytes {
 public:
  uint32_t Hits(const uint8_t* p) const { return Bits(Load(p)); }
  uint32_t Hits16(__m128i v) const { return Bits(v); }
};

// The bytes of K ranges: a subtraction and a signed compare per range.
template <int K>
class InRanges {
 public:
  InRanges(const uint8_t* starts, const uint8_t* widths) {
    _Pragma("GCC unroll 4") for (int k = 0; k < K; ++k) {
      starts_[k] = _mm_set1_epi8(static_cast<char>(starts[k]));
      widths_[k] = _mm_set1_epi8(static_cast<char>(widths[k]));
    }
  }
  uint32_t Hits(const uint8_t* p) const { return Hits16(Load(p)); }
  uint32_t Hits16(__m128i v) const {
    __m128i in = _mm_cmpgt_epi8(widths_[0], _mm_sub_epi8(v, starts_[0]));
    for (int k = 1; k < K; ++k) in = _mm_or_si128(in, _mm_cmpgt_epi8(widths_[k], _mm_sub_epi8(v, starts_[k])));
    return Bits(in);
  }

 private:
  __m128i starts_[K];
  __m128i widths_[K];
};

#include "common/scan_windows.h"

size_t FindFirst(Bytes range, size_t from, const Needles& needles) {
  if (!needles.IsChoice()) return Portable().find_first(range, from, needles);
  switch (needles.ChoiceCount()) {
    case 0: return FindFirstWith<Choice<0>>(range, from, needles);
    case 1: return FindFirstWith<Choice<1>>(range, from, needles);
    case 2: return FindFirstWith<Choice<2>>(range, from, needles);
    case 3: return FindFirstWith<Choice<3>>(range, from, needles);
    default: return FindFirstWith<Choice<4>>(range, from, needles);
  }
}

size_t FindLast(Bytes range, const Needles& needles) {
  if (!needles.IsChoice()) return Portable().find_last(range, needles);
  switch (needles.ChoiceCount()) {
    case 0: return FindLastWith<Choice<0>>(range, needles);
    case 1: return FindLastWith<Choice<1>>(range, needles);
    case 2: return FindLastWith<Choice<2>>(range, needles);
    default: return FindLastWith<Choice<4>>(range, needles);
  }
}

size_t Count(Bytes range, uint8_t value) {
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
  const uint8_t* p = range.data();
  size_t left = range.size();
  size_t count = 0;
  while (left >= 16) {
    // Each byte lane counts up to 255 matches before the lanes are summed.
    const size_t blocks = std::min<size_t>(left / 16, 255);
    __m128i lanes = _mm_setzero_si128();
    for (size_t i = 0; i < blocks; ++i, p += 16) lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(Load(p), wanted));
    count += Wide::SumOfLanes(lanes);
    left -= blocks * 16;
  }
  for (; left > 0; --left, ++p) count += *p == value;
  return count;
}

ValueCount CountBehindHigh(Bytes range, uint8_t value) {
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
  return CountBehindHighWith(OneValue(wanted), wanted, range.data(), range.size());
}

// Kept out of line: most lines are one window long.
__attribute__((noinline)) size_t LongCountAtDoubleByteStarts(Bytes range, uint8_t value,
                                                             const DoubleByteClasses& classes) {
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
  return LongDoubleByteStartsCount(OneValue(wanted), wanted, classes, range.data(), range.size());
}

size_t CountAtDoubleByteStarts(Bytes range, uint8_t value, const DoubleByteClasses& classes) {
  if (range.size() > 64) return LongCountAtDoubleByteStarts(range, value, classes);
  if (range.empty()) return 0;
  return ShortDoubleByteStartsCount(OneValue(_mm_set1_epi8(static_cast<char>(value))), classes, range.data(),
                                    range.size());
}

constexpr Implementation kSse2 = MakeVersion("sse2", &FindFirst, &FindLast, &Count, &CountBehindHigh,
                                             &CountAtDoubleByteStarts, &PortableSearch);

}  // namespace

const Implementation* Sse2() { return &kSse2; }

}  // namespace tarnel::scan

#else

namespace tarnel::scan {
const Implementation* Sse2() { return nullptr; }
}  // namespace tarnel::scan

#endif
