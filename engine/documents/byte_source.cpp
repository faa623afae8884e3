/*
 * Serves reads from a span in memory; an offset at or past the end gives 0, so the subtraction
 * cannot wrap.
 */
#include "byte_source.h"

#include <algorithm>
#include <cstring>

namespace tarnel::documents {

size_t MemorySource::Read(uint64_t offset, std::span<uint8_t> out) const {
  if (offset >= bytes_.size()) return 0;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(out.size(), bytes_.size() - offset));
  std::memcpy(out.data(), bytes_.data() + offset, count);
  return count;
}

}  // namespace tarnel::documents
