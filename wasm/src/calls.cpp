// The module's exports for the package's JavaScript: the routines on one
// line, and on every line of a buffer, through the package's host and the
// 17 exports alone. Strings come in the host's argument areas or as a
// buffer in the module's memory; answers go back as a number, and the rest
// in the reply block and the lists below, which JavaScript reads before
// its next call.
#include <emscripten/emscripten.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host.h"
#include "lines.h"
#include "scan_figures.h"

namespace tarnel::wasm {
namespace {

// The most statements a host array takes: its indexes are 16-bit.
constexpr uint16_t kMostStatements = 32767;

// reply[0], reply[1]: a result's address and length, or a list's address
// and count; reply[2], reply[3]: the line starts of a call's pieces by line;
// reply[4] to reply[7]: the lines a whole-buffer call left alone.
uint32_t reply[8];

uint32_t Address(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

int32_t ReplyBytes(std::optional<Bytes> bytes) {
  if (!bytes) return 0;
  reply[0] = Address(bytes->data());
  reply[1] = static_cast<uint32_t>(bytes->size());
  return 1;
}

// Pieces of a line (statements, tokens, fields): offset and length pairs.
std::vector<uint32_t> pieces;
// A whole buffer's pieces by line: those of line i are the pairs from
// starts[i] to starts[i + 1]; line_starts[i] is where line i begins.
std::vector<uint32_t> starts;
std::vector<uint32_t> line_starts;
// Numbers by line: statement counts, or the numbers of the lines grep holds.
std::vector<uint32_t> numbers;
// The lines a whole-buffer call left alone, by 1-based number: those longer
// than 65,535 bytes, and those of more statements than a host array takes.
std::vector<uint32_t> too_long;
std::vector<uint32_t> too_many_statements;

void ReplyList(const std::vector<uint32_t>& list, int at) {
  reply[at] = Address(list.data());
  reply[at + 1] = static_cast<uint32_t>(list.size());
}

// Where a piece the library handed back lies in the line: every statement
// and token is made from bytes inside it.
bool AddPiece(Host& host, Bytes bytes, size_t base = 0) {
  if (bytes.empty()) {
    pieces.push_back(static_cast<uint32_t>(base));
    pieces.push_back(0);
    return true;
  }
  const std::optional<size_t> offset = host.OffsetIn(0, bytes);
  if (!offset) return false;
  pieces.push_back(static_cast<uint32_t>(base + *offset));
  pieces.push_back(static_cast<uint32_t>(bytes.size()));
  return true;
}

// A call's end: what the call made goes back to the host's pool.
struct CallScope {
  Host& host = Host::Instance();
  ~CallScope() { host.EndCall(); }
};

// The outcomes of a call that splits a line.
constexpr int32_t kTooManyStatements = -1;
constexpr int32_t kNotInLine = -2;

int32_t SplitStatements(Host& host, HostString text, size_t base) {
  const uint16_t counted = static_cast<uint16_t>(NSTATEMENTS(text));
  if (counted == 0) return 0;
  if (counted > kMostStatements) return kTooManyStatements;
  HostArray statements = host.Array(1, counted);
  const uint16_t stored = static_cast<uint16_t>(GETSTATEMENTS(text, statements));
  if (host.asked_outside() || stored > counted) return kNotInLine;
  for (size_t i = 0; i < stored; ++i) {
    if (!AddPiece(host, host.Element(i), base)) return kNotInLine;
  }
  return stored;
}

int32_t WalkIdentifiers(Host& host, HostString text, size_t length, size_t base) {
  int16_t cursor = 0;
  int32_t found = 0;
  // Every call that returns a token moves the cursor on; the bound only
  // guards against a walk that would not end.
  for (size_t calls = 0; calls <= length; ++calls) {
    const std::optional<Bytes> token = host.Read(NEXTID(&cursor, text));
    if (!token) break;
    if (!AddPiece(host, *token, base)) return kNotInLine;
    ++found;
    if (cursor == 0) break;
  }
  return found;
}

// How many statements GETSTATEMENTS stores, or kTooManyStatements; it is
// asked only where the number can differ from NSTATEMENTS' (two or more: a
// statement of nothing but spaces stands after another).
int32_t StoredStatements(Host& host, HostString text) {
  const uint16_t counted = static_cast<uint16_t>(NSTATEMENTS(text));
  if (counted > kMostStatements) return kTooManyStatements;
  if (counted < 2) return counted;
  const uint16_t stored = static_cast<uint16_t>(GETSTATEMENTS(text, host.Array(1, counted)));
  if (host.asked_outside() || stored > counted) return kNotInLine;
  return stored;
}

// Every line of the buffer (which has a byte of room behind its end) goes
// to on_line(host, line, text) with a zero byte behind it for the length of
// the call, put back afterwards; lines too long go to on_long.
// on_end(line) runs after the byte is put back.
template <typename OnLine, typename OnLong, typename OnEnd>
void EachLine(uint8_t* data, size_t size, OnLine&& on_line, OnLong&& on_long, OnEnd&& on_end) {
  Host& host = Host::Instance();
  too_long.clear();
  too_many_statements.clear();
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  cli::ForEachLine(
      cli::WholeBuffer{whole},
      [&](const cli::Line& line) {
        uint8_t* text = data + (line.text.data() - whole.data());
        const uint8_t behind = text[line.text.size()];
        text[line.text.size()] = 0;
        on_line(host, line, host.TerminatedView(text, line.text.size()));
        text[line.text.size()] = behind;
        host.EndCall();
        on_end(line);
      },
      [&](const cli::LongPiece& piece) {
        too_long.push_back(static_cast<uint32_t>(piece.number));
        on_long(piece);
      });
  ReplyList(too_long, 4);
  ReplyList(too_many_statements, 6);
}

template <typename OnLine, typename OnLong>
void EachLine(uint8_t* data, size_t size, OnLine&& on_line, OnLong&& on_long) {
  EachLine(data, size, on_line, on_long, [](const cli::Line&) {});
}

// Copies `length` bytes to a place that does not overlap them: 16 bytes at
// a time with 128-bit SIMD, the last 16 overlapping bytes already copied,
// and a short run in two overlapping words. The C library's copy is a loop
// of its own in WebAssembly, slow for the few dozen bytes of a line.
inline void CopyBytes(uint8_t* to, const uint8_t* from, size_t length) {
#if defined(__SSE2__)
  if (length >= 16) {
    for (size_t at = 0; at + 16 < length; at += 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + length - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + length - 16)));
    return;
  }
#endif
  if (length >= 8) {
    uint64_t first, last;
    std::memcpy(&first, from, 8);
    std::memcpy(&last, from + length - 8, 8);
    std::memcpy(to, &first, 8);
    std::memcpy(to + length - 8, &last, 8);
  } else if (length >= 4) {
    uint32_t first, last;
    std::memcpy(&first, from, 4);
    std::memcpy(&last, from + length - 4, 4);
    std::memcpy(to, &first, 4);
    std::memcpy(to + length - 4, &last, 4);
  } else {
    for (size_t i = 0; i < length; ++i) to[i] = from[i];
  }
}

uint32_t OffsetOf(const uint8_t* data, std::string_view text) {
  return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(text.data()) - data);
}

