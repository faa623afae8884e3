// grep and exact: the lines that hold a word as a whole word (VbWords, or
// HASTOKEN's tokens), and the lines equal to a text (FINDEXACT), with
// grep's output forms and exit statuses.
//
// Most runs print each selected line as its worker finds it. Context lines
// and --max-count need what came before in the same file, which another
// worker may have read: there, a worker hands on the selected lines with
// the lines around them, the first lines and the last lines of its chunk,
// and the lines are put together in input order.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

#include "commands.h"
#include "json_lines.h"
#include "patterns.h"
#include "word_rule.h"
#include "word_search.h"

namespace tarnel::cli {

ColorScheme ColorScheme::FromEnvironment() {
  ColorScheme scheme;
  const char* setting = std::getenv("GREP_COLORS");
  if (setting == nullptr) return scheme;
  std::string_view rest = setting;
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string_view item = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    const size_t equals = item.find('=');
    const std::string_view key = item.substr(0, equals);
    const std::string value(equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1));
    // Only digits and semicolons make a colour; anything else is ignored.
    if (value.find_first_not_of("0123456789;") != std::string::npos) continue;
    if (key == "mt") {
      scheme.selected_match = scheme.context_match = value;
    } else if (key == "ms") {
      scheme.selected_match = value;
    } else if (key == "mc") {
      scheme.context_match = value;
    } else if (key == "fn") {
      scheme.file_name = value;
    } else if (key == "ln") {
      scheme.line_number = value;
    } else if (key == "se") {
      scheme.separator = value;
    } else if (key == "ne") {
      scheme.erase_to_end = false;
    }
  }
  return scheme;
}

namespace {

constexpr std::string_view kGroupSeparator = "--";

// How an output line begins, and how a token or a name is coloured.
class LineFormat {
 public:
  LineFormat(const MatchOptions& match, bool name) : match_(match), name_(name) {}

  bool colored() const { return match_.color; }

  void Colored(std::string& out, const std::string& sgr, std::string_view text) const {
    if (!match_.color || sgr.empty()) {
      out += text;
      return;
    }
    out += "\33[";
    out += sgr;
    out += match_.colors.erase_to_end ? "m\33[K" : "m";
    out += text;
    out += match_.colors.erase_to_end ? "\33[m\33[K" : "\33[m";
  }

  // The name and what follows it: a zero byte with -0, else `separator`.
  void Name(std::string& out, const Input& input, char separator) const {
    Colored(out, match_.colors.file_name, input.name);
    if (match_.null_after_name) {
      out += '\0';
    } else {
      Colored(out, match_.colors.separator, std::string_view(&separator, 1));
    }
  }

  // separator: ':' before a selected line, '-' before a context line.
  // With --column the 1-based column of the match (0: none shown), with -b
  // the offset of the line or match in its input, as rg orders them.
  void Prefix(std::string& out, const Input& input, uint64_t number, char separator, uint64_t column = 0,
              uint64_t offset = 0) const {
    const std::string_view mark(&separator, 1);
    if (name_ || match_.vimgrep) Name(out, input, separator);
    if (match_.line_numbers || match_.vimgrep || match_.column) {
      Colored(out, match_.colors.line_number, std::to_string(number));
      Colored(out, match_.colors.separator, mark);
    }
    if ((match_.column || match_.vimgrep) && column > 0) {
      out += std::to_string(column);
      Colored(out, match_.colors.separator, mark);
    }
    if (match_.byte_offset) {
      out += std::to_string(offset);
      Colored(out, match_.colors.separator, mark);
    }
  }

  void GroupSeparator(std::string& out) const {
    Colored(out, match_.colors.separator, kGroupSeparator);
    out += '\n';
  }

  const MatchOptions& match() const { return match_; }
  bool name() const { return name_; }

