// The last byte of a run that equals a value: the C library's reverse search
// where it has one, a search of the library's own where it does not.
#ifndef TARNEL_PLATFORM_LAST_BYTE_H
#define TARNEL_PLATFORM_LAST_BYTE_H

#include <cstddef>
#include <cstdint>

namespace tarnel::platform {

// LastByte()
//
// The position of the last of the `size` bytes at `data` that equals
// `value`, or nullptr when none does (also for size 0).
const uint8_t* LastByte(const uint8_t* data, uint8_t value, size_t size);

}  // namespace tarnel::platform

#endif  // TARNEL_PLATFORM_LAST_BYTE_H
