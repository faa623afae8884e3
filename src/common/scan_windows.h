// The window algorithms the vector versions of the scanning core share.
//
// Included inside an unnamed namespace by scan_sse2.cpp and scan_avx2.cpp,
// each with its own definitions in front of it:
//   TARNEL_SCAN_TARGET  the attribute that compiles a function for the
//                       version's instructions (empty for SSE2)
//   kWidth              the bytes one vector compares (16 or 32)
//   InRanges<K>         the bytes of K ranges in the form of
//                       DoubleByteClasses, built from its starts and widths
//   matcher classes, built from Needles, each with
//     uint32_t Hits(const uint8_t* p) const  bit i for p[i], kWidth bytes
//     uint32_t Hits16(__m128i v) const       bit i for byte i of v
//     uint64_t Mask(const uint8_t* p) const  bit i for p[i], 64 bytes
//     bool MatchesNothing() const
//   inversion applied in all. For value masks also
//     Wide                   the version's vector: Vector, Splat(b),
//                            Hits(v, set, value) = the bits of bytes that
//                            equal `value` once `set` is or-ed in,
//                            Low128(v), the first 16 bytes of a Vector,
//                            and for counts in byte lanes Zero(), Or(),
//                            TopBits(v), CountEqual(lanes, v, wanted),
//                            CountEqualBehindHigh(lanes, v, in_front,
//                            wanted) and SumOfLanes(lanes).
//   Every read stays inside the range: what would
//   run past its end is read from a last vector that overlaps bytes already
//   looked at, and a range shorter than a vector from two overlapping
//   smaller loads. Nothing is copied: a vector read of bytes just stored
//   would wait for the stores.
//
// No include guard: each version includes it once, for itself.

constexpr uint32_t LowBits32(size_t n) { return n >= 32 ? ~uint32_t{0} : (uint32_t{1} << n) - 1; }

struct NoPair {
  static constexpr bool kActive = false;
  explicit NoPair(const Query&) {}
  size_t distance() const { return 0; }
  uint64_t Mask(const uint8_t*, const uint8_t*) const { return 0; }
  uint32_t Hits(const uint8_t*, const uint8_t*) const { return 0; }
};

template <class Matcher>
struct PairOf {
  static constexpr bool kActive = true;
  TARNEL_SCAN_TARGET explicit PairOf(const Query& query)
      : first(query.pair->first), second(query.pair->second), d(query.pair->distance) {}
  size_t distance() const { return d; }
  TARNEL_SCAN_TARGET uint64_t Mask(const uint8_t* at, const uint8_t* further) const {
    return first.Mask(at) & second.Mask(further);
  }
  TARNEL_SCAN_TARGET uint32_t Hits(const uint8_t* at, const uint8_t* further) const {
    return first.Hits(at) & second.Hits(further);
  }
  Matcher first;
  Matcher second;
  size_t d;
};

#define TARNEL_SCAN_INLINE TARNEL_SCAN_TARGET inline __attribute__((always_inline))

// The hits of `matcher` for the n bytes at `p`, 1 <= n < kWidth: two loads
// of the largest size that fits, one at each end, overlapping in the middle.
template <class Matcher>
TARNEL_SCAN_INLINE uint32_t ShortHits(const Matcher& matcher, const uint8_t* p, size_t n) {
  if (kWidth > 16 && n >= 16) {
    const auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    return matcher.Hits16(load(p)) | matcher.Hits16(load(p + n - 16)) << (n - 16);
  }
  if (n >= 8) {
    const auto load = [](const uint8_t* at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)); };
    return (matcher.Hits16(load(p)) & 0xFF) | (matcher.Hits16(load(p + n - 8)) & 0xFF) << (n - 8);
  }
  if (n >= 4) {
    const auto load = [](const uint8_t* at) {
      int32_t word;
      std::memcpy(&word, at, 4);
      return _mm_cvtsi32_si128(word);
    };
    return (matcher.Hits16(load(p)) & 0xF) | (matcher.Hits16(load(p + n - 4)) & 0xF) << (n - 4);
  }
  // One to three bytes: the first, the middle and the last one.
  const int32_t bytes = int32_t{p[0]} | int32_t{p[n / 2]} << 8 | int32_t{p[n - 1]} << 16;
  const uint32_t hits = matcher.Hits16(_mm_cvtsi32_si128(bytes));
  return (hits & 1) | ((hits >> 1) & 1) << (n / 2) | ((hits >> 2) & 1) << (n - 1);
}

