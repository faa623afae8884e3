// The identifier walk: the names, numbers and string literals of a source
// line, one per call, the place of the next call carried in the host's
// 1-based position cursor. Its comment rule is its own: an apostrophe that
// the scan reaches outside a literal, or a token that reads rem.
#ifndef TARNEL_SOURCE_IDENTIFIERS_H
#define TARNEL_SOURCE_IDENTIFIERS_H

#include <cstdint>

#include "common/ascii.h"
#include "common/code_page.h"

namespace tarnel::source {

// The bytes that may begin a token (127): the digits, the letters and "&".
inline constexpr ByteSet kTokenStart = ByteSet().AddSet(kDigits).AddSet(kLetters).Add('&');

// The bytes that may continue a token (129): the digits, the letters, "_",
// "." and "!". "&" begins a token but does not continue one; "_", "." and
// "!" continue one but do not begin it.
inline constexpr ByteSet kTokenBody = ByteSet().AddSet(kDigits).AddSet(kLetters).Add('_').Add('.').Add('!');

// A token or literal as a sub-range of the line: 0-based offset and length.
struct TokenRange {
  uint16_t offset;
  uint16_t length;

  friend bool operator==(const TokenRange&, const TokenRange&) = default;
};

// What one step of the walk answers: the token found, if `found`, else
// "none" (the null HostString), and the cursor to hand back. Plain fields
// rather than an optional token, so that the step comes back in a register.
struct IdentifierStep {
  bool found;
  TokenRange token;  // when found
  uint16_t cursor;
};

// NextIdentifier()
//
// The next name, number or string literal of `line` at or after the 1-based
// `cursor`, and the cursor at which the next call begins (0: the walk is
// over). Every step without a token answers found false with cursor 0.
//
// - An empty line, or a cursor beyond the line's length (compared unsigned,
//   so a cursor the host holds as negative is refused only when it lies
//   beyond the end), finds nothing. Cursors 0 and 1 both start at the first
//   byte.
// - The scan never looks past the trimmed length: the line without its
//   trailing spaces (0x20 only, a tab stays). A rest of line that holds only
//   spaces finds nothing.
// - Bytes outside kTokenStart are passed over, except the double quote,
//   which opens a literal, and the apostrophe, which is a comment and ends
//   the walk.
// - A token runs on over kTokenBody. A "!" that is the last byte of the
//   trimmed line, or is followed by a byte outside kTokenBody, is a type
//   suffix and ends the token without belonging to it. A digit with a point
//   just in front of it, inside the scanned part, takes the point along
//   (|.5|); a point in front of the start position is not looked at.
// - A lone "&" is passed over. A token of exactly three bytes that reads rem
//   (a to z folded onto A to Z only) is a comment and ends the walk.
// - A literal runs from its quote to the next quote that is not doubled, or
//   to the trimmed length when it is not closed; it comes back with its
//   quotes and doubled quotes as they stand, and nothing inside it is read
//   as tokens or comments.
// - After a token or literal ending at z (1-based): cursor 0 when at most one
//   byte follows it before the trimmed length; z + 1 when the next byte is an
//   apostrophe, so the next call ends the walk on it; otherwise z + 2: the
//   one byte right after a token is skipped, whatever it is (a double quote
//   there puts the next call inside the literal).
// - A zero byte is an ordinary byte outside every class: passed over,
//   ending a token, kept inside a literal.
// Lines of every length up to 65,535 bytes follow the same rules; a cursor
// above 32,767 reaches a 16-bit host as the same bit pattern, a negative
// number, and is read back the same way.
// - Under a code page of more than one byte per character, a character of
//   more than one byte counts as a letter: it begins a token and continues
//   one, and a byte inside it is never read on its own (a second byte that
//   is a letter or a digit begins nothing). The character skipped after a
//   token or literal is skipped whole. Single-byte characters keep the
//   classes above.
IdentifierStep NextIdentifier(Bytes line, uint16_t cursor, const CodePage& code_page = kSingleByteCodePage);

}  // namespace tarnel::source

#endif  // TARNEL_SOURCE_IDENTIFIERS_H
