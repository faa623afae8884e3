#include "source/comments.h"

#include <algorithm>

#include "host/host.h"

namespace tarnel::source {

std::optional<uint16_t> CodeLengthBeforeComment(Bytes line) {
  const size_t length = line.size();
  if (length == 0) return std::nullopt;
  bool inside_literal = false;
  size_t comment = length;
  for (size_t i = 0; i < length && comment == length; ++i) {
    const uint8_t b = line[i];
    if (b == kApostrophe) {
      if (i == 0) return std::nullopt;
      if (!inside_literal) comment = i;
    } else if (b == kDoubleQuote) {
      inside_literal = !inside_literal;
    } else if ((b == 'r' || b == 'R') && !inside_literal) {
      if (length == 3 && StartsWithAsciiNoCase(line, "rem")) return std::nullopt;
      if (length - i < 4) continue;
      const bool starts_comment = i > 0 ? StartsWithAsciiNoCase(line.subspan(i - 1), " rem ")
                                        : StartsWithAsciiNoCase(line, "rem ");
      if (starts_comment) comment = i;
    }
  }
  if (comment == length) return static_cast<uint16_t>(length);
  size_t end = comment;
  while (end > 0 && line[end - 1] == kSpace) --end;
  return static_cast<uint16_t>(end);
}

bool IsInsideQuotes(Bytes line, uint16_t position) {
  if (position > line.size() || position <= 1) return false;
  const auto in_front = line.first(position - 1u);
  return std::count(in_front.begin(), in_front.end(), kDoubleQuote) % 2 == 1;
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
