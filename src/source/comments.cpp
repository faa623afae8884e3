#include "source/comments.h"

#include "common/scan.h"
#include "host/host.h"

namespace tarnel::source {
namespace {

constexpr scan::Needles kNotSpace = scan::Needles::NoneOf({kSpace});

// The bytes a window is read for: quotes toggle a literal, and an apostrophe
// or the r of " rem " outside one begins the comment.
enum WindowValue { kQuotes, kApostrophes, kSpaces, kLettersR };
constexpr scan::ByteValues kWindowValues = scan::ByteValues{kDoubleQuote, kApostrophe, kSpace}.AddLetter('r');

// How many bytes of `line` stay when the comment at `comment` goes, with the
// spaces in front of it; `spaces` marks the spaces of the window from
// `window`, which holds the comment.
uint16_t KeptInFrontOf(Bytes line, size_t comment, size_t window, uint64_t spaces) {
  const uint64_t in_front = ~spaces & ((uint64_t{1} << (comment - window)) - 1);
  if (in_front != 0) return static_cast<uint16_t>(window + 64 - static_cast<size_t>(__builtin_clzll(in_front)));
  const size_t last_kept = scan::FindLast(line.first(window), kNotSpace);
  return static_cast<uint16_t>(last_kept == scan::kNotFound ? 0 : last_kept + 1);
}

}  // namespace

std::optional<uint16_t> CodeLengthBeforeComment(Bytes line) {
  const size_t length = line.size();
  if (length == 0 || line[0] == kApostrophe) return std::nullopt;
  if (length == 3 && StartsWithAsciiNoCase(line, "rem")) return std::nullopt;
  if (StartsWithAsciiNoCase(line, "rem ")) return 0;
  scan::OutsideQuotes outside_literals;
  scan::InFront after_space;
  for (size_t window = 0; window < length; window += 64) {
    scan::Masks masks;
    scan::ValueMasks(line, window, kWindowValues, masks);
    // A doubled quote toggles twice, so a literal stays open across it.
    const uint64_t outside = outside_literals.Next(masks.of[kQuotes]);
    const uint64_t space_in_front = after_space.Next(masks.of[kSpaces]);
    uint64_t stops = (masks.of[kApostrophes] | (masks.of[kLettersR] & space_in_front)) & outside;
    for (; stops != 0; stops &= stops - 1) {
      const size_t k = window + static_cast<size_t>(__builtin_ctzll(stops));
      // An apostrophe, or an r with a space in front that may begin " rem ".
      if (line[k] == kApostrophe || StartsWithAsciiNoCase(line.subspan(k - 1), " rem ")) {
        return KeptInFrontOf(line, k, window, masks.of[kSpaces]);
      }
    }
  }
  return static_cast<uint16_t>(length);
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
