// A WebAssembly module has no drives: a browser shows a page no file system,
// and the module is given none in Node either. Every drive number names no
// drive, so DISKROOM answers 0.
#include "platform/free_space.h"

namespace tarnel::platform {

const char* DriveDirectory(uint8_t) { return nullptr; }

std::optional<FileSystemFigures> FileSystemOf(const char*) { return std::nullopt; }

}  // namespace tarnel::platform
