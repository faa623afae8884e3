// The lines of a buffer, split as the tarnel command splits a file: a line
// is the bytes before a line feed, less one carriage return in front of it;
// its end (CRLF, LF, or on a last line CR or nothing) is kept apart so that
// output can put it back as it came. A line longer than the routines take
// (65,535 bytes) is handed on whole, to be passed through or left out.
// (The command's reader, engine/lines.h, reads chunks of files and needs a
// newer C++ library than emscripten's; the package's tests hold both to
// the same lines on every kind of file.)
#ifndef TARNEL_WASM_LINES_H
#define TARNEL_WASM_LINES_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnel::wasm {

inline constexpr size_t kLongestLine = 65535;

// LineFeeds
//
// The line feeds of a run of bytes, one after the other: 64 bytes are
// compared at a time (16 at once with 128-bit SIMD) and their matches kept,
// which costs less on lines of a few dozen bytes than a search a line.
class LineFeeds {
 public:
  explicit LineFeeds(std::string_view bytes) : data_(bytes.data()), size_(bytes.size()) { matches_ = MatchesAt(0); }

  // The next line feed's position, or the run's size after the last.
  size_t Next() {
    while (matches_ == 0) {
      block_ += kBlock;
      if (block_ >= size_) return size_;
      matches_ = MatchesAt(block_);
    }
    const size_t at = block_ + static_cast<size_t>(__builtin_ctzll(matches_));
    matches_ &= matches_ - 1;
    return at;
  }

 private:
  static constexpr size_t kBlock = 64;

  // Bit i set: the byte at + i is a line feed.
  uint64_t MatchesAt(size_t at) const {
#if defined(__SSE2__)
    if (at + kBlock <= size_) {
      const __m128i line_feed = _mm_set1_epi8('\n');
      const auto part = [&](int index) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + at + 16 * index));
        return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, line_feed))));
      };
      return part(0) | (part(1) << 16) | (part(2) << 32) | (part(3) << 48);
    }
#endif
    uint64_t matches = 0;
    for (size_t i = at; i < size_ && i < at + kBlock; ++i) {
      if (data_[i] == '\n') matches |= uint64_t{1} << (i - at);
    }
    return matches;
  }

  const char* data_;
  size_t size_;
  size_t block_ = 0;  // where the block of matches_ begins
  uint64_t matches_;  // of the block, those not yet given
};

struct Line {
  std::string_view text;  // without its end
  std::string_view end;   // "\r\n", "\n", or on a last line "\r" or ""
  uint32_t number;        // 1-based
};

// ForEachLine()
//
// Calls on_line(const Line&) for every line of `bytes` that the routines
// take, and on_long(const Line&) for the others, in the order they stand.
template <typename OnLine, typename OnLong>
void ForEachLine(std::string_view bytes, OnLine&& on_line, OnLong&& on_long) {
  uint32_t number = 1;
  LineFeeds line_feeds(bytes);
  for (size_t at = 0; at < bytes.size(); ++number) {
    const size_t stop = line_feeds.Next();
    size_t text_end = stop;
    if (text_end > at && bytes[text_end - 1] == '\r') --text_end;
    const size_t next = stop == bytes.size() ? stop : stop + 1;
    const Line line{bytes.substr(at, text_end - at), bytes.substr(text_end, next - text_end), number};
    if (line.text.size() > kLongestLine) {
      on_long(line);
    } else {
      on_line(line);
    }
    at = next;
  }
}

}  // namespace tarnel::wasm

#endif  // TARNEL_WASM_LINES_H
