// The scanning core: where the next byte of interest lies in a run of bytes.
//
// A routine that walks a line asks the core for the next byte that can change
// its answer (a quote, a colon, a delimiter) and skips everything in between
// without looking at it byte by byte. The core looks at 64 bytes at a time:
// with SSE2 on every x86-64 processor, with AVX2 where the processor has it
// (chosen once, at the first scan), and with a portable loop elsewhere. The
// portable version is also the reference: every version gives the same
// answers for every input.
//
// The core reads only inside the range it is given, never a byte before it or
// behind it, and it allocates nothing.
#ifndef TARNEL_COMMON_SCAN_H
#define TARNEL_COMMON_SCAN_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "common/ascii.h"

namespace tarnel::scan {

inline constexpr size_t kNotFound = static_cast<size_t>(-1);

// Needles
//
// The bytes a scan looks for: either a choice of at most four byte values,
// which the vector versions compare directly, or a class of any size. Either
// can be inverted, so that every byte but those is looked for. A zero byte is
// a byte like any other: a scan that must stop at the end of a zero-terminated
// string includes 0. A class is searched with vectors only where AVX2 is at
// hand; choices are the fast case everywhere.
class Needles {
 public:
  constexpr Needles() = default;

  // Bytes equal to one of `values`; none matches nothing. Meant for at most
  // four values: more make a class, as with AnyOfBytes().
  static constexpr Needles AnyOf(std::initializer_list<uint8_t> values) {
    Needles n;
    for (uint8_t v : values) n.AddValue(v);
    return n;
  }
  // Every byte but `values` (at most four).
  static constexpr Needles NoneOf(std::initializer_list<uint8_t> values) { return AnyOf(values).Inverted(); }

  // The bytes of `set`, however many.
  static constexpr Needles In(const ByteSet& set) {
    Needles n;
    n.is_choice_ = false;
    for (unsigned b = 0; b < 256; ++b) {
      if (set.Contains(static_cast<uint8_t>(b))) n.AddToRows(static_cast<uint8_t>(b));
    }
    return n;
  }
  // Every byte outside `set`.
  static constexpr Needles NotIn(const ByteSet& set) { return In(set).Inverted(); }

  // The bytes of `values`, any number of them and repeats allowed: a choice
  // when they hold at most four different values, a class otherwise. Costs
  // one step per value, so it suits sets known only at run time.
  static constexpr Needles AnyOfBytes(Bytes values) {
    Needles n;
    for (uint8_t v : values) n.AddValue(v);
    return n;
  }

  // These bytes and `b` too. Meant for needles that are not inverted, such
  // as a run-time set with the zero byte added.
  constexpr Needles With(uint8_t b) const {
    Needles n = *this;
    n.AddValue(b);
    return n;
  }

  // The same bytes with "looked for" and "passed over" exchanged.
  constexpr Needles Inverted() const {
    Needles n = *this;
    n.inverted_ = !inverted_;
    return n;
  }

  constexpr bool Contains(uint8_t b) const {
    const uint8_t row = (b & 0x80) ? high_rows_[b & 15] : low_rows_[b & 15];
    const bool member = (row >> ((b >> 4) & 7)) & 1;
    return member != inverted_;
  }

  // What the versions read. A choice lists its values (repeats removed);
  // whether a choice or a class, the member bytes are also kept as rows
  // indexed by a byte's low four bits: bit h of LowRows()[n] stands for the
  // byte h * 16 + n (h 0 to 7), bit h of HighRows()[n] for (h + 8) * 16 + n.
  // Inversion is not applied to either.
  constexpr bool IsChoice() const { return is_choice_; }
  constexpr bool IsInverted() const { return inverted_; }
  constexpr int ChoiceCount() const { return count_; }
  constexpr uint8_t ChoiceValue(int i) const { return values_[i]; }
  constexpr const uint8_t* LowRows() const { return low_rows_; }
  constexpr const uint8_t* HighRows() const { return high_rows_; }

 private:
  constexpr bool HasMember(uint8_t b) const { return Contains(b) != inverted_; }
  constexpr void AddToRows(uint8_t b) {
    uint8_t* rows = (b & 0x80) ? high_rows_ : low_rows_;
    rows[b & 15] = static_cast<uint8_t>(rows[b & 15] | (1u << ((b >> 4) & 7)));
  }
  constexpr void AddValue(uint8_t b) {
    if (HasMember(b)) return;
    AddToRows(b);
    if (!is_choice_) return;
    if (count_ < 4) {
      values_[count_++] = b;
    } else {
      is_choice_ = false;  // a fifth value: the rows alone describe the set
    }
  }

