#include "util/characters.h"

#include "common/scan.h"
#include "host/host.h"
#include "platform/last_byte.h"

namespace tarnel::util {

uint16_t CountCharacter(Bytes text, Bytes character) {
  if (character.empty()) return 0;
  return static_cast<uint16_t>(scan::Count(text, character[0]));
}

uint16_t LastPositionOfCharacter(Bytes text, Bytes character) {
  if (character.empty() || text.empty()) return 0;
  const uint8_t* last = platform::LastByte(text.data(), character[0], text.size());
  if (last == nullptr) return 0;
  return static_cast<uint16_t>(last - text.data() + 1);
}

}  // namespace tarnel::util

extern "C" {

int16_t INCOUNT(HostString text, HostString character) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr) return 0;
  const uint16_t length = host->HostStrLen(text);
  const uint8_t* text_bytes = host->HostStrBytes(text).data;
  // The character's length comes with its bytes; it tells an empty one.
  const tarnel::host::StringBytes character_bytes = host->HostStrBytes(character);
  return static_cast<int16_t>(tarnel::util::CountCharacter({text_bytes, length}, character_bytes.view()));
}

int16_t INSTRB(HostString text, HostString character) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr) return 0;
  const tarnel::host::StringBytes text_bytes = host->HostStrBytes(text);
  const tarnel::host::StringBytes character_bytes = host->HostStrBytes(character);
  return static_cast<int16_t>(tarnel::util::LastPositionOfCharacter(text_bytes.view(), character_bytes.view()));
}

}  // extern "C"