// The hits of `matcher` for the `n` bytes from `p`, n at most kWidth, where
// the range ends at `end`: read in place when n is a whole vector, else from
// the range's last vector (which overlaps bytes before p), else, for a range
// shorter than one vector, with ShortHits().
template <class Matcher>
TARNEL_SCAN_INLINE uint32_t HitsNear(const Matcher& matcher, const uint8_t* data, size_t p, size_t n, size_t end) {
  if (n == kWidth) return matcher.Hits(data + p);
  if (end >= kWidth) return matcher.Hits(data + end - kWidth) >> (kWidth - n);
  return ShortHits(matcher, data + p, n);
}

// The same for the pairs beginning at the `n` positions from `p`, the range
// ending at `end`: their first bytes lie there, their second bytes d on.
template <class Ends>
TARNEL_SCAN_INLINE uint32_t PairHitsNear(const Ends& ends, const uint8_t* data, size_t p, size_t n, size_t end) {
  const size_t d = ends.distance();
  if (n == kWidth) return ends.Hits(data + p, data + p + d);
  if (end - d >= kWidth) return ends.Hits(data + end - d - kWidth, data + end - kWidth) >> (kWidth - n);
  return ShortHits(ends.first, data + p, n) & ShortHits(ends.second, data + p + d, n);
}

// The hits of `matcher` for the n bytes at `p`, 1 <= n <= 64: whole
// vectors, the last one overlapping bytes already read, or for fewer than a
// vector's bytes, ShortHits().
template <class Matcher>
TARNEL_SCAN_INLINE uint64_t WindowHits(const Matcher& matcher, const uint8_t* p, size_t n) {
  if (n < kWidth) return ShortHits(matcher, p, n);
  uint64_t mask = matcher.Hits(p);
  for (size_t part = kWidth; part < n; part += kWidth) {
    const size_t at = std::min(part, n - kWidth);
    mask |= uint64_t{matcher.Hits(p + at)} << at;
  }
  return mask;
}

// CountBehindHighBytes() of `size` bytes at `data`, `value` matching the
// byte `wanted`: the first 64 bytes read as masks, the rest in byte lanes
// beside the count, the bytes in front of a vector read as the vector one
// byte earlier.
template <class Value>
TARNEL_SCAN_INLINE ValueCount CountBehindHighWith(const Value& value, typename Wide::Vector wanted,
                                                 const uint8_t* data, size_t size) {
  if (size == 0) return {0, 0};
  const size_t first = std::min<size_t>(size, 64);
  const uint64_t first_hits = WindowHits(value, data, first);
  ValueCount counted{static_cast<size_t>(CountBits(first_hits)),
                     static_cast<size_t>(CountBits(first_hits & WindowHits(HighBytes(), data, first) << 1))};
  size_t at = first;
  while (size - at >= kWidth) {
    // Each byte lane counts up to 255 matches before the lanes are summed.
    const size_t blocks = std::min<size_t>((size - at) / kWidth, 255);
    typename Wide::Vector lanes = Wide::Zero();
    typename Wide::Vector behind = Wide::Zero();
    for (size_t i = 0; i < blocks; ++i, at += kWidth) {
      const typename Wide::Vector v = Wide::Load(data + at);
      lanes = Wide::CountEqual(lanes, v, wanted);
      behind = Wide::CountEqualBehindHigh(behind, v, Wide::Load(data + at - 1), wanted);
    }
    counted.all += Wide::SumOfLanes(lanes);
    counted.behind_high += Wide::SumOfLanes(behind);
  }
  if (at < size) {
    // The range's last vector, which overlaps bytes already counted: a bit
    // for each byte left, and for the byte in front of each.
    const size_t overlap = kWidth - (size - at);
    const uint8_t* last = data + size - kWidth;
    const uint64_t hits = uint64_t{value.Hits(last)} >> overlap;
    counted.all += static_cast<size_t>(CountBits(hits));
    counted.behind_high += static_cast<size_t>(CountBits(hits & (uint64_t{HighBytes().Hits(last)} << 1) >> overlap));
  }
  return counted;
}

