// The SSE2 version of the scanning core: 16 bytes per compare, which every
// x86-64 processor has. Classes have no fast form without a byte shuffle, so
// a query that holds one is left to the portable version.
#include "common/scan.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace tarnel::scan {
namespace {

constexpr uint64_t LowBits(size_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// A choice of up to N values, each compared against 16 bytes at a time. A
// choice of fewer values repeats its last one; none matches nothing.
template <int N>
class Choice {
 public:
  explicit Choice(const Needles& needles) : flip_(needles.IsInverted() ? ~uint64_t{0} : 0) {
    const int count = needles.ChoiceCount();
    for (int i = 0; i < N; ++i) {
      values_[i] = _mm_set1_epi8(static_cast<char>(needles.ChoiceValue(std::max(0, std::min(i, count - 1)))));
    }
    empty_ = count == 0;
  }

  // Bit i: whether p[i] is one of the needles, for 64 bytes.
  uint64_t Mask(const uint8_t* p) const {
    if (N == 0 || empty_) return flip_;
    uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i v = Load(p + 16 * part);
      __m128i hit = _mm_cmpeq_epi8(v, values_[0]);
      for (int i = 1; i < N; ++i) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, values_[i]));
      mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(hit))} << (16 * part);
    }
    return mask ^ flip_;
  }

  bool MatchesNothing() const { return (N == 0 || empty_) && flip_ == 0; }

 private:
  __m128i values_[N > 0 ? N : 1];
  uint64_t flip_;
  bool empty_ = true;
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
  explicit PairOf(const Query& query) : first(query.pair.first), second(query.pair.second), d(query.pair.distance) {}
  size_t distance() const { return d; }
  uint64_t Mask(const uint8_t* at, const uint8_t* further) const { return first.Mask(at) & second.Mask(further); }
  Matcher first;
  Matcher second;
  size_t d;
};

template <class Singles, class Ends>
Window Search(const Query& query, size_t from) {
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
    alignas(16) uint8_t here[64] = {};
    const size_t n = std::min<size_t>(64, size - start);
    std::memcpy(here, data + start, n);
    uint64_t mask = singles.Mask(here) & LowBits(n);
    if (Ends::kActive && size - start > d) {
      alignas(16) uint8_t there[64] = {};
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
  if (!query.bytes.IsChoice() || !pair_choices) return Portable().search_for(query);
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
size_t FindLastWith(Bytes range, const Needles& needles) {
  const Matcher matcher(needles);
  size_t end = range.size();
  for (; end >= 64; end -= 64) {
    const uint64_t mask = matcher.Mask(range.data() + end - 64);
    if (mask != 0) return end - 64 + 63 - static_cast<size_t>(__builtin_clzll(mask));
  }
  if (end == 0) return kNotFound;
  alignas(16) uint8_t here[64] = {};
  std::memcpy(here, range.data(), end);
  const uint64_t mask = matcher.Mask(here) & LowBits(end);
  return mask != 0 ? 63 - static_cast<size_t>(__builtin_clzll(mask)) : kNotFound;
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
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si64(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
    left -= blocks * 16;
  }
  for (; left > 0; --left, ++p) count += *p == value;
  return count;
}

constexpr Implementation kSse2{"sse2", &SearchFor, &FindLast, &Count};

}  // namespace

const Implementation* Sse2() { return &kSse2; }

}  // namespace tarnel::scan

#else

namespace tarnel::scan {
const Implementation* Sse2() { return nullptr; }
}  // namespace tarnel::scan

#endif