 private:
  const MatchOptions& match_;
  bool name_;
};

// A line a worker hands on in the ordered form: its number, whether it is
// selected, and the bytes that follow its prefix (the line with its end, or
// one token of -o without a line end).
struct HandedLine {
  uint64_t number;
  size_t offset;  // in OrderedResult::bytes
  size_t size;
  bool selected;
  uint64_t column = 0;       // --column: of the (first) match, 1-based
  uint64_t input_offset = 0;  // -b: of the line, or with -o of the match, in the input
  uint64_t matches = 0;       // --json: the matches the line's record holds
};

// --json: the record of a line after its type and path: the line, its
// number and offset, and its matches (none for a context line).
void AppendJsonLine(std::string& out, const Line& line, uint64_t offset,
                    const std::vector<std::pair<size_t, size_t>>& matches) {
  out += "\"lines\":";
  std::string whole(line.text);
  whole += line.end;
  AppendJsonData(out, whole);
  out += ",\"line_number\":" + std::to_string(line.number) + ",\"absolute_offset\":" + std::to_string(offset) +
         ",\"submatches\":[";
  bool first = true;
  for (const auto& [start, size] : matches) {
    if (!first) out += ',';
    first = false;
    out += "{\"match\":";
    AppendJsonData(out, line.text.substr(start, size));
    out += ",\"start\":" + std::to_string(start) + ",\"end\":" + std::to_string(start + size) + "}";
  }
  out += "]}}\n";
}

struct OrderedResult : CountResult {
  std::string bytes;
  std::vector<HandedLine> lines;
};

// What a line is selected by, and how its tokens are shown. Subclasses
// decide whether a line matches, and where its matches stand.
class MatchWorker : public ChunkWorker {
 public:
  MatchWorker(const MatchOptions& match, bool name, bool ordered)
      : format_(match, name), ordered_(ordered), print_lines_(PrintsLines(match)) {}

  static bool PrintsLines(const MatchOptions& match) {
    return !match.count && !match.files_with_matches && !match.files_without_match && !match.quiet;
  }

  void Process(const Chunk& chunk, ChunkResult& base) override {
    CountResult& result = static_cast<CountResult&>(base);
    if (ChoosesCodePage()) {
      // A chunk that holds no match under any code page is left at that:
      // its code page is not asked for, which would read it again. The
      // ordered form hands on the lines at a chunk's ends all the same.
      if (ordered_ || format_.match().invert || !HoldsNoLongLine(chunk) || MayHold(chunk)) {
        UseChunkCodePage(chunk, base);
      } else {
        return;
      }
    }
    if (!ordered_) {
      Scan(chunk, result, [&](const Line& line) { Print(chunk, line, result); });
    } else {
      Order(chunk, static_cast<OrderedResult&>(result));
    }
    host_.CheckReleased(result.messages, result.failed);
  }

 protected:
  // Calls selected(line) for each selected line of the chunk, in order, and
  // counts them.
  template <typename Selected>
  void Scan(const Chunk& chunk, CountResult& result, Selected&& selected) {
    const bool invert = format_.match().invert;
    auto warn = [&](const LongPiece& piece) {
      if (piece.first_piece) {
        AppendLineMessage(result.messages, *chunk.input, piece.number, "line longer than 65,535 bytes not searched");
      }
    };
    auto ask = [&](const Line& line) {
      if (Matches(line) != invert) {
        ++result.count;
        selected(line);
      }
    };
    StartChunk(chunk);
    if (!invert && judges_in_chunk_) {
      // The places where the word stands are judged in the chunk: the lines
      // given are selected.
      ForEachAcceptedLine(
          chunk, *candidates_, [&](size_t at) { return StandsInChunk(chunk, at); },
          [&](const Line& line) {
            ++result.count;
            selected(line);
          },
          warn, print_lines_);
    } else if (!invert && candidates_ != nullptr) {
      // Counting and listing files need no line numbers.
      ForEachCandidateLine(chunk, *candidates_, ask, warn, print_lines_);
    } else if (!invert && pattern_places_ != nullptr) {
      ForEachAcceptedLine(
          chunk, *pattern_places_, [&](size_t at) { return pattern_places_->Accepts(chunk.bytes, at); }, ask, warn,
          print_lines_);
    } else {
      PrepareChunk(chunk);
      ForEachLine(chunk, ask, warn);
    }
  }

  virtual bool Matches(const Line& line) = 0;
  // With ChoosesCodePage(): false when the chunk holds no match whatever
  // its code page.
  virtual bool MayHold(const Chunk&) { return true; }
  // Called before a chunk's lines are looked at.
  virtual void StartChunk(const Chunk&) {}
  // With judges_in_chunk_: whether the word stands at `at` of the chunk.
  virtual bool StandsInChunk(const Chunk&, size_t) { return false; }
  // Called before every line of the chunk is asked about, in order.
  virtual void PrepareChunk(const Chunk&) {}
  // The matches of a selected line, left to right, as (start, size); a
  // line selected with -v has none.
  virtual void Where(const Line& line, std::vector<std::pair<size_t, size_t>>& found) = 0;

  WorkerHost host_;
  const WordCandidates* candidates_ = nullptr;  // set: only lines holding a place can match
  bool judges_in_chunk_ = false;                 // set: StandsInChunk() judges each place
  Patterns* pattern_places_ = nullptr;           // set: only lines holding a place of the patterns can match

 private:
  // The bytes after the prefix of a selected line, as printed.
  void AppendSelected(std::string& out, const Line& line) {
    if (!format_.colored() || format_.match().invert) {
      out += line.text;
      out += line.end;
    } else {
      AppendHighlighted(out, line, format_.match().colors.selected_match);
    }
  }

