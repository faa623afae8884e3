// The lines of a chunk. A line is the bytes before a line feed, less one
// carriage return in front of it; its end (CRLF, LF, or nothing on a last
// line) is kept apart so that output can put it back as it came.
#ifndef TARNEL_CLI_LINES_H
#define TARNEL_CLI_LINES_H

#include <cstdint>
#include <string_view>

#include "chunks.h"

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

inline std::string_view EndOf(std::string_view& text_and_end, bool had_line_feed) {
  size_t text = text_and_end.size() - (had_line_feed ? 1 : 0);
  if (text > 0 && text_and_end[text - 1] == '\r') --text;
  std::string_view end = text_and_end.substr(text);
  text_and_end = text_and_end.substr(0, text);
  return end;
}

// ForEachLine()
//
// Calls on_line(const Line&) for every line of the chunk that the routines
// take, and on_long(const LongPiece&) for lines and pieces of lines that
// they do not, in the order they stand.
template <typename OnLine, typename OnLong>
void ForEachLine(const Chunk& chunk, OnLine&& on_line, OnLong&& on_long) {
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
  while (at < bytes.size()) {
    const size_t line_feed = bytes.find('\n', at);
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

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_LINES_H