// The lead bytes and the bytes that may follow one, as matchers.
struct DoubleByteMatchers {
  TARNEL_SCAN_TARGET explicit DoubleByteMatchers(const DoubleByteClasses& classes)
      : leads(classes.LeadStarts(), classes.LeadWidths()), follows(classes.SecondStarts(), classes.SecondWidths()) {}

  // The second bytes of the n bytes at `p` (1 <= n <= 64), a window of a
  // range: `seconds` knows the windows in front.
  TARNEL_SCAN_INLINE uint64_t SecondBytesOf(SecondBytes& seconds, const uint8_t* p, size_t n) const {
    return seconds.Next(WindowHits(leads, p, n), WindowHits(follows, p, n));
  }

  InRanges<DoubleByteClasses::kLeadRanges> leads;
  InRanges<DoubleByteClasses::kSecondRanges> follows;
};

// How many of the 64 bytes at `p`, the first `skip` of them left out (read
// before), equal the value and begin a character. A window with no byte
// from 0x80 up, not behind a lead byte, holds no second byte.
template <class Value>
TARNEL_SCAN_INLINE size_t WindowCount(const Value& value, const DoubleByteMatchers& matchers, SecondBytes& seconds,
                                      const uint8_t* p, size_t skip) {
  const uint64_t hits = WindowHits(value, p, 64) >> skip;
  uint64_t second = 0;
  if ((WindowHits(HighBytes(), p, 64) >> skip) != 0 || seconds.LeadInFront()) {
    second = seconds.Next(WindowHits(matchers.leads, p, 64) >> skip, WindowHits(matchers.follows, p, 64) >> skip);
  } else {
    seconds.Next(0, 0);
  }
  return static_cast<size_t>(CountBits(hits & ~second));
}

// The count of CountAtDoubleByteStarts() from the window at `start` on, in
// a range of at least 64 bytes, the byte in front of `start` no lead byte.
// The last window is the range's last 64 bytes, less those read before.
template <class Value>
TARNEL_SCAN_INLINE size_t DoubleByteStartsCountFrom(const Value& value, const DoubleByteClasses& classes,
                                                    const uint8_t* data, size_t size, size_t start) {
  const DoubleByteMatchers matchers(classes);
  SecondBytes seconds;
  size_t count = 0;
  for (; size - start >= 64; start += 64) count += WindowCount(value, matchers, seconds, data + start, 0);
  if (start < size) count += WindowCount(value, matchers, seconds, data + size - 64, 64 - (size - start));
  return count;
}

// The count of CountAtDoubleByteStarts() in a range longer than one window
// from `at` on, where the windows in front hold no byte from 0x80 up: `at`
// is where the first window with one begins, or the last fewer than 64
// bytes. Those bytes, when they hold none either, are counted from the
// value's bits alone.
template <class Value>
TARNEL_SCAN_INLINE size_t DoubleByteStartsCountAfter(const Value& value, const DoubleByteClasses& classes,
                                                     const uint8_t* data, size_t size, size_t at) {
  if (size - at < 64) {
    if (at == size) return 0;
    const size_t skip = 64 - (size - at);
    const uint8_t* last = data + size - 64;
    if ((WindowHits(HighBytes(), last, 64) >> skip) == 0) {
      return static_cast<size_t>(CountBits(WindowHits(value, last, 64) >> skip));
    }
  }
  return DoubleByteStartsCountFrom(value, classes, data, size, at);
}

// The count of CountAtDoubleByteStarts() for a range longer than one
// window, `value` matching `wanted`. The whole windows in front of the
// first one with a byte from 0x80 up are counted in byte lanes, as Count()
// counts, with the bytes or-ed together beside the count to find that byte.
template <class Value>
TARNEL_SCAN_INLINE size_t LongDoubleByteStartsCount(const Value& value, typename Wide::Vector wanted,
                                                    const DoubleByteClasses& classes, const uint8_t* data,
                                                    size_t size) {
  constexpr size_t kParts = 64 / kWidth;
  // Each byte lane counts up to 255 matches before the lanes are summed.
  constexpr size_t kWindowsPerSum = 255 / kParts;
  size_t at = 0;
  size_t count = 0;
  bool high = false;
  while (!high && size - at >= 64) {
    const size_t windows = std::min<size_t>((size - at) / 64, kWindowsPerSum);
    typename Wide::Vector lanes = Wide::Zero();
    for (size_t i = 0; i < windows; ++i, at += 64) {
      typename Wide::Vector parts[kParts];
      typename Wide::Vector any = Wide::Zero();
      for (size_t k = 0; k < kParts; ++k) {
        parts[k] = Wide::Load(data + at + k * kWidth);
        any = Wide::Or(any, parts[k]);
      }
      if (Wide::TopBits(any) != 0) {
        high = true;
        break;
      }
      for (size_t k = 0; k < kParts; ++k) lanes = Wide::CountEqual(lanes, parts[k], wanted);
    }
    count += Wide::SumOfLanes(lanes);
  }
  return count + DoubleByteStartsCountAfter(value, classes, data, size, at);
}

