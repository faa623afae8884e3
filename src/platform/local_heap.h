// The library's local heap: a small reserve in the library's own data, set
// up at load. No routine allocates from it; the load fails if it cannot be
// had, as a module whose data could not be laid out would.
#ifndef TARNEL_PLATFORM_LOCAL_HEAP_H
#define TARNEL_PLATFORM_LOCAL_HEAP_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarnel::platform {

inline constexpr uint16_t kLocalHeapSize = 1024;

// Reserves `size` bytes of the module's data as its local heap. Returns
// false when the reserve cannot hold that many bytes.
bool LocalInit(uint16_t size);

// The bytes reserved by the last successful LocalInit (0 before it).
size_t LocalHeapSize();

}  // namespace tarnel::platform

#endif  // TARNEL_PLATFORM_LOCAL_HEAP_H
