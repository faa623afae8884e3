#include "util/characters.h"

#include "common/scan.h"
#include "host/host.h"
#include "platform/last_byte.h"

namespace tarnel::util {

namespace {

// How many characters of `text` begin with `value`, a byte that may also
// stand inside one (in UTF-8). A byte inside a character follows a byte from
// 0x80 up, so every other occurrence begins a character at a glance.
size_t CountAtStarts(Bytes text, uint8_t value, const CodePage& code_page) {
  CharacterStarts starts(code_page, text);
  scan::ByteValues values;
  values.Add(value);
  values.AddHighBytes();
  scan::InFront high_in_front;
  size_t count = 0;
  // The occurrences and the bytes from 0x80 up of 64 bytes at a time, in
  // one reading each: only the occurrences behind such a byte are asked.
  for (size_t window = 0; window < text.size(); window += 64) {
    scan::Masks masks;
    scan::ValueMasks(text, window, values, masks);
    const uint64_t behind_high = masks.of[0] & high_in_front.Next(masks.of[1]);
    count += static_cast<size_t>(scan::CountBits(masks.of[0] & ~behind_high));
    for (uint64_t asked = behind_high; asked != 0; asked &= asked - 1) {
      count += starts.At(window + static_cast<size_t>(__builtin_ctzll(asked)));
    }
  }
  return count;
}

}  // namespace

uint16_t CountCharacter(Bytes text, Bytes character, const CodePage& code_page) {
  if (character.empty()) return 0;
  const uint8_t value = character[0];
  // A byte that cannot follow another in a character begins one wherever
  // it stands.
  if (code_page.IsSingleByte() || !code_page.MayFollow(value)) return static_cast<uint16_t>(scan::Count(text, value));
  // Under a double-byte code page the characters are told apart in the
  // same reading as the count.
  if (code_page.kind() == CodePage::Kind::kDoubleByte) {
    return static_cast<uint16_t>(scan::CountAtDoubleByteStarts(text, value, code_page.double_byte_classes()));
  }
  // An occurrence with no byte from 0x80 in front of it begins a character.
  const scan::ValueCount counted = scan::CountBehindHighBytes(text, value);
  if (counted.behind_high == 0) return static_cast<uint16_t>(counted.all);
  return static_cast<uint16_t>(CountAtStarts(text, value, code_page));
}

uint16_t LastPositionOfCharacter(Bytes text, Bytes character, const CodePage& code_page) {
  if (character.empty() || text.empty()) return 0;
  const uint8_t value = character[0];
  size_t end = text.size();
  for (;;) {
    const uint8_t* last = platform::LastByte(text.data(), value, end);
    if (last == nullptr) return 0;
    const size_t at = static_cast<size_t>(last - text.data());
    if (code_page.IsSingleByte() || !code_page.MayFollow(value)) return static_cast<uint16_t>(at + 1);
    // Behind a byte below 0x80 a character begins.
    if (at == 0 || text[at - 1] < 0x80) return static_cast<uint16_t>(at + 1);
    // Walk the characters from a beginning in front of the byte up to it:
    // the last of them that begins with the value is the answer; without
    // one, the search goes on in front of where the walk began, so no byte
    // is walked twice.
    const size_t from = code_page.SyncBefore(text, at, 0);
    size_t found = at + 1;
    for (size_t p = from; p <= at; p += code_page.LengthAt(text, p)) {
      if (text[p] == value) found = p;
    }
    if (found <= at) return static_cast<uint16_t>(found + 1);
    end = from;
  }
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
  const tarnel::CodePage& page = host->code_page();
  const tarnel::Bytes view{text_bytes, length};
  return static_cast<int16_t>(page.IsSingleByte()
                                  ? tarnel::util::CountCharacter(view, character_bytes.view())
                                  : tarnel::util::CountCharacter(view, character_bytes.view(), page));
}

int16_t INSTRB(HostString text, HostString character) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr) return 0;
  const tarnel::host::StringBytes text_bytes = host->HostStrBytes(text);
  const tarnel::host::StringBytes character_bytes = host->HostStrBytes(character);
  const tarnel::CodePage& page = host->code_page();
  return static_cast<int16_t>(
      page.IsSingleByte() ? tarnel::util::LastPositionOfCharacter(text_bytes.view(), character_bytes.view())
                          : tarnel::util::LastPositionOfCharacter(text_bytes.view(), character_bytes.view(), page));
}

}  // extern "C"