// The same for a range of one window (1 to 64 bytes), read once.
template <class Value>
TARNEL_SCAN_INLINE size_t ShortDoubleByteStartsCount(const Value& value, const DoubleByteClasses& classes,
                                                     const uint8_t* data, size_t size) {
  const uint64_t hits = WindowHits(value, data, size);
  if (WindowHits(HighBytes(), data, size) == 0) return static_cast<size_t>(CountBits(hits));
  SecondBytes seconds;
  return static_cast<size_t>(CountBits(hits & ~DoubleByteMatchers(classes).SecondBytesOf(seconds, data, size)));
}

// The window search of a Scanner.
template <class Singles, class Ends>
TARNEL_SCAN_TARGET Window Search(const Query& query, size_t from) {
  const Singles singles(*query.bytes);
  const Ends ends(query);
  const uint8_t* data = query.data;
  const size_t size = query.size;
  const size_t d = ends.distance();
  size_t start = from;
  // Whole windows, read in place; a pair's second bytes lie d further on.
  while (size - start >= 64 && size - start - 64 >= d) {
    const uint64_t mask = singles.Mask(data + start) | ends.Mask(data + start, data + start + d);
    if (mask != 0) return {start, mask};
    start += 64;
  }
  // The windows left, a vector at a time.
  for (; start < size; start += 64) {
    if (singles.MatchesNothing() && size - start <= d) break;
    uint64_t mask = 0;
    for (size_t part = 0; part < 64 && start + part < size; part += kWidth) {
      const size_t p = start + part;
      uint32_t hits = HitsNear(singles, data, p, std::min(kWidth, size - p), size);
      if constexpr (Ends::kActive) {
        if (size - p > d) hits |= PairHitsNear(ends, data, p, std::min(kWidth, size - p - d), size);
      }
      mask |= uint64_t{hits} << part;
    }
    if (mask != 0) return {start, mask};
  }
  return {size, 0};
}

template <class Matcher>
TARNEL_SCAN_TARGET size_t FindFirstWith(Bytes range, size_t from, const Needles& needles) {
  const Matcher matcher(needles);
  const uint8_t* data = range.data();
  const size_t size = range.size();
  size_t start = from;
  // One vector first: most runs a routine skips are short.
  if (size - start >= kWidth) {
    if (const uint32_t hits = matcher.Hits(data + start)) return start + static_cast<size_t>(__builtin_ctz(hits));
    start += kWidth;
  }
  for (; size - start >= 64; start += 64) {
    if (const uint64_t mask = matcher.Mask(data + start)) return start + static_cast<size_t>(__builtin_ctzll(mask));
  }
  for (; size - start >= kWidth; start += kWidth) {
    if (const uint32_t hits = matcher.Hits(data + start)) return start + static_cast<size_t>(__builtin_ctz(hits));
  }
  if (start == size) return size;
  const size_t left = size - start;  // fewer than kWidth
  uint32_t hits;
  if (size >= kWidth) {
    // The range's last vector, which overlaps bytes already looked at.
    hits = matcher.Hits(data + size - kWidth) >> (kWidth - left);
  } else {
    hits = HitsNear(matcher, data, start, left, size);
  }
  return hits != 0 ? start + static_cast<size_t>(__builtin_ctz(hits)) : size;
}

