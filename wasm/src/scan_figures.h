// scan's figures of one buffer, counted as `tarnel scan` counts a file's
// lines (engine/scan.cpp): blank, comment-only and code lines by NOCOMMENT,
// statements by NSTATEMENTS, names, numbers and literals by NEXTID, and the
// most frequent names but the language's words, their spellings put
// together through RCASE's case swap. The command's own counting runs in
// its workers over files; this is the same rule over a buffer in memory,
// and the package's tests hold the two to the same figures on sample/.
#ifndef TARNEL_WASM_SCAN_FIGURES_H
#define TARNEL_WASM_SCAN_FIGURES_H

#include <cstddef>
#include <cstdint>

namespace tarnel::wasm {

// The figures in this order, then the number of names listed, the address
// of their (offset, length, count) triples and that of the bytes their
// offsets count from.
enum ScanField : uint32_t {
  kBytes,
  kLines,
  kBlank,
  kCommentOnly,
  kCode,
  kDesigner,
  kLongLines,
  kStatements,
  kSeveralStatements,
  kCrlf,
  kLf,
  kNoEnd,
  kNames,
  kNumbers,
  kLiterals,
  kRankedCount,
  kRankedAddress,
  kNameBytesAddress,
  kScanFields,
};

// The figures of the `size` bytes at `data` (with a byte of room behind
// them) and their `top` most frequent names, valid until the next call.
const uint32_t* Scan(uint8_t* data, uint32_t size, uint32_t top);

}  // namespace tarnel::wasm

#endif  // TARNEL_WASM_SCAN_FIGURES_H
