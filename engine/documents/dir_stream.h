// The project's directory: the dir stream of a VBA project (once
// decompressed), a run of records of a 16-bit id and a 32-bit size that
// give the project's code page and, for each module, its names, the
// stream that holds it and where the module's compressed source begins.
#ifndef TARNEL_ENGINE_DOCUMENTS_DIR_STREAM_H
#define TARNEL_ENGINE_DOCUMENTS_DIR_STREAM_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::documents {

struct DirModule {
  std::string name;                 // in the project's code page
  std::u16string name_unicode;      // empty when the project gives none
  std::string stream_name;          // in the project's code page
  std::u16string stream_name_unicode;
  uint32_t text_offset = 0;         // where the compressed source begins in the stream
  bool procedural = true;           // a standard module; else a class, document or form module
};

struct DirInfo {
  uint16_t code_page = 1252;
  std::vector<DirModule> modules;
};

// ParseDirStream()
//
// The project's code page and modules, in the order the stream lists
// them. Records it does not need are stepped over by their sizes. Throws
// DocumentProblem when a record's size runs past the stream's end, when
// the stream ends without its terminator, or when a module lacks its name,
// stream name or source offset.
DirInfo ParseDirStream(std::string_view dir);

}  // namespace tarnel::documents

#endif  // TARNEL_ENGINE_DOCUMENTS_DIR_STREAM_H
