// The compound file reader on any bytes: the whole tree walked and every
// stream read, then the VBA project looked for. It reads or refuses, never
// loops, and never holds more than the document's budget.
//
// Input: the compound file, as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "documents/compound_file.h"
#include "documents/vba_project.h"
#include "fuzz_support.h"

namespace {

using tarnel::documents::Budget;
using tarnel::documents::CompoundFile;
using tarnel::documents::DocumentProblem;

void WalkEverything(const CompoundFile& file, Budget& budget, uint64_t& read) {
  std::vector<uint32_t> storages = {CompoundFile::kRootEntry};
  std::vector<bool> seen;
  for (size_t at = 0; at < storages.size(); ++at) {
    for (const uint32_t child : file.Children(storages[at])) {
      const CompoundFile::Entry& entry = file.entry(child);
      if (entry.type == CompoundFile::Type::kStorage) {
        if (seen.size() <= child) seen.resize(child + 1);
        // A storage met twice is a loop across storages: walked once.
        if (!seen[child]) storages.push_back(child);
        seen[child] = true;
      } else if (entry.type == CompoundFile::Type::kStream) {
        read += file.ReadStream(child, "stream", budget).size();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint64_t limit = Budget::ForDocument(size).left();
  Budget budget = Budget::ForDocument(size);
  uint64_t read = 0;
  try {
    const tarnel::documents::MemorySource source({data, size});
    const CompoundFile file(source);
    WalkEverything(file, budget, read);
  } catch (const DocumentProblem&) {
  }
  FUZZ_CHECK(read <= limit);
  try {
    const tarnel::documents::VbaProject project = tarnel::documents::ReadVbaModules({data, size});
    uint64_t held = 0;
    for (const auto& read_module : project.modules) held += read_module.source.size();
    FUZZ_CHECK(held <= limit + 4096);
  } catch (const DocumentProblem&) {
  }
  return 0;
}