  // A context line: with -v it is a matching line, its matches coloured as
  // grep colours them.
  void AppendContext(std::string& out, const Line& line) {
    if (!format_.colored() || !format_.match().invert) {
      out += line.text;
      out += line.end;
    } else {
      AppendHighlighted(out, line, format_.match().colors.context_match);
    }
  }

  void AppendHighlighted(std::string& out, const Line& line, const std::string& sgr) {
    found_.clear();
    Where(line, found_);
    size_t at = 0;
    for (const auto& [start, size] : found_) {
      out += line.text.substr(at, start - at);
      format_.Colored(out, sgr, line.text.substr(start, size));
      at = start + size;
    }
    out += line.text.substr(at);
    out += line.end;
  }

  // -o: each match on a line of its own, without the line's end.
  template <typename Each>
  void ForEachToken(const Line& line, Each&& each) {
    if (format_.match().invert) return;
    found_.clear();
    Where(line, found_);
    tokens_ = found_;  // each() may ask for the matches of the line again
    for (const auto& [start, size] : tokens_) each(start, line.text.substr(start, size));
  }

  static uint64_t OffsetOf(const Chunk& chunk, const Line& line) {
    return chunk.first_byte + static_cast<uint64_t>(line.text.data() - chunk.bytes.data());
  }

  // --column: where the line's first match begins, 1-based (0 for none).
  uint64_t FirstColumn(const Line& line) {
    if (!format_.match().column || format_.match().invert) return 0;
    found_.clear();
    Where(line, found_);
    return found_.empty() ? 0 : found_.front().first + 1;
  }

  void Print(const Chunk& chunk, const Line& line, ChunkResult& result) {
    if (!print_lines_) return;
    const uint64_t offset = OffsetOf(chunk, line);
    if (format_.match().only_matching) {
      ForEachToken(line, [&](size_t start, std::string_view token) {
        format_.Prefix(result.out, *chunk.input, line.number, ':', start + 1, offset + start);
        format_.Colored(result.out, format_.match().colors.selected_match, token);
        result.out += '\n';
      });
    } else if (format_.match().vimgrep && !format_.match().invert) {
      // A row for each match, the whole line in each.
      ForEachToken(line, [&](size_t start, std::string_view) {
        format_.Prefix(result.out, *chunk.input, line.number, ':', start + 1, offset + start);
        result.out += line.text;
        result.out += line.end.empty() ? std::string_view("\n") : line.end;
      });
    } else {
      format_.Prefix(result.out, *chunk.input, line.number, ':', FirstColumn(line), offset);
      AppendSelected(result.out, line);
    }
    result.FlushIfLarge();
  }

  // The ordered form: every line of the chunk is looked at; those that
  // may be printed are handed on.
  void Order(const Chunk& chunk, OrderedResult& result) {
    lines_.clear();
    chosen_.clear();
    StartChunk(chunk);
    PrepareChunk(chunk);
    const bool invert = format_.match().invert;
    ForEachLine(
        chunk,
        [&](const Line& line) {
          const bool selected = Matches(line) != invert;
          if (selected) ++result.count;
          lines_.push_back(line);
          chosen_.push_back(selected);
        },
        [&](const LongPiece& piece) {
          if (piece.first_piece) {
            AppendLineMessage(result.messages, *chunk.input, piece.number,
                              "line longer than 65,535 bytes not searched");
          }
        });
    if (!print_lines_) return;
    const size_t before = format_.match().before;
    const size_t after = format_.match().only_matching ? 0 : format_.match().after;
    const size_t n = lines_.size();
    // Kept: selected lines and their context, and at both ends of the chunk
    // what may be context of a line in the chunk before or after.
    std::vector<char> keep(n, 0);
    size_t last_selected = SIZE_MAX;
    for (size_t i = 0; i < n; ++i) {
      if (chosen_[i]) {
        keep[i] = 1;
        for (size_t b = i - std::min(i, before); b < i; ++b) keep[b] = 1;
        last_selected = i;
      } else if (last_selected != SIZE_MAX && i - last_selected <= after) {
        keep[i] = 1;
      }
      if (i < after || n - i <= before) keep[i] = 1;
    }
    const MatchOptions& match = format_.match();
    for (size_t i = 0; i < n; ++i) {
      if (!keep[i]) continue;
      const Line& line = lines_[i];
      const uint64_t line_offset = OffsetOf(chunk, line);
      if (match.json) {
        found_.clear();
        if (chosen_[i] && !match.invert) Where(line, found_);
        const size_t offset = result.bytes.size();
        AppendJsonLine(result.bytes, line, line_offset, found_);
        HandedLine handed{line.number, offset, result.bytes.size() - offset, chosen_[i] != 0};
        handed.matches = found_.size();
        result.lines.push_back(handed);
        continue;
      }
      if (chosen_[i] && (match.only_matching || (match.vimgrep && !match.invert))) {
        ForEachToken(line, [&](size_t start, std::string_view token) {
          const size_t offset = result.bytes.size();
          if (match.only_matching) {
            format_.Colored(result.bytes, match.colors.selected_match, token);
            result.bytes += '\n';
          } else {
            result.bytes += line.text;
            result.bytes += line.end.empty() ? std::string_view("\n") : line.end;
          }
          HandedLine handed{line.number, offset, result.bytes.size() - offset, true};
          handed.column = start + 1;
          handed.input_offset = line_offset + start;
          result.lines.push_back(handed);
        });
        continue;
      }
      if (!chosen_[i] && match.only_matching) continue;
      const size_t offset = result.bytes.size();
      if (chosen_[i]) {
        AppendSelected(result.bytes, line);
      } else {
        AppendContext(result.bytes, line);
      }
      HandedLine handed{line.number, offset, result.bytes.size() - offset, chosen_[i] != 0};
      handed.column = chosen_[i] ? FirstColumn(line) : 0;
      handed.input_offset = line_offset;
      result.lines.push_back(handed);
    }
  }

