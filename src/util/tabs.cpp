#include "util/tabs.h"

#include <algorithm>

#include "common/scan.h"
#include "host/host.h"

namespace tarnel::util {

uint16_t CountTabs(Bytes text) { return static_cast<uint16_t>(scan::Count(text, kTab)); }

std::optional<uint16_t> ExpandedLength(uint16_t length, uint16_t tabs, uint16_t width) {
  const int64_t expanded = int64_t{length} + (int64_t{width} - 1) * int64_t{tabs};
  if (expanded > 65535) return std::nullopt;
  return static_cast<uint16_t>(expanded);
}

void ExpandTabsInto(Bytes text, uint16_t width, std::span<uint8_t> out) {
  uint8_t* o = out.data();
  size_t copied = 0;  // bytes of text already written out
  constexpr scan::Needles kTabs = scan::Needles::AnyOf({kTab});
  scan::Scanner tabs(text, kTabs);
  for (size_t tab = tabs.Next(); tab < text.size(); tab = tabs.Next()) {
    const Bytes in_front = text.subspan(copied, tab - copied);
    o = std::copy(in_front.begin(), in_front.end(), o);
    o = std::fill_n(o, width, kSpace);
    copied = tab + 1;
  }
  const Bytes rest = text.subspan(copied);
  std::copy(rest.begin(), rest.end(), o);
}

}  // namespace tarnel::util

extern "C" {

HostString EXPANDTABS(HostString text, int16_t* tab_width) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr || tab_width == nullptr) return nullptr;
  const uint16_t length = host->HostStrLen(text);
  if (length == 0) return nullptr;
  const tarnel::Bytes bytes{host->HostStrBytes(text).data, length};
  const uint16_t tabs = tarnel::util::CountTabs(bytes);
  // Without a tab the host gets its own string back: nothing is made or copied.
  if (tabs == 0) return text;
  const uint16_t width = static_cast<uint16_t>(*tab_width);
  const std::optional<uint16_t> expanded = tarnel::util::ExpandedLength(length, tabs, width);
  // A result longer than a string can hold is refused before any string is made.
  if (!expanded) return nullptr;
  HostString result = host->HostStrMakeTemp(nullptr, *expanded);
  uint8_t* out = host->HostStrBytes(result).data;
  tarnel::util::ExpandTabsInto(bytes, width, {out, *expanded});
  return result;
}

}  // extern "C"
