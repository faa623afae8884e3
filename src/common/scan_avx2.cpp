// The AVX2 version of the scanning core: 32 bytes per compare, and classes of
// any size through two byte shuffles. Every function here is compiled for
// AVX2 alone and reached only through the version table, which is handed out
// only on a processor that has AVX2.
#include "common/scan.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#define TARNEL_AVX2 __attribute__((target("avx2")))

namespace tarnel::scan {
namespace {

constexpr uint64_t LowBits(size_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

TARNEL_AVX2 inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

TARNEL_AVX2 inline uint64_t Bits(__m256i low_half, __m256i high_half) {
  return uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(low_half))} |
         uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high_half))} << 32;
}

// A choice of up to N values, each compared against 32 bytes at a time. A
// choice of fewer values repeats its last one; none matches nothing.
template <int N>
class Choice {
 public:
  TARNEL_AVX2 explicit Choice(const Needles& needles) : flip_(needles.IsInverted() ? ~uint64_t{0} : 0) {
    const int count = needles.ChoiceCount();
    for (int i = 0; i < N; ++i) {
      values_[i] = _mm256_set1_epi8(static_cast<char>(needles.ChoiceValue(std::max(0, std::min(i, count - 1)))));
    }
    empty_ = count == 0;
  }

  // Bit i: whether p[i] is one of the needles, for 64 bytes.
  TARNEL_AVX2 uint64_t Mask(const uint8_t* p) const {
    if (N == 0 || empty_) return flip_;
    return Bits(Hits(Load(p)), Hits(Load(p + 32))) ^ flip_;
  }

  bool MatchesNothing() const { return (N == 0 || empty_) && flip_ == 0; }

 private:
  TARNEL_AVX2 __m256i Hits(__m256i v) const {
    __m256i hit = _mm256_cmpeq_epi8(v, values_[0]);
    for (int i = 1; i < N; ++i) hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, values_[i]));
    return hit;
  }

  __m256i values_[N > 0 ? N : 1];
  uint64_t flip_;
  bool empty_ = true;
};

// A class of any size. A byte's low four bits pick a row of the class's
// tables, its top bit picks the table and the three bits below it the bit of
// the row.
class Class {
 public:
  TARNEL_AVX2 explicit Class(const Needles& needles)
      : low_rows_(Rows(needles.LowRows())),
        high_rows_(Rows(needles.HighRows())),
        bit_of_row_(_mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,  //
                                     1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128)),
        flip_(needles.IsInverted() ? ~uint64_t{0} : 0) {}

  TARNEL_AVX2 uint64_t Mask(const uint8_t* p) const { return Bits(Hits(Load(p)), Hits(Load(p + 32))) ^ flip_; }

  bool MatchesNothing() const { return false; }

 private:
  TARNEL_AVX2 static __m256i Rows(const uint8_t* rows) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rows)));
  }

  TARNEL_AVX2 __m256i Hits(__m256i v) const {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_and_si256(v, nibble);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
    // The byte's own top bit chooses between the two tables.
    const __m256i row = _mm256_blendv_epi8(_mm256_shuffle_epi8(low_rows_, low), _mm256_shuffle_epi8(high_rows_, low), v);
    const __m256i bit = _mm256_shuffle_epi8(bit_of_row_, high);
    return _mm256_cmpeq_epi8(_mm256_and_si256(row, bit), bit);
  }

  __m256i low_rows_;
  __m256i high_rows_;
  __m256i bit_of_row_;
  uint64_t flip_;
};

struct NoPair {
  static constexpr bool kActive = false;
  explicit NoPair(const Query&) {}
  size_t distance() const { return 0; }
  uint64_t Mask(const uint8_t*, const uint8_t*) const { return 0; }
};

template <class Matcher>
struct PairOf {
  static constexpr bool kActive = true;
  TARNEL_AVX2 explicit PairOf(const Query& query)
      : first(query.pair.first), second(query.pair.second), d(query.pair.distance) {}
  size_t distance() const { return d; }
  TARNEL_AVX2 uint64_t Mask(const uint8_t* at, const uint8_t* further) const {
    return first.Mask(at) & second.Mask(further);
  }
  Matcher first;
  Matcher second;
  size_t d;
};

