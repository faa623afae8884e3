#include "source/statements.h"

#include "common/scan.h"
#include "host/host.h"

namespace tarnel::source {

namespace {

constexpr scan::Needles kNotSpaceOrColon = scan::Needles::NoneOf({kSpace, kColon});

// The bytes a window is read for: those that toggle a literal or can end a
// piece, and the space and r of " rem ". A rem at the very start of the line
// has no space in front and is looked at on its own.
enum WindowValue { kQuotes, kColons, kApostrophes, kSpaces, kLettersR };
constexpr scan::ByteValues kWindowValues =
    scan::ByteValues{kDoubleQuote, kColon, kApostrophe, kSpace}.AddLetter('r');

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

LinePieces::LinePieces(Bytes line) {
  if (line.size() <= 64) {
    // One window holds the whole line: its masks tell the ends to trim, and
    // moved to the trimmed line they are its first window.
    scan::Masks masks;
    scan::ValueMasks(line, 0, kWindowValues, masks);
    const uint64_t in_line = line.size() == 64 ? ~uint64_t{0} : (uint64_t{1} << line.size()) - 1;
    const uint64_t kept = in_line & ~(masks.of[kSpaces] | masks.of[kColons]);
    if (kept == 0) {
      done_ = true;
      return;
    }
    const size_t first = static_cast<size_t>(__builtin_ctzll(kept));
    const size_t end = 64 - static_cast<size_t>(__builtin_clzll(kept));
    trimmed_ = line.subspan(first, end - first);
    trimmed_offset_ = first;
    const uint64_t in_trimmed = end - first == 64 ? ~uint64_t{0} : (uint64_t{1} << (end - first)) - 1;
    for (int i = 0; i < kWindowValues.Count(); ++i) masks.of[i] = (masks.of[i] >> first) & in_trimmed;
    MarkStops(0, masks);
    return;
  }
  const std::optional<LineRange> kept = TrimLineEnds(line);
  if (!kept) {
    done_ = true;
    return;
  }
  trimmed_ = line.subspan(kept->offset, kept->length);
  trimmed_offset_ = kept->offset;
}

void LinePieces::ReadWindow(size_t start) {
  scan::Masks masks;
  scan::ValueMasks(trimmed_, start, kWindowValues, masks);
  MarkStops(start, masks);
}

void LinePieces::MarkStops(size_t start, const scan::Masks& masks) {
  // A doubled quote toggles twice, so a literal stays open across it.
  const uint64_t outside = outside_literals_.Next(masks.of[kQuotes]);
  const uint64_t space_in_front = after_space_.Next(masks.of[kSpaces]);
  stops_ = (masks.of[kColons] | masks.of[kApostrophes] | (masks.of[kLettersR] & space_in_front)) & outside;
  window_ = start;
  next_window_ = start + 64;
}

std::optional<LinePiece> LinePieces::Next() {
  if (done_) return std::nullopt;
  const size_t start = position_;
  const auto piece = [&](size_t end, PieceEnd how) {
    return LinePiece{LineRange{trimmed_offset_ + start, end - start}, how};
  };
  const auto last_piece = [&](size_t end) {
    done_ = true;
    return piece(end, PieceEnd::kLast);
  };
  if (start == 0 && IsCommentStart(trimmed_, 0)) return last_piece(0);
  for (;;) {
    while (stops_ == 0) {
      if (next_window_ >= trimmed_.size()) return last_piece(trimmed_.size());
      ReadWindow(next_window_);
    }
    const size_t k = window_ + static_cast<size_t>(__builtin_ctzll(stops_));
    stops_ &= stops_ - 1;
    const uint8_t b = trimmed_[k];
    if (b == kColon) {
      position_ = k + 1;
      return piece(k, PieceEnd::kSeparator);
    }
    // An apostrophe, or an r or R with a space in front that may begin rem.
    if (IsCommentStart(trimmed_, k)) return last_piece(k);
  }
}

int16_t CountStatements(Bytes line) {
  uint16_t count = 0;
  LinePieces pieces(line);
  while (const std::optional<LinePiece> piece = pieces.Next()) {
    if (IsStatement(line, *piece, SpacesOnlyBetweenSeparators::kCounted)) ++count;
  }
  return static_cast<int16_t>(count);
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
