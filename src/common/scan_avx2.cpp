// The AVX2 version of the scanning core: 32 bytes per compare, and classes of
// any size through two byte shuffles. Every function here is compiled for
// AVX2 alone and reached only through the version table, which is handed out
// only on a processor that has AVX2.
#include "common/scan.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#define TARNEL_SCAN_TARGET __attribute__((target("avx2")))

namespace tarnel::scan {
namespace {

constexpr size_t kWidth = 32;

TARNEL_SCAN_TARGET inline __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

TARNEL_SCAN_TARGET inline uint32_t Bits(__m256i hits) { return static_cast<uint32_t>(_mm256_movemask_epi8(hits)); }

// The vector of this version, for value masks.
struct Wide {
  using Vector = __m256i;
  TARNEL_SCAN_TARGET static Vector Load(const uint8_t* p) { return tarnel::scan::Load(p); }
  TARNEL_SCAN_TARGET static Vector Splat(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
  TARNEL_SCAN_TARGET static uint32_t Hits(Vector v, Vector set, Vector value) {
    return Bits(_mm256_cmpeq_epi8(_mm256_or_si256(v, set), value));
  }
  TARNEL_SCAN_TARGET static __m128i Low128(Vector v) { return _mm256_castsi256_si128(v); }
  TARNEL_SCAN_TARGET static Vector Zero() { return _mm256_setzero_si256(); }
  TARNEL_SCAN_TARGET static Vector Or(Vector a, Vector b) { return _mm256_or_si256(a, b); }
  // Bit i for the top bit of byte i: the bytes from 0x80 up.
  TARNEL_SCAN_TARGET static uint32_t TopBits(Vector v) { return Bits(v); }
  // Byte lanes counting: each lane of `lanes` one up where v equals `wanted`.
  TARNEL_SCAN_TARGET static Vector CountEqual(Vector lanes, Vector v, Vector wanted) {
    return _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(v, wanted));
  }
  // The same where the byte in front, the byte of `in_front`, is from 0x80 up.
  TARNEL_SCAN_TARGET static Vector CountEqualBehindHigh(Vector lanes, Vector v, Vector in_front, Vector wanted) {
    return _mm256_sub_epi8(lanes, _mm256_and_si256(_mm256_cmpeq_epi8(v, wanted), _mm256_cmpgt_epi8(Zero(), in_front)));
  }
  TARNEL_SCAN_TARGET static size_t SumOfLanes(Vector lanes) {
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    return static_cast<size_t>(_mm256_extract_epi64(sums, 0)) + static_cast<size_t>(_mm256_extract_epi64(sums, 1)) +
           static_cast<size_t>(_mm256_extract_epi64(sums, 2)) + static_cast<size_t>(_mm256_extract_epi64(sums, 3));
  }
};

// A choice of up to N values, each compared against 32 bytes at a time. A
// choice of fewer values repeats its last one; none matches nothing.
template <int N>
class Choice {
 public:
  TARNEL_SCAN_TARGET explicit Choice(const Needles& needles)
      : empty_(needles.ChoiceCount() == 0), inverted_(needles.IsInverted()) {
    const int count = needles.ChoiceCount();
    for (int i = 0; i < N; ++i) {
      values_[i] = _mm256_set1_epi8(static_cast<char>(needles.ChoiceValue(std::max(0, std::min(i, count - 1)))));
    }
  }

  TARNEL_SCAN_TARGET uint32_t Hits(const uint8_t* p) const {
    if (N == 0 || empty_) return inverted_ ? ~uint32_t{0} : 0;
    const uint32_t hits = Bits(Compare(Load(p)));
    return inverted_ ? ~hits : hits;
  }

  TARNEL_SCAN_TARGET uint32_t Hits16(__m128i v) const {
    if (N == 0 || empty_) return inverted_ ? 0xFFFF : 0;
    __m128i hit = _mm_cmpeq_epi8(v, _mm256_castsi256_si128(values_[0]));
    for (int i = 1; i < N; ++i) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm256_castsi256_si128(values_[i])));
    const auto hits = static_cast<uint32_t>(_mm_movemask_epi8(hit));
    return inverted_ ? hits ^ 0xFFFF : hits;
  }

  TARNEL_SCAN_TARGET uint64_t Mask(const uint8_t* p) const {
    if (N == 0 || empty_) return inverted_ ? ~uint64_t{0} : 0;
    const uint64_t mask = uint64_t{Bits(Compare(Load(p)))} | uint64_t{Bits(Compare(Load(p + 32)))} << 32;
    return inverted_ ? ~mask : mask;
  }

