// The zip package reader on any bytes: the VBA project part found and
// inflated, or the package refused, within the document's budget.
//
// Input: the zip package, as it is.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "documents/vba_project.h"
#include "documents/zip_package.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarnel::documents::Budget;
  const uint64_t limit = Budget::ForDocument(size).left();
  Budget budget = Budget::ForDocument(size);
  try {
    const std::optional<std::string> part = tarnel::documents::ReadVbaProjectPart(-1, {data, size}, budget);
    if (part) FUZZ_CHECK(part->size() <= limit);
  } catch (const tarnel::documents::DocumentProblem&) {
  }
  try {
    tarnel::documents::ReadVbaModules({data, size});
  } catch (const tarnel::documents::DocumentProblem&) {
  }
  return 0;
}
