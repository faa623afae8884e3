// Counting one character in a string and finding its last occurrence. The
// character is given as a string of which only the first byte counts.
#ifndef TARNEL_UTIL_CHARACTERS_H
#define TARNEL_UTIL_CHARACTERS_H

#include <cstdint>

#include "common/ascii.h"
#include "common/code_page.h"

namespace tarnel::util {

// CountCharacter()
//
// How many bytes of `text` equal the first byte of `character`. Bytes
// compare for plain equality: case counts, and a zero byte is an ordinary
// byte both in the text and as the character. An empty character matches
// nothing, so it gives 0, as does an empty text. Every byte of texts up to
// 65,535 bytes is counted; a count above 32,767 reaches a 16-bit host as the
// same bit pattern, that is as a negative number (count - 65,536).
// Under a code page of more than one byte per character only bytes that
// begin a character count: a single-byte character is never counted in the
// second byte of another.
uint16_t CountCharacter(Bytes text, Bytes character, const CodePage& code_page = kSingleByteCodePage);

// LastPositionOfCharacter()
//
// The 1-based position of the last byte of `text` that equals the first
// byte of `character`, or 0 when none does, when the text is empty and when
// the character is empty (it matches nothing). The whole text is searched,
// whatever its length up to 65,535 bytes; a position above 32,767 reaches a
// 16-bit host as the same bit pattern. Under a code page of more than one
// byte per character only bytes that begin a character are found.
uint16_t LastPositionOfCharacter(Bytes text, Bytes character, const CodePage& code_page = kSingleByteCodePage);

}  // namespace tarnel::util

#endif  // TARNEL_UTIL_CHARACTERS_H
