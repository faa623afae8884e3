#include "common/scan.h"

#include <algorithm>
#include <array>

namespace tarnel::scan {
namespace {

bool IsOfInterest(const Query& query, size_t p) {
  if (query.bytes->Contains(query.data[p])) return true;
  const Pair* pair = query.pair;
  if (pair == nullptr) return false;
  return pair->distance < query.size - p && pair->first.Contains(query.data[p]) &&
         pair->second.Contains(query.data[p + pair->distance]);
}

size_t PortableFindFirst(Bytes range, size_t from, const Needles& needles) {
  for (size_t i = from; i < range.size(); ++i) {
    if (needles.Contains(range[i])) return i;
  }
  return range.size();
}

size_t PortableFindLast(Bytes range, const Needles& needles) {
  for (size_t i = range.size(); i > 0; --i) {
    if (needles.Contains(range[i - 1])) return i - 1;
  }
  return kNotFound;
}

size_t PortableCount(Bytes range, uint8_t value) {
  size_t count = 0;
  for (uint8_t b : range) count += b == value;
  return count;
}

ValueCount PortableCountBehindHigh(Bytes range, uint8_t value) {
  ValueCount counted{0, 0};
  for (size_t i = 0; i < range.size(); ++i) {
    if (range[i] != value) continue;
    ++counted.all;
    counted.behind_high += i > 0 && range[i - 1] >= 0x80;
  }
  return counted;
}

size_t PortableCountAtDoubleByteStarts(Bytes range, uint8_t value, const DoubleByteClasses& classes) {
  size_t count = 0;
  for (size_t i = 0; i < range.size(); ++i) {
    count += range[i] == value;
    if (classes.IsLead(range[i]) && i + 1 < range.size() && classes.MayFollow(range[i + 1])) ++i;
  }
  return count;
}

void PortableMasks(const uint8_t* data, size_t size, size_t start, const ByteValues& values, Masks& out) {
  const size_t end = std::min(size, start + 64);
  for (int i = 0; i < values.Count(); ++i) {
    uint64_t mask = 0;
    for (size_t p = start; p < end; ++p) mask |= uint64_t{values.Matches(i, data[p])} << (p - start);
    out.of[i] = mask;
  }
}

constexpr Implementation MakePortable() {
  Implementation portable{"portable", {}, &PortableFindFirst, &PortableFindLast, &PortableCount,
                          &PortableCountBehindHigh, &PortableCountAtDoubleByteStarts, {}};
  for (WindowSearch& search : portable.searches) search = &PortableSearch;
  for (MasksSearch& masks : portable.masks) masks = &PortableMasks;
  return portable;
}

constexpr Implementation kPortable = MakePortable();

}  // namespace

Window PortableSearch(const Query& query, size_t from) {
  for (size_t start = from; start < query.size; start += 64) {
    const size_t end = std::min(query.size, start + 64);
    uint64_t mask = 0;
    for (size_t p = start; p < end; ++p) {
      if (IsOfInterest(query, p)) mask |= uint64_t{1} << (p - start);
    }
    if (mask != 0) return {start, mask};
  }
  return {query.size, 0};
}

const Implementation& Portable() { return kPortable; }

const Implementation& ChooseVersion() {
  if (const Implementation* avx2 = Avx2()) return *avx2;
  if (const Implementation* sse2 = Sse2()) return *sse2;
  return kPortable;
}

std::span<const Implementation* const> Available() {
  struct Versions {
    std::array<const Implementation*, 3> list{};
    size_t size = 0;
    Versions() {
      list[size++] = &kPortable;
      if (const Implementation* sse2 = Sse2()) list[size++] = sse2;
      if (const Implementation* avx2 = Avx2()) list[size++] = avx2;
    }
  };
  static const Versions versions;
  return {versions.list.data(), versions.size};
}

}  // namespace tarnel::scan