  LineFormat format_;
  bool ordered_;
  bool print_lines_;
  std::vector<std::pair<size_t, size_t>> found_;
  std::vector<std::pair<size_t, size_t>> tokens_;
  std::vector<Line> lines_;
  std::vector<char> chosen_;
};

// --rule hastoken: HASTOKEN is asked about every line that holds a place
// where the word may begin (see WordCandidates); a line without one cannot
// hold it as a token. Where the matches stand, and searches limited to
// parts of a line, go by TokenRule; the parts are those NOCOMMENT and
// INQUOTES tell.
class TokenWorker : public MatchWorker {
 public:
  TokenWorker(const MatchOptions& match, bool name, bool ordered, const std::vector<std::string>& words)
      : MatchWorker(match, name, ordered), words_(words), parts_(match.parts) {
    for (const std::string& word : words_) {
      places_.emplace_back(word);
      tokens_.push_back(host_.NewString(word));
    }
    if (words_.size() == 1) candidates_ = &places_.front();
  }

 protected:
  bool Matches(const Line& line) override {
    if (parts_ != 0) {
      first_.clear();
      InParts(line, first_, true);
      return !first_.empty();
    }
    if (words_.size() == 1) return HASTOKEN(host_.Line(line.text), tokens_.front()) != 0;
    HostString text = nullptr;
    for (size_t w = 0; w < words_.size(); ++w) {
      if (places_[w].Next(line.text, 0) == std::string_view::npos) continue;
      if (text == nullptr) text = host_.Line(line.text);
      if (HASTOKEN(text, tokens_[w]) != 0) return true;
    }
    return false;
  }

  void Where(const Line& line, std::vector<std::pair<size_t, size_t>>& found) override {
    if (parts_ != 0) {
      InParts(line, found, false);
      return;
    }
    size_t at = 0, size = 0;
    for (size_t from = 0; from < line.text.size() && Rule().Next(line.text, from, words_, places_, at, size);
         from = at + size) {
      found.emplace_back(at, size);
    }
  }

 private:
  // The matches in the parts asked for: code, comment (from where NOCOMMENT
  // ends the code) and string literals (where INQUOTES says so). Inside a
  // literal its quotes bound a token. With first_only, stops at the first.
  void InParts(const Line& line, std::vector<std::pair<size_t, size_t>>& found, bool first_only) {
    std::optional<size_t> code_end;  // asked only once a token is found
    HostString text = nullptr;
    const bool strings = (parts_ & kStrings) != 0;
    size_t at = 0, size = 0;
    for (size_t from = 0; from < line.text.size() && Rule().Next(line.text, from, words_, places_, at, size, strings);
         from = at + size) {
      if (text == nullptr) text = host_.Line(line.text);
      if (!code_end) {
        HostString code = NOCOMMENT(text);
        code_end = code == nullptr ? 0 : host_.Text(code).size();
        if (code != nullptr) host_.Release(code);
      }
      unsigned part = kComments;
      if (at < *code_end) {
        int16_t cursor = static_cast<int16_t>(at + 1);
        part = INQUOTES(&cursor, text) != 0 ? kStrings : kCode;
      }
      if ((part & parts_) == 0) continue;
      // A token next to a quote stands in a literal only where --strings
      // lets quotes bound it.
      if (part != kStrings && strings && !Rule().StandsAt(line.text, at, line.text.substr(at, size))) continue;
      found.emplace_back(at, size);
      if (first_only) return;
    }
  }

