// The VBA project of an Office document: its modules' names, kinds, code
// page and sources, read from a binary document (a compound file holding a
// _VBA_PROJECT_CUR or Macros storage), an OOXML package (a zip holding a
// vbaProject.bin part) or a project file of its own (vbaProject.bin).
//
// A document is untrusted input. Reading one never holds more than a
// small multiple of its size (Budget), never follows a loop, and refuses a
// broken or encrypted document with DocumentProblem, whose message says
// what is wrong.
#ifndef TARNEL_ENGINE_DOCUMENTS_VBA_PROJECT_H
#define TARNEL_ENGINE_DOCUMENTS_VBA_PROJECT_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "byte_source.h"
#include "problem.h"

namespace tarnel::documents {

enum class ModuleKind : uint8_t { kStandard, kClass, kDocument, kForm };

// "bas" for a standard module, "cls" for a class or document module,
// "frm" for a form: the extensions a module is exported with.
std::string_view ModuleExtension(ModuleKind kind);
// "standard", "class", "document" or "form".
std::string_view ModuleKindName(ModuleKind kind);

struct VbaModule {
  std::string name;        // UTF-8
  ModuleKind kind = ModuleKind::kStandard;
  uint32_t code_page = 0;  // the project's
  std::string source;      // as the project stores it: its code page, CRLF line ends
};

struct VbaProject {
  bool found = false;      // the document holds a VBA project
  uint32_t code_page = 0;
  std::vector<VbaModule> modules;
  // For a document that may hold a project this reader cannot reach (a
  // PowerPoint 97-2003 presentation): why none was found.
  std::string unread;
};

// The extensions of Office documents that can hold a VBA project, lower
// case, without the dot.
inline constexpr std::string_view kDocumentTypes[] = {"xls",  "xlsm", "xlsb", "xla",  "xlam", "xlt",
                                                      "xltm", "doc",  "docm", "dot",  "dotm", "ppt",
                                                      "pptm", "ppam", "pot",  "potm"};

// IsDocumentType()
//
// Whether `extension` (without its dot) is one of kDocumentTypes, in any case.
bool IsDocumentType(std::string_view extension);

// LooksLikeDocument()
//
// Whether `head`, a file's first 8 bytes or more, begins as a compound file
// or a zip package does.
bool LooksLikeDocument(std::span<const uint8_t> head);

// ReadVbaModules()
//
// The VBA project of the document `bytes`, or of the open file `file` (a
// descriptor, or a HANDLE on Windows: read at offsets, not taken over, only
// the parts needed), or of the file `path`. A document without a project
// gives found == false. Throws DocumentProblem.
VbaProject ReadVbaModules(std::span<const uint8_t> bytes);
VbaProject ReadVbaModulesFromFile(NativeFile file);
VbaProject ReadVbaModules(const std::string& path);

}  // namespace tarnel::documents

#endif  // TARNEL_ENGINE_DOCUMENTS_VBA_PROJECT_H
