/*
 * These routines fetch their string arguments through the calling thread's host service table and
 * scan them byte by byte. An exported routine first calls Current() and gives up if the thread has
 * no host; it then passes plain byte views to the helpers of the unnamed namespace, which know
 * nothing of the host. The helpers work with 0-based offsets, while cursors and positions seen by
 * the caller are 1-based, with 0 for "start" on the way in and "finished" or "not found" on the
 * way out. New string results are host temporaries built with MakeTemp.
 */
#include "bytewise.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "common/ascii.h"

namespace tarnel::bench::bytewise {
namespace {

// The thread's services, called the way the library calls them.
class Services {
 public:
  // The table may be null; test the object before calling another method, since all of them
  // dereference it.
  explicit Services(const TarnelHostServices* table) : t_(table) {}
  explicit operator bool() const { return t_ != nullptr; }

  uint16_t Len(HostString s) const { return t_->HostStrLen(t_->context, s); }
  Bytes BytesOf(HostString s) const {
    uint16_t length = 0;
    const uint8_t* data = t_->HostStrBytes(t_->context, s, &length);
    return {data, length};
  }
  Bytes CStr(HostString s) const {
    uint16_t length = 0;
    const uint8_t* data = t_->HostStrCStr(t_->context, s, &length);
    return {data, length};
  }
  // The length is cut to 16 bits, so it must not exceed 65,535; ADD_SLASH and EXPANDTABS test that
  // first. Those two also pass null bytes and fill the result through Writable.
  HostString MakeTemp(const uint8_t* bytes, size_t length) const {
    return t_->HostStrMakeTemp(t_->context, bytes, static_cast<uint16_t>(length));
  }
  uint8_t* Writable(HostString s) const {
    uint16_t length = 0;
    return t_->HostStrBytes(t_->context, s, &length);
  }
  HostString Element(HostArray array, int16_t index) const {
    const int16_t indexes[1] = {index};
    return t_->HostArrayElement(t_->context, array, 1, indexes);
  }
  // The service takes the address of a string variable, so it gets that of a local copy of the
  // handle.
  void Assign(HostString element, const uint8_t* bytes, size_t length) const {
    HostString variable = element;
    t_->HostStrAssign(t_->context, &variable, bytes, static_cast<uint16_t>(length));
  }

