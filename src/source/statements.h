// Statement counting and splitting.
//
// Statements on a line are separated by colons; a colon inside a
// double-quoted literal separates nothing, and the line ends, for this
// purpose, where a comment begins at an apostrophe or at the word rem. The
// line's ends lose their spaces and colons first. Counting and splitting read
// the line by the same rules but for one point, kept in IsStatement(): a
// statement of nothing but spaces between two separators is counted and not
// stored. These comment rules are their own: comment removal and the
// identifier walk decide "comment" differently.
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

// How a piece of the line ends: at a colon that separates it from the next
// piece, or at a comment or the end of the line, after which nothing counts.
enum class PieceEnd : uint8_t { kSeparator, kLast };

// One piece of the trimmed line, the bytes between two ends as they stand
// (outer spaces included), as a range of the whole line.
struct LinePiece {
  LineRange bytes;
  PieceEnd end;
};

// LinePieces
//
// The pieces of a line, one at a time, in the order they stand: the line
// is trimmed with TrimLineEnds(), then read once, 64 bytes at a time, going
// from one byte that can matter to the next. Every double quote toggles
// "inside a literal";
// outside one, a colon ends a piece and an IsCommentStart() position ends the
// last piece, so nothing after a comment is looked at. A blank line has no pieces; any other line has at least one,
// the last with PieceEnd::kLast. A piece may be empty (two colons side by
// side, or a comment at the start of the trimmed line).
class LinePieces {
 public:
  explicit LinePieces(Bytes line);

  // The next piece, or nullopt once the last piece has been given.
  std::optional<LinePiece> Next();

 private:
  // Reads the 64 bytes of trimmed_ from `start` and marks which of them can
  // end a piece.
  void ReadWindow(size_t start);
  // Marks the bytes of the window at `start` that can end a piece, from the
  // window's masks (kWindowValues in statements.cpp).
  void MarkStops(size_t start, const scan::Masks& masks);

  Bytes trimmed_;
  size_t trimmed_offset_ = 0;  // where trimmed_ begins in the line
  size_t position_ = 0;        // where the next piece begins in trimmed_
  size_t window_ = 0;          // where the window read last begins in trimmed_
  size_t next_window_ = 0;     // where the next window to read begins
  // The bytes of the window that can end a piece and are not yet looked at:
  // colons and apostrophes outside literals, and an r or R with a space in
  // front of it, which may begin " rem ".
  uint64_t stops_ = 0;
  scan::OutsideQuotes outside_literals_;
  scan::InFront after_space_;
  bool done_ = false;
};

// What becomes of a piece of nothing but spaces between two separators:
// counting counts it, splitting skips it.
enum class SpacesOnlyBetweenSeparators : uint8_t { kCounted, kSkipped };

// IsStatement()
//
// Whether `piece` of `line` is a statement:
// - a piece holding a byte other than a space is one;
// - an empty piece is none;
// - a piece of nothing but spaces in front of a comment is none;
// - a piece of nothing but spaces between two separators is one only under
//   kCounted. This is the only point where counting and splitting differ.
inline bool IsStatement(Bytes line, const LinePiece& piece, SpacesOnlyBetweenSeparators rule);

// WithoutOuterSpaces()
//
// `range` of `line` with the spaces (0x20) at its front and at its end
// taken off; tabs stay. A range of only spaces comes back empty.
inline LineRange WithoutOuterSpaces(Bytes line, LineRange range);

inline bool IsStatement(Bytes line, const LinePiece& piece, SpacesOnlyBetweenSeparators rule) {
  static constexpr scan::Needles kNotSpace = scan::Needles::NoneOf({kSpace});
  if (piece.bytes.length == 0) return false;
  // The one difference between counting and splitting: counting takes a
  // piece between two separators whatever it holds, spaces only included.
  if (piece.end == PieceEnd::kSeparator && rule == SpacesOnlyBetweenSeparators::kCounted) return true;
  const Bytes bytes = line.subspan(piece.bytes.offset, piece.bytes.length);
  // Most pieces begin or end with what they hold.
  if (bytes.front() != kSpace || bytes.back() != kSpace) return true;
  return scan::FindFirst(bytes, 0, kNotSpace) < bytes.size();
}

inline LineRange WithoutOuterSpaces(Bytes line, LineRange range) {
  static constexpr scan::Needles kNotSpace = scan::Needles::NoneOf({kSpace});
  const Bytes bytes = line.subspan(range.offset, range.length);
  // Most pieces have at most a space or two at either end: their first and
  // last bytes are looked at before any search.
  const size_t first = bytes.empty() || bytes.front() != kSpace ? 0 : scan::FindFirst(bytes, 1, kNotSpace);
  if (first == bytes.size()) return LineRange{range.offset + first, 0};
  const size_t end = bytes.back() != kSpace ? bytes.size() : scan::FindLast(bytes, kNotSpace) + 1;
  return LineRange{range.offset + first, end - first};
}

// CountStatements()
//
// The number of statements of `line` in front of its comment: every piece
// for which IsStatement(..., kCounted) holds. 0 for an empty line, a line of
// only spaces and colons, and a line that is only a comment. Never less
// than what SplitStatements() stores for the same line. The count is a
// 16-bit number: the one count that does not fit, 32,768 (a line of 65,535
// bytes alternating a statement byte and a colon), comes back as its 16-bit
// pattern, -32,768.
int16_t CountStatements(Bytes line);

// SplitStatements()
//
// Calls `store(index, text)` for each statement of `line`, in order, with
// the indexes 1, 2, ... without a gap, where `text` is the statement's range
// of `line` without its outer spaces (never empty, never with a space at
// either end) and a statement is every piece for which
// IsStatement(..., kSkipped) holds. Returns the number of calls, 0 when
// there are none. Index and result are 16-bit numbers; a 32,768th statement
// would have the index -32,768 (its 16-bit pattern), as would the result.
template <typename Store>
int16_t SplitStatements(Bytes line, Store&& store) {
  uint16_t stored = 0;
  LinePieces pieces(line);
  while (const std::optional<LinePiece> piece = pieces.Next()) {
    if (!IsStatement(line, *piece, SpacesOnlyBetweenSeparators::kSkipped)) continue;
    ++stored;
    store(static_cast<int16_t>(stored), WithoutOuterSpaces(line, piece->bytes));
  }
  return static_cast<int16_t>(stored);
}

}  // namespace tarnel::source

#endif  // TARNEL_SOURCE_STATEMENTS_H
