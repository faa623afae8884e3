// The compression of VBA projects: a container of chunks that each
// decompress to at most 4096 bytes, literal bytes and copy tokens that
// reach back inside their own chunk.
#ifndef TARNEL_ENGINE_DOCUMENTS_OVBA_H
#define TARNEL_ENGINE_DOCUMENTS_OVBA_H

#include <cstdint>
#include <span>
#include <string>

#include "problem.h"

namespace tarnel::documents {

// Decompress()
//
// Appends what the compressed container `compressed` holds to `out`: a
// signature byte 0x01, then chunks to the end of `compressed`. A chunk's
// header gives its size; the last chunk may be cut short by the end of the
// container, and decompresses as far as its bytes go. Throws
// DocumentProblem for a container that is not one: a missing signature, a
// chunk header without its signature bits, a copy token that reaches
// before its chunk's start or a chunk that would decompress to more than
// 4096 bytes, and when the bytes made would exceed `budget`.
void Decompress(std::span<const uint8_t> compressed, std::string& out, Budget& budget);

}  // namespace tarnel::documents

#endif  // TARNEL_ENGINE_DOCUMENTS_OVBA_H