 private:
  const TarnelHostServices* t_;
};

Services Current() { return Services(tarnel_thread_host()); }

bool StartsWithNoCase(Bytes bytes, size_t at, const char* literal) {
  for (size_t i = 0; literal[i] != 0; ++i) {
    if (at + i >= bytes.size() || AsciiUpper(bytes[at + i]) != AsciiUpper(static_cast<uint8_t>(literal[i]))) {
      return false;
    }
  }
  return true;
}

// ---- comments ----

std::optional<size_t> CodeLength(Bytes line) {
  // A missing value means an empty line, a line that opens with an apostrophe, or a bare "rem". A
  // comment after leading spaces gives 0 instead, as does "rem x", and NOCOMMENT turns that into
  // an empty string rather than null.
  const size_t length = line.size();
  if (length == 0) return std::nullopt;
  bool inside = false;
  // The value `length` stands for "no comment yet"; the loop condition stops at the first one
  // found.
  size_t comment = length;
  for (size_t i = 0; i < length && comment == length; ++i) {
    const uint8_t b = line[i];
    if (b == kApostrophe) {
      if (i == 0) return std::nullopt;
      if (!inside) comment = i;
    } else if (b == kDoubleQuote) {
      inside = !inside;
    } else if ((b == 'r' || b == 'R') && !inside) {
      // The bare word has no space after it, so the four-byte test below would miss it.
      if (length == 3 && StartsWithNoCase(line, 0, "rem")) return std::nullopt;
      if (length - i < 4) continue;
      // Past the first byte a space must also come before the word, so that "harem " does not
      // match.
      if (i > 0 ? StartsWithNoCase(line, i - 1, " rem ") : StartsWithNoCase(line, 0, "rem ")) comment = i;
    }
  }
  // Without a comment the line keeps its trailing spaces; they are cut only in front of a comment.
  // For "x = 1  ' note" the comment starts at 7 and 5 bytes are kept.
  if (comment == length) return length;
  size_t end = comment;
  while (end > 0 && line[end - 1] == kSpace) --end;
  return end;
}

// ---- statements ----

bool IsCommentStart(Bytes trimmed, size_t k) {
  const uint8_t b = trimmed[k];
  if (b == kApostrophe) return true;
  // ForEachPiece has cut the trailing spaces, so a "rem" at the very end has three bytes left and
  // counts as a statement.
  if ((b != 'r' && b != 'R') || trimmed.size() - k < 5) return false;
  return k == 0 ? StartsWithNoCase(trimmed, 0, "rem ") : StartsWithNoCase(trimmed, k - 1, " rem ");
}

// Calls piece(first, end, ends_at_separator) for every piece of the line.
template <typename Piece>
void ForEachPiece(Bytes line, Piece&& piece) {
  size_t first = 0;
  size_t end = line.size();
  while (first < end && (line[first] == kSpace || line[first] == kColon)) ++first;
  // This return also guarantees that the backward loop below meets a byte to stop at.
  if (first == end) return;
  while (line[end - 1] == kSpace || line[end - 1] == kColon) --end;
  bool inside = false;
  size_t start = first;
  const Bytes trimmed = line.subspan(first, end - first);
  for (size_t k = 0; k < trimmed.size(); ++k) {
    const uint8_t b = trimmed[k];
    if (b == kDoubleQuote) {
      // A doubled quote inside a literal flips the state twice and so leaves it unchanged.
      inside = !inside;
    } else if (inside) {
      continue;
    } else if (b == kColon) {
      // Pieces may be empty: "a::b" gives (0,1), (2,2) and (3,4), the first two ending at a
      // separator. The callbacks decide what to drop.
      piece(start, first + k, true);
      start = first + k + 1;
    } else if (IsCommentStart(trimmed, k)) {
      piece(start, first + k, false);
      return;
    }
  }
  piece(start, end, false);
}

bool SpacesOnly(Bytes line, size_t first, size_t end) {
  for (size_t i = first; i < end; ++i) {
    if (line[i] != kSpace) return false;
  }
  return true;
}

// ---- identifiers ----

constexpr ByteSet kTokenStart = ByteSet().AddSet(kDigits).AddSet(kLetters).Add('&');
// '_', '.' and '!' continue a token but do not start one, and '&' starts one but does not continue
// it. NextToken adds the exception for a point before a digit.
constexpr ByteSet kTokenBody = ByteSet().AddSet(kDigits).AddSet(kLetters).Add('_').Add('.').Add('!');

struct Step {
  std::optional<size_t> offset;
  size_t length;
  uint16_t cursor;
};

// `last` is the 0-based offset of the byte that follows the token. That byte is skipped, unless it
// is an apostrophe, which the next call must see to stop there. In "ab cd" the first token gives
// last = 2 and cursor 4, the "c"; with at most one byte left the walk ends with 0.
uint16_t CursorAfter(Bytes line, size_t last, size_t trimmed) {
  if (last + 1 >= trimmed) return 0;
  if (line[last] == kApostrophe) return static_cast<uint16_t>(last + 1);
  return static_cast<uint16_t>(last + 2);
}

Step NextToken(Bytes line, uint16_t cursor) {
  const Step over{std::nullopt, 0, 0};
  const size_t length = line.size();
  if (length == 0 || cursor > length) return over;
  const size_t start = cursor == 0 ? 1 : cursor;
  size_t trimmed = length;
  while (trimmed > 0 && line[trimmed - 1] == kSpace) --trimmed;
  if (trimmed < start) return over;
  auto at = [line](size_t p) { return line[p - 1]; };
  for (size_t q = start; q <= trimmed; ++q) {
    const uint8_t c = at(q);
    if (kTokenStart.Contains(c)) {
      // A point directly before a digit joins the token, so ".5" is taken whole, but not when the
      // point lies before the cursor.
      const bool point_before = kDigits.Contains(c) && q > start && at(q - 1) == '.';
      const size_t first = point_before ? q - 1 : q;
      size_t end = first + 1;
      while (end <= trimmed && kTokenBody.Contains(at(end))) {
        // A '!' stays in the token only if more token bytes follow: "a!b" is one token, "a!"
        // yields "a".
        if (at(end) == '!' && (end == trimmed || !kTokenBody.Contains(at(end + 1)))) break;
        ++end;
      }
      const size_t size = end - first;
      if (size == 1 && at(first) == '&') continue;
      // The word opens a comment, so the walk ends here with cursor 0.
      if (size == 3 && StartsWithNoCase(line, first - 1, "rem")) return over;
      return {first - 1, size, CursorAfter(line, end - 1, trimmed)};
    }
    if (c == kDoubleQuote) {
      size_t close = q + 1;
      while (close <= trimmed) {
        if (at(close) == kDoubleQuote) {
          // Two quotes in a row stand for a quote inside the literal and do not close it.
          if (close == trimmed || at(close + 1) != kDoubleQuote) break;
          close += 2;
        } else {
          ++close;
        }
      }
      // An unclosed literal runs to the last byte that is not a space.
      if (close > trimmed) close = trimmed;
      return {q - 1, close - q + 1, CursorAfter(line, close, trimmed)};
    }
    if (c == kApostrophe) return over;
  }
  return over;
}

// ---- tokens ----

int SwapCase(int code) {
  // Codes 192 to 223 and 224 to 255 pair up at a distance of 32, as the ASCII letters do.
  if ((code >= 'a' && code <= 'z') || code >= 224) return code - 32;
  if ((code >= 'A' && code <= 'Z') || (code >= 192 && code <= 223)) return code + 32;
  return code;
}

bool Same(uint8_t a, uint8_t b) { return a == b || a == SwapCase(b); }

constexpr ByteSet kLeftBoundary = ByteSet(" ().!=+*/&;,\\-:").Add(kTab);
// The extra bytes may follow a token but not precede it: "a" is found in "a$ = 1" and not in "$a".
constexpr ByteSet kRightBoundary = ByteSet().AddSet(kLeftBoundary).AddSet(ByteSet("$%#@"));

bool HasToken(Bytes line, Bytes token) {
  const size_t t = token.size();
  const size_t s = line.size();
  if (t == 0 || s == 0) return false;
  for (size_t k = 0; k < s; ++k) {
    if (!Same(line[k], token[0])) continue;
    // Later starts leave even fewer bytes, so the search can end.
    if (s - k < t) return false;
    size_t i = 1;
    while (i < t && Same(line[k + i], token[i])) ++i;
    if (i < t) continue;
    if (k > 0 && !kLeftBoundary.Contains(line[k - 1])) continue;
    if (k + t == s || kRightBoundary.Contains(line[k + t])) return true;
  }
  return false;
}

// ---- fields ----

struct FieldStep {
  std::optional<size_t> offset;
  size_t length;
  uint16_t cursor;
};

FieldStep NextField(Bytes source, Bytes delimiters, uint16_t cursor) {
  const size_t length = source.size();
  if (length == 0 || delimiters.empty()) return {std::nullopt, 0, 0};
  if (cursor > length) return {std::nullopt, 0, cursor};
  ByteSet set;
  for (uint8_t b : delimiters) {
    // A zero byte ends the delimiter list.
    if (b == 0) break;
    set.Add(b);
  }
  size_t position = cursor == 0 ? 0 : cursor - 1u;
  // Each round that does not return skips one delimiter, so runs of them yield no empty fields
  // between others. A source of delimiters only, read from the start, uses up the rounds and has
  // no field.
  for (size_t steps = 0; steps < length; ++steps) {
    size_t match = position;
    while (match < length && source[match] != 0 && !set.Contains(source[match])) ++match;
    // The last field runs to the end of the source, even when a zero byte stopped the scan. It can
    // be empty: the second step through "a,," returns offset 3 and length 0.
    if (match == length || source[match] == 0) return {position, length - position, 0};
    if (match > position) {
      // `match` is the 0-based offset of the delimiter, so the 1-based position after it is two
      // more: in "a,b" the delimiter is at 1 and the cursor becomes 3.
      const size_t after = match + 2;
      return {position, match - position, after > length ? uint16_t{0} : static_cast<uint16_t>(after)};
    }
    ++position;
  }
  return {std::nullopt, 0, 0};
}

}  // namespace

// `count` carries the run length in and the answer out: the offset from `start` of the first equal
// element, or -1. `start` is only read.
void FINDEXACT(HostArray list, int16_t* start, int16_t* count, HostString wanted) {
  const Services host = Current();
  if (!host || start == nullptr || count == nullptr) return;
  const Bytes want = host.BytesOf(wanted);
  if (want.empty()) {
    *count = -1;
    return;
  }
  const int16_t first = *start;
  // The run is clipped so that no index passes 32767: from 32760 a count of 20 becomes 8.
  const int32_t run = *count <= 0 ? 0 : std::min<int32_t>(*count, 32767 - int32_t{first} + 1);
  for (int32_t offset = 0; offset < run; ++offset) {
    const Bytes element = host.BytesOf(host.Element(list, static_cast<int16_t>(first + offset)));
    if (element.size() != want.size()) continue;
    size_t i = 0;
    while (i < want.size() && element[i] == want[i]) ++i;
    if (i == want.size()) {
      *count = static_cast<int16_t>(offset);
      return;
    }
  }
  *count = -1;
}

// Only the first byte of `character` is looked for. Scanning from the end gives the last
// occurrence, as a 1-based position whose 16 bits are returned unchanged, so 40,000 reads as
// -25,536.
int16_t INSTRB(HostString text, HostString character) {
  const Services host = Current();
  if (!host) return 0;
  const Bytes t = host.BytesOf(text);
  const Bytes c = host.BytesOf(character);
  if (c.empty()) return 0;
  for (size_t i = t.size(); i > 0; --i) {
    if (t[i - 1] == c[0]) return static_cast<int16_t>(i);
  }
  return 0;
}

int16_t GETSTATEMENTS(HostString line, HostArray statements) {
  const Services host = Current();
  if (!host) return 0;
  const uint16_t length = host.Len(line);
  if (length == 0) return 0;
  const Bytes bytes{host.CStr(line).data(), length};
  uint16_t stored = 0;
  ForEachPiece(bytes, [&](size_t first, size_t end, bool) {
    while (first < end && bytes[first] == kSpace) ++first;
    while (end > first && bytes[end - 1] == kSpace) --end;
    // A blank piece uses up no index, so the filled elements are 1 to `stored` without gaps.
    if (first == end) return;
    ++stored;
    host.Assign(host.Element(statements, static_cast<int16_t>(stored)), bytes.data() + first, end - first);
  });
  return static_cast<int16_t>(stored);
}

int16_t NSTATEMENTS(HostString line) {
  const Services host = Current();
  if (!host) return 0;
  const uint16_t length = host.Len(line);
  if (length == 0) return 0;
  const Bytes bytes{host.CStr(line).data(), length};
  uint16_t count = 0;
  ForEachPiece(bytes, [&](size_t first, size_t end, bool separator) {
    if (first == end) return;
    // A piece of spaces counts only if a colon closes it, so "a: :b" gives 3 here while
    // GETSTATEMENTS stores 2.
    if (!SpacesOnly(bytes, first, end) || separator) ++count;
  });
  return static_cast<int16_t>(count);
}

int16_t HASTOKEN(HostString line, HostString token) {
  const Services host = Current();
  if (!host) return 0;
  const Bytes t = host.CStr(token);
  if (t.empty()) return 0;
  return HasToken(host.CStr(line), t) ? -1 : 0;
}

HostString NEXTID(int16_t* cursor, HostString line) {
  const Services host = Current();
  if (!host || cursor == nullptr) return nullptr;
  const uint16_t length = host.Len(line);
  // The cursor is compared unsigned, so positions above 32,767 work although the parameter is
  // signed.
  if (length == 0 || static_cast<uint16_t>(*cursor) > length) {
    *cursor = 0;
    return nullptr;
  }
  const uint8_t* bytes = host.CStr(line).data();
  const Step step = NextToken({bytes, length}, static_cast<uint16_t>(*cursor));
  *cursor = static_cast<int16_t>(step.cursor);
  if (!step.offset) return nullptr;
  return host.MakeTemp(bytes + *step.offset, step.length);
}

HostString NO_SLASH(HostString path) {
  const Services host = Current();
  if (!host) return nullptr;
  const uint16_t length = host.Len(path);
  if (length == 0) return nullptr;
  const uint8_t* bytes = host.BytesOf(path).data();
  // A path of three bytes, such as "C:\", keeps its backslash.
  const size_t kept = length >= 4 && bytes[length - 1] == kBackslash ? length - 1u : length;
  return host.MakeTemp(bytes, kept);
}

HostString ADD_SLASH(HostString path) {
  const Services host = Current();
  if (!host) return nullptr;
  const uint16_t length = host.Len(path);
  if (length == 0) return nullptr;
  const uint8_t* bytes = host.BytesOf(path).data();
  const bool has_slash = bytes[length - 1] == kBackslash;
  // A string of the full 65,535 bytes has no room for another byte.
  if (!has_slash && length == 65535) return nullptr;
  const size_t new_length = has_slash ? length : length + 1u;
  const HostString result = host.MakeTemp(nullptr, new_length);
  uint8_t* out = host.Writable(result);
  for (size_t i = 0; i < length; ++i) out[i] = bytes[i];
  if (!has_slash) out[length] = kBackslash;
  return result;
}

HostString EXPANDTABS(HostString text, int16_t* tab_width) {
  const Services host = Current();
  if (!host || tab_width == nullptr) return nullptr;
  const uint16_t length = host.Len(text);
  if (length == 0) return nullptr;
  const uint8_t* bytes = host.BytesOf(text).data();
  size_t tabs = 0;
  for (size_t i = 0; i < length; ++i) tabs += bytes[i] == kTab;
  // Without tabs the caller gets its own handle back, not a copy.
  if (tabs == 0) return text;
  const uint16_t width = static_cast<uint16_t>(*tab_width);
  // A tab becomes `width` spaces whatever its column. Ten bytes with three tabs give 19 at width 4
  // and 7 at width 0.
  const int64_t expanded = int64_t{length} + (int64_t{width} - 1) * static_cast<int64_t>(tabs);
  if (expanded > 65535) return nullptr;
  const HostString result = host.MakeTemp(nullptr, static_cast<size_t>(expanded));
  uint8_t* out = host.Writable(result);
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] == kTab) {
      for (uint16_t w = 0; w < width; ++w) *out++ = kSpace;
    } else {
      *out++ = bytes[i];
    }
  }
  return result;
}

