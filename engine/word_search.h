// The lines of a chunk that may hold a word, found by one pass over the
// whole chunk, so that only those lines go to the routine that decides.
#ifndef TARNEL_CLI_WORD_SEARCH_H
#define TARNEL_CLI_WORD_SEARCH_H

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "byte_search.h"
#include "chunks.h"
#include "lines.h"
#include "worker_host.h"

namespace tarnel::cli {

// WordCandidates
//
// The places where a word may occur without regard to case. A place is a
// start k whose byte and whose byte k + size - 1 equal the word's first and
// last bytes once bit 0x20 is set in all four. Two bytes that are equal up
// to the case swap (a to z with A to Z, 0xE0 to 0xFF with 0xC0 to 0xDF)
// differ in that bit at most, so every occurrence up to case, and so every
// whole-token occurrence, starts at a place; a place need not be one.
class WordCandidates {
 public:
  // `word` holds at least one byte.
  explicit WordCandidates(std::string_view word);

  // The first place k >= from at which the word fits in `bytes` (k + size
  // <= bytes.size()), or npos.
  size_t Next(std::string_view bytes, size_t from) const;

  // The first place k >= from for which found(k) is true, or npos: the
  // places asked about in order, sixteen starts compared at a time, so
  // that many places close together cost one comparison.
  template <typename Found>
  size_t Find(std::string_view bytes, size_t from, Found&& found) const {
    if (bytes.size() < size_) return std::string_view::npos;
    const size_t places = bytes.size() - size_ + 1;
    const char* const data = bytes.data();
    size_t k = from;
#if defined(__SSE2__)
    const __m128i case_bit = _mm_set1_epi8(0x20);
    const __m128i first = _mm_set1_epi8(static_cast<char>(first_));
    const __m128i last = _mm_set1_epi8(static_cast<char>(last_));
    for (; k + 16 <= places; k += 16) {
      const __m128i heads = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k)), case_bit);
      const __m128i tails =
          _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k + size_ - 1)), case_bit);
      auto mask = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(tails, last))));
      for (; mask != 0; mask &= mask - 1) {
        const size_t place = k + static_cast<size_t>(__builtin_ctz(mask));
        if (found(place)) return place;
      }
    }
#endif
    for (; k < places; ++k) {
      if ((static_cast<uint8_t>(data[k]) | 0x20) == first_ && (static_cast<uint8_t>(data[k + size_ - 1]) | 0x20) == last_ &&
          found(k)) {
        return k;
      }
    }
    return std::string_view::npos;
  }

  size_t word_size() const { return size_; }

 private:
  size_t size_;
  uint8_t first_;  // with bit 0x20 set
  uint8_t last_;
};

// TokenRule
//
// Where a word stands in a line as a whole token, for output that shows the
// token itself (-o, colour) and for searches limited to a part of the line.
// HASTOKEN only says whether a line holds the word; the bytes that bound a
// token on either side are asked of it once, one byte value at a time, and
// letters are compared through the case swap of RCASE, so that a line holds
// a token here exactly when HASTOKEN says so.
class TokenRule {
 public:
  // Asks the routines on `host`'s thread.
  explicit TokenRule(WorkerHost& host);

  bool BoundsLeft(uint8_t byte) const { return left_[byte]; }
  bool BoundsRight(uint8_t byte) const { return right_[byte]; }

  // Whether `word` (one byte or more) stands at `at` in `line` as a whole
  // token; with quotes_bound, a double quote beside it counts as a boundary.
  bool StandsAt(std::string_view line, size_t at, std::string_view word, bool quotes_bound = false) const;

  // The first place >= from where one of `words` stands as a whole token:
  // the leftmost, and of words standing there the longest. False if none.
  bool Next(std::string_view line, size_t from, const std::vector<std::string>& words,
            const std::vector<WordCandidates>& places, size_t& at, size_t& size, bool quotes_bound = false) const;

 private:
  // Under the thread's code page of characters of more than one byte, the
  // tests HASTOKEN adds (a walk of the line from its start).
  static bool OnCharacters(std::string_view line, size_t at, std::string_view word);

  std::array<bool, 256> left_{};
  std::array<bool, 256> right_{};
  std::array<uint8_t, 256> upper_{};
};

// HoldsNoLongLine()
//
// True when every line of the chunk is whole in it and short enough for the
// routines; false when one may not be. It looks for a line feed in each
// whole 32 KiB of the chunk rather than at each line: a run of bytes
// without one, as long as the longest line the routines take, covers such a
// stretch. So a line of 32 KiB or more may give false.
bool HoldsNoLongLine(const Chunk& chunk);

// ForEachAcceptedLine()
//
// Calls on_line(const Line&) in order for the lines of the chunk that hold
// a place k of `candidates` (WordCandidates, or anything with its Next())
// for which accept(k) is true, k counted from the
// chunk's start, and on_long(const LongPiece&) for the lines and pieces the
// routines do not take, like ForEachLine(). Without `numbered` the lines
// given carry no number (0), and the line feeds before them go uncounted.
template <typename Places, typename Accept, typename OnLine, typename OnLong>
void ForEachAcceptedLine(const Chunk& chunk, Places& candidates, Accept&& accept, OnLine&& on_line,
                         OnLong&& on_long, bool numbered = true) {
  const std::string_view bytes = chunk.bytes;
  const char* const data = bytes.data();
  if (!HoldsNoLongLine(chunk)) {
    ForEachLine(
        chunk,
        [&](const Line& line) {
          const size_t offset = static_cast<size_t>(line.text.data() - data);
          for (size_t k = candidates.Next(line.text, 0); k != std::string_view::npos;
               k = candidates.Next(line.text, k + 1)) {
            if (accept(offset + k)) {
              on_line(line);
              return;
            }
          }
        },
        on_long);
    return;
  }
  uint64_t number = numbered ? chunk.first_line : 0;
  size_t counted = 0;  // line feeds before here are in `number`
  size_t at = 0;       // always a line's start
  for (size_t place, from = 0; (place = candidates.Find(bytes, from, accept)) != std::string_view::npos;) {
    const char* before = place > at ? FindLastByte(data + at, place - at, '\n') : nullptr;
    const size_t start = before == nullptr ? at : static_cast<size_t>(before - data) + 1;
    const char* after = FindByte(data + place, bytes.size() - place, '\n');
    const bool had_line_feed = after != nullptr;
    const size_t stop = had_line_feed ? static_cast<size_t>(after - data) + 1 : bytes.size();
    if (numbered) number += CountLineFeeds(bytes.substr(counted, start - counted));
    counted = start;
    std::string_view text = bytes.substr(start, stop - start);
    const std::string_view end = EndOf(text, had_line_feed);
    on_line(Line{text, end, number});
    at = from = stop;
  }
}

// ForEachCandidateLine()
//
// ForEachAcceptedLine() accepting every place: the lines that hold a place
// of `candidates`. Every line holding the word (up to case) is among those
// given; others may be too.
template <typename Places, typename OnLine, typename OnLong>
void ForEachCandidateLine(const Chunk& chunk, Places& candidates, OnLine&& on_line, OnLong&& on_long,
                          bool numbered = true) {
  ForEachAcceptedLine(
      chunk, candidates, [](size_t) { return true; }, on_line, on_long, numbered);
}

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_WORD_SEARCH_H
