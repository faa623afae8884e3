#include "util/paths.h"

#include <algorithm>
#include <limits>

#include "host/host.h"

namespace tarnel::util {

namespace {

// Whether a character of its own begins at `at`, kept out of the
// single-byte path.
[[gnu::noinline]] bool BeginsCharacter(Bytes path, size_t at, const CodePage& code_page) {
  return CharacterStarts(code_page, path).At(at);
}

// Whether the path's last byte is a backslash character of its own.
bool EndsInBackslash(Bytes path, const CodePage& code_page) {
  const size_t last = path.size() - 1;
  if (path[last] != kBackslash) return false;
  // Behind a byte below 0x80 a character begins.
  return code_page.IsSingleByte() || last == 0 || path[last - 1] < 0x80 || BeginsCharacter(path, last, code_page);
}

}  // namespace

std::optional<uint16_t> WithSlashLength(Bytes path, const CodePage& code_page) {
  const size_t length = path.size();
  if (length == 0) return std::nullopt;
  if (EndsInBackslash(path, code_page)) return static_cast<uint16_t>(length);
  if (length >= 65535) return std::nullopt;
  return static_cast<uint16_t>(length + 1);
}

void WriteWithSlash(Bytes path, std::span<uint8_t> out) {
  std::copy(path.begin(), path.end(), out.begin());
  if (out.size() > path.size()) out[path.size()] = kBackslash;
}

std::optional<uint16_t> WithoutSlashLength(Bytes path, const CodePage& code_page) {
  const size_t length = path.size();
  if (length == 0) return std::nullopt;
  if (length >= 4 && EndsInBackslash(path, code_page)) return static_cast<uint16_t>(length - 1);
  return static_cast<uint16_t>(length);
}

uint8_t DriveNumber(uint8_t first_byte) { return static_cast<uint8_t>(AsciiUpper(first_byte) - 64); }

int32_t FreeBytesFromAnswer(const platform::FreeSpaceAnswer& answer) {
  if (answer.sectors_per_cluster == platform::kNoDrive) return 0;
  const uint64_t bytes = uint64_t{answer.available_clusters} * answer.bytes_per_sector * answer.sectors_per_cluster;
  constexpr uint64_t kLargest = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::min(bytes, kLargest));
}

}  // namespace tarnel::util

extern "C" {

// The plain function is compiled into the export, as it was before it took a
// code page (its check by characters stays out of line).
__attribute__((flatten)) HostString NO_SLASH(HostString path) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr) return nullptr;
  const uint16_t length = host->HostStrLen(path);
  if (length == 0) return nullptr;
  const uint8_t* bytes = host->HostStrBytes(path).data;
  const tarnel::CodePage& page = host->code_page();
  const tarnel::Bytes view{bytes, length};
  const std::optional<uint16_t> kept =
      page.IsSingleByte() ? tarnel::util::WithoutSlashLength(view) : tarnel::util::WithoutSlashLength(view, page);
  if (!kept) return nullptr;
  return host->HostStrMakeTemp(bytes, *kept);
}

__attribute__((flatten)) HostString ADD_SLASH(HostString path) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr) return nullptr;
  const uint16_t length = host->HostStrLen(path);
  if (length == 0) return nullptr;
  const tarnel::Bytes bytes{host->HostStrBytes(path).data, length};
  const tarnel::CodePage& page = host->code_page();
  const std::optional<uint16_t> new_length =
      page.IsSingleByte() ? tarnel::util::WithSlashLength(bytes) : tarnel::util::WithSlashLength(bytes, page);
  if (!new_length) return nullptr;
  HostString result = host->HostStrMakeTemp(nullptr, *new_length);
  uint8_t* out = host->HostStrBytes(result).data;
  tarnel::util::WriteWithSlash(bytes, {out, *new_length});
  return result;
}

int32_t DISKROOM(HostString path) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr) return 0;
  // An empty path still has its terminating zero, which names no drive.
  const uint8_t first_byte = host->HostStrCStr(path).data[0];
  const uint8_t drive = tarnel::util::DriveNumber(first_byte);
  // Only the figure up to the largest room is wanted, so a drive with far
  // more free is not fitted into the fields at all.
  constexpr uint64_t kLargestRoom = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(tarnel::platform::QueryFreeBytesUpTo(drive, kLargestRoom));
}

}  // extern "C"
