// The routines that read characters, under each code page of more than one
// byte per character: NO_SLASH, ADD_SLASH, INCOUNT, INSTRB, HASTOKEN, the
// NEXTID walk and the PARSESTRING walk on any bytes.
//
// Input: the code page (byte: 932, 936, 949, 950, UTF-8 by its value modulo
// 5), the character (byte), the token (String), whose first 512 bytes are
// also the delimiter set (every call reads the whole set), then the line
// (Rest), which is also the path and the text.
//
// Where characters begin is taken from tarnel_character_length, walked from
// the line's first byte. No answer may split a character: a backslash taken
// off or kept, a byte counted or found, an occurrence's two ends, a token's
// two ends, a field's two ends and every cursor lie where characters begin. The plain functions
// also run on copies of exactly the strings' size, so that a read past an
// end, to complete a character cut short, is a sanitizer's report.
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "source/identifiers.h"
#include "source/tokens.h"
#include "util/characters.h"
#include "util/fields.h"
#include "util/paths.h"

namespace tarnel::fuzz {
namespace {

constexpr uint32_t kCodePages[] = {932, 936, 949, 950, 65001};

// Whether a character begins at each position of `s`, and at its end.
std::vector<bool> Beginnings(const std::string& s) {
  std::vector<bool> begins(s.size() + 1, false);
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  for (size_t i = 0; i < s.size();) {
    begins[i] = true;
    const size_t length = tarnel_character_length(bytes + i, s.size() - i);
    FUZZ_CHECK_MSG(length >= 1 && length <= 4 && length <= s.size() - i, "character length " + std::to_string(length));
    i += length;
  }
  begins[s.size()] = true;
  return begins;
}

// A copy of `s` in memory of exactly its size (one byte for an empty one, so
// that the view still points at memory of its own).
struct Exact {
  explicit Exact(std::string_view s)
      : data(std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(s.size(), 1))), size(s.size()) {
    if (size > 0) std::memcpy(data.get(), s.data(), size);
  }
  Bytes view() const { return {data.get(), size}; }
  std::unique_ptr<uint8_t[]> data;
  size_t size;
};

bool SameCharactersAt(const std::string& line, size_t at, const std::string& token, const std::vector<bool>& line_begins,
                      const std::vector<bool>& token_begins) {
  for (size_t i = 0; i < token.size(); ++i) {
    if (token_begins[i] != line_begins[at + i]) return false;
  }
  if (!line_begins[at + token.size()]) return false;
  for (size_t i = 0; i < token.size();) {
    size_t length = 1;
    while (!token_begins[i + length]) ++length;
    const auto a = static_cast<uint8_t>(line[at + i]);
    const auto b = static_cast<uint8_t>(token[i]);
    if (length == 1 ? !source::SameIgnoringCase(a, b) : line.compare(at + i, length, token, i, length) != 0) return false;
    i += length;
  }
  return true;
}

bool ExpectedHasToken(const std::string& line, const std::string& token, const std::vector<bool>& line_begins) {
  if (token.empty() || token.size() > line.size()) return false;
  const std::vector<bool> token_begins = Beginnings(token);
  for (size_t k = 0; k + token.size() <= line.size(); ++k) {
    if (!line_begins[k] || !SameCharactersAt(line, k, token, line_begins, token_begins)) continue;
    const bool left = k == 0 || (line_begins[k - 1] && source::kLeftBoundary.Contains(static_cast<uint8_t>(line[k - 1])));
    const size_t after = k + token.size();
    const bool right = after == line.size() || source::kRightBoundary.Contains(static_cast<uint8_t>(line[after]));
    if (left && right) return true;
  }
  return false;
}

// The field rules with a delimiter that is a character of one byte, in the
// set (up to its first zero byte): one step from `cursor`.
tarnel::util::FieldStep ExpectedFieldStep(const std::string& line, const std::string& delimiters,
                                          const std::vector<bool>& begins, uint16_t cursor) {
  const size_t length = line.size();
  if (length == 0 || delimiters.empty()) return {false, {0, 0}, 0};
  if (cursor > length) return {false, {0, 0}, cursor};
  std::vector<bool> set(256, false);
  for (const char b : delimiters.substr(0, delimiters.find('\0'))) set[static_cast<uint8_t>(b)] = true;
  const auto separates = [&](size_t at) { return begins[at] && begins[at + 1] && set[static_cast<uint8_t>(line[at])]; };
  const auto narrow = [](size_t v) { return static_cast<uint16_t>(v); };
  size_t position = cursor == 0 ? 0 : cursor - 1u;
  for (size_t steps = 0; steps < length; ++steps) {
    size_t match = position;
    while (match < length && line[match] != 0 && !separates(match)) ++match;
    if (match == length || line[match] == 0) return {true, {narrow(position), narrow(length - position)}, 0};
    if (match > position) {
      return {true, {narrow(position), narrow(match - position)}, match + 2 > length ? uint16_t{0} : narrow(match + 2)};
    }
    ++position;
  }
  return {false, {0, 0}, 0};
}

}  // namespace
}  // namespace tarnel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnel::fuzz;
  Input input(data, size);
  const uint32_t number = kCodePages[input.Byte() % 5];
  const char character = static_cast<char>(input.Byte());
  const std::string token = input.String();
  const std::string line = input.Rest();

  const uint32_t previous = tarnel_code_page();
  FUZZ_CHECK(tarnel_set_code_page(number) == 1);
  const tarnel::CodePage& code_page = *tarnel::FindCodePage(number);
  const std::vector<bool> begins = Beginnings(line);
  const size_t n = line.size();
  const std::string where = "code page " + std::to_string(number) + " line " + Show(line);
  const Exact exact_line(line);
  const Exact exact_token(token);
  const Exact exact_character(std::string_view(&character, 1));

  // The path routines: a last backslash of its own is a separator.
  const bool ends_in_separator = n > 0 && line.back() == '\\' && begins[n - 1];
  std::optional<std::string> without;
  std::optional<std::string> with;
  if (n > 0) {
    without = n >= 4 && ends_in_separator ? line.substr(0, n - 1) : line;
    if (ends_in_separator) {
      with = line;
    } else if (n < tarnel::vbhost::kMaxStringLength) {
      with = line + '\\';
    }
  }
  const std::optional<uint16_t> kept = tarnel::util::WithoutSlashLength(exact_line.view(), code_page);
  FUZZ_CHECK_MSG(kept.has_value() == without.has_value() && (!kept || *kept == without->size()), where);
  const std::optional<uint16_t> grown = tarnel::util::WithSlashLength(exact_line.view(), code_page);
  FUZZ_CHECK_MSG(grown.has_value() == with.has_value() && (!grown || *grown == with->size()), where);

  // The character routines count and find bytes that begin a character.
  uint16_t count = 0;
  uint16_t last = 0;
  for (size_t i = 0; i < n; ++i) {
    if (begins[i] && line[i] == character) {
      ++count;
      last = static_cast<uint16_t>(i + 1);
    }
  }
  FUZZ_CHECK_MSG(tarnel::util::CountCharacter(exact_line.view(), exact_character.view(), code_page) == count, where);
  FUZZ_CHECK_MSG(tarnel::util::LastPositionOfCharacter(exact_line.view(), exact_character.view(), code_page) == last,
                 where);

  // The token search, against a search at every beginning while that stays
  // cheap.
  const bool found = tarnel::source::HasWholeToken(exact_line.view(), exact_token.view(), code_page);
  if (n * token.size() <= 1u << 20) {
    FUZZ_CHECK_MSG(found == ExpectedHasToken(line, token, begins), where + " token " + Show(token));
  }

  // The walk: every token and literal begins and ends where characters do,
  // and so does every cursor.
  std::vector<std::pair<uint16_t, uint16_t>> walk;
  uint16_t cursor = 0;
  for (size_t calls = 0; calls <= n + 1; ++calls) {
    const tarnel::source::IdentifierStep step = tarnel::source::NextIdentifier(exact_line.view(), cursor, code_page);
    if (!step.found) {
      FUZZ_CHECK_MSG(step.cursor == 0, where);
      break;
    }
    const size_t end = size_t{step.token.offset} + step.token.length;
    FUZZ_CHECK_MSG(step.token.length > 0 && end <= n && begins[step.token.offset] && begins[end],
                   where + " token at " + std::to_string(step.token.offset));
    FUZZ_CHECK_MSG(step.cursor == 0 || (step.cursor > cursor && step.cursor - 1u >= end && begins[step.cursor - 1u]),
                   where + " cursor " + std::to_string(step.cursor));
    walk.emplace_back(step.token.offset, step.token.length);
    cursor = step.cursor;
    if (cursor == 0) break;
  }

  // The field walk with the token as the delimiter set: every field begins
  // and ends where characters do, and each step is the rules' own.
  const std::string delimiters = token.substr(0, 512);
  const Exact exact_delimiters(delimiters);
  std::vector<tarnel::util::FieldStep> fields;
  cursor = 0;
  for (size_t calls = 0; calls <= n + 1; ++calls) {
    const tarnel::util::FieldStep step =
        tarnel::util::NextField(exact_line.view(), exact_delimiters.view(), cursor, code_page);
    const tarnel::util::FieldStep expected = ExpectedFieldStep(line, delimiters, begins, cursor);
    const std::string step_where = where + " delimiters " + Show(delimiters) + " cursor " + std::to_string(cursor);
    FUZZ_CHECK_MSG(step.found == expected.found && step.cursor == expected.cursor, step_where);
    if (step.found) {
      FUZZ_CHECK_MSG(step.field == expected.field, step_where);
      FUZZ_CHECK_MSG(begins[step.field.offset] && begins[size_t{step.field.offset} + step.field.length], step_where);
    }
    fields.push_back(step);
    cursor = step.cursor;
    if (cursor == 0) break;
  }

  // The exports answer the same through the host.
  RunTwice([&] {
    Session session;
    HostString path = session.Arg(line);
    HostString wanted = session.Arg(std::string(1, character));
    HostString word = session.Arg(token);
    FUZZ_CHECK_MSG(session.Result(NO_SLASH(path)) == without, where);
    FUZZ_CHECK_MSG(session.Result(ADD_SLASH(path)) == with, where);
    FUZZ_CHECK_MSG(static_cast<uint16_t>(INCOUNT(path, wanted)) == count, where);
    FUZZ_CHECK_MSG(static_cast<uint16_t>(INSTRB(path, wanted)) == last, where);
    FUZZ_CHECK_MSG(HASTOKEN(path, word) == (found ? -1 : 0), where + " token " + Show(token));
    int16_t host_cursor = 0;
    for (const auto& [offset, length] : walk) {
      const std::optional<std::string> got = session.Result(NEXTID(&host_cursor, path));
      FUZZ_CHECK_MSG(got == line.substr(offset, length), where);
    }
    HostString set = session.Arg(delimiters);
    host_cursor = 0;
    for (const tarnel::util::FieldStep& step : fields) {
      const std::optional<std::string> got = session.Result(PARSESTRING(&host_cursor, path, set));
      FUZZ_CHECK_MSG(got == (step.found ? std::optional(line.substr(step.field.offset, step.field.length)) : std::nullopt),
                     where + " delimiters " + Show(delimiters));
      FUZZ_CHECK_MSG(static_cast<uint16_t>(host_cursor) == step.cursor, where + " delimiters " + Show(delimiters));
    }
    session.Finish();
    return Field("count", count) + Field("last", last) + Field("found", found) + Field("walk", long(walk.size())) +
           Field("fields", long(fields.size()));
  });

  tarnel_set_code_page(previous);
  return 0;
}