  bool MatchesNothing() const { return (N == 0 || empty_) && !inverted_; }

 private:
  TARNEL_SCAN_TARGET __m256i Compare(__m256i v) const {
    __m256i hit = _mm256_cmpeq_epi8(v, values_[0]);
    for (int i = 1; i < N; ++i) hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, values_[i]));
    return hit;
  }

  __m256i values_[N > 0 ? N : 1];
  bool empty_;
  bool inverted_;
};

// A class of any size. A byte's low four bits pick a row of the class's
// tables, its top bit picks the table and the three bits below it the bit of
// the row.
class Class {
 public:
  TARNEL_SCAN_TARGET explicit Class(const Needles& needles)
      : low_rows_(Rows(needles.LowRows())),
        high_rows_(Rows(needles.HighRows())),
        bit_of_row_(_mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,  //
                                     1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128)),
        inverted_(needles.IsInverted()) {}

  TARNEL_SCAN_TARGET uint32_t Hits(const uint8_t* p) const {
    const uint32_t hits = Bits(Compare(Load(p)));
    return inverted_ ? ~hits : hits;
  }

  TARNEL_SCAN_TARGET uint64_t Mask(const uint8_t* p) const {
    const uint64_t mask = uint64_t{Bits(Compare(Load(p)))} | uint64_t{Bits(Compare(Load(p + 32)))} << 32;
    return inverted_ ? ~mask : mask;
  }

  TARNEL_SCAN_TARGET uint32_t Hits16(__m128i v) const {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i low = _mm_and_si128(v, nibble);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
    const __m128i row = _mm_blendv_epi8(_mm_shuffle_epi8(_mm256_castsi256_si128(low_rows_), low),
                                        _mm_shuffle_epi8(_mm256_castsi256_si128(high_rows_), low), v);
    const __m128i bit = _mm_shuffle_epi8(_mm256_castsi256_si128(bit_of_row_), high);
    const auto hits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(row, bit), bit)));
    return inverted_ ? hits ^ 0xFFFF : hits;
  }

  bool MatchesNothing() const { return false; }

 private:
  TARNEL_SCAN_TARGET static __m256i Rows(const uint8_t* rows) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows)));
  }

  TARNEL_SCAN_TARGET __m256i Compare(__m256i v) const {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_and_si256(v, nibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    // The byte's own top bit chooses between the two tables.
    const __m256i row =
        _mm256_blendv_epi8(_mm256_shuffle_epi8(low_rows_, low), _mm256_shuffle_epi8(high_rows_, low), v);
    const __m256i bit = _mm256_shuffle_epi8(bit_of_row_, high);
    return _mm256_cmpeq_epi8(_mm256_and_si256(row, bit), bit);
  }

  __m256i low_rows_;
  __m256i high_rows_;
  __m256i bit_of_row_;
  bool inverted_;
};

// One byte value, made straight from the value: needles built on every call
// would be read back before their bytes have settled, which on a short line
// costs more than the count.
class OneValue {
 public:
  TARNEL_SCAN_TARGET explicit OneValue(__m256i wanted) : wanted_(wanted) {}
  TARNEL_SCAN_TARGET uint32_t Hits(const uint8_t* p) const { return Bits(_mm256_cmpeq_epi8(Load(p), wanted_)); }
  TARNEL_SCAN_TARGET uint32_t Hits16(__m128i v) const {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm256_castsi256_si128(wanted_))));
  }

 private:
  __m256i wanted_;
};

// The bytes from 0x80 up: their top bits are what a byte mask reads.
class HighBytes {
 public:
  TARNEL_SCAN_TARGET uint32_t Hits(const uint8_t* p) const { return Bits(Load(p)); }
  TARNEL_SCAN_TARGET uint32_t Hits16(__m128i v) const { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }
};

// The bytes of K ranges: a subtraction and a signed compare per range.
template <int K>
class InRanges {
 public:
  TARNEL_SCAN_TARGET InRanges(const uint8_t* starts, const uint8_t* widths) {
    _Pragma("GCC unroll 4") for (int k = 0; k < K; ++k) {
      starts_[k] = _mm256_set1_epi8(static_cast<char>(starts[k]));
      widths_[k] = _mm256_set1_epi8(static_cast<char>(widths[k]));
    }
  }
  TARNEL_SCAN_TARGET uint32_t Hits(const uint8_t* p) const {
    const __m256i v = Load(p);
    __m256i in = _mm256_cmpgt_epi8(widths_[0], _mm256_sub_epi8(v, starts_[0]));
    for (int k = 1; k < K; ++k) {
      in = _mm256_or_si256(in, _mm256_cmpgt_epi8(widths_[k], _mm256_sub_epi8(v, starts_[k])));
    }
    return Bits(in);
  }
  TARNEL_SCAN_TARGET uint32_t Hits16(__m128i v) const {
    __m128i in = InRange16(v, 0);
    for (int k = 1; k < K; ++k) in = _mm_or_si128(in, InRange16(v, k));
    return static_cast<uint32_t>(_mm_movemask_epi8(in));
  }

