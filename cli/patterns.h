// grep's patterns (-E, -F): Perl-compatible regular expressions through
// PCRE2 and its JIT, with a literal that every match holds looked for
// first.
#ifndef TARNEL_CLI_PATTERNS_H
#define TARNEL_CLI_PATTERNS_H

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "word_rule.h"
#include "word_search.h"

namespace tarnel::cli {

struct PatternOptions {
  bool fixed = false;           // -F: the patterns are texts
  bool whole_words = false;     // -w: no name character on either side
  bool case_sensitive = false;  // --case-sensitive
};

// CheckPattern()
//
// Why PCRE2 refuses `pattern` ("missing closing parenthesis at byte 7"),
// or nullopt when it takes it.
std::optional<std::string> CheckPattern(const std::string& pattern, const PatternOptions& options);

// LiteralOf()
//
// A run of bytes that every match of `pattern` holds, up to the case of
// A to Z (and of nothing else), or "" when none is found: the longest such
// run outside groups, classes and quantified atoms of a pattern without |
// at its top. With `unicode`, the letters whose case partners lie outside
// ASCII (k, s) and bytes from 0x80 up end a run, since they may match other
// bytes.
std::string LiteralOf(std::string_view pattern, bool unicode);

// LiteralsOf()
//
// For each alternative at the top of `pattern` (split at | outside
// groups and classes), its LiteralOf(): every match holds one of them.
// Empty when an alternative has none.
std::vector<std::string> LiteralsOf(std::string_view pattern, bool unicode);

// Patterns
//
// Several patterns, a line matching when one of them does. A match never
// begins or ends inside a character of the chunk's code page, and with
// whole_words no name character touches it (the rule of VbWords). Under
// UTF-8 a pattern is read as Unicode (PCRE2's UTF and UCP modes, case
// folded by Unicode's rules); under the other code pages byte by byte,
// case ignored for A to Z.
class Patterns {
 public:
  Patterns(const std::vector<std::string>& patterns, const PatternOptions& options);
  ~Patterns();
  Patterns(const Patterns&) = delete;
  Patterns& operator=(const Patterns&) = delete;

  // Before the lines of a chunk are asked about, in the chunk's code page.
  void StartChunk(std::string_view bytes);

  // A place in `bytes` from `from` on at which a match may begin or be
  // held, or npos: each line holding a match holds such a place. The
  // chunk's places are those of the literals, one of which every match
  // holds (WordCandidates of each, the nearest first), or where none are
  // known the starts of the matches of the patterns over the chunk read as
  // one text. Called with `from` growing over the same bytes, each
  // literal's next place is looked for once.
  size_t Next(std::string_view bytes, size_t from);

  // The first place of Next() from `from` on for which found(k) is true,
  // or npos.
  template <typename Found>
  size_t Find(std::string_view bytes, size_t from, Found&& found) {
    if (compiled_->literals.size() == 1) return compiled_->literals.front().Find(bytes, from, found);
    for (size_t k; (k = Next(bytes, from)) != std::string_view::npos; from = k + 1) {
      if (found(k)) return k;
    }
    return std::string_view::npos;
  }

  // Whether a place of Next() at `at` of `bytes` is worth asking about:
  // where the places are the literals' first and last bytes, whether a
  // whole literal stands there.
  bool Accepts(std::string_view bytes, size_t at) const;

  // Whether MayHold() can tell, before a chunk's code page is known, that
  // it holds no match: there are literals every match holds in any code
  // page (of ASCII, without k or s).
  bool page_independent() const { return !any_page_.empty(); }

  // False when the chunk holds none of those literals (up to the case of
  // A to Z), so no match in any code page.
  bool MayHold(std::string_view bytes) const;

  // Whether Next() gives places in this chunk; else every line is asked.
  bool has_places() const {
    return compiled_ != nullptr && (!compiled_->literals.empty() || chunk_code_ != nullptr);
  }

  // The first match in `line` (a line's text) from `from` on, leftmost;
  // false if none.
  bool Find(std::string_view line, size_t from, size_t& at, size_t& size);

  bool Holds(std::string_view line) {
    size_t at = 0, size = 0;
    return Find(line, 0, at, size);
  }

 private:
  struct Compiled {
    pcre2_code* line = nullptr;   // a line's text
    pcre2_code* chunk = nullptr;  // a chunk read as one text, when it finds every line's match
    std::vector<WordCandidates> literals;
    std::vector<std::string> literals_lower;  // A to Z in lower case
  };

  Compiled& CompiledFor(PageKind kind);

  std::vector<std::string> patterns_;
  std::vector<std::string> literal_text_[2];  // by bytes, by Unicode
  // The literals read as Unicode, which every match holds in any code page.
  std::vector<WordCandidates> any_page_;
  std::vector<std::string> any_page_lower_;
  PatternOptions options_;
  bool chunk_search_safe_ = false;
  Compiled by_kind_[3];
  bool made_[3] = {false, false, false};
  PageKind kind_ = PageKind::kSingleByte;
  Compiled* compiled_ = nullptr;
  // Of the literals, the next place found and from where it was looked for.
  std::vector<size_t> next_;
  const char* next_data_ = nullptr;
  size_t next_size_ = 0;
  size_t next_from_ = 0;
  pcre2_code* chunk_code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
};

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_PATTERNS_H
