/*
 * Searches bytes through the shared scanning core; the search for a run finds each candidate by
 * its first byte, then confirms it with memcmp.
 */
#include "byte_search.h"

#include <cstdint>

#include "common/scan.h"
#include "platform/last_byte.h"

namespace tarnel::cli {
namespace {

Bytes Range(const char* data, size_t size) { return {reinterpret_cast<const uint8_t*>(data), size}; }

}  // namespace

const char* FindByte(const char* data, size_t size, char value) {
  const scan::Needles needles = scan::Needles::AnyOf({static_cast<uint8_t>(value)});
  const size_t at = scan::FindFirst(Range(data, size), 0, needles);
  return at == size ? nullptr : data + at;
}

const char* FindLastByte(const char* data, size_t size, char value) {
  return reinterpret_cast<const char*>(
      platform::LastByte(reinterpret_cast<const uint8_t*>(data), static_cast<uint8_t>(value), size));
}

const char* FindBytes(const char* data, size_t size, const char* needle, size_t needle_size) {
  if (needle_size == 0) return data;
  // Otherwise the unsigned subtraction below would wrap round.
  if (needle_size > size) return nullptr;
  // Each place where the needle's first byte stands, until it fits no more.
  const size_t last_start = size - needle_size;
  for (size_t at = 0; at <= last_start;) {
    // Scans only starts with room for the whole needle, so memcmp stays in bounds: size 10 and
    // needle_size 3 scan 8 bytes from 0.
    const char* first = FindByte(data + at, last_start - at + 1, *needle);
    if (first == nullptr) return nullptr;
    if (std::memcmp(first, needle, needle_size) == 0) return first;
    // Moves one byte, not needle_size, as matches may overlap a failed start: "aab" in "aaab"
    // fails at 0 and stands at 1.
    at = static_cast<size_t>(first - data) + 1;
  }
  return nullptr;
}

}  // namespace tarnel::cli
