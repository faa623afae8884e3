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

#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnel::wasm {

inline constexpr size_t kLongestLine = 65535;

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
  for (size_t at = 0; at < bytes.size(); ++number) {
    const void* found = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
    const size_t stop = found == nullptr ? bytes.size() : static_cast<size_t>(static_cast<const char*>(found) - bytes.data());
    size_t text_end = stop;
    if (text_end > at && bytes[text_end - 1] == '\r') --text_end;
    const size_t next = found == nullptr ? bytes.size() : stop + 1;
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