  bool is_choice_ = true;
  bool inverted_ = false;
  int count_ = 0;
  uint8_t values_[4] = {0, 0, 0, 0};
  uint8_t low_rows_[16] = {};
  uint8_t high_rows_[16] = {};
};

// Pair
//
// Two bytes a fixed distance apart: a position p is of interest when the byte
// at p is one of `first` and the byte at p + distance, inside the range, one
// of `second`. A distance of 0 asks for one byte in both. The needles of a
// pair should be choices: a class makes every version fall back to the
// portable one.
struct Pair {
  Needles first;
  Needles second;
  size_t distance = 0;
};

// One 64-byte window of a scan: bit i of `mask` is set when position
// start + i is of interest. `start` is range.size() and the mask 0 when no
// position is left.
struct Window {
  size_t start;
  uint64_t mask;
};

// What one scan searches: the range, the single bytes, and a pair or none.
struct Query {
  const uint8_t* data;
  size_t size;
  Needles bytes;
  Pair pair;
  bool has_pair;
};

// The window search chosen for one query: the first window at or after
// `from` that holds a position of interest at or after `from`, with every
// such position of that window in its mask.
using WindowSearch = Window (*)(const Query& query, size_t from);

// Implementation
//
// One version of the core. Every member answers exactly as the portable
// version does.
struct Implementation {
  const char* name;
  // The window search for this query's needles.
  WindowSearch (*search_for)(const Query& query);
  // The last position of `range` holding one of `needles`, or kNotFound.
  size_t (*find_last)(Bytes range, const Needles& needles);
  // How many bytes of `range` equal `value`.
  size_t (*count)(Bytes range, uint8_t value);
};

// Active()
//
// The version this processor runs best: AVX2, else SSE2, else portable.
// Chosen once; every scan without an explicit version uses it.
const Implementation& Active();

// Available()
//
// Every version this processor can run, the portable one first. Tests and
// benchmarks use it to hold the versions against one another.
std::span<const Implementation* const> Available();

// Portable(), Sse2(), Avx2()
//
// The versions one by one: the portable loop over single bytes, and the
// vector versions, nullptr where this build or this processor lacks them.
const Implementation& Portable();
const Implementation* Sse2();
const Implementation* Avx2();

// Scanner
//
// The positions of interest of a range in increasing order, one per Next():
// every position p at or after `from` where the byte is one of `bytes`, or,
// with a pair, where the pair begins. A window of up to 64 positions is
// looked at in one step and then handed out position by position, so a
// routine that stops at many bytes does not pay for a search at each.
class Scanner {
 public:
  Scanner(Bytes range, const Needles& bytes, size_t from = 0, const Implementation& version = Active())
      : query_{range.data(), range.size(), bytes, Pair{}, false}, search_(version.search_for(query_)), resume_(from) {}
  Scanner(Bytes range, const Needles& bytes, const Pair& pair, size_t from = 0,
          const Implementation& version = Active())
      : query_{range.data(), range.size(), bytes, pair, true}, search_(version.search_for(query_)), resume_(from) {}

  // The next position of interest, or range.size() when none is left; once
  // the end is reached every further call answers range.size() again.
  size_t Next() {
    while (mask_ == 0) {
      if (resume_ >= query_.size) return query_.size;
      const Window window = search_(query_, resume_);
      if (window.mask == 0) {
        resume_ = query_.size;
        return query_.size;
      }
      window_start_ = window.start;
      mask_ = window.mask;
      resume_ = window.start + 64;
    }
    const size_t position = window_start_ + static_cast<size_t>(__builtin_ctzll(mask_));
    mask_ &= mask_ - 1;
    return position;
  }

 private:
  Query query_;
  WindowSearch search_;
  size_t resume_;
  size_t window_start_ = 0;
  uint64_t mask_ = 0;
};

// FindFirst()
//
// The first position at or after `from` whose byte is one of `needles`, or
// range.size() when there is none (also when `from` lies at or beyond the
// end). The byte at `from` is tested before any search starts, since many
// runs a routine skips are short.
inline size_t FindFirst(Bytes range, size_t from, const Needles& needles, const Implementation& version = Active()) {
  if (from >= range.size()) return range.size();
  if (needles.Contains(range[from])) return from;
  return Scanner(range, needles, from + 1, version).Next();
}

// FindLast()
//
// The last position of `range` whose byte is one of `needles`, or kNotFound
// when there is none (also for an empty range). The last byte is tested
// before any search starts.
inline size_t FindLast(Bytes range, const Needles& needles, const Implementation& version = Active()) {
  if (range.empty()) return kNotFound;
  if (needles.Contains(range.back())) return range.size() - 1;
  return version.find_last(range.first(range.size() - 1), needles);
}

// Count()
//
// How many bytes of `range` equal `value`.
inline size_t Count(Bytes range, uint8_t value, const Implementation& version = Active()) {
  return version.count(range, value);
}

}  // namespace tarnel::scan

#endif  // TARNEL_COMMON_SCAN_H