HostString NOCOMMENT(HostString line) {
  const Services host = Current();
  if (!host) return nullptr;
  const uint16_t length = host.Len(line);
  if (length == 0) return nullptr;
  const uint8_t* bytes = host.BytesOf(line).data();
  const std::optional<size_t> kept = CodeLength({bytes, length});
  if (!kept) return nullptr;
  return host.MakeTemp(bytes, *kept);
}

int16_t INQUOTES(int16_t* cursor, HostString line) {
  const Services host = Current();
  if (!host || cursor == nullptr) return 0;
  const Bytes bytes = host.BytesOf(line);
  const auto position = static_cast<uint16_t>(*cursor);
  if (position > bytes.size() || position <= 1) return 0;
  size_t quotes = 0;
  // Only quotes before the cursor count, not the byte at it; an odd number means a literal is open
  // there.
  for (size_t i = 0; i + 1 < position; ++i) quotes += bytes[i] == kDoubleQuote;
  return quotes % 2 == 1 ? -1 : 0;
}

int16_t INCOUNT(HostString text, HostString character) {
  const Services host = Current();
  if (!host) return 0;
  const uint16_t length = host.Len(text);
  const uint8_t* bytes = host.BytesOf(text).data();
  const Bytes c = host.BytesOf(character);
  if (c.empty()) return 0;
  uint16_t count = 0;
  for (size_t i = 0; i < length; ++i) count = static_cast<uint16_t>(count + (bytes[i] == c[0]));
  return static_cast<int16_t>(count);
}

HostString PARSESTRING(int16_t* cursor, HostString source, HostString delimiters) {
  const Services host = Current();
  if (!host || cursor == nullptr) return nullptr;
  const uint16_t length = host.Len(source);
  if (length == 0) {
    *cursor = 0;
    return nullptr;
  }
  const uint16_t delimiters_length = host.Len(delimiters);
  if (delimiters_length == 0) {
    *cursor = 0;
    return nullptr;
  }
  // The cursor is left as it was here, whereas NEXTID resets it to 0 in the same case.
  if (static_cast<uint16_t>(*cursor) > length) return nullptr;
  const uint8_t* source_bytes = host.CStr(source).data();
  const uint8_t* delimiter_bytes = host.CStr(delimiters).data();
  const FieldStep step = NextField({source_bytes, length}, {delimiter_bytes, delimiters_length},
                                   static_cast<uint16_t>(*cursor));
  *cursor = static_cast<int16_t>(step.cursor);
  if (!step.offset) return nullptr;
  return host.MakeTemp(source_bytes + *step.offset, step.length);
}

}  // namespace tarnel::bench::bytewise
