// The scanning core: where the next byte of interest lies in a run of bytes.
//
// A routine that walks a line asks the core for the next byte that can change
// its answer (a quote, a colon, a delimiter) and skips everything in between
// without looking at it byte by byte. The core looks at 64 bytes at a time:
// with SSE2 on every x86-64 processor (and in WebAssembly built with 128-bit
// SIMD, which runs the SSE2 version), with AVX2 where the processor has it
// (chosen once, at the first scan), and with a portable loop elsewhere. The
// portable version is also the reference: every version gives the same
// answers for every input.
//
// The core reads only inside the range it is given, never a byte before it or
// behind it, and it allocates nothing.
#ifndef TARNEL_COMMON_SCAN_H
#define TARNEL_COMMON_SCAN_H

#include <algorithm>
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
    for (uint8_t v : values) n.Add(v);
    return n;
  }
  // Every byte but `values` (at most four).
  static constexpr Needles NoneOf(std::initializer_list<uint8_t> values) { return AnyOf(values).Inverted(); }

  // The bytes of `set`, however many.
  static constexpr Needles In(const ByteSet& set) {
    Needles n;
    n.is_choice_ = false;
    for (unsigned b = 0; b < 256; ++b) {
      const auto byte = static_cast<uint8_t>(b);
      if (!set.Contains(byte)) continue;
      n.looked_for_[b >> 6] |= uint64_t{1} << (b & 63);
      n.AddToRows(byte);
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
    for (uint8_t v : values) n.Add(v);
    return n;
  }

  // Adds `b` to the values: to the bytes looked for, or, for inverted
  // needles, to the bytes passed over. A fifth value makes a choice a class.
  // Needles made at run time are best built in place with Add(): a copy of
  // needles just written is read before their bytes have settled, which costs
  // more than the search they serve.
  constexpr Needles& Add(uint8_t b) {
    if (Contains(b) != inverted_) return *this;
    looked_for_[b >> 6] ^= uint64_t{1} << (b & 63);  // joins the set, or leaves an inverted one
    if (is_choice_ && count_ < 4) {
      values_[count_++] = b;
      return *this;
    }
    if (is_choice_) {
      // A fifth value: from now on the rows describe the set.
      is_choice_ = false;
      for (int i = 0; i < count_; ++i) AddToRows(values_[i]);
    }
    AddToRows(b);
    return *this;
  }

  // The same bytes with "looked for" and "passed over" exchanged.
  constexpr Needles Inverted() const {
    Needles n = *this;
    n.inverted_ = !inverted_;
    for (uint64_t& word : n.looked_for_) word = ~word;
    return n;
  }

  constexpr bool Contains(uint8_t b) const { return (looked_for_[b >> 6] >> (b & 63)) & 1; }

  // What the versions read. A choice lists its values (repeats removed); a
  // class keeps its member bytes as rows indexed by a byte's low four bits:
  // bit h of LowRows()[n] stands for the byte h * 16 + n (h 0 to 7), bit h of
  // HighRows()[n] for (h + 8) * 16 + n. Inversion is applied to neither.
  constexpr bool IsChoice() const { return is_choice_; }
  constexpr bool IsInverted() const { return inverted_; }
  constexpr int ChoiceCount() const { return count_; }
  constexpr uint8_t ChoiceValue(int i) const { return values_[i]; }
  constexpr const uint8_t* LowRows() const { return low_rows_; }
  constexpr const uint8_t* HighRows() const { return high_rows_; }

 private:
  constexpr void AddToRows(uint8_t b) {
    uint8_t* rows = (b & 0x80) ? high_rows_ : low_rows_;
    rows[b & 15] = static_cast<uint8_t>(rows[b & 15] | (1u << ((b >> 4) & 7)));
  }

  bool is_choice_ = true;
  bool inverted_ = false;
  uint8_t count_ = 0;
  uint8_t values_[4] = {0, 0, 0, 0};
  uint8_t low_rows_[16] = {};
  uint8_t high_rows_[16] = {};
  // Whether each byte is looked for, inversion applied: what Contains() reads.
  uint64_t looked_for_[4] = {0, 0, 0, 0};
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

// What one scan searches: the range, the single bytes, and a pair or none
// (nullptr). The needles are read in place, not copied.
struct Query {
  const uint8_t* data;
  size_t size;
  const Needles* bytes;
  const Pair* pair;
};

// A window search: the first window at or after `from` that holds a
// position of interest at or after `from`, with every such position of that
// window in its mask.
using WindowSearch = Window (*)(const Query& query, size_t from);

// What a query asks for, as far as choosing its window search goes: the
// single bytes are a choice of 0 to 4 values or a class (5), and the pair is
// none, choices of at most two values each, larger choices, or holds a class.
inline constexpr int kSinglesKinds = 6;
inline constexpr int kPairKinds = 4;
inline constexpr int kSearchKinds = kSinglesKinds * kPairKinds;

constexpr int SearchKind(const Needles& bytes, const Pair* pair) {
  const int singles = bytes.IsChoice() ? bytes.ChoiceCount() : 5;
  int pair_kind = 0;
  if (pair != nullptr) {
    if (!pair->first.IsChoice() || !pair->second.IsChoice()) {
      pair_kind = 3;
    } else {
      pair_kind = pair->first.ChoiceCount() <= 2 && pair->second.ChoiceCount() <= 2 ? 1 : 2;
    }
  }
  return pair_kind * kSinglesKinds + singles;
}

// ByteValues
//
// A few byte values, each looked for on its own, in the order they were
// added: ValueMasks() gives one mask per value. A value added with
// AddLetter() has bit 0x20 set and also matches the byte without it: a
// lowercase letter matches its capital, 0xE0 to 0xFF match 0xC0 to 0xDF.
inline constexpr int kMaxByteValues = 8;

class ByteValues {
 public:
  constexpr ByteValues() = default;
  constexpr ByteValues(std::initializer_list<uint8_t> values) {
    for (uint8_t v : values) Add(v);
  }

  // The value b itself. At most kMaxByteValues values in all.
  constexpr ByteValues& Add(uint8_t b) { return Append(b, 0); }
  // `lower` (with bit 0x20 set) and the same byte without bit 0x20.
  constexpr ByteValues& AddLetter(uint8_t lower) { return Append(lower, 0x20); }
  // Every byte from 0x80 up, as one value: with bits 0x7F set it is 0xFF.
  constexpr ByteValues& AddHighBytes() { return Append(0xFF, 0x7F); }

  constexpr int Count() const { return count_; }
  constexpr uint8_t Value(int i) const { return values_[i]; }
  // What is set in a byte before it is compared with Value(i): 0x20 for a
  // letter, which makes a capital its lowercase letter, else 0.
  constexpr uint8_t SetBits(int i) const { return set_bits_[i]; }
  constexpr bool Matches(int i, uint8_t b) const { return (b | set_bits_[i]) == values_[i]; }

 private:
  constexpr ByteValues& Append(uint8_t value, uint8_t set_bits) {
    values_[count_] = value;
    set_bits_[count_] = set_bits;
    ++count_;
    return *this;
  }

  uint8_t values_[kMaxByteValues] = {};
  uint8_t set_bits_[kMaxByteValues] = {};
  int count_ = 0;
};

// The masks ValueMasks() gives: of[i] for the i-th value, bit j standing for
// the byte at start + j.
struct Masks {
  uint64_t of[kMaxByteValues];
};

// What CountBehindHighBytes() gives: how many bytes equal the value, and how
// many of those stand directly behind a byte from 0x80 up.
struct ValueCount {
  size_t all;
  size_t behind_high;
};

// DoubleByteClasses
//
// The bytes that may begin a character of two bytes in a double-byte code
// page (up to two ranges) and the bytes that may follow one (up to three),
// in the form the versions compare: byte b lies in a range when
// int8(b - start) < int8(width), with start and width each stored with bit
// 0x80 flipped, so that one subtraction and one signed compare test a range
// (a width of 0 holds nothing).
class DoubleByteClasses {
 public:
  static constexpr int kLeadRanges = 2;
  static constexpr int kSecondRanges = 3;

  // The range `first` to `last` (empty when first > last) as lead range k.
  constexpr void SetLead(int k, uint8_t first, uint8_t last) { Set(lead_starts_[k], lead_widths_[k], first, last); }
  // The same as range k of the bytes that may follow a lead byte.
  constexpr void SetSecond(int k, uint8_t first, uint8_t last) {
    Set(second_starts_[k], second_widths_[k], first, last);
  }

  constexpr const uint8_t* LeadStarts() const { return lead_starts_; }
  constexpr const uint8_t* LeadWidths() const { return lead_widths_; }
  constexpr const uint8_t* SecondStarts() const { return second_starts_; }
  constexpr const uint8_t* SecondWidths() const { return second_widths_; }

  constexpr bool IsLead(uint8_t b) const { return InAny(lead_starts_, lead_widths_, kLeadRanges, b); }
  constexpr bool MayFollow(uint8_t b) const { return InAny(second_starts_, second_widths_, kSecondRanges, b); }

 private:
  static constexpr void Set(uint8_t& start, uint8_t& width, uint8_t first, uint8_t last) {
    start = static_cast<uint8_t>(first ^ 0x80);
    width = static_cast<uint8_t>((first > last ? 0 : last - first + 1) ^ 0x80);
  }
  static constexpr bool InAny(const uint8_t* starts, const uint8_t* widths, int ranges, uint8_t b) {
    bool in = false;
    for (int k = 0; k < ranges; ++k) {
      in |= static_cast<int8_t>(static_cast<uint8_t>(b - starts[k])) < static_cast<int8_t>(widths[k]);
    }
    return in;
  }

  // Empty ranges until set.
  uint8_t lead_starts_[kLeadRanges] = {0x80, 0x80};
  uint8_t lead_widths_[kLeadRanges] = {0x80, 0x80};
  uint8_t second_starts_[kSecondRanges] = {0x80, 0x80, 0x80};
  uint8_t second_widths_[kSecondRanges] = {0x80, 0x80, 0x80};
};

// The masks of one window for each count of values, 0 to kMaxByteValues.
using MasksSearch = void (*)(const uint8_t* data, size_t size, size_t start, const ByteValues& values, Masks& out);

// Implementation
//
// One version of the core. Every member answers exactly as the portable
// version does.
struct Implementation {
  const char* name;
  // The window search for each kind of query, by SearchKind().
  WindowSearch searches[kSearchKinds];
  // The first position at or after `from` (which lies inside the range)
  // holding one of `needles`, or range.size().
  size_t (*find_first)(Bytes range, size_t from, const Needles& needles);
  // The last position of `range` holding one of `needles`, or kNotFound.
  size_t (*find_last)(Bytes range, const Needles& needles);
  // How many bytes of `range` equal `value`.
  size_t (*count)(Bytes range, uint8_t value);
  // The same count, and how many of those bytes have a byte from 0x80 up in
  // front of them, in one reading.
  ValueCount (*count_behind_high)(Bytes range, uint8_t value);
  // How many bytes of `range` equal `value` and begin a character, the
  // characters of a double-byte code page with `classes`: from the first
  // byte on, a lead byte and a byte behind it that may follow one are one
  // character, every other byte is one of its own.
  size_t (*count_at_double_byte_starts)(Bytes range, uint8_t value, const DoubleByteClasses& classes);
  // The masks of the values over the bytes from `start` to start + 64 (start
  // inside the range), by the count of values: bits for bytes past the end
  // of the range are 0.
  MasksSearch masks[kMaxByteValues + 1];
};

// ChooseVersion()
//
// The version this processor runs best: AVX2, else SSE2, else portable.
const Implementation& ChooseVersion();

// Active()
//
// ChooseVersion(), asked once; every scan without an explicit version uses
// it.
inline const Implementation& Active() {
  static const Implementation& chosen = ChooseVersion();
  return chosen;
}

// Available()
//
// Every version this processor can run, the portable one first. Tests and
// benchmarks use it to hold the versions against one another.
std::span<const Implementation* const> Available();

// PortableSearch()
//
// The portable window search, a byte at a time; every version uses it for
// the kinds of query it has no vector form for.
Window PortableSearch(const Query& query, size_t from);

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
// The scanner reads its needles and pair where they are, so they must
// outlive it: temporaries are refused.
class Scanner {
 public:
  Scanner(Bytes range, const Needles& bytes, size_t from = 0, const Implementation& version = Active())
      : query_{range.data(), range.size(), &bytes, nullptr},
        search_(version.searches[SearchKind(bytes, nullptr)]),
        resume_(from) {}
  Scanner(Bytes range, const Needles& bytes, const Pair& pair, size_t from = 0,
          const Implementation& version = Active())
      : query_{range.data(), range.size(), &bytes, &pair},
        search_(version.searches[SearchKind(bytes, &pair)]),
        resume_(from) {}
  Scanner(Bytes, const Needles&&, size_t = 0, const Implementation& = Active()) = delete;
  Scanner(Bytes, const Needles&&, const Pair&, size_t = 0, const Implementation& = Active()) = delete;
  Scanner(Bytes, const Needles&, const Pair&&, size_t = 0, const Implementation& = Active()) = delete;
  Scanner(Bytes, const Needles&&, const Pair&&, size_t = 0, const Implementation& = Active()) = delete;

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

// How many bytes FindFirst() and FindLast() test one by one before they
// start a search: most runs a routine skips are a few bytes long, and for
// those a vector search costs more than it saves.
inline constexpr size_t kTestedOneByOne = 8;

// FindFirst()
//
// The first position at or after `from` whose byte is one of `needles`, or
// range.size() when there is none (also when `from` lies at or beyond the
// end).
inline size_t FindFirst(Bytes range, size_t from, const Needles& needles, const Implementation& version = Active()) {
  const size_t size = range.size();
  const size_t one_by_one = from < size ? std::min(size, from + kTestedOneByOne) : size;
  for (size_t i = from; i < one_by_one; ++i) {
    if (needles.Contains(range[i])) return i;
  }
  if (one_by_one == size) return size;
  return version.find_first(range, one_by_one, needles);
}

// FindLast()
//
// The last position of `range` whose byte is one of `needles`, or kNotFound
// when there is none (also for an empty range).
inline size_t FindLast(Bytes range, const Needles& needles, const Implementation& version = Active()) {
  const size_t size = range.size();
  const size_t one_by_one = size - std::min(size, kTestedOneByOne);
  for (size_t i = size; i > one_by_one; --i) {
    if (needles.Contains(range[i - 1])) return i - 1;
  }
  if (one_by_one == 0) return kNotFound;
  return version.find_last(range.first(one_by_one), needles);
}

// ValueMasks()
//
// For each of `values`, which of the 64 bytes from `start` (inside the range)
// hold it: bit j of of[i] is set when the byte at start + j matches value i.
// Bits standing for bytes past the range's end are 0, and of[i] for i at or
// beyond the count of values is left as it was. A routine that cares for a
// few bytes reads a short line in one step this way, and a long one 64 bytes
// at a time.
inline void ValueMasks(Bytes range, size_t start, const ByteValues& values, Masks& out,
                       const Implementation& version = Active()) {
  version.masks[values.Count()](range.data(), range.size(), start, values, out);
}

// CountBits()
//
// How many bits of `bits` are set, without the popcnt instruction, which
// not every x86-64 processor has (and without it, the compiler calls a
// library function instead).
constexpr int CountBits(uint64_t bits) {
  bits -= (bits >> 1) & 0x5555555555555555;
  bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
  bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
  return static_cast<int>((bits * 0x0101010101010101) >> 56);
}

// FirstBits()
//
// A mask of the bits 0 to n - 1, n from 0 to 64: the positions of a window
// that lie in front of position n.
constexpr uint64_t FirstBits(size_t n) { return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// PrefixXor()
//
// Bit j of the answer is the parity of bits 0 to j of `bits`: with a mask of
// quotes, which bytes stand after an odd number of them, the quote at j
// itself counted.
constexpr uint64_t PrefixXor(uint64_t bits) {
  // Most windows of source hold no quote at all.
  if (bits == 0) return 0;
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

// OutsideQuotes
//
// For a range read 64 bytes at a time, which bytes of each window stand
// outside every double-quoted run, quotes excluded: an odd number of quotes
// in front of a byte, in this window or earlier ones, puts it inside. Give it
// the quote mask of each window in order.
class OutsideQuotes {
 public:
  uint64_t Next(uint64_t quotes) {
    const uint64_t open_after = PrefixXor(quotes) ^ (open_ ? ~uint64_t{0} : 0);
    open_ = (open_after >> 63) != 0;
    return ~(open_after | quotes);
  }

 private:
  bool open_ = false;  // after the last window given
};

// InFront
//
// For a range read 64 bytes at a time, a mask moved one byte on: bit j of
// the answer is set when the byte in front of byte j was marked, the last
// byte of the previous window included. Give it the mask of each window in
// order.
class InFront {
 public:
  uint64_t Next(uint64_t marked) {
    const uint64_t moved = marked << 1 | uint64_t{last_marked_};
    last_marked_ = (marked >> 63) != 0;
    return moved;
  }

 private:
  bool last_marked_ = false;
};

// Count()
//
// How many bytes of `range` equal `value`.
inline size_t Count(Bytes range, uint8_t value, const Implementation& version = Active()) {
  return version.count(range, value);
}

// CountBehindHighBytes()
//
// How many bytes of `range` equal `value` (all), and how many of those stand
// directly behind a byte from 0x80 up (behind_high), read once. The first
// byte of the range has no byte in front of it.
inline ValueCount CountBehindHighBytes(Bytes range, uint8_t value, const Implementation& version = Active()) {
  return version.count_behind_high(range, value);
}

// CountAtDoubleByteStarts()
//
// How many bytes of `range` equal `value` and begin a character of the
// double-byte code page whose bytes `classes` describes, read once: a byte
// that is the second of a lead byte and it is not counted.
inline size_t CountAtDoubleByteStarts(Bytes range, uint8_t value, const DoubleByteClasses& classes,
                                      const Implementation& version = Active()) {
  return version.count_at_double_byte_starts(range, value, classes);
}

// SecondBytes
//
// For a range read 64 bytes at a time under a double-byte code page, which
// bytes of each window are the second bytes of a character, given the
// window's lead bytes and bytes that may follow one. A byte that may follow
// a lead byte in front of it (a candidate) is a second byte unless that lead
// byte is itself one, so in a run of candidates every other byte is one,
// from the first of the run on. Give it the masks of each window in order.
class SecondBytes {
 public:
  constexpr uint64_t Next(uint64_t lead, uint64_t follow) {
    constexpr uint64_t kEven = 0x5555555555555555;
    // A candidate behind a second byte is none; the run goes on from the
    // byte behind it.
    const uint64_t candidates = (lead << 1 | lead_carry_) & follow;
    const uint64_t run_starts = candidates & ~(candidates << 1);
    // Adding a run's first bit carries through the run and clears it: what
    // is left of the candidates are the runs that begin at odd positions.
    const uint64_t odd_runs = (candidates + (run_starts & kEven)) & candidates;
    // Behind a second byte the run at the window's start begins one byte
    // later, so its second bytes are the others; decided last, so that one
    // window waits for the one in front only for this.
    const uint64_t first_run = candidates & ~(candidates + 1);
    const uint64_t second = (candidates & (kEven ^ odd_runs)) ^ (first_run & (0 - second_carry_));
    lead_carry_ = lead >> 63;
    second_carry_ = second >> 63;
    return second;
  }

  // Whether the last byte of the previous window is a lead byte: without
  // one, a window with no byte from 0x80 up holds no second byte.
  constexpr bool LeadInFront() const { return lead_carry_ != 0; }

 private:
  uint64_t lead_carry_ = 0;    // the last byte of the previous window is a lead byte
  uint64_t second_carry_ = 0;  // and a second byte
};

}  // namespace tarnel::scan

#endif  // TARNEL_COMMON_SCAN_H