// Each line's pieces through split(host, text, base), which answers the
// count or kTooManyStatements; such a line and a line too long are one
// piece, the line itself. Returns the number of lines, or kNotInLine.
template <typename Split>
int32_t PiecesOfLines(uint8_t* data, uint32_t size, Split&& split) {
  pieces.clear();
  starts.assign(1, 0);
  line_starts.clear();
  bool in_line = true;
  const auto whole_line = [&](uint32_t offset, size_t length) {
    pieces.push_back(offset);
    pieces.push_back(static_cast<uint32_t>(length));
  };
  EachLine(
      data, size,
      [&](Host& host, const cli::Line& line, HostString text) {
        const uint32_t base = OffsetOf(data, line.text);
        const size_t first = pieces.size();
        const int32_t found = split(host, text, line.text.size(), base);
        if (found == kTooManyStatements) {
          too_many_statements.push_back(static_cast<uint32_t>(line.number));
          pieces.resize(first);
          whole_line(base, line.text.size());
        } else if (found < 0) {
          in_line = false;
        }
        line_starts.push_back(base);
        starts.push_back(static_cast<uint32_t>(pieces.size() / 2));
      },
      [&](const cli::LongPiece& piece) {
        const std::string_view text = cli::TextOf(piece);
        const uint32_t base = OffsetOf(data, text);
        whole_line(base, text.size());
        line_starts.push_back(base);
        starts.push_back(static_cast<uint32_t>(pieces.size() / 2));
      });
  ReplyList(pieces, 0);
  ReplyList(starts, 2);
  // Read with the lists above; line_starts through tjs_line_starts().
  return in_line ? static_cast<int32_t>(line_starts.size()) : kNotInLine;
}

}  // namespace
}  // namespace tarnel::wasm