 private:
  TARNEL_SCAN_TARGET __m128i InRange16(__m128i v, int k) const {
    return _mm_cmpgt_epi8(_mm256_castsi256_si128(widths_[k]), _mm_sub_epi8(v, _mm256_castsi256_si128(starts_[k])));
  }

  __m256i starts_[K];
  __m256i widths_[K];
};

#include "common/scan_windows.h"

size_t FindFirst(Bytes range, size_t from, const Needles& needles) {
  if (!needles.IsChoice()) return FindFirstWith<Class>(range, from, needles);
  switch (needles.ChoiceCount()) {
    case 0: return FindFirstWith<Choice<0>>(range, from, needles);
    case 1: return FindFirstWith<Choice<1>>(range, from, needles);
    case 2: return FindFirstWith<Choice<2>>(range, from, needles);
    case 3: return FindFirstWith<Choice<3>>(range, from, needles);
    default: return FindFirstWith<Choice<4>>(range, from, needles);
  }
}

size_t FindLast(Bytes range, const Needles& needles) {
  if (!needles.IsChoice()) return FindLastWith<Class>(range, needles);
  switch (needles.ChoiceCount()) {
    case 0: return FindLastWith<Choice<0>>(range, needles);
    case 1: return FindLastWith<Choice<1>>(range, needles);
    case 2: return FindLastWith<Choice<2>>(range, needles);
    default: return FindLastWith<Choice<4>>(range, needles);
  }
}

// Every processor with AVX2 also counts bits in one instruction.
__attribute__((target("avx2,popcnt"))) size_t Count(Bytes range, uint8_t value) {
  const __m256i wanted = _mm256_set1_epi8(static_cast<char>(value));
  const OneValue matcher(wanted);
  const uint8_t* data = range.data();
  const size_t size = range.size();
  size_t at = 0;
  size_t count = 0;
  while (size - at >= 32) {
    // Each byte lane counts up to 255 matches before the lanes are summed.
    const size_t blocks = std::min<size_t>((size - at) / 32, 255);
    __m256i lanes = _mm256_setzero_si256();
    for (size_t i = 0; i < blocks; ++i, at += 32) {
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(Load(data + at), wanted));
    }
    count += Wide::SumOfLanes(lanes);
  }
  if (at < size) count += static_cast<size_t>(__builtin_popcount(HitsNear(matcher, data, at, size - at, size)));
  return count;
}

__attribute__((target("avx2,popcnt"))) ValueCount CountBehindHigh(Bytes range, uint8_t value) {
  const __m256i wanted = _mm256_set1_epi8(static_cast<char>(value));
  return CountBehindHighWith(OneValue(wanted), wanted, range.data(), range.size());
}

// Kept out of line: most lines are one window long.
__attribute__((target("avx2,popcnt"), noinline)) size_t LongCountAtDoubleByteStarts(
    Bytes range, uint8_t value, const DoubleByteClasses& classes) {
  const __m256i wanted = _mm256_set1_epi8(static_cast<char>(value));
  return LongDoubleByteStartsCount(OneValue(wanted), wanted, classes, range.data(), range.size());
}

__attribute__((target("avx2,popcnt"))) size_t CountAtDoubleByteStarts(Bytes range, uint8_t value,
                                                                      const DoubleByteClasses& classes) {
  if (range.size() > 64) return LongCountAtDoubleByteStarts(range, value, classes);
  if (range.empty()) return 0;
  return ShortDoubleByteStartsCount(OneValue(_mm256_set1_epi8(static_cast<char>(value))), classes, range.data(),
                                    range.size());
}

constexpr Implementation kAvx2 = MakeVersion("avx2", &FindFirst, &FindLast, &Count, &CountBehindHigh,
                                             &CountAtDoubleByteStarts, &Search<Class, NoPair>);

}  // namespace

const Implementation* Avx2() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("popcnt") != 0;
  }();
  return supported ? &kAvx2 : nullptr;
}

}  // namespace tarnel::scan

#else

namespace tarnel::scan {
const Implementation* Avx2() { return nullptr; }
}  // namespace tarnel::scan

#endif
