// Statement counting and splitting.
//
// Statements on a line are separated by colons; a colon inside a
// double-quoted literal separates nothing, and the line ends, for this
// purpose, where a comment begins at an apostrophe or at the word rem. The
// line's ends lose their spaces and colons first. Counting and splitting read
// the line by the same rules (StatementWindows) but for one point: a piece of
// nothing but spaces between two separators is counted and not stored. These
// comment rules are their own: comment removal and the identifier walk
// decide "comment" differently.
//
// Every routine here takes lines of up to 65,535 bytes (the longest host
// string) and treats a line above 32,767 bytes exactly like a shorter one:
// positions are unsigned, never signed 16-bit numbers. A zero byte is an
// ordinary byte; only the length decides where the line ends.
#ifndef TARNEL_SOURCE_STATEMENTS_H
#define TARNEL_SOURCE_STATEMENTS_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/ascii.h"
#include "common/scan.h"

namespace tarnel::source {

// A run of bytes of a line: where it begins and how many bytes it holds.
struct LineRange {
  size_t offset;
  size_t length;

  friend bool operator==(const LineRange&, const LineRange&) = default;
};

// TrimLineEnds()
//
// The part of `line` left when spaces (0x20) and colons are taken off both
// of its ends, as a range of `line`; nullopt when nothing is left (an empty
// line, or one of only spaces and colons). The range's first and last bytes
// are neither a space nor a colon. Tabs and every other byte are kept.
std::optional<LineRange> TrimLineEnds(Bytes line);

// IsCommentStart()
//
// Whether a comment begins at position `k` (from 0) of the trimmed line
// `trimmed`. True exactly when:
//   a. the byte at k is an apostrophe; or
//   b. at least five bytes lie from k to the end, the byte at k included,
//      and either k is 0 and the line begins with "rem ", or k is above 0
//      and the five bytes from k - 1 are " rem ".
// The letters compare with a to z folded onto A to Z and no other byte
// folded; the spaces match only 0x20 (a tab is no space here). So rem opens
// a comment only when a space and at least one more byte follow it. Whether
// the byte lies inside a literal is the caller's question. Any other byte,
// and a k at or beyond the end, gives false.
bool IsCommentStart(Bytes trimmed, size_t k);

// StatementWindow
//
// 64 bytes of a line, as counting and splitting read them: bit j of each
// mask stands for the byte at start + j of the whole line.
struct StatementWindow {
  size_t start;
  // Colons outside literals, each of which separates two pieces.
  uint64_t separators;
  // The bytes of the pieces other than a space (tabs included).
  uint64_t held;
  // Where the pieces end in this window: 64 for every window but the last,
  // which ends at the comment or at the trimmed line's end. Neither mask has
  // a bit at or above it.
  size_t end;
};

// StatementWindows
//
// The windows of a line, in order: the line is trimmed with TrimLineEnds(),
// then read 64 bytes at a time. Every double quote toggles "inside a
// literal"; outside one, a colon separates two pieces and an
// IsCommentStart() position ends the last piece, after which nothing is
// read. The bytes of a piece are those between two ends as they stand, so a
// piece may be empty (two colons side by side, or a comment at the start of
// the trimmed line) or hold only spaces. A blank line has no window.
class StatementWindows {
 public:
  explicit StatementWindows(Bytes line) : line_(line) {}

  // The next window, false once the last one has been given.
  __attribute__((always_inline)) bool Next(StatementWindow& window) {
    if (done_) return false;
    return Read(window);
  }

 private:
  bool Read(StatementWindow& window);
  // The window of trimmed_ from next_, from its masks of kValues, and on
  // to the next.
  StatementWindow Mark(const scan::Masks& masks);

  // The bytes a window is read for: those that toggle a literal or can end
  // a piece, and the space and r of " rem " (a rem at the start of the
  // trimmed line needs no space in front).
  enum Value { kQuotes, kColons, kApostrophes, kSpaces, kLettersR };
  static constexpr scan::ByteValues kValues =
      scan::ByteValues{kDoubleQuote, kColon, kApostrophe, kSpace}.AddLetter('r');