using tarnel::wasm::Bytes;
using tarnel::wasm::CallScope;
using tarnel::wasm::Host;
namespace w = tarnel::wasm;

extern "C" {

EMSCRIPTEN_KEEPALIVE uint8_t* tjs_area(int32_t slot) { return Host::Instance().ArgumentArea(slot); }
EMSCRIPTEN_KEEPALIVE uint32_t* tjs_reply() { return w::reply; }

// ---- per-line calls: a length of -1 is the null string ----

EMSCRIPTEN_KEEPALIVE int32_t tjs_nocomment(int32_t length) {
  CallScope call;
  return w::ReplyBytes(call.host.Read(NOCOMMENT(call.host.Argument(0, length))));
}

EMSCRIPTEN_KEEPALIVE int32_t tjs_inquotes(int32_t length, int32_t position) {
  CallScope call;
  int16_t cursor = static_cast<int16_t>(static_cast<uint16_t>(position));
  return INQUOTES(&cursor, call.host.Argument(0, length)) != 0;
}

EMSCRIPTEN_KEEPALIVE int32_t tjs_nstatements(int32_t length) {
  CallScope call;
  return static_cast<uint16_t>(NSTATEMENTS(call.host.Argument(0, length)));
}

// The statements as pieces (reply[0], reply[1]), their count; or -1 for a
// line of more statements than an array takes.
EMSCRIPTEN_KEEPALIVE int32_t tjs_statements(int32_t length) {
  CallScope call;
  w::pieces.clear();
  const int32_t stored = w::SplitStatements(call.host, call.host.Argument(0, length), 0);
  w::ReplyList(w::pieces, 0);
  return stored;
}

EMSCRIPTEN_KEEPALIVE int32_t tjs_identifiers(int32_t length) {
  CallScope call;
  w::pieces.clear();
  const int32_t found = w::WalkIdentifiers(call.host, call.host.Argument(0, length), length < 0 ? 0 : length, 0);
  w::ReplyList(w::pieces, 0);
  return found;
}

EMSCRIPTEN_KEEPALIVE int32_t tjs_hastoken(int32_t length, int32_t word_length) {
  CallScope call;
  return HASTOKEN(call.host.Argument(0, length), call.host.Argument(1, word_length)) != 0;
}

EMSCRIPTEN_KEEPALIVE int32_t tjs_rcase(int32_t code) { return RCASE(static_cast<int16_t>(code)); }

// The fields of a PARSESTRING walk as pieces; an empty field has no place.
EMSCRIPTEN_KEEPALIVE int32_t tjs_fields(int32_t length, int32_t delimiters_length) {
  CallScope call;
  w::pieces.clear();
  HostString source = call.host.Argument(0, length);
  HostString delimiters = call.host.Argument(1, delimiters_length);
  int16_t cursor = 0;
  int32_t found = 0;
  // Each call that leaves the cursor on moves it on by one byte at least.
  for (int32_t calls = 0; calls <= std::max(length, 0); ++calls) {
    const std::optional<Bytes> field = call.host.Read(PARSESTRING(&cursor, source, delimiters));
    if (!field) break;
    if (!w::AddPiece(call.host, *field)) return w::kNotInLine;
    ++found;
    if (cursor == 0) break;
  }
  w::ReplyList(w::pieces, 0);
  return found;
}

// 0: the null string; 1: the text itself; 2: a new string (reply).
EMSCRIPTEN_KEEPALIVE int32_t tjs_expandtabs(int32_t length, int32_t width) {
  CallScope call;
  int16_t tab_width = static_cast<int16_t>(static_cast<uint16_t>(width));
  HostString given = call.host.Argument(0, length);
  HostString expanded = EXPANDTABS(given, &tab_width);
  if (expanded == nullptr) return 0;
  if (expanded == given) return 1;
  w::ReplyBytes(call.host.Read(expanded));
  return 2;
}

EMSCRIPTEN_KEEPALIVE int32_t tjs_incount(int32_t length, int32_t character_length) {
  CallScope call;
  return static_cast<uint16_t>(INCOUNT(call.host.Argument(0, length), call.host.Argument(1, character_length)));
}

EMSCRIPTEN_KEEPALIVE int32_t tjs_instrb(int32_t length, int32_t character_length) {
  CallScope call;
  return static_cast<uint16_t>(INSTRB(call.host.Argument(0, length), call.host.Argument(1, character_length)));
}

EMSCRIPTEN_KEEPALIVE int32_t tjs_slash(int32_t length, int32_t add) {
  CallScope call;
  HostString path = call.host.Argument(0, length);
  return w::ReplyBytes(call.host.Read(add ? ADD_SLASH(path) : NO_SLASH(path)));
}

EMSCRIPTEN_KEEPALIVE int32_t tjs_diskroom(int32_t length) {
  CallScope call;
  return DISKROOM(call.host.Argument(0, length));
}

// FINDEXACT over `count` elements from index `start`, element i being
// lengths[i] bytes of `bytes` after those of the elements before it. The
// offset from start, -1 for none, or -2 when the routine asked for an
// element outside the run.
EMSCRIPTEN_KEEPALIVE int32_t tjs_findexact(const uint8_t* bytes, const uint32_t* lengths, int32_t count, int32_t start,
                                           int32_t wanted_length) {
  CallScope call;
  HostArray array = call.host.Array(static_cast<int16_t>(start), static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    call.host.SetElement(static_cast<size_t>(i), Bytes(bytes, lengths[i]));
    bytes += lengths[i];
  }
  int16_t start_index = static_cast<int16_t>(start);
  int16_t run = static_cast<int16_t>(count);
  FINDEXACT(array, &start_index, &run, call.host.Argument(0, wanted_length));
  if (call.host.asked_outside()) return -2;
  return run;
}

EMSCRIPTEN_KEEPALIVE int32_t tjs_usercount(int32_t change) {
  int16_t by = static_cast<int16_t>(change);
  return SETUSERCOUNT(&by);
}

EMSCRIPTEN_KEEPALIVE int32_t tjs_wep(int32_t exit_code) { return WEP(static_cast<int16_t>(exit_code)); }

EMSCRIPTEN_KEEPALIVE int32_t tjs_set_code_page(uint32_t code_page) { return tarnel_set_code_page(code_page); }
EMSCRIPTEN_KEEPALIVE uint32_t tjs_code_page() { return tarnel_code_page(); }
EMSCRIPTEN_KEEPALIVE int32_t tjs_user_count_scope() { return tarnel_user_count_scope(); }
EMSCRIPTEN_KEEPALIVE const char* tjs_version() { return tarnel_version(); }
EMSCRIPTEN_KEEPALIVE const char* tjs_module_name() { return tarnel_module_name(); }
EMSCRIPTEN_KEEPALIVE const char* tjs_module_description() { return tarnel_module_description(); }

// ---- whole-buffer calls: `data` has a byte of room behind its `size` ----

// Each line without its comment into `out` (room for `size` bytes), its end
// as it came; a line too long passes through. Returns the bytes written.
EMSCRIPTEN_KEEPALIVE uint32_t tjs_strip_comments(uint8_t* data, uint32_t size, uint8_t* out) {
  uint8_t* const begin = out;
  const auto append = [&](const char* bytes, size_t length) {
    w::CopyBytes(out, reinterpret_cast<const uint8_t*>(bytes), length);
    out += length;
  };
  // The code NOCOMMENT keeps is the front of the line; it is copied once the
  // byte behind the line is back, with the line's end when it is the whole
  // line, as most lines are.
  size_t kept = 0;
  w::EachLine(
      data, size,
      [&](Host& host, const tarnel::cli::Line&, HostString text) {
        const std::optional<Bytes> code = host.Read(NOCOMMENT(text));
        kept = code ? code->size() : 0;
      },
      [&](const tarnel::cli::LongPiece& piece) { append(piece.bytes.data(), piece.bytes.size()); },
      [&](const tarnel::cli::Line& line) {
        if (kept == line.text.size()) {
          append(line.text.data(), line.text.size() + line.end.size());
        } else {
          append(line.text.data(), kept);
          append(line.end.data(), line.end.size());
        }
      });
  return static_cast<uint32_t>(out - begin);
}

// The statements GETSTATEMENTS stores of each line (numbers), 0 for a line
// left alone. Returns the number of lines.
EMSCRIPTEN_KEEPALIVE uint32_t tjs_statement_counts(uint8_t* data, uint32_t size) {
  w::numbers.clear();
  w::EachLine(
      data, size,
      [&](Host& host, const tarnel::cli::Line& line, HostString text) {
        int32_t stored = w::StoredStatements(host, text);
        if (stored < 0) {
          w::too_many_statements.push_back(static_cast<uint32_t>(line.number));
          stored = 0;
        }
        w::numbers.push_back(static_cast<uint32_t>(stored));
      },
      [&](const tarnel::cli::LongPiece&) { w::numbers.push_back(0); });
  w::ReplyList(w::numbers, 0);
  return static_cast<uint32_t>(w::numbers.size());
}


EMSCRIPTEN_KEEPALIVE int32_t tjs_statements_of(uint8_t* data, uint32_t size) {
  return w::PiecesOfLines(data, size, [](Host& host, HostString text, size_t, uint32_t base) {
    return w::SplitStatements(host, text, base);
  });
}

EMSCRIPTEN_KEEPALIVE int32_t tjs_identifiers_of(uint8_t* data, uint32_t size) {
  return w::PiecesOfLines(data, size, [](Host& host, HostString text, size_t length, uint32_t base) {
    return w::WalkIdentifiers(host, text, length, base);
  });
}

EMSCRIPTEN_KEEPALIVE const uint32_t* tjs_line_starts() { return w::line_starts.data(); }

// The 1-based numbers of the lines that hold the word in argument slot 1
// (word_length bytes) as a whole token; a line too long is not searched.
// Returns how many.
EMSCRIPTEN_KEEPALIVE uint32_t tjs_grep(uint8_t* data, uint32_t size, int32_t word_length) {
  w::numbers.clear();
  Host& host = Host::Instance();
  w::EachLine(
      data, size,
      [&](Host&, const tarnel::cli::Line& line, HostString text) {
        if (HASTOKEN(text, host.Argument(1, word_length)) != 0) w::numbers.push_back(static_cast<uint32_t>(line.number));
      },
      [](const tarnel::cli::LongPiece&) {});
  w::ReplyList(w::numbers, 0);
  return static_cast<uint32_t>(w::numbers.size());
}

// scan's figures of the buffer as one file (tarnel::wasm::ScanFigures) and
// its `top` most frequent identifiers.
EMSCRIPTEN_KEEPALIVE const uint32_t* tjs_scan(uint8_t* data, uint32_t size, uint32_t top) {
  return w::Scan(data, size, top);
}

}  // extern "C"
