#include "util/fields.h"

#include "host/host.h"

namespace tarnel::util {
namespace {

// The set is the delimiter bytes in front of their first zero byte.
ByteSet DelimiterSet(Bytes delimiters) {
  ByteSet set;
  for (uint8_t b : delimiters) {
    if (b == 0) break;
    set.Add(b);
  }
  return set;
}

}  // namespace

FieldStep NextField(Bytes source, Bytes delimiters, uint16_t cursor) {
  // Lengths and positions run up to 65,535, so they are counted wider than
  // 16 bits and only the answer is narrowed.
  const uint32_t length = static_cast<uint32_t>(source.size());
  if (length == 0 || delimiters.empty()) return {std::nullopt, 0};
  if (cursor > length) return {std::nullopt, cursor};

  const ByteSet set = DelimiterSet(delimiters);
  uint32_t position = cursor == 0 ? 0 : cursor - 1u;
  // Only skipped delimiters use up steps.
  for (uint32_t steps = 0; steps < length; ++steps) {
    // The source is read as a zero-terminated view: its first zero byte, or
    // its end, stops the search without a match.
    uint32_t match = position;
    while (match < length && source[match] != 0 && !set.Contains(source[match])) ++match;
    const bool matched = match < length && source[match] != 0;
    if (!matched) {
      return {Field{static_cast<uint16_t>(position), static_cast<uint16_t>(length - position)}, 0};
    }
    if (match > position) {
      const uint32_t after_delimiter = match + 2;  // 1-based position of the byte after it
      const uint16_t next = after_delimiter > length ? 0 : static_cast<uint16_t>(after_delimiter);
      return {Field{static_cast<uint16_t>(position), static_cast<uint16_t>(match - position)}, next};
    }
    ++position;  // a delimiter at the scan position is skipped
  }
  return {std::nullopt, 0};
}

}  // namespace tarnel::util

extern "C" {

HostString PARSESTRING(int16_t* cursor, HostString source, HostString delimiters) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr || cursor == nullptr) return nullptr;
  const uint16_t length = host->HostStrLen(source);
  if (length == 0) {
    *cursor = 0;
    return nullptr;
  }
  const uint16_t delimiters_length = host->HostStrLen(delimiters);
  if (delimiters_length == 0) {
    *cursor = 0;
    return nullptr;
  }
  if (static_cast<uint16_t>(*cursor) > length) return nullptr;
  // Both views stay valid until the result is made.
  const uint8_t* source_bytes = host->HostStrCStr(source).data;
  const uint8_t* delimiter_bytes = host->HostStrCStr(delimiters).data;
  const tarnel::util::FieldStep step = tarnel::util::NextField(
      {source_bytes, length}, {delimiter_bytes, delimiters_length}, static_cast<uint16_t>(*cursor));
  *cursor = static_cast<int16_t>(step.cursor);
  if (!step.field) return nullptr;
  return host->HostStrMakeTemp(source_bytes + step.field->offset, step.field->length);
}

}  // extern "C"
