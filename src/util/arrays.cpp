#include "util/arrays.h"

#include <algorithm>

#include "host/host.h"

namespace tarnel::util {

uint16_t RunLength(int16_t start, int16_t count) {
  // The run is counted rather than ended at start + count taken modulo
  // 65,536: that end would cut a run crossing 0 to nothing and carry one
  // that passes 32,767 round to the lowest indexes.
  if (count <= 0) return 0;
  const int32_t indexes_up_to_top = 32767 - int32_t{start} + 1;
  return static_cast<uint16_t>(std::min<int32_t>(count, indexes_up_to_top));
}

bool IsExactMatch(Bytes element, Bytes wanted) {
  if (element.size() != wanted.size()) return false;
  return std::equal(element.begin(), element.end(), wanted.begin());
}

}  // namespace tarnel::util

extern "C" {

// *count is written once on every path that has a host and both variables;
// *start is only read.
void FINDEXACT(HostArray list, int16_t* start, int16_t* count, HostString wanted) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr || start == nullptr || count == nullptr) return;
  const tarnel::host::StringBytes wanted_bytes = host->HostStrBytes(wanted);
  if (wanted_bytes.length == 0) {
    *count = -1;
    return;
  }
  const int16_t first = *start;
  const uint16_t run = tarnel::util::RunLength(first, *count);
  for (uint16_t offset = 0; offset < run; ++offset) {
    const auto index = static_cast<int16_t>(first + offset);
    const HostString element = host->HostArrayElement(list, index);
    if (tarnel::util::IsExactMatch(host->HostStrBytes(element).view(), wanted_bytes.view())) {
      *count = static_cast<int16_t>(offset);
      return;
    }
  }
  *count = -1;
}

}  // extern "C"
