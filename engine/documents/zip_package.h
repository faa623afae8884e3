// OOXML packages: zip files whose VBA project is a part of its own, a
// compound file named vbaProject.bin.
#ifndef TARNEL_ENGINE_DOCUMENTS_ZIP_PACKAGE_H
#define TARNEL_ENGINE_DOCUMENTS_ZIP_PACKAGE_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "byte_source.h"
#include "problem.h"

namespace tarnel::documents {

// HasZipSignature()
//
// Whether `head` begins with a zip file's local header signature.
bool HasZipSignature(std::span<const uint8_t> head);

// ReadVbaProjectPart()
//
// The inflated bytes of the package's VBA project part (the first part
// whose name is vbaProject.bin, in any folder and any case), or nullopt when
// the package has none. The package is the open file `package` (not taken
// over), or `bytes` when `package` is kNoFile. The part's size is taken from
// `budget` before it is inflated, and a part that inflates to more or
// fewer bytes than it claims, fails its CRC-32 or is encrypted is refused
// with DocumentProblem, as is a package whose records lie past its end or
// disagree (a local header unlike its central directory entry). Stored and
// deflated parts are read, zip64 sizes included.
std::optional<std::string> ReadVbaProjectPart(NativeFile package, std::span<const uint8_t> bytes, Budget& budget);

}  // namespace tarnel::documents

#endif  // TARNEL_ENGINE_DOCUMENTS_ZIP_PACKAGE_H
