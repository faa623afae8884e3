// How scan reads the shape of one line before the routines see it: blank
// or not, an Attribute statement, the Begin or End of a designer block's
// object, and whether a file opens with a designer block; what it counts
// a token as; and the words of the language that are left out of the most
// frequent names. The command's
// scan and the JavaScript package's count with these, so this header and
// scan_lines.cpp build with emscripten too.
#ifndef TARNEL_ENGINE_SCAN_LINES_H
#define TARNEL_ENGINE_SCAN_LINES_H

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace tarnel::cli {

// Words of the language, left out of the most frequent identifiers; upper
// case, as names are folded.
inline constexpr std::string_view kKeywords[] = {
    "ADDRESSOF", "ALIAS",    "AND",      "ANY",      "AS",       "ATTRIBUTE",  "BASE",     "BEGIN",
    "BOOLEAN",   "BYREF",    "BYTE",     "BYVAL",    "CALL",     "CASE",       "CONST",    "CURRENCY",
    "DATE",      "DECLARE",  "DEFBOOL",  "DEFBYTE",  "DEFCUR",   "DEFDATE",    "DEFDBL",   "DEFINT",
    "DEFLNG",    "DEFOBJ",   "DEFSNG",   "DEFSTR",   "DEFVAR",   "DIM",        "DO",       "DOUBLE",
    "EACH",      "ELSE",     "ELSEIF",   "EMPTY",    "END",      "ENUM",       "EQV",      "ERASE",
    "ERROR",     "EVENT",    "EXIT",     "EXPLICIT", "FALSE",    "FOR",        "FRIEND",   "FUNCTION",
    "GET",       "GLOBAL",   "GOSUB",    "GOTO",     "IF",       "IMP",        "IMPLEMENTS", "IN",
    "INTEGER",   "IS",       "LET",      "LIB",      "LIKE",     "LONG",       "LOOP",     "LSET",
    "ME",        "MOD",      "NEW",      "NEXT",     "NOT",      "NOTHING",    "NULL",     "OBJECT",
    "ON",        "OPTION",   "OPTIONAL", "OR",       "PARAMARRAY", "PRESERVE", "PRIVATE",  "PROPERTY",
    "PUBLIC",    "RAISEEVENT", "REDIM",  "RESUME",   "RETURN",   "RSET",       "SELECT",   "SET",
    "SINGLE",    "STATIC",   "STEP",     "STOP",     "STRING",   "SUB",        "THEN",     "TO",
    "TRUE",      "TYPE",     "TYPEOF",   "UNTIL",    "VARIANT",  "VERSION",    "WEND",     "WHILE",
    "WITH",      "WITHEVENTS", "XOR",
};

// The lines of a designer block that decide where it ends.
enum class DesignerLine : uint8_t { kBegin, kEnd, kAttribute };

// Where the first byte of `text` that is no space, tab or carriage return
// stands, or npos: a line of those alone is blank (a CR before the line
// end, as CR CR LF leaves one, shows as nothing). A line's statement is
// read from there, by the command and the JavaScript package alike: the VB
// editor ends a line at a CR, so "\rAttribute VB_Name" is an Attribute
// line to it, and "\r   End" a designer block's End. Inline: every line of
// scan is read by it.
inline size_t FirstShown(std::string_view text) {
  // Indents are runs of spaces: eight at a time first.
  size_t at = 0;
  for (uint64_t word; at + 8 <= text.size(); at += 8) {
    std::memcpy(&word, text.data() + at, 8);
    if (word != 0x2020202020202020ull) break;
  }
  // Space, tab and CR in one test: a bit of this word for each.
  constexpr uint64_t kBlankBytes = (1ull << ' ') | (1ull << '\t') | (1ull << '\r');
  for (; at < text.size(); ++at) {
    const auto c = static_cast<uint8_t>(text[at]);
    if (c > ' ' || ((kBlankBytes >> c) & 1) == 0) return at;
  }
  return std::string_view::npos;
}

inline bool IsBlank(std::string_view text) { return FirstShown(text) == std::string_view::npos; }

inline bool IsSpace(char c) { return c == ' ' || c == '\t'; }

inline std::string_view Unindented(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && IsSpace(text[at])) ++at;
  return text.substr(at);
}

// Whether `text` begins with `word` (upper case), in any case, followed by
// a space, a tab, a carriage return or nothing more.
inline bool BeginsWithWord(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != word[i]) return false;
  }
  return text.size() == word.size() || IsSpace(text[word.size()]) || text[word.size()] == '\r';
}

// What scan counts a token of NEXTID as, by its first byte: a literal by
// its quote, a number by a digit, a point (.5) or an ampersand (&H1F),
// else a name.
enum class TokenKind : uint8_t { kLiteral, kNumber, kName };

inline TokenKind KindOfToken(uint8_t first) {
  if (first == '"') return TokenKind::kLiteral;
  if ((first >= '0' && first <= '9') || first == '.' || first == '&') return TokenKind::kNumber;
  return TokenKind::kName;
}

// Whether a line, its indent left out, is an Attribute statement
// (Attribute VB_Name = "Form1", Attribute Value.VB_UserMemId = 0), which
// the VB editor keeps and never shows.
bool IsAttributeStatement(std::string_view line);

// Whether a line, its indent left out, is the Begin line of a designer
// block's object, or its End line.
std::optional<DesignerLine> NestingOf(std::string_view line);

// Whether a file that begins with `bytes` begins with a designer block: VB
// writes forms, user controls, property pages, designers and classes with
// a VERSION line first (a form of VB 3 too), and then the Begin of the
// object. A UTF-8 byte order mark in front is passed over.
bool OpensDesignerBlock(std::string_view bytes);

}  // namespace tarnel::cli

#endif  // TARNEL_ENGINE_SCAN_LINES_H
