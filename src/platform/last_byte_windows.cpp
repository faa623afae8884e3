// Without a reverse search in the C library: short runs eight bytes at a
// time, longer ones through the scanning core's vectors.
#include <bit>
#include <cstring>

#include "common/scan.h"
#include "platform/last_byte.h"

namespace tarnel::platform {
namespace {

// Up to this many bytes the word loop is quicker than making the needles
// the scanning core takes.
constexpr size_t kWordSearchMax = 64;

}  // namespace

const uint8_t* LastByte(const uint8_t* data, uint8_t value, size_t size) {
  if (size > kWordSearchMax) {
    const size_t last = scan::FindLast({data, size}, scan::Needles::AnyOf({value}));
    return last == scan::kNotFound ? nullptr : data + last;
  }
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  const uint64_t pattern = 0x0101010101010101 * value;
  size_t end = size;
  for (; end >= 8; end -= 8) {
    uint64_t word;
    std::memcpy(&word, data + end - 8, 8);
    const uint64_t differ = word ^ pattern;
    // The high bit of every byte that is zero in `differ` and of no other:
    // exact byte by byte, unlike the borrow trick, so the highest is right.
    const uint64_t equal = ~(((differ & kLow7) + kLow7) | differ | kLow7);
    if (equal != 0) return data + end - 8 + (63 - std::countl_zero(equal)) / 8;
  }
  while (end > 0) {
    if (data[--end] == value) return data + end;
  }
  return nullptr;
}

}  // namespace tarnel::platform
