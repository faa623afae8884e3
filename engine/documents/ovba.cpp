#include "ovba.h"

#include <algorithm>
#include <cstring>

namespace tarnel::documents {
namespace {

constexpr size_t kChunkBytes = 4096;

// The bits of a copy token's offset: enough for the bytes decompressed so
// far in the chunk, at least 4 (so at most 12).
unsigned OffsetBits(size_t decompressed) {
  unsigned bits = 4;
  while ((size_t{1} << bits) < decompressed) ++bits;
  return bits;
}

}  // namespace

void Decompress(std::span<const uint8_t> compressed, std::string& out, Budget& budget) {
  if (compressed.empty() || compressed[0] != 0x01) {
    throw DocumentProblem("compressed data does not begin with its signature byte");
  }
  const uint8_t* const in = compressed.data();
  const size_t size = compressed.size();
  size_t at = 1;
  while (at < size) {
    if (size - at < 2) throw DocumentProblem("compressed data ends inside a chunk header");
    const unsigned header = in[at] | unsigned{in[at + 1]} << 8;
    if ((header >> 12 & 7) != 3) throw DocumentProblem("a compressed chunk header lacks its signature");
    const size_t end = std::min(size, at + (header & 0x0FFF) + 3);
    at += 2;
    // Room for the whole chunk at once: at most 4096 bytes are written, and
    // the budget is charged with what the chunk made before the next one.
    const size_t start = out.size();
    out.resize(start + kChunkBytes);
    char* const chunk = out.data() + start;
    size_t made = 0;
    if ((header & 0x8000) == 0) {
      // Stored: the chunk's bytes as they are.
      made = std::min(kChunkBytes, end - at);
      std::memcpy(chunk, in + at, made);
      at = end;
    } else {
      while (at < end) {
        const unsigned flags = in[at++];
        for (unsigned bit = 0; bit < 8 && at < end; ++bit) {
          if ((flags >> bit & 1) == 0) {
            if (made == kChunkBytes) throw DocumentProblem("a compressed chunk decompresses to more than 4096 bytes");
            chunk[made++] = static_cast<char>(in[at++]);
            continue;
          }
          if (end - at < 2) throw DocumentProblem("compressed data ends inside a copy token");
          const unsigned token = in[at] | unsigned{in[at + 1]} << 8;
          at += 2;
          if (made == 0) throw DocumentProblem("a copy token at the start of a compressed chunk");
          const unsigned offset_bits = OffsetBits(made);
          const size_t length = (token & (0xFFFFu >> offset_bits)) + 3;
          const size_t offset = (token >> (16 - offset_bits)) + 1;
          if (offset > made) throw DocumentProblem("a copy token reaches before its chunk");
          if (length > kChunkBytes - made) {
            throw DocumentProblem("a compressed chunk decompresses to more than 4096 bytes");
          }
          // The copy may overlap what it writes: a run repeats its start.
          const char* from = chunk + made - offset;
          if (offset >= length) {
            std::memcpy(chunk + made, from, length);
          } else {
            for (size_t i = 0; i < length; ++i) chunk[made + i] = from[i];
          }
          made += length;
        }
      }
    }
    out.resize(start + made);
    budget.Take(made);
  }
}

}  // namespace tarnel::documents
