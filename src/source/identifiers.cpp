#include "source/identifiers.h"

#include "host/host.h"

namespace tarnel::source {
namespace {

constexpr IdentifierStep kWalkOver{std::nullopt, 0};

// The cursor after a token or literal whose last 1-based position is `last`:
// the next call skips the one byte that follows it, unless that byte is an
// apostrophe, which the next call must see to end the walk.
uint16_t CursorAfter(Bytes line, uint32_t last, uint32_t trimmed) {
  if (last + 1 >= trimmed) return 0;
  if (line[last] == kApostrophe) return static_cast<uint16_t>(last + 1);
  return static_cast<uint16_t>(last + 2);
}

}  // namespace

IdentifierStep NextIdentifier(Bytes line, uint16_t cursor) {
  // Positions below are 1-based, as the host counts them, and held wider
  // than 16 bits so that a line of 65,535 bytes cannot wrap them; char(p) is
  // line[p - 1].
  const uint32_t length = static_cast<uint32_t>(line.size());
  if (length == 0 || cursor > length) return kWalkOver;
  const uint32_t start = cursor == 0 ? 1 : cursor;
  uint32_t trimmed = length;
  while (trimmed > 0 && line[trimmed - 1] == kSpace) --trimmed;
  if (trimmed < start) return kWalkOver;

  auto at = [line](uint32_t position) { return line[position - 1]; };
  for (uint32_t q = start; q <= trimmed; ++q) {
    const uint8_t c = at(q);
    if (kTokenStart.Contains(c)) {
      const bool point_before = kDigits.Contains(c) && q > start && at(q - 1) == '.';
      const uint32_t first = point_before ? q - 1 : q;
      uint32_t end = first + 1;
      while (end <= trimmed && kTokenBody.Contains(at(end))) {
        const bool suffix = at(end) == '!' && (end == trimmed || !kTokenBody.Contains(at(end + 1)));
        if (suffix) break;
        ++end;
      }
      const uint32_t size = end - first;
      if (size == 1 && at(first) == '&') continue;
      const Bytes token = line.subspan(first - 1, size);
      if (size == 3 && StartsWithAsciiNoCase(token, "rem")) return kWalkOver;
      return {TokenRange{static_cast<uint16_t>(first - 1), static_cast<uint16_t>(size)},
              CursorAfter(line, end - 1, trimmed)};
    }
    if (c == kDoubleQuote) {
      uint32_t close = q + 1;
      while (close <= trimmed) {
        if (at(close) == kDoubleQuote) {
          if (close == trimmed || at(close + 1) != kDoubleQuote) break;
          close += 2;  // a doubled quote keeps the literal open
        } else {
          ++close;
        }
      }
      if (close > trimmed) close = trimmed;  // an open literal ends with the line
      return {TokenRange{static_cast<uint16_t>(q - 1), static_cast<uint16_t>(close - q + 1)},
              CursorAfter(line, close, trimmed)};
    }
    if (c == kApostrophe) return kWalkOver;
  }
  return kWalkOver;
}

}  // namespace tarnel::source

extern "C" {

HostString NEXTID(int16_t* cursor, HostString line) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr || cursor == nullptr) return nullptr;
  const uint16_t length = host->HostStrLen(line);
  if (length == 0 || static_cast<uint16_t>(*cursor) > length) {
    *cursor = 0;
    return nullptr;
  }
  const uint8_t* bytes = host->HostStrCStr(line).data;
  const tarnel::source::IdentifierStep step =
      tarnel::source::NextIdentifier({bytes, length}, static_cast<uint16_t>(*cursor));
  *cursor = static_cast<int16_t>(step.cursor);
  if (!step.token) return nullptr;
  return host->HostStrMakeTemp(bytes + step.token->offset, step.token->length);
}

}  // extern "C"
