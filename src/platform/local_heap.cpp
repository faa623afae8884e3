#include "platform/local_heap.h"

namespace tarnel::platform {
namespace {

alignas(16) std::byte local_heap[kLocalHeapSize];
std::span<std::byte> reserved;

}  // namespace

bool LocalInit(uint16_t size) {
  if (size > sizeof local_heap) return false;
  reserved = std::span<std::byte>(local_heap, size);
  return true;
}

size_t LocalHeapSize() { return reserved.size(); }

}  // namespace tarnel::platform
