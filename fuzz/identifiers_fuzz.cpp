// A NEXTID walk over any line from any cursor.
//
// Input: the first cursor (16 bits), flags (byte), then the line (Rest).
// Flags: bit 0 passes an empty line as the null HostString.
//
// Every call must move the cursor forward or end the walk with 0, so a walk
// ends within one call per byte; every token must be bytes of the line at
// the place the cursor it returns implies.
#include <vector>

#include "fuzz_support.h"

namespace tarnel::fuzz {
namespace {

bool InStartSet(uint8_t b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0xC0 || b == '&';
}
bool InTokenSet(uint8_t b) {
  return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0xC0 || b == '_' ||
         b == '.' || b == '!';
}

bool IsRemWord(std::string_view token) {
  if (token.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    const auto b = static_cast<uint8_t>(token[i]);
    const uint8_t upper = (b >= 'a' && b <= 'z') ? static_cast<uint8_t>(b - 32) : b;
    if (upper != "REM"[i]) return false;
  }
  return true;
}

// Whether `token` stands in `line` at the 1-based positions b..z.
bool StandsAt(std::string_view line, std::string_view token, size_t z, size_t first_allowed) {
  if (z < token.size() || z > line.size()) return false;
  const size_t b = z - token.size() + 1;
  return b >= first_allowed && line.substr(b - 1, token.size()) == token;
}

// One step: the token and the cursor it returned for a walk at `cursor_in`.
// `trimmed` is the line's length without its trailing spaces.
void CheckStep(std::string_view line, size_t trimmed, uint16_t cursor_in, const std::optional<std::string>& token,
               uint16_t cursor_out) {
  const auto context = [&] { return "line " + Show(line) + " from " + std::to_string(cursor_in); };
  if (line.empty() || cursor_in > line.size()) {
    FUZZ_CHECK_MSG(!token && cursor_out == 0, context());
    return;
  }
  if (!token) {
    FUZZ_CHECK_MSG(cursor_out == 0, context());
    return;
  }
  const size_t start = cursor_in == 0 ? 1 : cursor_in;

  FUZZ_CHECK_MSG(!token->empty(), context());
  const auto first = static_cast<uint8_t>(token->front());
  const bool literal = first == '"';
  if (!literal) {
    const bool point_then_digit =
        first == '.' && token->size() > 1 && (*token)[1] >= '0' && (*token)[1] <= '9';
    FUZZ_CHECK_MSG(InStartSet(first) || point_then_digit, context() + " gave " + Show(*token));
    for (size_t i = 1; i < token->size(); ++i) {
      FUZZ_CHECK_MSG(InTokenSet(static_cast<uint8_t>((*token)[i])), context() + " gave " + Show(*token));
    }
    FUZZ_CHECK_MSG(*token != "&" && !IsRemWord(*token), context() + " gave " + Show(*token));
  }

  // Where the token must stand, from the cursor handed back: it ends at
  // cursor - 2 (one byte skipped), or at cursor - 1 when an apostrophe
  // follows it; with cursor 0 it ends at the trimmed length or one before.
  std::vector<size_t> ends;
  if (cursor_out == 0) {
    ends = {trimmed, trimmed - 1};
  } else {
    FUZZ_CHECK_MSG(cursor_out > start, context() + ": the cursor went back to " + std::to_string(cursor_out));
    FUZZ_CHECK_MSG(cursor_out <= trimmed, context() + ": cursor " + std::to_string(cursor_out));
    ends = {cursor_out - 2u};
    if (line[cursor_out - 1u] == '\'') ends.push_back(cursor_out - 1u);
  }
  size_t z = 0;  // the token's last position, 1-based
  for (const size_t end : ends) {
    if (StandsAt(line, *token, end, start)) {
      z = end;
      break;
    }
  }
  FUZZ_CHECK_MSG(z != 0, context() + " gave " + Show(*token) + " and cursor " + std::to_string(cursor_out) +
                             ", which is not where the line holds it");
  const size_t b = z - token->size() + 1;

  // It is the first token from the start: every byte passed over on the way
  // is outside the start set and no quote or apostrophe, or a lone "&".
  for (size_t q = start; q < b; ++q) {
    const auto c = static_cast<uint8_t>(line[q - 1]);
    const auto suffix_at = [&](size_t position) {  // a "!" that ends a token without belonging to it
      return line[position - 1] == '!' &&
             (position == trimmed || !InTokenSet(static_cast<uint8_t>(line[position])));
    };
    const bool lone_ampersand =
        c == '&' && (q == trimmed || !InTokenSet(static_cast<uint8_t>(line[q])) || suffix_at(q + 1));
    FUZZ_CHECK_MSG(lone_ampersand || (!InStartSet(c) && c != '"' && c != '\''),
                   context() + " gave " + Show(*token) + " at " + std::to_string(b) + ", passing over position " +
                       std::to_string(q));
  }
  // A name or number runs as far as it can: what follows it is no byte of
  // the token set, or a "!" that is a type suffix (the end of the line, or
  // a byte outside the token set, right after it).
  if (!literal && z < trimmed) {
    const auto next = static_cast<uint8_t>(line[z]);
    const bool suffix = next == '!' && (z + 1 == trimmed || !InTokenSet(static_cast<uint8_t>(line[z + 1])));
    FUZZ_CHECK_MSG(!InTokenSet(next) || suffix, context() + " gave " + Show(*token) + ", which stops short");
  }
}

}  // namespace
}  // namespace tarnel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnel::fuzz;
  Input input(data, size);
  const int16_t first_cursor = input.Int16();
  const uint8_t flags = input.Byte();
  const std::string line = input.Rest();

  size_t trimmed = line.size();
  while (trimmed > 0 && line[trimmed - 1] == ' ') --trimmed;

  RunTwice([&] {
    Session session;
    HostString line_arg = session.Arg(line, flags & 1);
    std::string transcript;
    int16_t cursor = first_cursor;
    // Each call that goes on moves the cursor forward, so a walk takes at
    // most one call per byte, plus the one that ends it.
    size_t calls = 0;
    for (;;) {
      const auto cursor_in = static_cast<uint16_t>(cursor);
      const std::optional<std::string> token = session.Result(NEXTID(&cursor, line_arg));
      CheckStep(line, trimmed, cursor_in, token, static_cast<uint16_t>(cursor));
      transcript += Field("token", token) + Field("cursor", cursor);
      ++calls;
      FUZZ_CHECK_MSG(calls <= line.size() + 1, "the walk does not end on " + Show(line));
      if (cursor == 0) break;
    }
    FUZZ_CHECK(NEXTID(nullptr, line_arg) == nullptr);
    session.Finish();
    return transcript;
  });

  WithoutHost([&] {
    tarnel::vbhost::Host host;
    HostString line_arg = host.NewString(line);
    int16_t cursor = first_cursor;
    FUZZ_CHECK(NEXTID(&cursor, line_arg) == nullptr && cursor == first_cursor);
  });
  return 0;
}
