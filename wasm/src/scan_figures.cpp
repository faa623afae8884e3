#include "scan_figures.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host.h"
#include "lines.h"

namespace tarnel::wasm {
namespace {

// Words of the language, left out of the most frequent names; upper case,
// as names are folded. The command's list.
constexpr std::string_view kKeywords[] = {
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

// Spaces, tabs and carriage returns alone: a CR before the line end (a
// line of CR CR LF) shows as nothing.
bool IsBlankByte(uint8_t c) { return c == ' ' || c == '\t' || c == '\r'; }

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return IsBlankByte(static_cast<uint8_t>(c)); });
}

bool IsBlank(std::optional<Bytes> text) { return !text || std::all_of(text->begin(), text->end(), IsBlankByte); }

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Unindented(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && IsSpace(text[at])) ++at;
  return text.substr(at);
}

// Whether `text` begins with `word` (upper case), in any case, followed by
// a space, a tab, a carriage return or nothing more.
bool BeginsWithWord(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = text[i];
    if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != word[i]) return false;
  }
  return text.size() == word.size() || IsSpace(text[word.size()]) || text[word.size()] == '\r';
}

// Whether a line, its indent left out, is an Attribute statement
// (Attribute VB_Name = "Form1"), which the VB editor keeps and never shows.
bool IsAttributeStatement(std::string_view line) {
  if (!BeginsWithWord(line, "ATTRIBUTE")) return false;
  const std::string_view rest = Unindented(line.substr(9));
  if (rest.empty()) return false;
  const char c = rest.front();
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '[';
}

// Whether a file that begins with `bytes` begins with a designer block: VB
// writes forms, user controls, property pages, designers and classes with
// a VERSION line first, and then the Begin of the object. A UTF-8 byte
// order mark in front is passed over.
bool OpensDesignerBlock(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  const std::string_view first = bytes.substr(0, 256);
  const std::string_view line = Unindented(first.substr(0, first.find('\n')));
  return BeginsWithWord(line, "VERSION") || BeginsWithWord(line, "BEGIN");
}

class Counter {
 public:
  Counter() {
    // RCASE swaps case; a byte whose swap is smaller was the lower-case one.
    for (int value = 0; value < 256; ++value) {
      const int swapped = RCASE(static_cast<int16_t>(value));
      upper_[static_cast<size_t>(value)] = static_cast<uint8_t>(swapped < value ? swapped : value);
    }
  }

  uint32_t figures[kScanFields] = {};

  void CountEnd(std::string_view end) {
    ++figures[end == "\r\n" ? kCrlf : end == "\n" ? kLf : kNoEnd];
  }

  // Whether the file begins with a designer block, whose lines are then
  // counted apart as they come: Begin ... End nested, up to the End of the
  // first Begin or the first Attribute line.
  void OpenDesignerBlock(bool opens) { block_open_ = opens; }

  // A line whose end is counted: its text, zero-terminated as `text`.
  void CountLine(Host& host, std::string_view line, HostString text) {
    ++figures[kLines];
    if (IsBlank(line)) {
      ++figures[kBlank];
      // A blank line of spaces alone holds no statement; a tab or a CR is
      // a statement's byte to the routines.
      if (line.find_first_not_of(' ') != std::string_view::npos) CountStatements(text);
      return;
    }
    const std::string_view statement = Unindented(line);
    if (IsAttributeStatement(statement)) {
      ++figures[kDesigner];
      block_open_ = false;
    } else if (block_open_) {
      ++figures[kDesigner];
      if (BeginsWithWord(statement, "BEGIN")) {
        ++block_depth_;
      } else if (BeginsWithWord(statement, "END") && IsBlank(statement.substr(3)) && block_depth_ > 0 &&
                 --block_depth_ == 0) {
        block_open_ = false;
      }
    } else {
      ++figures[IsBlank(host.Read(NOCOMMENT(text))) ? kCommentOnly : kCode];
    }
    CountStatements(text);
    int16_t cursor = 0;
    for (size_t calls = 0; calls <= line.size(); ++calls) {
      const std::optional<Bytes> token = host.Read(NEXTID(&cursor, text));
      if (!token) break;
      CountToken(*token);
      if (cursor == 0) break;
    }
  }

