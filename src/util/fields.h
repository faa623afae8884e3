// Delimited field parsing: one field of a string per call, the place of the
// next call carried in the host's 1-based position cursor.
#ifndef TARNEL_UTIL_FIELDS_H
#define TARNEL_UTIL_FIELDS_H

#include <cstdint>

#include "common/ascii.h"
#include "common/code_page.h"

namespace tarnel::util {

// A field as a sub-range of the source.
struct Field {
  uint16_t offset;
  uint16_t length;

  friend bool operator==(const Field&, const Field&) = default;
};

// What one step of a field walk answers: the field, if `found`, else "no
// field" (the null HostString, as opposed to a field of length 0), and the
// cursor to hand back. Plain fields rather than an optional field, so that
// the step comes back in a register.
struct FieldStep {
  bool found;
  Field field;  // when found
  uint16_t cursor;
};

// NextField()
//
// The field of `source` that begins at or after the 1-based `cursor`, where
// any byte of `delimiters` up to its first zero byte separates fields.
//
// - An empty source, or delimiters of length 0: no field, cursor 0.
// - A cursor beyond the source's end (compared unsigned, so a cursor the
//   host holds as negative is large): no field, the cursor unchanged.
// - Otherwise cursors 0 and 1 both start at the first byte. Delimiters in
//   front of the field are skipped; the field runs up to the next delimiter,
//   and the cursor comes back as the position just after that delimiter, or
//   0 when the delimiter was the source's last byte (no empty last field).
// - The delimiter search stops at the first zero byte of the source, which
//   hides every delimiter behind it; the field then is the whole rest of the
//   source, the bytes behind the zero included, and the cursor comes back 0.
//   A delimiter set that begins with a zero byte matches nothing, although
//   its length is not 0.
// - Each skipped delimiter uses up one of `source.size()` steps; when a walk
//   from the first byte finds nothing but delimiters the steps run out: no
//   field, cursor 0. A walk from a later byte over nothing but delimiters
//   reaches the end with steps to spare and gives a field of length 0.
// Sources of every length up to 65,535 bytes follow the same rules.
// Under a code page of more than one byte per character a delimiter byte
// separates only where it is a character of its own: one that is a byte of
// a longer character (a backslash or letter as its second byte, a lead byte
// in front of its second byte) is part of the field, so no field begins or
// ends inside a character.
FieldStep NextField(Bytes source, Bytes delimiters, uint16_t cursor,
                    const CodePage& code_page = kSingleByteCodePage);

}  // namespace tarnel::util

#endif  // TARNEL_UTIL_FIELDS_H
