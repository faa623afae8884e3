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
  Bytes listed() const { return listed_; }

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

// The step's answer: the field from `field` up to `match`, the delimiter or
// zero byte that ends it, or the source's end.
FieldStep FieldUpTo(Bytes source, size_t field, size_t match) {
  const size_t length = source.size();
  const auto narrow = [](size_t n) { return static_cast<uint16_t>(n); };
  if (match == length || source[match] == 0) return {true, Field{narrow(field), narrow(length - field)}, 0};
  const size_t after_delimiter = match + 2;  // 1-based position of the byte after it
  return {true, Field{narrow(field), narrow(match - field)},
          after_delimiter > length ? uint16_t{0} : narrow(after_delimiter)};
}

// The step under a code page of more than one byte per character, kept out
// of the single-byte path: a delimiter byte separates only where it is a
// character of its own, so no field begins or ends inside a character.
[[gnu::noinline]] FieldStep NextFieldOfCharacters(Bytes source, Bytes delimiters, size_t position,
                                                  const CodePage& code_page) {
  const size_t length = source.size();
  const Delimiters delimiter_bytes(delimiters);
  CharacterStarts starts(code_page, source);
  // Asked at rising positions only, as CharacterStarts wants.
  const auto single_character = [&](size_t at) { return starts.At(at) && starts.LengthAt(at) == 1; };
  size_t field = position;
  while (field < length && delimiter_bytes.Contains(source[field]) && single_character(field)) ++field;
  if (field - position == length) return kNoField;  // the steps ran out
  // The search resumes behind each delimiter byte inside a character, so
  // its needles are made once.
  scan::Needles needles = scan::Needles::AnyOfBytes(delimiter_bytes.listed());
  needles.Add(0);
  size_t match = field;
  for (;;) {
    match = scan::FindFirst(source, match, needles);
    if (match == length || source[match] == 0 || single_character(match)) break;
    ++match;  // a byte inside a character
  }
  return FieldUpTo(source, field, match);
}

}  // namespace

FieldStep NextField(Bytes source, Bytes delimiters, uint16_t cursor, const CodePage& code_page) {
  // Lengths and positions run up to 65,535, so they are counted wider than
  // 16 bits and only the answer is narrowed.
  const size_t length = source.size();
  if (length == 0 || delimiters.empty()) return kNoField;
  if (cursor > length) return {false, {0, 0}, cursor};
  const size_t position = cursor == 0 ? 0 : cursor - 1u;
  if (!code_page.IsSingleByte()) return NextFieldOfCharacters(source, delimiters, position, code_page);

  // The delimiter bytes are those in front of the first zero byte. The field
  // begins at the first byte that is none of them, and ends at the first
  // that is one of them or a zero byte.
  const Delimiters delimiter_bytes(delimiters);
  size_t field = position;
  if (delimiter_bytes.Contains(source[field])) {
    // Delimiters at the scan position are skipped, each using up one of
    // `length` steps; a zero byte is no delimiter and ends the run.
    field = delimiter_bytes.FindNonDelimiter(source, position);
    if (field - position == length) return kNoField;  // the steps ran out
  }
  // The source is read as a zero-terminated view: its first zero byte, or its
  // end, stops the search without a match.
  return FieldUpTo(source, field, delimiter_bytes.FindDelimiterOrZero(source, field));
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
  const tarnel::CodePage& page = host->code_page();
  const tarnel::Bytes source_view{source_bytes, length};
  const tarnel::Bytes delimiters_view{delimiter_bytes, delimiters_length};
  const tarnel::util::FieldStep step =
      page.IsSingleByte() ? tarnel::util::NextField(source_view, delimiters_view, static_cast<uint16_t>(*cursor))
                          : tarnel::util::NextField(source_view, delimiters_view, static_cast<uint16_t>(*cursor), page);
  *cursor = static_cast<int16_t>(step.cursor);
  if (!step.found) return nullptr;
  return host->HostStrMakeTemp(source_bytes + step.field.offset, step.field.length);
}

}  // extern "C"
