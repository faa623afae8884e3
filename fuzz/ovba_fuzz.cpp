// The decompressor of VBA projects on any bytes: it decompresses or
// refuses, never reads outside its input, and never makes more than its
// budget (plus one chunk) allows.
//
// Input: the compressed container, as it is.
#include <cstddef>
#include <cstdint>
#include <string>

#include "documents/ovba.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kBudget = 256 * 1024;
  tarnel::documents::Budget budget(kBudget);
  std::string out;
  try {
    tarnel::documents::Decompress({data, size}, out, budget);
    // A chunk holds at least its two header bytes and decompresses to at
    // most 4096.
    FUZZ_CHECK(out.size() <= (size / 2 + 1) * 4096);
  } catch (const tarnel::documents::DocumentProblem&) {
  }
  FUZZ_CHECK(out.size() <= kBudget + 4096);
  return 0;
}
