#include "util/tabs.h"

#include <algorithm>

#include "common/scan.h"
#include "host/host.h"

namespace tarnel::util {
namespace {

// How many tabs stand at the front of `text`, before its first other byte.
size_t LeadingTabs(Bytes text) {
  size_t n = 0;
  while (n < text.size() && text[n] == kTab) ++n;
  return n;
}

}  // namespace

uint16_t CountTabs(Bytes text) { return static_cast<uint16_t>(scan::Count(text, kTab)); }

std::optional<uint16_t> ExpandedLength(uint16_t length, uint16_t tabs, uint16_t width) {
  const int64_t expanded = int64_t{length} + (int64_t{width} - 1) * int64_t{tabs};
  if (expanded > 65535) return std::nullopt;
  return static_cast<uint16_t>(expanded);
}

void ExpandTabsInto(Bytes text, uint16_t tabs, uint16_t width, std::span<uint8_t> out) {
  uint8_t* o = out.data();
  // The tabs of the indentation become one run of spaces.
  size_t copied = LeadingTabs(text);  // bytes of text already written out
  o = std::fill_n(o, size_t{width} * copied, kSpace);
  // The tabs behind it are looked for only while some are left to place, so
  // a line indented with tabs and holding no other is not searched at all.
  size_t left = tabs > copied ? tabs - copied : 0;
  if (left > 0) {
    constexpr scan::Needles kTabs = scan::Needles::AnyOf({kTab});
    scan::Scanner scanner(text, kTabs, copied);
    for (; left > 0; --left) {
      const size_t tab = scanner.Next();
      if (tab == text.size()) break;
      const Bytes in_front = text.subspan(copied, tab - copied);
      o = std::copy(in_front.begin(), in_front.end(), o);
      o = std::fill_n(o, width, kSpace);
      copied = tab + 1;
    }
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
  tarnel::util::ExpandTabsInto(bytes, tabs, width, {out, *expanded});
  return result;
}

}  // extern "C"
