#include "source/comments.h"

#include "common/scan.h"
#include "host/host.h"

namespace tarnel::source {
namespace {

// Outside a literal only these bytes can end the code: an apostrophe, a quote
// that opens a literal, and a space with r or R behind it, which may begin
// " rem ". Inside a literal only the quotes count.
constexpr scan::Needles kApostropheOrQuote = scan::Needles::AnyOf({kApostrophe, kDoubleQuote});
constexpr scan::Pair kSpaceThenR{scan::Needles::AnyOf({kSpace}), scan::Needles::AnyOf({'r', 'R'}), 1};
constexpr scan::Needles kNotSpace = scan::Needles::NoneOf({kSpace});

}  // namespace

std::optional<uint16_t> CodeLengthBeforeComment(Bytes line) {
  const size_t length = line.size();
  if (length == 0 || line[0] == kApostrophe) return std::nullopt;
  if (length == 3 && StartsWithAsciiNoCase(line, "rem")) return std::nullopt;
  size_t comment = StartsWithAsciiNoCase(line, "rem ") ? 0 : length;
  bool inside_literal = false;
  scan::Scanner scanner(line, kApostropheOrQuote, kSpaceThenR);
  for (size_t k = scanner.Next(); k < length && comment == length; k = scanner.Next()) {
    const uint8_t b = line[k];
    if (b == kDoubleQuote) {
      inside_literal = !inside_literal;
    } else if (inside_literal) {
      continue;
    } else if (b == kApostrophe) {
      comment = k;
    } else if (StartsWithAsciiNoCase(line.subspan(k), " rem ")) {
      comment = k + 1;  // k is the space in front of rem
    }
  }
  if (comment == length) return static_cast<uint16_t>(length);
  // The spaces in front of the comment go with it.
  const size_t last_kept = scan::FindLast(line.first(comment), kNotSpace);
  return static_cast<uint16_t>(last_kept == scan::kNotFound ? 0 : last_kept + 1);
}

bool IsInsideQuotes(Bytes line, uint16_t position) {
  if (position > line.size() || position <= 1) return false;
  return scan::Count(line.first(position - 1u), kDoubleQuote) % 2 == 1;
}

}  // namespace tarnel::source

extern "C" {

HostString NOCOMMENT(HostString line) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr) return nullptr;
  const uint16_t length = host->HostStrLen(line);
  if (length == 0) return nullptr;
  uint8_t* bytes = host->HostStrBytes(line).data;
  const auto kept = tarnel::source::CodeLengthBeforeComment({bytes, length});
  if (!kept) return nullptr;
  return host->HostStrMakeTemp(bytes, *kept);
}

int16_t INQUOTES(int16_t* cursor, HostString line) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr || cursor == nullptr) return 0;
  const tarnel::host::StringBytes bytes = host->HostStrBytes(line);
  return tarnel::source::IsInsideQuotes(bytes.view(), static_cast<uint16_t>(*cursor)) ? -1 : 0;
}

}  // extern "C"
