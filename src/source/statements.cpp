#include "source/statements.h"

#include <algorithm>

#include "host/host.h"

namespace tarnel::source {

namespace {

bool IsSpaceOrColon(uint8_t b) { return b == kSpace || b == kColon; }

}  // namespace

std::optional<LineRange> TrimLineEnds(Bytes line) {
  size_t first = 0;
  size_t end = line.size();
  while (first < end && IsSpaceOrColon(line[first])) ++first;
  if (first == end) return std::nullopt;
  // Stops at `first` at the latest, which is neither a space nor a colon.
  while (IsSpaceOrColon(line[end - 1])) --end;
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
  const std::optional<LineRange> kept = TrimLineEnds(line);
  if (!kept) {
    done_ = true;
    return;
  }
  trimmed_ = line.subspan(kept->offset, kept->length);
  trimmed_offset_ = kept->offset;
}

std::optional<LinePiece> LinePieces::Next() {
  if (done_) return std::nullopt;
  const size_t start = position_;
  const auto piece = [&](size_t end, PieceEnd how) {
    return LinePiece{LineRange{trimmed_offset_ + start, end - start}, how};
  };
  for (size_t k = start; k < trimmed_.size(); ++k) {
    const uint8_t b = trimmed_[k];
    if (b == kDoubleQuote) {
      // A doubled quote toggles twice, so a literal stays open across it.
      inside_literal_ = !inside_literal_;
    } else if (inside_literal_) {
      continue;
    } else if (b == kColon) {
      position_ = k + 1;
      return piece(k, PieceEnd::kSeparator);
    } else if (IsCommentStart(trimmed_, k)) {
      done_ = true;
      return piece(k, PieceEnd::kLast);
    }
  }
  done_ = true;
  return piece(trimmed_.size(), PieceEnd::kLast);
}

bool IsStatement(Bytes line, const LinePiece& piece, SpacesOnlyBetweenSeparators rule) {
  if (piece.bytes.length == 0) return false;
  const Bytes bytes = line.subspan(piece.bytes.offset, piece.bytes.length);
  const bool spaces_only = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == kSpace; });
  if (!spaces_only) return true;
  // The one difference between counting and splitting.
  return piece.end == PieceEnd::kSeparator && rule == SpacesOnlyBetweenSeparators::kCounted;
}

LineRange WithoutOuterSpaces(Bytes line, LineRange range) {
  size_t first = range.offset;
  size_t end = range.offset + range.length;
  while (first < end && line[first] == kSpace) ++first;
  while (end > first && line[end - 1] == kSpace) --end;
  return LineRange{first, end - first};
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
