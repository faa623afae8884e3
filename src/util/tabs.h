// Tab expansion: every tab becomes a run of spaces of one fixed width,
// wherever it stands. There are no tab stops and no columns.
#ifndef TARNEL_UTIL_TABS_H
#define TARNEL_UTIL_TABS_H

#include <cstdint>
#include <optional>
#include <span>

#include "common/ascii.h"

namespace tarnel::util {

// CountTabs()
//
// How many bytes of `text` are tabs (byte 9), over the whole text.
uint16_t CountTabs(Bytes text);

// ExpandedLength()
//
// The length of a text of `length` bytes holding `tabs` tabs once every tab
// has become `width` spaces: length + (width - 1) x tabs, computed without
// wrap-around (a width of 0 deletes the tabs, giving length - tabs). Returns
// nullopt when that exceeds 65,535 bytes, the most a string holds: such a
// text cannot be expanded at all, rather than into a string cut short.
// `tabs` must not exceed `length`.
std::optional<uint16_t> ExpandedLength(uint16_t length, uint16_t tabs, uint16_t width);

// ExpandTabsInto()
//
// Writes `text` into `out` with every tab replaced by `width` spaces and
// every other byte, control bytes and zero bytes included, copied as it is.
// `tabs` must be the text's number of tabs, as CountTabs() gives it: no tab
// is looked for once that many have been replaced. `out` must hold exactly
// ExpandedLength() bytes for this text, count and width; nothing is written
// outside it.
void ExpandTabsInto(Bytes text, uint16_t tabs, uint16_t width, std::span<uint8_t> out);

}  // namespace tarnel::util

#endif  // TARNEL_UTIL_TABS_H
