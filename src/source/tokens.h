// Whole-token search and the case swap it compares through.
//
// The search reads the line as plain bytes: literals and comments are
// searched like the rest of the line, and the token may hold any bytes.
#ifndef TARNEL_SOURCE_TOKENS_H
#define TARNEL_SOURCE_TOKENS_H

#include <cstdint>

#include "common/ascii.h"
#include "common/code_page.h"

namespace tarnel::source {

// The bytes that may stand just before an occurrence (16): the space, the
// tab and ( ) . ! = + * / & ; , \ - :
inline constexpr ByteSet kLeftBoundary = ByteSet(" ().!=+*/&;,\\-:").Add(kTab);

// The bytes that may stand just after an occurrence (20): the left set and
// the type suffixes $ % # @.
inline constexpr ByteSet kRightBoundary = ByteSet().AddSet(kLeftBoundary).AddSet(ByteSet("$%#@"));

// SwapCase()
//
// The character code with its case swapped, by signed comparison: 97 to 122
// and every code from 224 up go down by 32; 65 to 90 and 192 to 223 go up by
// 32; every other code (0 to 64, 91 to 96, 123 to 191 and all negative ones)
// comes back as it is. There are no exceptions inside 192 to 255 (215 and
// 247 swap too), and codes above 255 go down by 32 like 224 to 255. Applied
// twice to a byte value it gives the byte back.
constexpr int16_t SwapCase(int16_t code) {
  if ((code >= 'a' && code <= 'z') || code >= 224) return static_cast<int16_t>(code - 32);
  if ((code >= 'A' && code <= 'Z') || (code >= 192 && code <= 223)) return static_cast<int16_t>(code + 32);
  return code;
}

// SameIgnoringCase()
//
// Whether two bytes are equal, or one is the SwapCase of the other: a to z
// pair with A to Z and 0xE0 to 0xFF with 0xC0 to 0xDF.
bool SameIgnoringCase(uint8_t a, uint8_t b);

// HasWholeToken()
//
// Whether `token` occurs in `line`, comparing through SameIgnoringCase, with
// the start of the line or a kLeftBoundary byte in front of it and the end
// of the line or a kRightBoundary byte behind it. False for an empty token
// and for an empty line.
//
// Occurrences are tried left to right at every start where the token fits
// in the rest of the line and whose first and last bytes match the token's;
// the bytes between are compared only there. Should those comparisons grow
// beyond a few times the line's length (a long token that nearly matches at
// many starts), the rest of the line is searched in linear time instead, with
// the same answer. Text inside literals and comments is searched like the
// rest, so a quote next to an occurrence is no boundary.
// A zero byte is an ordinary byte: it matches only a zero byte and is no
// boundary. Lines and tokens of every length up to 65,535 bytes follow the
// same rules.
//
// Under a code page of more than one byte per character an occurrence must
// begin where a character of the line begins, end where one ends, and hold
// the token's characters: bytes of characters of more than one byte compare
// exactly, only single-byte characters through the case swap. The byte in
// front of it must be a single-byte character (a backslash may be the second
// byte of one). An occurrence that passes every other test is compared
// character by character, so for such near matches at many starts the time
// may grow with the product of the lengths.
bool HasWholeToken(Bytes line, Bytes token, const CodePage& code_page = kSingleByteCodePage);

}  // namespace tarnel::source

#endif  // TARNEL_SOURCE_TOKENS_H
