// grep's rule for a whole word: where a word's bytes match without regard to
// case and the characters on both sides are no characters of a VB name.
#ifndef TARNEL_CLI_WORD_RULE_H
#define TARNEL_CLI_WORD_RULE_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "word_search.h"

namespace tarnel::cli {

// The kinds of code page, each with its own rule for name characters.
enum class PageKind { kSingleByte, kUtf8, kDoubleByte };
PageKind PageKindOf(uint32_t code_page);

// When a line's start is not known: the byte after the last line feed
// before the place asked about (or the text's start).
inline constexpr size_t kLineStartUnknown = SIZE_MAX;

// NameBefore(), NameAt()
//
// Whether the character before `at` in `text`, on the line that begins at
// line_start, is a character of a VB name (see VbWords), or `at` lies
// inside a character; and whether the character at `at` is one.
bool NameBefore(PageKind kind, std::string_view text, size_t line_start, size_t at);
bool NameAt(PageKind kind, std::string_view text, size_t at);

// StartsCharacter()
//
// Whether a character of the thread's code page begins at `at` of the line
// that begins at line_start (under 932, 936, 949 and 950 the line is read
// from its start; otherwise every byte may begin one).
bool StartsCharacter(PageKind kind, std::string_view text, size_t line_start, size_t at);

// VbWords
//
// A word stands where its bytes match and neither the character before nor
// the one after is a character of a name: A to Z, a to z, 0 to 9, _, and the
// code page's letters. Those are, under a single-byte code page, the bytes
// 0xC0 to 0xFF; under UTF-8, every letter and combining mark (a byte that
// begins no UTF-8 character counts as a letter); under 932, 936, 949 and
// 950, every character holding a byte from 0x80 up. Everything else bounds
// a word: type suffixes, operators, quotes, brackets, #, ', a carriage
// return, the line's ends.
//
// Case is ignored for A to Z, for 0xC0 to 0xFF of a single-byte code page as
// RCASE pairs them, and under UTF-8 for every letter by Unicode's simple case
// folding; the bytes of a character of two bytes of the other code pages are
// compared as they are. With case_sensitive, every byte is compared as it
// is. The thread's code page (the chunk's) decides; the words are prepared
// once for each code page met.
class VbWords {
 public:
  VbWords(const std::vector<std::string>& words, bool case_sensitive);

  // The first place >= from where a word stands in `line` (a line's text,
  // without its end): the leftmost, and of words standing there the
  // longest. False if none.
  bool Next(std::string_view line, size_t from, size_t& at, size_t& size);

  // Whether `line` holds a word.
  bool Holds(std::string_view line) {
    size_t at = 0, size = 0;
    return Next(line, 0, at, size);
  }

  // With one word, the places it may stand at in a chunk of whole lines.
  const WordCandidates* candidates() const { return words_.size() == 1 ? &places_.front() : nullptr; }

  // Before the lines of a chunk are asked about: the chunk's code page
  // (the thread's) and whether its lines must be compared by code points.
  void StartChunk(std::string_view bytes);

  // Whether the lines of the chunk started can be judged by
  // StandsInChunk() at the places of candidates(), without being cut out
  // first: one word, holding no line end, compared by bytes.
  bool judges_in_chunk() const;

  // Whether the one word stands at `at` of the chunk `bytes` (whole lines).
  bool StandsInChunk(std::string_view bytes, size_t at) const;

  // Whether MayHold() can tell, before the chunk's code page is known, that
  // a chunk holds no match: one word, of ASCII, none of whose letters has
  // a case partner outside ASCII.
  bool page_independent() const;

  // False when the chunk holds no match under any code page: the word
  // stands nowhere with no letter, digit or _ of ASCII beside it.
  bool MayHold(std::string_view bytes) const;

  // Whether the places of candidates() cover every occurrence in the chunk
  // started: not where lines are compared by code points.
  bool by_bytes() const { return !by_code_points_; }

 private:
  // A word as compared under one code page: its bytes with the foldable
  // ones folded, and which bytes fold.
  struct Prepared {
    std::string folded;
    std::vector<char> folds;
    bool ascii = true;           // no byte from 0x80 up
    bool unicode_folds = false;  // under UTF-8: has a letter whose case partners are not all ASCII
    std::u32string code_points;  // under UTF-8, folded
  };

  void Prepare();
  bool StandsAt(std::string_view text, size_t line_start, size_t at, const Prepared& word) const;
  // Under UTF-8, where some letter's case partners are outside ASCII: the
  // line compared as folded code points.
  bool NextByCodePoints(std::string_view line, size_t from, size_t& at, size_t& size);

  std::vector<std::string> words_;
  std::vector<WordCandidates> places_;
  bool case_sensitive_;
  std::array<uint8_t, 256> upper_{};
  uint32_t code_page_ = UINT32_MAX;  // of prepared_
  PageKind kind_ = PageKind::kSingleByte;
  std::vector<Prepared> prepared_;
  bool by_code_points_ = false;  // this chunk needs NextByCodePoints()
  std::string seen_letters_;     // the words' ASCII letters, lower case
  std::vector<std::string> partners_;  // their case partners outside ASCII, in UTF-8
  // For NextByCodePoints(): the line's folded code points, where each
  // begins, and whether each is a name character.
  std::u32string line_points_;
  std::vector<size_t> line_starts_;
  std::vector<char> line_names_;
};

// Unicode's character properties, from tables made from ICU when the
// program is built (unicode.cpp, make_unicode_tables.cpp).
// Whether a code point is a letter or a combining mark (Unicode's general
// categories L and M).
bool IsUnicodeLetter(char32_t code_point);
// Unicode's simple case folding of a code point.
char32_t SimpleCaseFold(char32_t code_point);
// The code points equal to `code_point` up to case, itself among them, in
// increasing order (Unicode's case closure).
std::vector<char32_t> CaseClosure(char32_t code_point);

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_WORD_RULE_H
