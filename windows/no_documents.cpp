// The Windows build of the command reads no Office documents: their reader
// reads files with pread and inflates with zlib, which the Windows stage
// does not install. No file is taken for a document, so a walk yields the
// VB files alone and a document named on the command line is read as the
// binary file it is.
#include "documents/vba_project.h"

namespace tarnel::documents {

std::string_view ModuleExtension(ModuleKind) { return "bas"; }
bool IsDocumentType(std::string_view) { return false; }
bool LooksLikeDocument(std::span<const uint8_t>) { return false; }
VbaProject ReadVbaModulesFromFile(int) { return VbaProject{}; }

}  // namespace tarnel::documents
