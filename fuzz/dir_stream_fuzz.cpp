// The project directory's parser on any bytes: it reads or refuses, and
// never finds more modules than records.
//
// Input: the decompressed dir stream, as it is.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "documents/dir_stream.h"
#include "documents/problem.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const tarnel::documents::DirInfo info =
        tarnel::documents::ParseDirStream(std::string_view(reinterpret_cast<const char*>(data), size));
    // Each module takes a name record of six bytes at least.
    FUZZ_CHECK(info.modules.size() <= size / 6);
    for (const auto& listed : info.modules) FUZZ_CHECK(listed.name.size() <= size);
  } catch (const tarnel::documents::DocumentProblem&) {
  }
  return 0;
}