  std::vector<std::string> words_;
  std::vector<std::pair<size_t, size_t>> first_;
  std::vector<WordCandidates> places_;
  std::vector<HostString> tokens_;
  // Made when first needed: a plain search asks HASTOKEN alone.
  const TokenRule& Rule() {
    if (!rule_) rule_.emplace(host_);
    return *rule_;
  }

  std::optional<TokenRule> rule_;
  unsigned parts_;
};

// Where a line's parts are: the code ends where NOCOMMENT says (an
// apostrophe outside a literal, or Rem), and a place before it lies in a
// literal where INQUOTES says its first byte does. A comment ending in a
// space and an underscore goes on over the next line, as VB reads it: the
// whole of that line is comment too.
class LineParts {
 public:
  explicit LineParts(WorkerHost& host) : host_(host) {}

  // Before the places of a line are asked about. `chunk` holds the line,
  // and the lines before it in the chunk are read for a continued comment.
  void Start(std::string_view chunk, std::string_view line) {
    chunk_ = chunk;
    line_ = line;
    text_ = nullptr;
    code_end_.reset();
  }

  unsigned PartAt(size_t at) {
    if (!code_end_) code_end_ = ContinuesComment(line_) ? 0 : CodeEnd(line_);
    if (at >= *code_end_) return kComments;
    int16_t cursor = static_cast<int16_t>(at + 1);
    return INQUOTES(&cursor, Text()) != 0 ? kStrings : kCode;
  }

 private:
  HostString Text() {
    if (text_ == nullptr) text_ = host_.Line(line_);
    return text_;
  }

  size_t CodeEnd(std::string_view line) {
    HostString code = NOCOMMENT(line.data() == line_.data() ? Text() : host_.Line(line));
    if (line.data() != line_.data()) text_ = nullptr;  // the host's line now holds another
    const size_t end = code == nullptr ? 0 : host_.Text(code).size();
    if (code != nullptr) host_.Release(code);
    return end;
  }

  // Whether `line` goes on with a comment: the line before it in the chunk
  // ends, inside its comment or as a line of such a comment, with a space
  // or tab and an underscore. VB joins at most 25 lines so; no more are
  // read back.
  bool ContinuesComment(std::string_view line) {
    std::string_view chain[kJoinedLines];
    size_t held = 0;
    size_t start = static_cast<size_t>(line.data() - chunk_.data());
    while (held < kJoinedLines && start > 0) {
      size_t end = start - 1;  // the line feed ending the line before
      if (end > 0 && chunk_[end - 1] == '\r') --end;
      const char* feed = end == 0 ? nullptr : FindLastByte(chunk_.data(), end, '\n');
      const size_t begin = feed == nullptr ? 0 : static_cast<size_t>(feed - chunk_.data()) + 1;
      const std::string_view before = chunk_.substr(begin, end - begin);
      if (!EndsWithContinuation(before) || before.size() > kLongestLine) break;
      chain[held++] = before;
      start = begin;
    }
    // From the first line of the chain on: once a continued line's
    // underscore lies in a comment, every line after it is comment.
    for (size_t i = held; i-- > 0;) {
      if (CodeEnd(chain[i]) < chain[i].size()) return true;
    }
    return false;
  }

  static bool EndsWithContinuation(std::string_view line) {
    return line.size() >= 2 && line.back() == '_' && (line[line.size() - 2] == ' ' || line[line.size() - 2] == '\t');
  }

  static constexpr size_t kJoinedLines = 25;
  WorkerHost& host_;
  std::string_view chunk_;
  std::string_view line_;
  HostString text_ = nullptr;
  std::optional<size_t> code_end_;
};

// The command's own rule of a whole word (VbWords). With one word and
// nothing but the word to judge, each place of the word in a chunk is
// judged where it lies, and only the selected lines are cut out.
class WordWorker : public MatchWorker {
 public:
  WordWorker(const MatchOptions& match, bool name, bool ordered, const std::vector<std::string>& words)
      : MatchWorker(match, name, ordered), words_(words, match.case_sensitive), parts_(match.parts), line_parts_(host_) {}

 protected:
  void StartChunk(const Chunk& chunk) override {
    chunk_ = chunk.bytes;
    words_.StartChunk(chunk.bytes);
    candidates_ = words_.by_bytes() ? words_.candidates() : nullptr;
    judges_in_chunk_ = parts_ == 0 && words_.judges_in_chunk();
  }

  bool StandsInChunk(const Chunk& chunk, size_t at) override {
    return words_.StandsInChunk(chunk.bytes, at);
  }