template <class Matcher>
TARNEL_SCAN_TARGET size_t FindLastWith(Bytes range, const Needles& needles) {
  const Matcher matcher(needles);
  const uint8_t* data = range.data();
  size_t end = range.size();
  const auto highest = [](uint32_t hits) { return static_cast<size_t>(31 - __builtin_clz(hits)); };
  if (end >= kWidth) {
    if (const uint32_t hits = matcher.Hits(data + end - kWidth)) return end - kWidth + highest(hits);
    end -= kWidth;
  }
  for (; end >= 64; end -= 64) {
    const uint64_t mask = matcher.Mask(data + end - 64);
    if (mask != 0) return end - 64 + 63 - static_cast<size_t>(__builtin_clzll(mask));
  }
  for (; end >= kWidth; end -= kWidth) {
    if (const uint32_t hits = matcher.Hits(data + end - kWidth)) return end - kWidth + highest(hits);
  }
  if (end == 0) return kNotFound;
  uint32_t hits;
  if (range.size() >= kWidth) {
    // The range's first vector, which overlaps bytes already looked at.
    hits = matcher.Hits(data) & LowBits32(end);
  } else {
    hits = HitsNear(matcher, data, 0, end, end);
  }
  return hits != 0 ? highest(hits) : kNotFound;
}

// The loops over the values of a ByteValues are unrolled, so that each
// value's mask stays in a register.
#define TARNEL_SCAN_UNROLL _Pragma("GCC unroll 8")

// The values of a ByteValues, spread over vectors for comparing.
template <int N>
class ValueMatchers {
 public:
  TARNEL_SCAN_TARGET explicit ValueMatchers(const ByteValues& values) {
    TARNEL_SCAN_UNROLL
    for (int i = 0; i < N; ++i) {
      value_[i] = Wide::Splat(values.Value(i));
      set_[i] = Wide::Splat(values.SetBits(i));
    }
  }

  // got[i] |= the hits of value i in the kWidth bytes at p, `shift` bits up.
  TARNEL_SCAN_INLINE void AddWide(const uint8_t* p, size_t shift, uint64_t* got) const {
    const typename Wide::Vector v = Wide::Load(p);
    TARNEL_SCAN_UNROLL
    for (int i = 0; i < N; ++i) got[i] |= uint64_t{Wide::Hits(v, set_[i], value_[i])} << shift;
  }

  // hits[i] = the hits of value i in the 16 bytes of v.
  TARNEL_SCAN_INLINE void Narrow(__m128i v, uint32_t* hits) const {
    TARNEL_SCAN_UNROLL
    for (int i = 0; i < N; ++i) {
      const __m128i equal = _mm_cmpeq_epi8(_mm_or_si128(v, Wide::Low128(set_[i])), Wide::Low128(value_[i]));
      hits[i] = static_cast<uint32_t>(_mm_movemask_epi8(equal));
    }
  }

 private:
  typename Wide::Vector value_[N > 0 ? N : 1];
  typename Wide::Vector set_[N > 0 ? N : 1];
};

// The value masks of a whole range shorter than 64 bytes, read as the
// window search reads a short range: whole vectors, the last one overlapping
// bytes already read, else two overlapping smaller loads.
template <int N>
TARNEL_SCAN_INLINE void ShortRangeMasks(const ValueMatchers<N>& matchers, const uint8_t* data, size_t size,
                                        uint64_t* got) {
  if (size >= kWidth) {
    size_t part = 0;
    for (; part + kWidth <= size; part += kWidth) matchers.AddWide(data + part, part, got);
    if (part < size) matchers.AddWide(data + size - kWidth, size - kWidth, got);
    return;
  }
  uint32_t hits[N > 0 ? N : 1];
  if (kWidth > 16 && size >= 16) {
    matchers.Narrow(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), hits);
    TARNEL_SCAN_UNROLL
    for (int i = 0; i < N; ++i) got[i] |= hits[i];
    matchers.Narrow(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + size - 16)), hits);
    TARNEL_SCAN_UNROLL
    for (int i = 0; i < N; ++i) got[i] |= uint64_t{hits[i]} << (size - 16);
    return;
  }
  // Two loads side by side in one vector: lanes 0 to k - 1 hold the first k
  // bytes, the next k lanes the last k bytes.
  size_t k = 0;
  __m128i v;
  if (size >= 8) {
    k = 8;
    v = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(data)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + size - 8)));
  } else if (size >= 4) {
    k = 4;
    int32_t first, last;
    std::memcpy(&first, data, 4);
    std::memcpy(&last, data + size - 4, 4);
    v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(first), _mm_cvtsi32_si128(last));
  } else if (size >= 1) {
    // One to three bytes: the first, the middle and the last one.
    v = _mm_cvtsi32_si128(int32_t{data[0]} | int32_t{data[size / 2]} << 8 | int32_t{data[size - 1]} << 16);
    matchers.Narrow(v, hits);
    TARNEL_SCAN_UNROLL
    for (int i = 0; i < N; ++i) {
      got[i] = (hits[i] & 1) | uint64_t{(hits[i] >> 1) & 1} << (size / 2) | uint64_t{(hits[i] >> 2) & 1} << (size - 1);
    }
    return;
  } else {
    return;
  }
  matchers.Narrow(v, hits);
  const uint32_t low = (uint32_t{1} << k) - 1;
  TARNEL_SCAN_UNROLL
  for (int i = 0; i < N; ++i) got[i] = (hits[i] & low) | uint64_t{(hits[i] >> k) & low} << (size - k);
}

