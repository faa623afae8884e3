// A PARSESTRING walk over any source and delimiter set from any cursor.
//
// Input: the first cursor (16 bits), flags (byte), the delimiter set
// (String, its first 512 bytes), then the source (Rest). Flags: bit 0
// passes an empty source or set as the null HostString.
//
// Each step is checked against a plain model of one call: skip the
// delimiters at the scan position, then take bytes up to the next delimiter
// (the search stops at a zero byte of the source). The walk must end: every
// call that goes on moves the cursor forward.
#include <array>

#include "fuzz_support.h"

namespace tarnel::fuzz {
namespace {

struct Step {
  std::optional<std::string> field;
  uint16_t cursor;
};

// The delimiter set: the bytes of `delimiters` in front of its first zero.
std::array<bool, 256> SetOf(std::string_view delimiters) {
  std::array<bool, 256> set{};
  for (const char b : delimiters.substr(0, delimiters.find('\0'))) set[static_cast<uint8_t>(b)] = true;
  return set;
}

Step ExpectedStep(std::string_view source, std::string_view delimiters, const std::array<bool, 256>& set,
                  uint16_t cursor) {
  if (source.empty() || delimiters.empty()) return {std::nullopt, 0};
  if (cursor > source.size()) return {std::nullopt, cursor};
  const auto is_delimiter = [&](char b) { return set[static_cast<uint8_t>(b)]; };
  const size_t first = cursor == 0 ? 0 : cursor - 1u;
  size_t p = first;
  while (p < source.size() && is_delimiter(source[p])) ++p;
  // From the first byte over nothing but delimiters: no field at all.
  if (p == source.size() && first == 0) return {std::nullopt, 0};
  size_t d = p;
  while (d < source.size() && source[d] != '\0' && !is_delimiter(source[d])) ++d;
  if (d < source.size() && source[d] != '\0') {
    const size_t after = d + 2;
    return {std::string(source.substr(p, d - p)), static_cast<uint16_t>(after > source.size() ? 0 : after)};
  }
  return {std::string(source.substr(p)), 0};
}

}  // namespace
}  // namespace tarnel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnel::fuzz;
  Input input(data, size);
  const int16_t first_cursor = input.Int16();
  const uint8_t flags = input.Byte();
  // Each call reads the whole delimiter set, so a walk costs its calls
  // times the set's length; sets of up to 512 bytes keep the walks over the
  // longest sources quick. Longer sets are covered by single calls in the
  // full-length tests.
  const std::string delimiters = input.String().substr(0, 512);
  const std::string source = input.Rest();
  const std::array<bool, 256> set = SetOf(delimiters);

  RunTwice([&] {
    Session session;
    HostString source_arg = session.Arg(source, flags & 1);
    HostString delimiters_arg = session.Arg(delimiters, flags & 1);
    std::string transcript;
    int16_t cursor = first_cursor;
    for (size_t calls = 1;; ++calls) {
      const auto cursor_in = static_cast<uint16_t>(cursor);
      const std::optional<std::string> field = session.Result(PARSESTRING(&cursor, source_arg, delimiters_arg));
      const Step expected = ExpectedStep(source, delimiters, set, cursor_in);
      const auto context = [&] { return "PARSESTRING(" + std::to_string(cursor_in) + ", " + Show(source) + ", " +
                                  Show(delimiters) + ")"; };
      FUZZ_CHECK_MSG(field == expected.field, context() + " gave " + (field ? Show(*field) : "null"));
      FUZZ_CHECK_MSG(static_cast<uint16_t>(cursor) == expected.cursor,
                     context() + " left the cursor at " + std::to_string(static_cast<uint16_t>(cursor)));
      transcript += Field("field", field) + Field("cursor", cursor);
      // A cursor left unchanged (beyond the end) or 0 ends the walk; any
      // other must have moved forward.
      if (cursor == 0 || static_cast<uint16_t>(cursor) == cursor_in) break;
      FUZZ_CHECK_MSG(static_cast<uint16_t>(cursor) > cursor_in, context() + " moved the cursor back");
      FUZZ_CHECK_MSG(calls <= source.size() + 1, "the walk does not end on " + Show(source));
    }
    FUZZ_CHECK(PARSESTRING(nullptr, source_arg, delimiters_arg) == nullptr);
    session.Finish();
    return transcript;
  });

  WithoutHost([&] {
    tarnel::vbhost::Host host;
    int16_t cursor = first_cursor;
    FUZZ_CHECK(PARSESTRING(&cursor, host.NewString(source), host.NewString(delimiters)) == nullptr);
    FUZZ_CHECK(cursor == first_cursor && host.LiveTemporaries() == 0);
  });
  return 0;
}
