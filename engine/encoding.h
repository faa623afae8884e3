// The encoding of the inputs: which code page the routines read a file's
// lines in (--encoding), and a word typed on the command line converted to
// it.
#ifndef TARNEL_CLI_ENCODING_H
#define TARNEL_CLI_ENCODING_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::cli {

// What --encoding names.
enum class Encoding { kAuto, kBytes, kCp1252, kCp932, kCp936, kCp949, kCp950, kUtf8 };

// The names --encoding takes, in the order of Encoding.
const std::vector<std::string>& EncodingNames();
Encoding EncodingNamed(std::string_view name);  // one of EncodingNames()

// The encoding of the run, chosen once before it starts (auto unless set).
void ChooseEncoding(Encoding encoding);
Encoding ChosenEncoding();

// Utf8SequenceAt()
//
// The length of the UTF-8 sequence at text[i] (1 for an ASCII byte), or 0
// when the bytes there are not one: overlong forms, surrogates and code
// points above U+10FFFF are not.
inline size_t Utf8SequenceAt(std::string_view text, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(i);
  if (lead < 0x80) return 1;
  size_t size;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - i < size) return 0;
  if (at(i + 1) < low || at(i + 1) > high) return 0;
  for (size_t k = 2; k < size; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
  }
  return size;
}

// HoldsValidUtf8()
//
// Whether `bytes` holds a byte above 0x7F and is well-formed UTF-8 (no
// overlong forms, surrogates or code points above U+10FFFF).
bool HoldsValidUtf8(std::string_view bytes);

// CodePageFor()
//
// The code page the routines read `bytes` in under the chosen encoding:
// for auto, UTF-8 (65001) when the bytes are valid UTF-8 with a byte above
// 0x7F, else single-byte (0); bytes: 0; cp1252: 1252, a single-byte code
// page; the others their own.
uint32_t CodePageFor(std::string_view bytes);

// UseCodePageFor()
//
// Sets the calling thread's code page to CodePageFor(bytes): each block of
// an input is read in the code page of its bytes.
void UseCodePageFor(std::string_view bytes);

// TerminalCodePage()
//
// The code page of the terminal's locale (LC_ALL, LC_CTYPE, LANG) among
// those the command knows, or nullopt when the locale names none of them
// (the C locale names no encoding for bytes above 0x7F).
std::optional<uint32_t> TerminalCodePage();

// ConvertWord()
//
// `word`, typed in the terminal's code page, in code page `to`: the same
// bytes when the word is ASCII, when the code pages agree, when `to` is the
// single-byte code page 0 (bytes as they are) or when the terminal names no
// code page. nullopt, with `why` set, when the word has no form in `to` or
// is not valid in the terminal's code page.
std::optional<std::string> ConvertWord(const std::string& word, uint32_t to, std::string& why);

// The name of a code page for messages: "cp932", "utf-8"...
std::string CodePageName(uint32_t code_page);

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_ENCODING_H
