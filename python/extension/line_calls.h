// The routines on one line, through the package's host: what a per-line
// function of the package and the whole-buffer functions both call, so that
// a buffer's answer is its lines' answers. No Python here: these run with
// the interpreter's lock released.
#ifndef TARNEL_PYTHON_LINE_CALLS_H
#define TARNEL_PYTHON_LINE_CALLS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "thread_host.h"

namespace tarnel::python {

// A piece of a line: a statement or a token, where it begins in the line.
struct Piece {
  size_t offset;
  size_t length;
};

// The most statements a host array takes: its indexes are 16-bit.
inline constexpr uint16_t kMostStatements = 32767;

// NOCOMMENT: the line's code, or nullopt for the null string. The bytes
// stay readable until the host's EndCall().
std::optional<Bytes> CodeOf(ThreadHost& host, const StringArg& line);

// NSTATEMENTS, read as the unsigned count it is.
uint16_t CountStatements(ThreadHost& host, const StringArg& line);

// NSTATEMENTS to size the array, then GETSTATEMENTS; the statements are
// appended to `pieces`. False, with nothing appended, when the line holds
// more statements than an array takes.
bool SplitStatements(ThreadHost& host, const StringArg& line, std::vector<Piece>& pieces);

// How many statements GETSTATEMENTS stores; nullopt when the line holds
// more than an array takes. GETSTATEMENTS is called only where the number
// can differ from NSTATEMENTS' (two statements or more).
std::optional<uint16_t> StoredStatements(ThreadHost& host, const StringArg& line);

// The walk of NEXTID from cursor 0: every token it returns, in order.
void WalkIdentifiers(ThreadHost& host, const StringArg& line, std::vector<Piece>& pieces);

// HASTOKEN, with the word in slot 1 (set by the caller).
bool HoldsToken(ThreadHost& host, const StringArg& line, HostString word);

}  // namespace tarnel::python

#endif  // TARNEL_PYTHON_LINE_CALLS_H