  bool ChoosesCodePage() const override { return words_.page_independent(); }
  bool MayHold(const Chunk& chunk) override { return words_.MayHold(chunk.bytes); }

  bool Matches(const Line& line) override {
    if (parts_ == 0) return words_.Holds(line.text);
    first_.clear();
    InParts(line, first_, true);
    return !first_.empty();
  }

  void Where(const Line& line, std::vector<std::pair<size_t, size_t>>& found) override {
    if (parts_ != 0) {
      InParts(line, found, false);
      return;
    }
    size_t at = 0, size = 0;
    for (size_t from = 0; from < line.text.size() && words_.Next(line.text, from, at, size); from = at + size) {
      found.emplace_back(at, size);
    }
  }

 private:
  void InParts(const Line& line, std::vector<std::pair<size_t, size_t>>& found, bool first_only) {
    line_parts_.Start(chunk_, line.text);
    size_t at = 0, size = 0;
    for (size_t from = 0; from < line.text.size() && words_.Next(line.text, from, at, size); from = at + size) {
      if ((line_parts_.PartAt(at) & parts_) == 0) continue;
      found.emplace_back(at, size);
      if (first_only) return;
    }
  }

  VbWords words_;
  unsigned parts_;
  LineParts line_parts_;
  std::string_view chunk_;
  std::vector<std::pair<size_t, size_t>> first_;
};

// -E and -F: PCRE2's matches, on the lines that hold a place of the
// patterns' literal (or of their matches over the whole chunk).
class PatternWorker : public MatchWorker {
 public:
  PatternWorker(const MatchOptions& match, bool name, bool ordered, const std::vector<std::string>& patterns)
      : MatchWorker(match, name, ordered),
        patterns_(patterns, PatternOptions{match.fixed, match.whole_words, match.case_sensitive}),
        parts_(match.parts),
        line_parts_(host_) {}

 protected:
  void StartChunk(const Chunk& chunk) override {
    chunk_ = chunk.bytes;
    patterns_.StartChunk(chunk.bytes);
    pattern_places_ = patterns_.has_places() ? &patterns_ : nullptr;
  }

  bool ChoosesCodePage() const override { return patterns_.page_independent(); }
  bool MayHold(const Chunk& chunk) override { return patterns_.MayHold(chunk.bytes); }

  bool Matches(const Line& line) override {
    if (parts_ == 0) return patterns_.Holds(line.text);
    first_.clear();
    InParts(line, first_, true);
    return !first_.empty();
  }

  void Where(const Line& line, std::vector<std::pair<size_t, size_t>>& found) override {
    if (parts_ != 0) {
      InParts(line, found, false);
      return;
    }
    size_t at = 0, size = 0;
    for (size_t from = 0; from <= line.text.size() && patterns_.Find(line.text, from, at, size);
         from = at + std::max<size_t>(size, 1)) {
      if (size > 0) found.emplace_back(at, size);  // an empty match shows nothing
    }
  }

 private:
  void InParts(const Line& line, std::vector<std::pair<size_t, size_t>>& found, bool first_only) {
    line_parts_.Start(chunk_, line.text);
    size_t at = 0, size = 0;
    for (size_t from = 0; from <= line.text.size() && patterns_.Find(line.text, from, at, size);
         from = at + std::max<size_t>(size, 1)) {
      if ((line_parts_.PartAt(at) & parts_) == 0) continue;
      if (size > 0 || first_only) found.emplace_back(at, size);
      if (first_only) return;
    }
  }

  Patterns patterns_;
  unsigned parts_;
  LineParts line_parts_;
  std::string_view chunk_;
  std::vector<std::pair<size_t, size_t>> first_;
};

// Lines go into an array a block at a time; FINDEXACT finds the first equal
// element of a run, and the search goes on after it. A chunk is matched
// whole before its lines are asked about, in order.
class ExactWorker : public MatchWorker {
 public:
  ExactWorker(const MatchOptions& match, bool name, bool ordered, const std::string& text)
      : MatchWorker(match, name, ordered),
        wanted_(host_.NewString(text)),
        block_(host_.host().NewArray(1, kBlockLines)) {}

 protected:
  void PrepareChunk(const Chunk& chunk) override {
    block_lines_.clear();
    ForEachLine(
        chunk, [&](const Line& line) { block_lines_.push_back(line); }, [](const LongPiece&) {});
    hits_.assign(block_lines_.size(), 0);
    Match();
    next_ = 0;
  }

  bool Matches(const Line&) override { return hits_[next_++] != 0; }

  void Where(const Line& line, std::vector<std::pair<size_t, size_t>>& found) override {
    found.emplace_back(0, line.text.size());
  }

