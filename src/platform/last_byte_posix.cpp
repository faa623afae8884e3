// The C library's reverse search is at its best for one byte value, on short
// runs as on long ones.
#include "platform/last_byte.h"

#include <cstring>

namespace tarnel::platform {

const uint8_t* LastByte(const uint8_t* data, uint8_t value, size_t size) {
  return static_cast<const uint8_t*>(memrchr(data, value, size));
}

}  // namespace tarnel::platform