  // The `top` most frequent names: spellings that fold alike counted
  // together and shown in the most frequent one (of equal ones, the first
  // in byte order); most first, equal counts by folded name.
  void Rank(uint32_t top) {
    struct Name {
      uint64_t count = 0;
      std::string spelling;
      uint64_t spelling_count = 0;
    };
    std::unordered_map<std::string, Name> by_fold;
    const uint32_t code_page = tarnel_code_page();
    for (const auto& [spelling, count] : spellings_) {
      Name& name = by_fold[Fold(spelling, code_page)];
      name.count += count;
      if (count > name.spelling_count || (count == name.spelling_count && spelling < name.spelling)) {
        name.spelling_count = count;
        name.spelling = spelling;
      }
    }
    std::vector<std::pair<const std::string*, const Name*>> ranked;
    for (const auto& [folded, name] : by_fold) ranked.emplace_back(&folded, &name);
    const size_t shown = std::min<size_t>(top, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(shown), ranked.end(),
                      [](const auto& a, const auto& b) {
                        if (a.second->count != b.second->count) return a.second->count > b.second->count;
                        return *a.first < *b.first;
                      });
    name_bytes_.clear();
    triples_.clear();
    for (size_t i = 0; i < shown; ++i) {
      triples_.push_back(static_cast<uint32_t>(name_bytes_.size()));
      triples_.push_back(static_cast<uint32_t>(ranked[i].second->spelling.size()));
      triples_.push_back(static_cast<uint32_t>(ranked[i].second->count));
      name_bytes_ += ranked[i].second->spelling;
    }
    figures[kRankedCount] = static_cast<uint32_t>(shown);
    figures[kRankedAddress] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(triples_.data()));
    figures[kNameBytesAddress] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name_bytes_.data()));
  }

 private:
  void CountStatements(HostString text) {
    const uint16_t statements = static_cast<uint16_t>(NSTATEMENTS(text));
    figures[kStatements] += statements;
    if (statements > 1) ++figures[kSeveralStatements];
  }

  void CountToken(Bytes token) {
    const uint8_t first = token.front();
    if (first == '"') {
      ++figures[kLiterals];
      return;
    }
    if ((first >= '0' && first <= '9') || first == '.' || first == '&') {
      ++figures[kNumbers];
      return;
    }
    ++figures[kNames];
    const std::string spelling(token.begin(), token.end());
    if (!IsKeyword(spelling)) ++spellings_[spelling];
  }

  // A name is a word of the language when its ASCII bytes folded are one;
  // a name with any other byte is none.
  bool IsKeyword(std::string_view spelling) const {
    std::string key(spelling.size(), '\0');
    for (size_t i = 0; i < spelling.size(); ++i) {
      const auto byte = static_cast<uint8_t>(spelling[i]);
      if (byte >= 0x80) return false;
      key[i] = static_cast<char>(upper_[byte]);
    }
    return std::find(std::begin(kKeywords), std::end(kKeywords), key) != std::end(kKeywords);
  }

  // `spelling` folded through RCASE's case swap: byte by byte in a
  // single-byte code page, else the single-byte characters below 0x80
  // alone, so that names differing inside a character stay apart.
  std::string Fold(std::string_view spelling, uint32_t code_page) const {
    std::string folded(spelling);
    const auto* bytes = reinterpret_cast<const uint8_t*>(spelling.data());
    const bool single_byte = code_page == TARNEL_CODE_PAGE_SINGLE_BYTE || code_page == 1252;
    for (size_t i = 0; i < spelling.size();) {
      const size_t length = single_byte ? 1 : tarnel_character_length(bytes + i, spelling.size() - i);
      if (length == 1 && (single_byte || bytes[i] < 0x80)) folded[i] = static_cast<char>(upper_[bytes[i]]);
      i += length;
    }
    return folded;
  }

  std::array<uint8_t, 256> upper_{};
  bool block_open_ = false;
  uint64_t block_depth_ = 0;
  std::unordered_map<std::string, uint64_t> spellings_;
  std::string name_bytes_;
  std::vector<uint32_t> triples_;
};

Counter* last_counter = nullptr;

}  // namespace

const uint32_t* Scan(uint8_t* data, uint32_t size, uint32_t top) {
  delete last_counter;
  last_counter = new Counter;
  Counter& counter = *last_counter;
  counter.figures[kBytes] = size;
  counter.OpenDesignerBlock(OpensDesignerBlock({reinterpret_cast<const char*>(data), size}));
  Host& host = Host::Instance();
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  cli::ForEachLine(
      cli::WholeBuffer{whole},
      [&](const cli::Line& line) {
        // The end is read before the byte behind the text becomes a zero.
        counter.CountEnd(line.end);
        uint8_t* text = data + (line.text.data() - whole.data());
        const uint8_t behind = text[line.text.size()];
        text[line.text.size()] = 0;
        counter.CountLine(host, line.text, host.TerminatedView(text, line.text.size()));
        text[line.text.size()] = behind;
        host.EndCall();
      },
      [&](const cli::LongPiece& piece) {
        ++counter.figures[kLines];
        ++counter.figures[kLongLines];
        counter.CountEnd(piece.end);
      });
  counter.Rank(top);
  return counter.figures;
}

}  // namespace tarnel::wasm
