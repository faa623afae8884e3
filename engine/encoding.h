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

// CodePageChoice
//
// The code page a block of bytes is read in, and whether that is sure: a
// command that would change characters does not work bytes read in a code
// page that was not.
struct CodePageChoice {
  uint32_t code_page = 0;
  bool sure = true;
};

// DetectCodePage()
//
// What auto reads `bytes` in. Without a byte above 0x7F: single-byte
// (nothing to tell). Valid UTF-8: 65001. Otherwise each code page of
// two-byte characters (932, 936, 949, 950) walks the bytes by its lead and
// second bytes and counts its characters:
//   - broken: a lead byte without a second byte it takes, or a byte no
//     text of that code page holds (for 932 also 0x80, 0xA0, 0xFD-0xFF);
//   - common: a character where that code page's everyday text lies (932:
//     lead bytes 0x81-0x84 and 0x87-0x98, the kana, punctuation and
//     first-level kanji; 936: 0xA1-0xA9 and 0xB0-0xD7 before a second byte
//     from 0xA1; 949: 0xA1-0xAC and the Hangul 0xB0-0xC8 before one from
//     0xA1; 950: 0xA1-0xC6, the symbols and first-level hanzi), and among
//     them "strong" ones: those not made of two bytes from 0xC0 up, where
//     the letters of the single-byte alphabets lie (an upper-case Cyrillic
//     or Greek word is such pairs to 936), so a strong character is one
//     that single-byte text seldom makes;
//   - rare: any other character (second-level and extension characters,
//     a lone half-width katakana between ASCII bytes);
//   - neither: a pair whose second byte is ASCII, when its lead byte is from
//     0xA1 up or it stands next to an ASCII letter: an accented letter or a
//     symbol before a letter (é in "résumé", ’ in "it’s", ° in "°C") is that
//     shape in a single-byte file. A half-width katakana after another adds
//     a common but not a strong character to 932.
// A code page fits when nothing is broken, a character is common and at
// least four in five counted are; it leans when it has three strong
// characters or more and broken and rare ones make at most a quarter of
// their number. The choice is the leaning code page that fits best, sure
// when it fits and no code page of the other family (932 against 936, 949
// and 950) leans too; among 936, 949 and 950 the one that fits with the
// most common characters, on a tie or when none fits 936, whose structure
// holds the other two (text that fits 949 or 950 reads the same in 936,
// which is why Korean text is mostly read as 936: no routine tells the
// difference). Without a
// leaning code page the bytes are single-byte, sure only when no code page
// fits: Western, Cyrillic and Greek text breaks or does not fit (an odd
// number of letters before a space, word-final accents, second-level lead
// bytes), while a file of one or two such characters, or of upper-case
// words alone, is not sure.
CodePageChoice DetectCodePage(std::string_view bytes);

// ChooseCodePageFor()
//
// The code page the routines read `bytes` in under the chosen encoding:
// auto as DetectCodePage() says; bytes: 0; cp1252: 1252, a single-byte
// code page; the others their own. A code page named is sure.
CodePageChoice ChooseCodePageFor(std::string_view bytes);
inline uint32_t CodePageFor(std::string_view bytes) { return ChooseCodePageFor(bytes).code_page; }

// UseCodePageFor()
//
// Sets the calling thread's code page to ChooseCodePageFor(bytes) and
// returns that choice: each block of an input is read in the code page of
// its bytes.
CodePageChoice UseCodePageFor(std::string_view bytes);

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
