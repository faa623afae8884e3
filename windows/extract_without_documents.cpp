// The Windows build of the command reads no Office documents (no_documents.cpp):
// extract has nothing to take out of them.
#include "commands.h"

namespace tarnel::cli {

int RunExtract(RunOptions, const std::string&) {
  Messages::Get().Say("extract: Office documents are not read by the Windows build of tarnel, which has no zlib");
  return kExitError;
}

}  // namespace tarnel::cli
