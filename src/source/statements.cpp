#include "source/statements.h"

#include "common/scan.h"
#include "host/host.h"

namespace tarnel::source {

namespace {

constexpr scan::Needles kNotSpaceOrColon = scan::Needles::NoneOf({kSpace, kColon});

}  // namespace

std::optional<LineRange> TrimLineEnds(Bytes line) {
  const size_t first = scan::FindFirst(line, 0, kNotSpaceOrColon);
  if (first == line.size()) return std::nullopt;
  // Found at `first` at the latest, which is neither a space nor a colon.
  const size_t end = scan::FindLast(line, kNotSpaceOrColon) + 1;
  return LineRange{first, end - first};
}

bool IsCommentStart(Bytes trimmed, size_t k) {
  if (k >= trimmed.size()) return false;
  const uint8_t b = trimmed[k];
  if (b == kApostrophe) return true;
  if (b != 'R' && b != 'r') return false;
  // rem needs its space and at least one more byte behind it.
  if (trimmed.size() - k < 5) return false;
  if (k == 0) return StartsWithAsciiNoCase(trimmed, "rem ");
  return StartsWithAsciiNoCase(trimmed.subspan(k - 1), " rem ");
}

int16_t CountStatements(Bytes line) {
  uint16_t count = 0;
  bool held = false;              // the last piece holds a byte other than a space
  uint64_t separator_behind = 0;  // 1 when the byte in front of the window separates
  StatementWindows windows(line);
  StatementWindow window;
  while (windows.Next(window)) {
    const uint64_t separators = window.separators;
    uint64_t last_piece = ~uint64_t{0};
    if (separators != 0) {
      // A piece in front of a separator counts unless it is empty: the colon
      // right behind another. The trimmed line begins with no colon.
      count = static_cast<uint16_t>(count + scan::CountBits(separators & ~(separators << 1 | separator_behind)));
      held = false;
      last_piece = ~scan::FirstBits(64 - static_cast<size_t>(__builtin_clzll(separators)));
    }
    separator_behind = separators >> 63;
    held = held || (window.held & last_piece) != 0;
  }
  return static_cast<int16_t>(count + (held ? 1 : 0));
}

}  // namespace tarnel::source

// Both exports work on the L bytes that the line's length gives, through the
// zero-terminated view; a zero byte among them is an ordinary byte.
extern "C" {

int16_t NSTATEMENTS(HostString line) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr) return 0;
  const uint16_t length = host->HostStrLen(line);
  if (length == 0) return 0;
  const uint8_t* bytes = host->HostStrCStr(line).data;
  return tarnel::source::CountStatements({bytes, length});
}

// The array is not checked against its bounds: the host answers for an
// index it lacks (the replacement host hands out a stand-in element and
// records "Subscript out of range").
int16_t GETSTATEMENTS(HostString line, HostArray statements) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr) return 0;
  const uint16_t length = host->HostStrLen(line);
  if (length == 0) return 0;
  const uint8_t* bytes = host->HostStrCStr(line).data;
  return tarnel::source::SplitStatements(
      {bytes, length}, [&](int16_t index, tarnel::source::LineRange text) {
        // The element gets the statement straight from the line's own bytes.
        const HostString element = host->HostArrayElement(statements, index);
        host->HostStrAssign(element, bytes + text.offset, static_cast<uint16_t>(text.length));
      });
}

}  // extern "C"
