#include "util/fields.h"

#include <algorithm>

#include "common/scan.h"
#include "host/host.h"

namespace tarnel::util {
namespace {

constexpr FieldStep kNoField{false, {0, 0}, 0};

// Fields and the runs of delimiters between them are mostly a few bytes
// long: that many bytes are tested one by one before the scanning core takes
// over, with needles built only then.
constexpr size_t kTestedOneByOne = 16;

// The delimiter bytes of one call: those in front of the first zero byte.
class Delimiters {
 public:
  explicit Delimiters(Bytes delimiters) {
    size_t n = 0;
    for (; n < delimiters.size() && delimiters[n] != 0; ++n) set_.Add(delimiters[n]);
    listed_ = delimiters.first(n);
  }

  bool Contains(uint8_t b) const { return set_.Contains(b); }

  // The first position at or after `from` whose byte is a delimiter or a
  // zero byte, or range.size().
  size_t FindDelimiterOrZero(Bytes range, size_t from) const {
    const size_t one_by_one = std::min(range.size(), from + kTestedOneByOne);
    for (size_t i = from; i < one_by_one; ++i) {
      if (range[i] == 0 || set_.Contains(range[i])) return i;
    }
    if (one_by_one == range.size()) return range.size();
    scan::Needles needles = scan::Needles::AnyOfBytes(listed_);
    needles.Add(0);
    return scan::FindFirst(range, one_by_one, needles);
  }

  // The first position at or after `from` whose byte is no delimiter, or
  // range.size().
  size_t FindNonDelimiter(Bytes range, size_t from) const {
    const size_t one_by_one = std::min(range.size(), from + kTestedOneByOne);
    for (size_t i = from; i < one_by_one; ++i) {
      if (!set_.Contains(range[i])) return i;
    }
    if (one_by_one == range.size()) return range.size();
    const scan::Needles needles = scan::Needles::AnyOfBytes(listed_).Inverted();
    return scan::FindFirst(range, one_by_one, needles);
  }

 private:
  ByteSet set_;
  Bytes listed_;
};

}  // namespace

FieldStep NextField(Bytes source, Bytes delimiters, uint16_t cursor) {
  // Lengths and positions run up to 65,535, so they are counted wider than
  // 16 bits and only the answer is narrowed.
  const size_t length = source.size();
  if (length == 0 || delimiters.empty()) return kNoField;
  if (cursor > length) return {false, {0, 0}, cursor};

  // The delimiter bytes are those in front of the first zero byte. The field
  // begins at the first byte that is none of them, and ends at the first
  // that is one of them or a zero byte.
  const Delimiters delimiter_bytes(delimiters);
  const size_t position = cursor == 0 ? 0 : cursor - 1u;
  size_t field = position;
  if (delimiter_bytes.Contains(source[field])) {
    // Delimiters at the scan position are skipped, each using up one of
    // `length` steps; a zero byte is no delimiter and ends the run.
    field = delimiter_bytes.FindNonDelimiter(source, position);
    if (field - position == length) return kNoField;  // the steps ran out
  }
  // The source is read as a zero-terminated view: its first zero byte, or its
  // end, stops the search without a match.
  const size_t match = delimiter_bytes.FindDelimiterOrZero(source, field);
  const auto narrow = [](size_t n) { return static_cast<uint16_t>(n); };
  if (match == length || source[match] == 0) return {true, Field{narrow(field), narrow(length - field)}, 0};
  const size_t after_delimiter = match + 2;  // 1-based position of the byte after it
  return {true, Field{narrow(field), narrow(match - field)},
          after_delimiter > length ? uint16_t{0} : narrow(after_delimiter)};
}

}  // namespace tarnel::util

extern "C" {

// The step is compiled into the export, which saves a call on every step.
__attribute__((flatten)) HostString PARSESTRING(int16_t* cursor, HostString source, HostString delimiters) {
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
  if (!step.found) return nullptr;
  return host->HostStrMakeTemp(source_bytes + step.field.offset, step.field.length);
}

}  // extern "C"