  Bytes line_;
  Bytes trimmed_;              // set when the first window is read
  size_t trimmed_offset_ = 0;  // where trimmed_ begins in the line
  size_t next_ = 0;            // where the next window begins in trimmed_
  scan::OutsideQuotes outside_literals_;
  scan::InFront after_space_;
  bool done_ = false;
};

// Next(), Read() and Mark() are compiled into each caller: a window handed
// back through memory costs about as much as marking it.
__attribute__((always_inline)) inline bool StatementWindows::Read(StatementWindow& window) {
  scan::Masks masks;
  if (next_ == 0 && line_.size() <= 64) {
    // The whole line in one reading: its masks tell the ends to trim, and
    // moved onto the trimmed line they are its only window.
    uint64_t kept = 0;
    if (!line_.empty()) {
      scan::ValueMasks(line_, 0, kValues, masks);
      kept = scan::FirstBits(line_.size()) & ~(masks.of[kSpaces] | masks.of[kColons]);
    }
    if (kept == 0) {
      done_ = true;
      return false;
    }
    const size_t first = static_cast<size_t>(__builtin_ctzll(kept));
    const size_t end = 64 - static_cast<size_t>(__builtin_clzll(kept));
    trimmed_ = line_.subspan(first, end - first);
    trimmed_offset_ = first;
#pragma GCC unroll 8
    for (int i = 0; i < kValues.Count(); ++i) masks.of[i] >>= first;
    window = Mark(masks);
    return true;
  }
  if (next_ == 0) {
    const std::optional<LineRange> kept = TrimLineEnds(line_);
    if (!kept) {
      done_ = true;
      return false;
    }
    trimmed_ = line_.subspan(kept->offset, kept->length);
    trimmed_offset_ = kept->offset;
  }
  scan::ValueMasks(trimmed_, next_, kValues, masks);
  window = Mark(masks);
  return true;
}

__attribute__((always_inline)) inline StatementWindow StatementWindows::Mark(const scan::Masks& masks) {
  const size_t start = next_;
  const size_t left = trimmed_.size() - start;
  const uint64_t in_line = scan::FirstBits(left);
  // A doubled quote toggles twice, so a literal stays open across it.
  const uint64_t outside = outside_literals_.Next(masks.of[kQuotes] & in_line);
  const uint64_t spaces = masks.of[kSpaces] & in_line;
  // A comment begins at the first apostrophe, or sooner at an r or R at the
  // start or behind a space, where IsCommentStart() decides.
  const uint64_t apostrophes = masks.of[kApostrophes] & outside & in_line;
  const size_t window_end = std::min<size_t>(left, 64);
  size_t end = apostrophes != 0 ? static_cast<size_t>(__builtin_ctzll(apostrophes)) : window_end;
  const uint64_t space_in_front = after_space_.Next(spaces) | (start == 0 ? 1 : 0);
  for (uint64_t rs = masks.of[kLettersR] & space_in_front & outside & scan::FirstBits(end); rs != 0; rs &= rs - 1) {
    const size_t k = static_cast<size_t>(__builtin_ctzll(rs));
    if (IsCommentStart(trimmed_, start + k)) {
      end = k;
      break;
    }
  }
  done_ = left <= 64 || end < window_end;
  next_ = start + 64;
  const uint64_t in_pieces = scan::FirstBits(end);
  const uint64_t separators = masks.of[kColons] & outside & in_pieces;
  return StatementWindow{trimmed_offset_ + start, separators, ~(spaces | separators) & in_pieces, end};
}

// CountStatements()
//
// The number of statements of `line` in front of its comment: every
// non-empty piece in front of a separator, even one of only spaces, and the
// last piece when it holds a byte other than a space. 0 for an empty line,
// a line of only spaces and colons, and a line that is only a comment.
// Never less than what SplitStatements() stores for the same line: the one
// difference is that splitting stores no piece of only spaces. The count is
// a 16-bit number: the one count that does not fit, 32,768 (a line of
// 65,535 bytes alternating a statement byte and a colon), comes back as its
// 16-bit pattern, -32,768.
int16_t CountStatements(Bytes line);

// SplitStatements()
//
// Calls `store(index, text)` for each statement of `line`, in order, with
// the indexes 1, 2, ... without a gap, where a statement is every piece
// holding a byte other than a space and `text` is its range of `line` from
// the first such byte to the last (never empty, never with a space at
// either end). Returns the number of calls, 0 when there are none. Index
// and result are 16-bit numbers; a 32,768th statement would have the index
// -32,768 (its 16-bit pattern), as would the result.
template <typename Store>
int16_t SplitStatements(Bytes line, Store&& store) {
  constexpr size_t kNone = static_cast<size_t>(-1);
  uint16_t stored = 0;
  // The first and last byte other than a space of the piece being read.
  size_t first = kNone;
  size_t last = 0;
  const auto hold = [&](size_t start, uint64_t held) {
    if (held == 0) return;
    if (first == kNone) first = start + static_cast<size_t>(__builtin_ctzll(held));
    last = start + 63 - static_cast<size_t>(__builtin_clzll(held));
  };
  const auto end_piece = [&] {
    if (first == kNone) return;
    ++stored;
    store(static_cast<int16_t>(stored), LineRange{first, last + 1 - first});
    first = kNone;
  };
  StatementWindows windows(line);
  StatementWindow window;
  while (windows.Next(window)) {
    uint64_t piece = ~uint64_t{0};  // the bits of the window from where the piece begins
    for (uint64_t separators = window.separators; separators != 0; separators &= separators - 1) {
      const size_t separator = static_cast<size_t>(__builtin_ctzll(separators));
      hold(window.start, window.held & piece & scan::FirstBits(separator));
      end_piece();
      piece = ~scan::FirstBits(separator + 1);
    }
    hold(window.start, window.held & piece);
  }
  end_piece();
  return static_cast<int16_t>(stored);
}

}  // namespace tarnel::source

#endif  // TARNEL_SOURCE_STATEMENTS_H
