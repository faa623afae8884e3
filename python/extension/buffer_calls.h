// The whole-buffer calls: every line of a buffer, split as the tarnel
// command splits a file (its own line reader), through the routines one
// line at a time. No Python here: these run with the interpreter's lock
// released, each thread on its own host.
#ifndef TARNEL_PYTHON_BUFFER_CALLS_H
#define TARNEL_PYTHON_BUFFER_CALLS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "line_calls.h"

namespace tarnel::python {

// The lines a call could not give to the routines, by 1-based number: those
// longer than 65,535 bytes, and (for the statement calls) those with more
// statements than a host array takes. Each is treated as the command treats
// it: passed through unchanged, or not counted or searched.
struct LeftAlone {
  std::vector<uint64_t> too_long;
  std::vector<uint64_t> too_many_statements;
};

// Pieces of many lines: those of line i are pieces[starts[i]] up to
// pieces[starts[i + 1]], each offset counted from the buffer's start.
struct PiecesByLine {
  std::vector<size_t> starts;  // one more than there are lines
  std::vector<Piece> pieces;
  std::vector<size_t> line_starts;  // where each line begins in the buffer
};

// Each line without its comment, its line end as it came; a line too long
// passes through unchanged. Writes into `out`, which has room for the whole
// buffer (the result is never longer); returns how many bytes it wrote.
size_t StripComments(Bytes data, uint8_t* out, LeftAlone& left);

// How many statements each line holds as GETSTATEMENTS stores them (the
// count of `tarnel statements -c`); 0 for a line left alone.
std::vector<uint16_t> StatementCounts(Bytes data, LeftAlone& left);

// The statements of each line; a line left alone is one piece, whole.
PiecesByLine StatementsOf(Bytes data, LeftAlone& left);

// The tokens of each line's NEXTID walk; a line too long is one piece, whole.
PiecesByLine IdentifiersOf(Bytes data, LeftAlone& left);

// The 1-based numbers of the lines that hold `word` as a whole token; a line
// too long is not searched.
std::vector<uint64_t> Grep(Bytes data, Bytes word, LeftAlone& left);

}  // namespace tarnel::python

#endif  // TARNEL_PYTHON_BUFFER_CALLS_H
