#include "source/identifiers.h"

#include "common/scan.h"
#include "host/host.h"

namespace tarnel::source {
namespace {

constexpr IdentifierStep kWalkOver{std::nullopt, 0};

constexpr scan::Needles kNotSpace = scan::Needles::NoneOf({kSpace});
// Where a step can stop: a byte that begins a token, a quote that opens a
// literal, an apostrophe that ends the walk. Every other byte is passed over.
constexpr scan::Needles kStepStops =
    scan::Needles::In(ByteSet().AddSet(kTokenStart).Add(kDoubleQuote).Add(kApostrophe));
// A token runs on over kTokenBody; a "!" is looked at on its own, since it may
// be a type suffix that ends the token.
constexpr ByteSet kTokenBodyButBang = [] {
  ByteSet set;
  for (unsigned b = 0; b < 256; ++b) {
    if (b != '!' && kTokenBody.Contains(static_cast<uint8_t>(b))) set.Add(static_cast<uint8_t>(b));
  }
  return set;
}();
constexpr scan::Needles kTokenBodyEnds = scan::Needles::NotIn(kTokenBodyButBang);
constexpr scan::Needles kQuote = scan::Needles::AnyOf({kDoubleQuote});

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
  const size_t last_kept = scan::FindLast(line, kNotSpace);
  const uint32_t trimmed = last_kept == scan::kNotFound ? 0 : static_cast<uint32_t>(last_kept + 1);
  if (trimmed < start) return kWalkOver;

  const Bytes scanned = line.first(trimmed);
  auto at = [line](uint32_t position) { return line[position - 1]; };
  // The 1-based position of the first byte from `position` on that is one of
  // `needles`, or trimmed + 1.
  auto next = [scanned](uint32_t position, const scan::Needles& needles) {
    return static_cast<uint32_t>(scan::FindFirst(scanned, position - 1, needles)) + 1;
  };
  for (uint32_t q = next(start, kStepStops); q <= trimmed; q = next(q + 1, kStepStops)) {
    const uint8_t c = at(q);
    if (kTokenStart.Contains(c)) {
      const bool point_before = kDigits.Contains(c) && q > start && at(q - 1) == '.';
      const uint32_t first = point_before ? q - 1 : q;
      uint32_t end = next(first + 1, kTokenBodyEnds);
      // A "!" with a body byte behind it belongs to the token; otherwise it
      // is a type suffix, or no body byte at all, and the token ends.
      while (end < trimmed && at(end) == '!' && kTokenBody.Contains(at(end + 1))) end = next(end + 1, kTokenBodyEnds);
      const uint32_t size = end - first;
      if (size == 1 && at(first) == '&') continue;
      const Bytes token = line.subspan(first - 1, size);
      if (size == 3 && StartsWithAsciiNoCase(token, "rem")) return kWalkOver;
      return {TokenRange{static_cast<uint16_t>(first - 1), static_cast<uint16_t>(size)},
              CursorAfter(line, end - 1, trimmed)};
    }
    if (c == kDoubleQuote) {
      // The quotes behind the opening one, as 1-based positions.
      scan::Scanner quotes(scanned, kQuote, q);
      const auto next_quote = [&quotes] { return static_cast<uint32_t>(quotes.Next()) + 1; };
      uint32_t close = next_quote();
      // A doubled quote keeps the literal open: its second quote is passed.
      while (close < trimmed && at(close + 1) == kDoubleQuote) {
        next_quote();
        close = next_quote();
      }
      if (close > trimmed) close = trimmed;  // an open literal ends with the line
      return {TokenRange{static_cast<uint16_t>(q - 1), static_cast<uint16_t>(close - q + 1)},
              CursorAfter(line, close, trimmed)};
    }
    return kWalkOver;  // an apostrophe: the comment ends the walk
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
