#include "line_calls.h"

#include <stdexcept>

namespace tarnel::python {
namespace {

// Where a piece the library handed back lies in the line. The statement and
// identifier routines make every piece from bytes inside the line.
Piece PieceOf(const ThreadHost& host, Bytes bytes) {
  if (bytes.empty()) return Piece{0, 0};
  const std::optional<size_t> offset = host.OffsetIn(0, bytes);
  if (!offset) throw std::logic_error("the library handed back a piece that is not part of the line");
  return Piece{*offset, bytes.size()};
}

}  // namespace

std::optional<Bytes> CodeOf(ThreadHost& host, const StringArg& line) {
  return host.Read(NOCOMMENT(host.Argument(0, line)));
}

uint16_t CountStatements(ThreadHost& host, const StringArg& line) {
  return static_cast<uint16_t>(NSTATEMENTS(host.Argument(0, line)));
}

bool SplitStatements(ThreadHost& host, const StringArg& line, std::vector<Piece>& pieces) {
  HostString text = host.Argument(0, line);
  const uint16_t counted = static_cast<uint16_t>(NSTATEMENTS(text));
  if (counted == 0) return true;
  if (counted > kMostStatements) return false;
  HostArray statements = host.Array(1, counted);
  const uint16_t stored = static_cast<uint16_t>(GETSTATEMENTS(text, statements));
  if (host.asked_outside() || stored > counted) {
    throw std::logic_error("GETSTATEMENTS asked for an element beyond what NSTATEMENTS counted");
  }
  for (size_t i = 0; i < stored; ++i) pieces.push_back(PieceOf(host, host.Element(i)));
  return true;
}

std::optional<uint16_t> StoredStatements(ThreadHost& host, const StringArg& line) {
  HostString text = host.Argument(0, line);
  const uint16_t counted = static_cast<uint16_t>(NSTATEMENTS(text));
  if (counted > kMostStatements) return std::nullopt;
  // A statement of nothing but spaces between two separators is counted
  // and not stored; it stands after another statement, so a count below 2
  // holds none.
  if (counted < 2) return counted;
  const uint16_t stored = static_cast<uint16_t>(GETSTATEMENTS(text, host.Array(1, counted)));
  if (host.asked_outside() || stored > counted) {
    throw std::logic_error("GETSTATEMENTS asked for an element beyond what NSTATEMENTS counted");
  }
  return stored;
}

void WalkIdentifiers(ThreadHost& host, const StringArg& line, std::vector<Piece>& pieces) {
  HostString text = host.Argument(0, line);
  int16_t cursor = 0;
  // Every call that returns a token moves the cursor on; the bound only
  // guards against a walk that would not end.
  for (size_t calls = 0; calls <= line.bytes.size(); ++calls) {
    const std::optional<Bytes> token = host.Read(NEXTID(&cursor, text));
    if (!token) break;
    pieces.push_back(PieceOf(host, *token));
    if (cursor == 0) break;
  }
}

bool HoldsToken(ThreadHost& host, const StringArg& line, HostString word) {
  return HASTOKEN(host.Argument(0, line), word) != 0;
}

}  // namespace tarnel::python