// The value masks of the window from `start`.
template <int N>
TARNEL_SCAN_TARGET void MasksWith(const uint8_t* data, size_t size, size_t start, const ByteValues& values,
                                  Masks& out) {
  const ValueMatchers<N> matchers(values);
  uint64_t got[N > 0 ? N : 1] = {};
  const size_t left = size - start;
  if (left >= 64) {
    TARNEL_SCAN_UNROLL
    for (size_t part = 0; part < 64; part += kWidth) matchers.AddWide(data + start + part, part, got);
  } else if (size >= 64) {
    // The range's last 64 bytes, which overlap bytes in front of the window.
    TARNEL_SCAN_UNROLL
    for (size_t part = 0; part < 64; part += kWidth) matchers.AddWide(data + size - 64 + part, part, got);
    TARNEL_SCAN_UNROLL
    for (int i = 0; i < N; ++i) got[i] >>= 64 - left;
  } else {
    ShortRangeMasks(matchers, data, size, got);
    TARNEL_SCAN_UNROLL
    for (int i = 0; i < N; ++i) got[i] >>= start;
  }
  TARNEL_SCAN_UNROLL
  for (int i = 0; i < N; ++i) out.of[i] = got[i];
}

// A version's table: its window search for every kind of query
// (SearchKind()), given its own whole-range searches and its search for a
// class of single bytes; a kind without a vector form goes to the portable
// search.
constexpr Implementation MakeVersion(const char* name, decltype(Implementation::find_first) find_first,
                                     decltype(Implementation::find_last) find_last,
                                     decltype(Implementation::count) count,
                                     decltype(Implementation::count_behind_high) count_behind_high,
                                     decltype(Implementation::count_at_double_byte_starts) count_at_double_byte_starts,
                                     WindowSearch class_search) {
  Implementation version{name, {}, find_first, find_last, count, count_behind_high, count_at_double_byte_starts, {}};
  for (WindowSearch& search : version.searches) search = &PortableSearch;
  WindowSearch* singles_only = version.searches;
  singles_only[0] = &Search<Choice<0>, NoPair>;
  singles_only[1] = &Search<Choice<1>, NoPair>;
  singles_only[2] = &Search<Choice<2>, NoPair>;
  singles_only[3] = &Search<Choice<3>, NoPair>;
  singles_only[4] = &Search<Choice<4>, NoPair>;
  singles_only[5] = class_search;
  WindowSearch* small_pairs = version.searches + kSinglesKinds;
  WindowSearch* large_pairs = version.searches + 2 * kSinglesKinds;
  small_pairs[0] = &Search<Choice<0>, PairOf<Choice<2>>>;
  large_pairs[0] = &Search<Choice<0>, PairOf<Choice<4>>>;
  for (int singles = 1; singles <= 4; ++singles) {
    small_pairs[singles] = &Search<Choice<4>, PairOf<Choice<2>>>;
    large_pairs[singles] = &Search<Choice<4>, PairOf<Choice<4>>>;
  }
  version.masks[0] = &MasksWith<0>;
  version.masks[1] = &MasksWith<1>;
  version.masks[2] = &MasksWith<2>;
  version.masks[3] = &MasksWith<3>;
  version.masks[4] = &MasksWith<4>;
  version.masks[5] = &MasksWith<5>;
  version.masks[6] = &MasksWith<6>;
  version.masks[7] = &MasksWith<7>;
  version.masks[8] = &MasksWith<8>;
  return version;
}
