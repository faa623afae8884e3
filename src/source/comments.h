// Comment removal and the quote test.
//
// Both read a line as single-byte characters and decide whether a position
// lies inside a string literal by the parity of the double quotes in front
// of it: odd means inside, so a doubled quote inside a literal leaves it
// open. Their comment rule is their own; the statement routines and the
// identifier walk each decide "comment" differently.
#ifndef TARNEL_SOURCE_COMMENTS_H
#define TARNEL_SOURCE_COMMENTS_H

#include <cstdint>
#include <optional>

#include "common/ascii.h"

namespace tarnel::source {

// CodeLengthBeforeComment()
//
// How many bytes of `line` to keep when its comment is removed: the bytes in
// front of the comment less the spaces directly before it, or the whole line
// when it holds no comment. A comment starts at an apostrophe outside a
// literal, or at the word rem (any case) followed by a space, at the start of
// the line or directly after a space; the space after rem may be the line's
// last byte. Returns nullopt, meaning "no line at all", for an empty line, a
// line whose first byte is an apostrophe, and a line that is exactly rem.
// Lines of every length up to 65,535 bytes follow the same rule.
std::optional<uint16_t> CodeLengthBeforeComment(Bytes line);

// IsInsideQuotes()
//
// Whether an odd number of double quotes stand in front of the 1-based
// `position` of `line`. The byte at the position itself is not counted, so
// an opening quote is outside the literal it opens. Position 0 and positions
// beyond the line are never inside.
bool IsInsideQuotes(Bytes line, uint16_t position);

}  // namespace tarnel::source

#endif  // TARNEL_SOURCE_COMMENTS_H
