#include "source/statements.h"

#include "common/scan.h"
#include "host/host.h"

namespace tarnel::source {

namespace {

constexpr scan::Needles kNotSpaceOrColon = scan::Needles::NoneOf({kSpace, kColon});
constexpr scan::Needles kNotSpace = scan::Needles::NoneOf({kSpace});

// The bytes that can end a piece or toggle a literal, and the space with r or
// R behind it that may begin " rem ". A rem at the very start of the line has
// no space in front and is looked at on its own.
constexpr scan::Needles kQuoteColonOrApostrophe = scan::Needles::AnyOf({kDoubleQuote, kColon, kApostrophe});
constexpr scan::Pair kSpaceThenR{scan::Needles::AnyOf({kSpace}), scan::Needles::AnyOf({'r', 'R'}), 1};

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
  const std::optional<LineRange> kept = TrimLineEnds(line);
  if (!kept) {
    done_ = true;
    return;
  }
  trimmed_ = line.subspan(kept->offset, kept->length);
  trimmed_offset_ = kept->offset;
  scanner_.emplace(trimmed_, kQuoteColonOrApostrophe, kSpaceThenR);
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
  for (size_t k = scanner_->Next(); k < trimmed_.size(); k = scanner_->Next()) {
    const uint8_t b = trimmed_[k];
    if (b == kDoubleQuote) {
      // A doubled quote toggles twice, so a literal stays open across it.
      inside_literal_ = !inside_literal_;
    } else if (inside_literal_) {
      continue;
    } else if (b == kColon) {
      position_ = k + 1;
      return piece(k, PieceEnd::kSeparator);
    } else if (b == kApostrophe) {
      return last_piece(k);
    } else if (IsCommentStart(trimmed_, k + 1)) {  // k is a space with r or R behind it
      return last_piece(k + 1);
    }
  }
  return last_piece(trimmed_.size());
}

bool IsStatement(Bytes line, const LinePiece& piece, SpacesOnlyBetweenSeparators rule) {
  if (piece.bytes.length == 0) return false;
  // The one difference between counting and splitting: counting takes a
  // piece between two separators whatever it holds, spaces only included.
  if (piece.end == PieceEnd::kSeparator && rule == SpacesOnlyBetweenSeparators::kCounted) return true;
  const Bytes bytes = line.subspan(piece.bytes.offset, piece.bytes.length);
  return scan::FindFirst(bytes, 0, kNotSpace) < bytes.size();
}

LineRange WithoutOuterSpaces(Bytes line, LineRange range) {
  const Bytes bytes = line.subspan(range.offset, range.length);
  const size_t first = scan::FindFirst(bytes, 0, kNotSpace);
  if (first == bytes.size()) return LineRange{range.offset + first, 0};
  const size_t end = scan::FindLast(bytes, kNotSpace) + 1;
  return LineRange{range.offset + first, end - first};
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
