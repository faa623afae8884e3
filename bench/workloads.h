// The inputs of the benchmarks, generated from fixed seeds so that every run
// measures the same bytes.
//
// Typical lines have the shape of real VB source: mostly 20 to 80 bytes,
// indented with tabs or spaces, with comments (an apostrophe, now and then
// Rem), statements joined by colons, literals with doubled quotes, type
// suffixes and a few blank lines. Long lines of 4 KiB and 64 KiB (65,535
// bytes, the longest string) are statements of the same kind joined by
// colons, with one comment at the very end that holds the word kLongWord, so
// a routine that stops at a comment or a word reads the whole line.
#ifndef TARNEL_BENCH_WORKLOADS_H
#define TARNEL_BENCH_WORKLOADS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::bench {

inline constexpr uint64_t kSeed = 0x7a41e1;
inline constexpr size_t kTypicalLineCount = 1024;
// The word the long lines hold once, in their closing comment.
inline constexpr const char* kLongWord = "Checksum";
// A word of the typical lines' names, found in some of them.
inline constexpr const char* kTypicalWord = "total";

// `count` typical lines.
std::vector<std::string> TypicalLines(size_t count, uint64_t seed = kSeed);

// One line of exactly `length` bytes as described above.
std::string LongLine(size_t length, uint64_t seed = kSeed);

// One statement that is a single literal of exactly `length` bytes, doubled
// quotes inside: s = "...""...".
std::string LongLiteralLine(size_t length, uint64_t seed = kSeed);

// `count` paths of 20 to 80 bytes (drive, folders of names, half of them
// with a trailing backslash).
std::vector<std::string> TypicalPaths(size_t count, uint64_t seed = kSeed);

// A path of exactly `length` bytes; with `trailing_backslash` its last byte
// is one, otherwise it ends in a name.
std::string LongPath(size_t length, bool trailing_backslash, uint64_t seed = kSeed);

}  // namespace tarnel::bench

#endif  // TARNEL_BENCH_WORKLOADS_H