 private:
  void Match() {
    vbhost::Host& host = host_.host();
    for (size_t base = 0; base < block_lines_.size(); base += kBlockLines) {
      const int16_t held = static_cast<int16_t>(std::min<size_t>(kBlockLines, block_lines_.size() - base));
      for (int16_t i = 1; i <= held; ++i) host.SetString(host.Element(block_, i), block_lines_[base + i - 1].text);
      int16_t start = 1;
      while (start <= held) {
        int16_t offset = static_cast<int16_t>(held - start + 1);
        FINDEXACT(block_, &start, &offset, wanted_);
        if (offset < 0) break;
        hits_[base + static_cast<size_t>(start + offset - 1)] = 1;
        start = static_cast<int16_t>(start + offset + 1);
      }
    }
  }

  static constexpr int16_t kBlockLines = 4096;
  HostString wanted_;
  HostArray block_;
  std::vector<Line> block_lines_;
  std::vector<char> hits_;
  size_t next_ = 0;
};

// The ordered form put together: context before and after each selected
// line, "--" between groups, and at most --max-count selected lines a file.
class Assembler {
 public:
  explicit Assembler(const MatchOptions& match) : match_(match) {}

  // The lines of one chunk, in order; `input` is the input's place.
  void Add(const LineFormat& format, const Chunk& chunk, const OrderedResult& result, std::string& out) {
    if (chunk.first) StartInput();
    const size_t out_before = out.size();
    for (const HandedLine& line : result.lines) {
      const std::string_view bytes(result.bytes.data() + line.offset, line.size);
      // -o hands on a line's tokens one by one: the line counts once.
      const bool same_line = line.selected && line.number == last_selected_;
      if (line.selected && (same_line || selected_ < match_.max_count)) {
        if (!same_line) {
          ++selected_;
          ++stats_.matched_lines;
        }
        stats_.matches += line.matches;
        last_selected_ = line.number;
        while (!held_.empty() && held_.front().number + match_.before < line.number) held_.pop_front();
        const uint64_t first = held_.empty() ? line.number : held_.front().number;
        if (printed_any_ && Contextual() && !match_.json && (!printed_in_input_ || first > last_printed_ + 1)) {
          format.GroupSeparator(out);
        }
        for (const Held& held : held_) {
          Lead(out, format, *chunk.input, held.number, '-', 0, held.input_offset);
          out += held.bytes;
        }
        held_.clear();
        Lead(out, format, *chunk.input, line.number, ':', line.column, line.input_offset);
        out += bytes;
        Printed(line.number);
        after_until_ = line.number + match_.after;
      } else if (printed_in_input_ && line.number <= after_until_ && line.number > last_printed_) {
        Lead(out, format, *chunk.input, line.number, '-', 0, line.input_offset);
        out += bytes;
        Printed(line.number);
      } else if (match_.before > 0 && selected_ < match_.max_count && line.number > last_printed_) {
        if (!held_.empty() && held_.back().number + 1 != line.number) held_.clear();
        held_.push_back({line.number, std::string(bytes), line.input_offset});
        if (held_.size() > match_.before) held_.pop_front();
      }
    }
    stats_.bytes_printed += out.size() - out_before;
  }

  // --json: whether the input's records have begun, and what they counted.
  bool begun() const { return begun_; }
  const JsonStats& stats() const { return stats_; }

 private:
  // What a printed line begins with: its prefix, or with --json its
  // record's type and path (the input's "begin" record before its first).
  void Lead(std::string& out, const LineFormat& format, const Input& input, uint64_t number, char separator,
            uint64_t column, uint64_t offset) {
    if (!match_.json) {
      format.Prefix(out, input, number, separator, column, offset);
      return;
    }
    if (!begun_) AppendJsonBegin(out, input.name);
    begun_ = true;
    out += separator == ':' ? "{\"type\":\"match\",\"data\":{\"path\":" : "{\"type\":\"context\",\"data\":{\"path\":";
    AppendJsonData(out, input.name);
    out += ',';
  }

  struct Held {
    uint64_t number;
    std::string bytes;
    uint64_t input_offset;
  };

  bool Contextual() const { return match_.before > 0 || match_.after > 0; }

  void StartInput() {
    begun_ = false;
    stats_ = JsonStats();
    selected_ = 0;
    last_printed_ = 0;
    last_selected_ = 0;
    after_until_ = 0;
    printed_in_input_ = false;
    held_.clear();
  }

  void Printed(uint64_t number) {
    last_printed_ = number;
    printed_in_input_ = true;
    printed_any_ = true;
  }

