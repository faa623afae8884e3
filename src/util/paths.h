// Path separators and free disk space. The separator is the backslash
// (byte 92) alone; the slash is an ordinary byte. Both path routines always
// hand back a new string, even when the path is already as wanted.
#ifndef TARNEL_UTIL_PATHS_H
#define TARNEL_UTIL_PATHS_H

#include <cstdint>
#include <optional>
#include <span>

#include "common/ascii.h"
#include "common/code_page.h"
#include "platform/free_space.h"

namespace tarnel::util {

// WithSlashLength()
//
// The length of `path` once it ends in a backslash: its own length when its
// last byte is one, one more otherwise. Returns nullopt for an empty path,
// which does not become a lone backslash, and for a path of 65,535 bytes
// that does not end in a backslash: no string holds 65,536 bytes, so such a
// path cannot grow and no string is made for it. Every shorter path, however
// long, follows the same rule; zero bytes are ordinary bytes. Under a code
// page of more than one byte per character, a last backslash that is the
// second byte of a character is part of it, and the path grows by a
// backslash.
std::optional<uint16_t> WithSlashLength(Bytes path, const CodePage& code_page = kSingleByteCodePage);

// WriteWithSlash()
//
// Copies `path` into `out` and, when `out` is one byte longer, puts a
// backslash in that last byte. `out` must hold exactly WithSlashLength()
// bytes for this path; nothing is written outside it.
void WriteWithSlash(Bytes path, std::span<uint8_t> out);

// WithoutSlashLength()
//
// How many bytes of `path` to keep when one trailing backslash is taken off:
// one less than its length when it is at least 4 bytes long and ends in a
// backslash, its whole length otherwise. So a path of 3 bytes or fewer, a
// drive's root such as |C:\| or a lone |\|, keeps its backslash, and only
// one of several trailing backslashes goes. Paths of every length up to
// 65,535 bytes follow this rule. nullopt for an empty path. Under a code
// page of more than one byte per character, a last backslash that is the
// second byte of a character is part of it and stays.
std::optional<uint16_t> WithoutSlashLength(Bytes path, const CodePage& code_page = kSingleByteCodePage);

// DriveNumber()
//
// The drive that a path's first byte names: the byte with a to z folded onto
// A to Z (every other byte, 128 to 255 included, unchanged), minus 64,
// modulo 256. A to Z in either case give 1 to 26, the at sign 0 (the
// current drive); every other byte gives 27 to 255, which names no drive.
uint8_t DriveNumber(uint8_t first_byte);

// FreeBytesFromAnswer()
//
// The free bytes that a free-space answer reports: available clusters x bytes
// per sector x sectors per cluster, multiplied as unsigned numbers. 0 when
// sectors per cluster is 0xFFFF (no such drive). A product of 2^31 bytes or
// more does not fit a signed 32-bit result and comes back as 2,147,483,647
// rather than as its low 32 bits, so a large disk never reads as small or
// negative: 65,535 clusters of 1,024 x 128 bytes give 2,147,483,647.
int32_t FreeBytesFromAnswer(const platform::FreeSpaceAnswer& answer);

}  // namespace tarnel::util

#endif  // TARNEL_UTIL_PATHS_H
