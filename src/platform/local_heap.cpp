#include "platform/local_heap.h"

namespace tarnel::platform {
namespace {

alignas(16) std::byte local_heap[kLocalHeapSize];
size_t local_heap_size = 0;

}  // namespace

bool LocalInit(uint16_t size) {
  if (size > sizeof local_heap) return false;
  local_heap_size = size;
  return true;
}

size_t LocalHeapSize() { return local_heap_size; }

}  // namespace tarnel::platform
