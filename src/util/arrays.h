// Exact search in a run of consecutive elements of a host string array.
#ifndef TARNEL_UTIL_ARRAYS_H
#define TARNEL_UTIL_ARRAYS_H

#include <cstdint>

#include "common/ascii.h"

namespace tarnel::util {

// RunLength()
//
// How many indexes a run of `count` elements from `start` examines: the
// indexes start, start + 1, ..., start + count - 1 in that order, none when
// count is 0 or less, and never one past 32,767, the highest 16-bit index.
// A run may begin below 0 and cross into the non-negative indexes: start -2
// with count 5 examines -2 to 2. Start 32,766 with count 5 examines 32,766
// and 32,767 only.
uint16_t RunLength(int16_t start, int16_t count);

// IsExactMatch()
//
// Whether `element` equals `wanted` byte for byte: the same length first,
// then the same bytes, case and zero bytes counting. The lengths decide
// before any byte is compared.
bool IsExactMatch(Bytes element, Bytes wanted);

}  // namespace tarnel::util

#endif  // TARNEL_UTIL_ARRAYS_H
