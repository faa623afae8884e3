// NOCOMMENT and INQUOTES on any line and any cursor.
//
// Input: cursor (16 bits), flags (byte), then the line (Rest).
// Flags: bit 0 passes an empty line as the null HostString, bit 1 passes the
// cursor as a null pointer.
#include <algorithm>

#include "fuzz_support.h"

namespace tarnel::fuzz {
namespace {

bool IsRem(std::string_view line) {
  if (line.size() != 3) return false;
  for (size_t i = 0; i < 3; ++i) {
    if ((line[i] | 0x20) != "rem"[i]) return false;
  }
  return true;
}

size_t QuotesIn(std::string_view bytes) { return static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '"')); }

void CheckNoComment(std::string_view line, const std::optional<std::string>& code) {
  const bool line_is_comment = line.empty() || line.front() == '\'' || IsRem(line);
  FUZZ_CHECK_MSG(!code == line_is_comment, "line " + Show(line) + " gave " + (code ? Show(*code) : "null"));
  if (!code) return;
  FUZZ_CHECK_MSG(line.substr(0, code->size()) == *code, "not a prefix: " + Show(*code) + " of " + Show(line));
  // An apostrophe outside a literal, after the first byte, always starts a
  // comment, so nothing at or after it is kept.
  size_t quotes = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') ++quotes;
    if (line[i] == '\'' && quotes % 2 == 0) {
      FUZZ_CHECK_MSG(code->size() <= i, "kept the comment at " + std::to_string(i) + " of " + Show(line));
      break;
    }
  }
  if (code->size() == line.size()) return;
  // Cut short: the kept part is followed by spaces and then the comment's
  // first byte, outside any literal, and does not end in a space itself.
  FUZZ_CHECK(code->empty() || code->back() != ' ');
  size_t start = code->size();
  while (start < line.size() && line[start] == ' ') ++start;
  FUZZ_CHECK_MSG(start < line.size() && (line[start] == '\'' || line[start] == 'r' || line[start] == 'R'),
                 "no comment after " + Show(*code) + " in " + Show(line));
  FUZZ_CHECK(QuotesIn(line.substr(0, start)) % 2 == 0);
}

int16_t ExpectedInQuotes(std::string_view line, int16_t cursor) {
  const auto position = static_cast<uint16_t>(cursor);
  if (position == 0 || position > line.size()) return 0;
  return QuotesIn(line.substr(0, position - 1u)) % 2 == 1 ? -1 : 0;
}

}  // namespace
}  // namespace tarnel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnel::fuzz;
  Input input(data, size);
  const int16_t cursor = input.Int16();
  const uint8_t flags = input.Byte();
  const std::string line = input.Rest();
  const bool null_line = flags & 1;
  const bool null_cursor = flags & 2;

  RunTwice([&] {
    Session session;
    HostString line_arg = session.Arg(line, null_line);
    const std::optional<std::string> code = session.Result(NOCOMMENT(line_arg));
    CheckNoComment(line, code);

    int16_t cursor_var = cursor;
    const int16_t inside = INQUOTES(null_cursor ? nullptr : &cursor_var, line_arg);
    FUZZ_CHECK(cursor_var == cursor);
    const int16_t expected = null_cursor ? 0 : ExpectedInQuotes(line, cursor);
    FUZZ_CHECK_MSG(inside == expected, "INQUOTES(" + std::to_string(cursor) + ", " + Show(line) + ") gave " +
                                           std::to_string(inside) + ", expected " + std::to_string(expected));
    session.Finish();
    return Field("code", code) + Field("inside", inside);
  });

  WithoutHost([&] {
    tarnel::vbhost::Host host;
    HostString line_arg = host.NewString(line);
    int16_t cursor_var = cursor;
    FUZZ_CHECK(NOCOMMENT(line_arg) == nullptr);
    FUZZ_CHECK(INQUOTES(&cursor_var, line_arg) == 0);
    FUZZ_CHECK(cursor_var == cursor && host.LiveTemporaries() == 0);
  });
  return 0;
}