template <class Singles, class Ends>
TARNEL_AVX2 Window Search(const Query& query, size_t from) {
  const Singles singles(query.bytes);
  const Ends ends(query);
  const uint8_t* data = query.data;
  const size_t size = query.size;
  const size_t d = ends.distance();
  size_t start = from;
  // Whole windows, read in place; a pair's second bytes lie d further on.
  while (start < size && size - start >= 64 && size - start - 64 >= d) {
    const uint64_t mask = singles.Mask(data + start) | ends.Mask(data + start, data + start + d);
    if (mask != 0) return {start, mask};
    start += 64;
  }
  // The windows left are read from copies, so nothing behind the range is.
  for (; start < size; start += 64) {
    if (singles.MatchesNothing() && size - start <= d) break;
    alignas(32) uint8_t here[64] = {};
    const size_t n = std::min<size_t>(64, size - start);
    std::memcpy(here, data + start, n);
    uint64_t mask = singles.Mask(here) & LowBits(n);
    if (Ends::kActive && size - start > d) {
      alignas(32) uint8_t there[64] = {};
      const size_t m = std::min<size_t>(64, size - start - d);
      std::memcpy(there, data + start + d, m);
      mask |= ends.Mask(here, there) & LowBits(m);
    }
    if (mask != 0) return {start, mask};
  }
  return {size, 0};
}

WindowSearch SearchFor(const Query& query) {
  const bool pair_choices = !query.has_pair || (query.pair.first.IsChoice() && query.pair.second.IsChoice());
  if (!pair_choices) return Portable().search_for(query);
  if (!query.bytes.IsChoice()) return query.has_pair ? Portable().search_for(query) : &Search<Class, NoPair>;
  const int count = query.bytes.ChoiceCount();
  if (!query.has_pair) {
    switch (count) {
      case 0: return &Search<Choice<0>, NoPair>;
      case 1: return &Search<Choice<1>, NoPair>;
      case 2: return &Search<Choice<2>, NoPair>;
      case 3: return &Search<Choice<3>, NoPair>;
      default: return &Search<Choice<4>, NoPair>;
    }
  }
  const bool small_pair = query.pair.first.ChoiceCount() <= 2 && query.pair.second.ChoiceCount() <= 2;
  if (count == 0) return small_pair ? &Search<Choice<0>, PairOf<Choice<2>>> : &Search<Choice<0>, PairOf<Choice<4>>>;
  return small_pair ? &Search<Choice<4>, PairOf<Choice<2>>> : &Search<Choice<4>, PairOf<Choice<4>>>;
}

template <class Matcher>
TARNEL_AVX2 size_t FindLastWith(Bytes range, const Needles& needles) {
  const Matcher matcher(needles);
  size_t end = range.size();
  for (; end >= 64; end -= 64) {
    const uint64_t mask = matcher.Mask(range.data() + end - 64);
    if (mask != 0) return end - 64 + 63 - static_cast<size_t>(__builtin_clzll(mask));
  }
  if (end == 0) return kNotFound;
  alignas(32) uint8_t here[64] = {};
  std::memcpy(here, range.data(), end);
  const uint64_t mask = matcher.Mask(here) & LowBits(end);
  return mask != 0 ? 63 - static_cast<size_t>(__builtin_clzll(mask)) : kNotFound;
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

TARNEL_AVX2 size_t Count(Bytes range, uint8_t value) {
  const __m256i wanted = _mm256_set1_epi8(static_cast<char>(value));
  const uint8_t* p = range.data();
  size_t left = range.size();
  size_t count = 0;
  while (left >= 32) {
    // Each byte lane counts up to 255 matches before the lanes are summed.
    const size_t blocks = std::min<size_t>(left / 32, 255);
    __m256i lanes = _mm256_setzero_si256();
    for (size_t i = 0; i < blocks; ++i, p += 32) lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(Load(p), wanted));
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    count += static_cast<size_t>(_mm256_extract_epi64(sums, 0)) + static_cast<size_t>(_mm256_extract_epi64(sums, 1)) +
             static_cast<size_t>(_mm256_extract_epi64(sums, 2)) + static_cast<size_t>(_mm256_extract_epi64(sums, 3));
    left -= blocks * 32;
  }
  for (; left > 0; --left, ++p) count += *p == value;
  return count;
}

constexpr Implementation kAvx2{"avx2", &SearchFor, &FindLast, &Count};

}  // namespace

const Implementation* Avx2() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return supported ? &kAvx2 : nullptr;
}

}  // namespace tarnel::scan

#else

namespace tarnel::scan {
const Implementation* Avx2() { return nullptr; }
}  // namespace tarnel::scan

#endif
