// The lines of a chunk. A line is the bytes before a line feed, less one
// carriage return in front of it; its end (CRLF, LF, or nothing on a last
// line) is kept apart so that output can put it back as it came. The
// command, the Python package and the JavaScript package read their lines
// here, so this header builds with emscripten's C++ library too.
#ifndef TARNEL_CLI_LINES_H
#define TARNEL_CLI_LINES_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace tarnel::cli {

// The longest line the routines take: their lengths are 16-bit.
inline constexpr size_t kLongestLine = 65535;

struct Line {
  std::string_view text;  // without its end
  std::string_view end;   // "\r\n", "\n", or on a last line "\r" or ""
  uint64_t number;        // 1-based
};

// LongPiece
//
// A line longer than the routines take, or a piece of one that spans
// chunks. Its bytes are passed on as they came, line end included on the
// last piece.
struct LongPiece {
  std::string_view bytes;
  uint64_t number;
  bool first_piece;       // the line begins here: warn and count once
  bool last_piece;        // the line ends here
  std::string_view end;   // on the last piece: the line's end
};

// The bytes of a piece without the line's end.
inline std::string_view TextOf(const LongPiece& piece) { return piece.bytes.substr(0, piece.bytes.size() - piece.end.size()); }

// LineFeeds
//
// The line feeds of a run of bytes from a start on, one after the other.
// It compares 64 bytes at a time and keeps their matches, which costs less
// on lines of a few dozen bytes than one search call a line, and tests for
// a block without a match about once a line or less.
class LineFeeds {
 public:
  LineFeeds(std::string_view bytes, size_t from) : data_(bytes.data()), size_(bytes.size()), block_(from) {
    matches_ = MatchesAt(block_);
  }

  // The next line feed's position, or npos after the last.
  size_t Next() {
    while (matches_ == 0) {
      block_ += kBlock;
      if (block_ >= size_) return std::string_view::npos;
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
      // Written out four times: a loop of them is left a loop.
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
  size_t block_;      // where the block of matches_ begins
  uint64_t matches_;  // of the block, those not yet given
};

inline std::string_view EndOf(std::string_view& text_and_end, bool had_line_feed) {
  size_t text = text_and_end.size() - (had_line_feed ? 1 : 0);
  if (text > 0 && text_and_end[text - 1] == '\r') --text;
  std::string_view end = text_and_end.substr(text);
  text_and_end = text_and_end.substr(0, text);
  return end;
}

// WholeBuffer
//
// A buffer a host hands over whole, as a run for ForEachLine(): it begins
// and ends with whole lines, so a line too long comes as one piece.
struct WholeBuffer {
  std::string_view bytes;
  uint64_t first_line = 1;
  bool begins_inside_line = false;
  bool ends_inside_line = false;
};

// ForEachLine()
//
// Calls on_line(const Line&) for every line of the chunk that the routines
// take, and on_long(const LongPiece&) for lines and pieces of lines that
// they do not, in the order they stand. A run of lines that is no Chunk
// (a WholeBuffer) works too when it has the members read here.
template <typename Run, typename OnLine, typename OnLong>
void ForEachLine(const Run& chunk, OnLine&& on_line, OnLong&& on_long) {
  const std::string_view bytes = chunk.bytes;
  size_t at = 0;
  uint64_t number = chunk.first_line;
  if (chunk.begins_inside_line) {
    const size_t line_feed = bytes.find('\n');
    if (line_feed == std::string_view::npos) {
      const bool ends = !chunk.ends_inside_line;
      std::string_view text = bytes;
      const std::string_view end = ends ? EndOf(text, false) : std::string_view();
      on_long(LongPiece{bytes, number, false, ends, end});
      return;
    }
    std::string_view text = bytes.substr(0, line_feed + 1);
    const std::string_view end = EndOf(text, true);
    on_long(LongPiece{bytes.substr(0, line_feed + 1), number, false, true, end});
    at = line_feed + 1;
    ++number;
  }
  LineFeeds line_feeds(bytes, at);
  while (at < bytes.size()) {
    const size_t line_feed = line_feeds.Next();
    std::string_view whole;
    bool had_line_feed = true;
    if (line_feed == std::string_view::npos) {
      whole = bytes.substr(at);
      had_line_feed = false;
      at = bytes.size();
      if (chunk.ends_inside_line) {
        on_long(LongPiece{whole, number, true, false, {}});
        return;
      }
    } else {
      whole = bytes.substr(at, line_feed + 1 - at);
      at = line_feed + 1;
    }
    std::string_view text = whole;
    const std::string_view end = EndOf(text, had_line_feed);
    if (text.size() > kLongestLine) {
      on_long(LongPiece{whole, number, true, true, end});
    } else {
      on_line(Line{text, end, number});
    }
    ++number;
  }
}

// Room for `size` bytes, not zeroed. Emscripten 3.1.6's C++ library has
// no std::make_unique_for_overwrite; new char[] is the same allocation.
inline std::unique_ptr<char[]> UninitialisedBytes(size_t size) {
#if defined(__cpp_lib_smart_ptr_for_overwrite)
  return std::make_unique_for_overwrite<char[]>(size);
#else
  return std::unique_ptr<char[]>(new char[size]);
#endif
}

// LineCopy
//
// A worker's copy of a run of lines, which serves as a run for
// ForEachLine(). The byte after any line of it can become a zero byte
// (Terminate()), so that the line can go to the routines where it lies
// (WorkerHost::LineInPlace) with one copy a chunk instead of one a line.
// After the last byte, a window of 64 bytes is kept readable.
class LineCopy {
 public:
  static constexpr size_t kSpare = 64;

  template <typename Run>
  void Fill(const Run& run) {
    const std::string_view from = run.bytes;
    if (from.size() + kSpare > capacity_) {
      capacity_ = from.size() + kSpare;
      buffer_ = UninitialisedBytes(capacity_);
    }
    std::memcpy(buffer_.get(), from.data(), from.size());
    std::memset(buffer_.get() + from.size(), 0, kSpare);
    bytes = std::string_view(buffer_.get(), from.size());
    first_line = run.first_line;
    begins_inside_line = run.begins_inside_line;
    ends_inside_line = run.ends_inside_line;
  }

  // `text`, a line of this copy, with its end (or what follows the last
  // byte) made a zero byte: the line's `end` no longer reads as it came.
  std::string_view Terminate(std::string_view text) {
    buffer_[static_cast<size_t>(text.data() - buffer_.get()) + text.size()] = 0;
    return text;
  }

  std::string_view bytes;
  uint64_t first_line = 1;
  bool begins_inside_line = false;
  bool ends_inside_line = false;

 private:
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
};

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_LINES_H