  const MatchOptions& match_;
  uint64_t selected_ = 0;
  uint64_t last_printed_ = 0;
  uint64_t last_selected_ = 0;
  uint64_t after_until_ = 0;
  bool printed_in_input_ = false;
  bool printed_any_ = false;
  bool begun_ = false;
  JsonStats stats_;
  std::deque<Held> held_;
};

class MatchJob : public InputJob {
 public:
  MatchJob(RunOptions run, MatchOptions match, std::vector<std::string> patterns, bool exact)
      : InputJob(std::move(run)),
        match_(std::move(match)),
        patterns_(std::move(patterns)),
        exact_(exact),
        ordered_(match_.before > 0 || match_.after > 0 || match_.max_count != UINT64_MAX || match_.json),
        assembler_(match_) {}

  std::unique_ptr<ChunkWorker> MakeWorker() override {
    if (exact_) return std::make_unique<ExactWorker>(match_, Named(), ordered_, patterns_.front());
    if (match_.regex || match_.fixed) return std::make_unique<PatternWorker>(match_, Named(), ordered_, patterns_);
    if (match_.hastoken_rule) return std::make_unique<TokenWorker>(match_, Named(), ordered_, patterns_);
    return std::make_unique<WordWorker>(match_, Named(), ordered_, patterns_);
  }

  std::unique_ptr<ChunkResult> MakeResult() override {
    if (ordered_) return std::make_unique<OrderedResult>();
    return std::make_unique<CountResult>();
  }

  // A search is bound by reading: the kernel's copies and the lock on the
  // process's file table that every open and close takes. Beyond about 12
  // threads it got slower on the 15 cores it was measured on.
  unsigned DefaultJobsLimit() const override { return 12; }

 protected:
  void TextFinished(const Chunk& chunk, ChunkResult& result) override {
    if (chunk.first) {
      in_input_ = 0;
      input_bytes_ = 0;
      input_started_ = std::chrono::steady_clock::now();
    }
    input_bytes_ += chunk.bytes.size() + chunk.bytes_given_back;
    in_input_ += static_cast<CountResult&>(result).count;
    const uint64_t selected = std::min(in_input_, match_.max_count);
    if (selected > 0) found_ = true;
    if (match_.quiet) {
      // As grep: the first selected line settles the answer.
      if (found_) {
        standard_output().Flush();
        std::_Exit(kExitSuccess);
      }
      return;
    }
    if (ordered_ && MatchWorker::PrintsLines(match_)) {
      out_.clear();
      assembler_.Add(LineFormat(match_, Named()), chunk, static_cast<OrderedResult&>(result), out_);
      Output(chunk, out_);
    }
    if (!chunk.last) return;
    const LineFormat format(match_, Named());
    std::string line;
    if (match_.files_with_matches || match_.files_without_match) {
      if ((selected > 0) != match_.files_without_match) {
        format.Colored(line, match_.colors.file_name, chunk.input->name);
        line += match_.null_after_name ? '\0' : '\n';
      }
    } else if (match_.count) {
      if (Named()) format.Name(line, *chunk.input, ':');
      line += std::to_string(selected);
      line += '\n';
    } else if (match_.json) {
      JsonStats stats = assembler_.stats();
      stats.searches = 1;
      stats.searches_with_match = selected > 0 ? 1 : 0;
      stats.bytes_searched = input_bytes_;
      stats.elapsed_nanoseconds = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - input_started_)
              .count());
      if (assembler_.begun()) AppendJsonEnd(line, chunk.input->name, stats);
      totals_.Add(stats);
    }
    standard_output().Write(line);
  }

  void AllFinished() override {
    if (!match_.json || match_.quiet) return;
    std::string line;
    const auto elapsed = std::chrono::steady_clock::now() - started_;
    AppendJsonSummary(line, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()),
                      totals_);
    standard_output().Write(line);
  }

  int Status() const override {
    if (match_.quiet && found_) return kExitSuccess;
    if (failed()) return kExitError;
    return found_ ? kExitSuccess : kExitNothingFound;
  }

 private:
  bool Named() const { return match_.with_filename.value_or(names_matter()); }

  MatchOptions match_;
  std::vector<std::string> patterns_;
  bool exact_;
  bool ordered_;
  Assembler assembler_;
  std::string out_;
  uint64_t in_input_ = 0;
  bool found_ = false;
  // --json: the input's bytes and when its first chunk was done, and the
  // sums for the summary.
  uint64_t input_bytes_ = 0;
  std::chrono::steady_clock::time_point input_started_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  JsonStats totals_;
};

}  // namespace

int RunGrep(RunOptions run, MatchOptions match, const std::vector<std::string>& words) {
  return MatchJob(std::move(run), std::move(match), words, false).Run();
}

int RunExact(RunOptions run, MatchOptions match, const std::string& text) {
  return MatchJob(std::move(run), std::move(match), {text}, true).Run();
}

}  // namespace tarnel::cli
