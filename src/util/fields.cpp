#include "util/fields.h"

#include "common/scan.h"
#include "host/host.h"

namespace tarnel::util {
namespace {

constexpr scan::Needles kZeroByte = scan::Needles::AnyOf({0});
constexpr scan::Needles kEveryByte = scan::Needles::NoneOf({});

}  // namespace

FieldStep NextField(Bytes source, Bytes delimiters, uint16_t cursor) {
  // Lengths and positions run up to 65,535, so they are counted wider than
  // 16 bits and only the answer is narrowed.
  const size_t length = source.size();
  if (length == 0 || delimiters.empty()) return {std::nullopt, 0};
  if (cursor > length) return {std::nullopt, cursor};

  // The delimiter bytes are those in front of the first zero byte. The field
  // begins at the first byte that is none of them, and ends at the first
  // that is one of them or a zero byte.
  const Bytes delimiter_bytes = delimiters.first(scan::FindFirst(delimiters, 0, kZeroByte));
  scan::Needles delimiter_or_zero = kZeroByte;
  for (uint8_t b : delimiter_bytes) delimiter_or_zero.Add(b);
  const size_t position = cursor == 0 ? 0 : cursor - 1u;
  size_t field = position;
  if (source[field] != 0 && delimiter_or_zero.Contains(source[field])) {
    // Delimiters at the scan position are skipped, each using up one of
    // `length` steps; a zero byte is no delimiter and ends the run.
    scan::Needles not_delimiter = kEveryByte;
    for (uint8_t b : delimiter_bytes) not_delimiter.Add(b);
    field = scan::FindFirst(source, position, not_delimiter);
    if (field - position == length) return {std::nullopt, 0};  // the steps ran out
  }
  // The source is read as a zero-terminated view: its first zero byte, or its
  // end, stops the search without a match.
  const size_t match = scan::FindFirst(source, field, delimiter_or_zero);
  const auto narrow = [](size_t n) { return static_cast<uint16_t>(n); };
  if (match == length || source[match] == 0) return {Field{narrow(field), narrow(length - field)}, 0};
  const size_t after_delimiter = match + 2;  // 1-based position of the byte after it
  return {Field{narrow(field), narrow(match - field)}, after_delimiter > length ? uint16_t{0} : narrow(after_delimiter)};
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
