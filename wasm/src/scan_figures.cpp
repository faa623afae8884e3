#include "scan_figures.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host.h"
#include "lines.h"
#include "scan_lines.h"

namespace tarnel::wasm {
namespace {

using cli::DesignerLine;
using cli::FirstShown;
using cli::IsAttributeStatement;
using cli::IsBlank;
using cli::KindOfToken;
using cli::kKeywords;
using cli::NestingOf;
using cli::OpensDesignerBlock;
using cli::TokenKind;

bool IsBlank(std::optional<Bytes> text) {
  return !text || IsBlank(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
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
    const size_t shown = FirstShown(line);
    if (shown == std::string_view::npos) {
      ++figures[kBlank];
      // A blank line of spaces alone holds no statement; a tab or a CR is
      // a statement's byte to the routines.
      if (line.find_first_not_of(' ') != std::string_view::npos) CountStatements(text);
      return;
    }
    const std::string_view statement = line.substr(shown);
    if (IsAttributeStatement(statement)) {
      ++figures[kDesigner];
      block_open_ = false;
    } else if (block_open_) {
      ++figures[kDesigner];
      const std::optional<DesignerLine> nesting = NestingOf(statement);
      if (nesting == DesignerLine::kBegin) {
        ++block_depth_;
      } else if (nesting == DesignerLine::kEnd && block_depth_ > 0 && --block_depth_ == 0) {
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
    const TokenKind kind = KindOfToken(token.front());
    if (kind == TokenKind::kLiteral) {
      ++figures[kLiterals];
      return;
    }
    if (kind == TokenKind::kNumber) {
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
