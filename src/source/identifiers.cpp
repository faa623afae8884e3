#include "source/identifiers.h"

#include <algorithm>

#include "common/code_page.h"
#include "common/scan.h"
#include "host/host.h"

namespace tarnel::source {
namespace {

constexpr IdentifierStep kWalkOver{false, {0, 0}, 0};

// Where a step can stop: a byte that begins a token, a quote that opens a
// literal, an apostrophe that ends the walk. Every other byte is passed over.
constexpr ByteSet kStepStops = ByteSet().AddSet(kTokenStart).Add(kDoubleQuote).Add(kApostrophe);
// Where a token's body ends: a byte outside kTokenBody, or a "!", which is
// looked at on its own, since it may be a type suffix that ends the token.
constexpr ByteSet kTokenBodyEnds = [] {
  ByteSet set;
  for (unsigned b = 0; b < 256; ++b) {
    if (b == '!' || !kTokenBody.Contains(static_cast<uint8_t>(b))) set.Add(static_cast<uint8_t>(b));
  }
  return set;
}();
constexpr scan::Needles kNotSpace = scan::Needles::NoneOf({kSpace});
constexpr scan::Needles kQuote = scan::Needles::AnyOf({kDoubleQuote});

// The runs a step passes over (the bytes between tokens, a token's body) are
// mostly a few bytes long: that many bytes are tested one by one before the
// scanning core takes over.
constexpr size_t kTestedOneByOne = 16;

// The bytes a run ends at, as a table for the bytes tested one by one and as
// needles for the core.
struct RunEnds {
  ByteTable table;
  scan::Needles needles;
  constexpr explicit RunEnds(const ByteSet& set) : table(set), needles(scan::Needles::In(set)) {}
};

constexpr RunEnds kStepStopEnds{kStepStops};
constexpr RunEnds kTokenBodyEndEnds{kTokenBodyEnds};
constexpr ByteTable kTokenBodyTable{kTokenBody};

// The first position at or after `from` whose byte is one of `ends`, or
// range.size().
size_t FindFirstOf(Bytes range, size_t from, const RunEnds& ends) {
  const size_t one_by_one = std::min(range.size(), from + kTestedOneByOne);
  for (size_t i = from; i < one_by_one; ++i) {
    if (ends.table.Contains(range[i])) return i;
  }
  if (one_by_one == range.size()) return range.size();
  return scan::FindFirst(range, one_by_one, ends.needles);
}

// The length of `line` without its trailing spaces.
size_t TrimmedLength(Bytes line) {
  const size_t one_by_one = line.size() - std::min(line.size(), kTestedOneByOne);
  for (size_t end = line.size(); end > one_by_one; --end) {
    if (line[end - 1] != kSpace) return end;
  }
  const size_t last = scan::FindLast(line.first(one_by_one), kNotSpace);
  return last == scan::kNotFound ? 0 : last + 1;
}

// Where a step can stop under a code page of more than one byte per
// character: the single-byte stops and every byte that may begin a
// character of more than one byte.
constexpr RunEnds kCharacterStepStopEnds{ByteSet().AddSet(kStepStops).AddRange(0x80, 0xFF)};
// Where a token's body ends, or a byte from 0x80 up stands.
constexpr RunEnds kTokenBodyOrHighByteEnds{ByteSet().AddSet(kTokenBodyEnds).AddRange(0x80, 0xFF)};

IdentifierStep StepByCharacters(Bytes line, uint16_t cursor, const CodePage& code_page);

// The cursor after a token or literal whose last 1-based position is `last`:
// the next call skips the one character (`following` bytes) that follows it,
// unless that is an apostrophe, which the next call must see to end the
// walk.
uint16_t CursorAfter(Bytes line, uint32_t last, uint32_t trimmed, uint32_t following = 1) {
  if (last + following >= trimmed) return 0;
  if (line[last] == kApostrophe) return static_cast<uint16_t>(last + 1);
  return static_cast<uint16_t>(last + 1 + following);
}

// One step of the walk. With kByCharacters false every byte is a character
// and `code_page` is not read; with it true a character of more than one
// byte is a letter, and a byte inside one is never looked at on its own.
// With kBytesFirst the step is taken byte by byte, bytes from 0x80 up are
// stops too, and the step is taken by characters instead as soon as it
// would read one (or the byte in front of its start is one): the two differ
// only where such a byte stands in front of a byte they look at, or is one.
template <bool kByCharacters, bool kBytesFirst = false>
IdentifierStep Step(Bytes line, uint16_t cursor, const CodePage& code_page) {
  static_assert(!(kByCharacters && kBytesFirst));
  // Positions below are 1-based, as the host counts them, and held wider
  // than 16 bits so that a line of 65,535 bytes cannot wrap them; char(p) is
  // line[p - 1].
  const uint32_t length = static_cast<uint32_t>(line.size());
  if (length == 0 || cursor > length) return kWalkOver;
  const uint32_t start = cursor == 0 ? 1 : cursor;
  const uint32_t trimmed = static_cast<uint32_t>(TrimmedLength(line));
  if (trimmed < start) return kWalkOver;

  const Bytes scanned = line.first(trimmed);
  auto at = [line](uint32_t position) { return line[position - 1]; };
  auto by_characters = [&] { return StepByCharacters(line, cursor, code_page); };
  if constexpr (kBytesFirst) {
    if (start > 1 && at(start - 1) >= 0x80) return by_characters();
  }
  // The 1-based position of the first byte from `position` on that is one
  // of `ends`, or trimmed + 1.
  auto next = [scanned](uint32_t position, const RunEnds& ends) {
    return static_cast<uint32_t>(FindFirstOf(scanned, position - 1, ends)) + 1;
  };
  // Trailing spaces are never part of a character, so the characters of
  // `scanned` are those of the line. Every position asked rises. A byte
  // behind one below 0x80 begins a character, and one below 0x80 that
  // begins a character is all of it, so most bytes are answered at a glance.
  CharacterStarts starts(code_page, scanned);
  auto begins = [&](uint32_t position) {
    return position == 1 || at(position - 1) < 0x80 || starts.At(position - 1);
  };
  auto character_length = [&](uint32_t position) {
    return at(position) < 0x80 ? 1u : static_cast<uint32_t>(starts.LengthAt(position - 1));
  };
  auto next_stop = [&next](uint32_t position) {
    return next(position, kByCharacters || kBytesFirst ? kCharacterStepStopEnds : kStepStopEnds);
  };
  // The first position from `position` on where a single-byte character
  // outside kTokenBody, or a "!", begins.
  auto body_end = [&](uint32_t position) {
    uint32_t end = next(position, kBytesFirst ? kTokenBodyOrHighByteEnds : kTokenBodyEndEnds);
    if constexpr (kByCharacters) {
      while (end <= trimmed) {
        if (!begins(end)) {
          end = next(end + 1, kTokenBodyEndEnds);
        } else if (const uint32_t bytes = character_length(end); bytes > 1) {
          end = next(end + bytes, kTokenBodyEndEnds);
        } else {
          break;
        }
      }
    }
    return end;
  };
  // The length of the character at `position` (inside the scanned part).
  auto length_at = [&](uint32_t position) -> uint32_t {
    if constexpr (kByCharacters) return character_length(position);
    return 1;
  };
  for (uint32_t q = next_stop(start); q <= trimmed; q = next_stop(q + 1)) {
    const uint8_t c = at(q);
    if constexpr (kBytesFirst) {
      if (c >= 0x80) return by_characters();
    }
    bool token_start = kTokenStart.Contains(c);
    if constexpr (kByCharacters) {
      if (!begins(q)) continue;
      token_start = token_start || character_length(q) > 1;
    }
    if (token_start) {
      const bool point_before = kDigits.Contains(c) && q > start && at(q - 1) == '.';
      const uint32_t first = point_before ? q - 1 : q;
      uint32_t end = body_end(first + length_at(first));
      // A "!" with a body character behind it belongs to the token;
      // otherwise it is a type suffix, or no body byte at all, and the token
      // ends.
      while (true) {
        if constexpr (kBytesFirst) {
          if (end <= trimmed && at(end) >= 0x80) return by_characters();
          if (end < trimmed && at(end) == '!' && at(end + 1) >= 0x80) return by_characters();
        }
        if (!(end < trimmed && at(end) == '!' && (kTokenBodyTable.Contains(at(end + 1)) || length_at(end + 1) > 1))) {
          break;
        }
        end = body_end(end + 1);
      }
      const uint32_t size = end - first;
      if (size == 1 && at(first) == '&') continue;
      const Bytes token = line.subspan(first - 1, size);
      if (size == 3 && StartsWithAsciiNoCase(token, "rem")) return kWalkOver;
      const uint32_t following = end <= trimmed ? length_at(end) : 1;
      return {true, TokenRange{static_cast<uint16_t>(first - 1), static_cast<uint16_t>(size)},
              CursorAfter(line, end - 1, trimmed, following)};
    }
    if (c == kDoubleQuote) {
      // The quotes behind the opening one, as 1-based positions, a window of
      // 64 bytes at a time: a long literal may hold many doubled quotes.
      scan::Scanner quotes(scanned, kQuote, q);
      const auto next_quote = [&quotes] { return static_cast<uint32_t>(quotes.Next()) + 1; };
      uint32_t close = next_quote();
      // A doubled quote keeps the literal open: its second quote is passed.
      while (close < trimmed && at(close + 1) == kDoubleQuote) {
        next_quote();
        close = next_quote();
      }
      if (close > trimmed) close = trimmed;  // an open literal ends with the line
      // Nothing inside the literal was asked of `starts`: it may begin
      // anywhere behind the literal.
      if constexpr (kBytesFirst) {
        if (close < trimmed && at(close + 1) >= 0x80) return by_characters();
      }
      const uint32_t following = close < trimmed ? length_at(close + 1) : 1;
      return {true, TokenRange{static_cast<uint16_t>(q - 1), static_cast<uint16_t>(close - q + 1)},
              CursorAfter(line, close, trimmed, following)};
    }
    if constexpr (kByCharacters) {
      // A single-byte character from 0x80 up that begins no token.
      if (c != kApostrophe) continue;
    }
    return kWalkOver;  // an apostrophe: the comment ends the walk
  }
  return kWalkOver;
}

// The step by characters, kept out of the export into which the step byte
// by byte is compiled, and with its helpers compiled into it as they are
// into the export.
[[gnu::noinline, gnu::flatten]] IdentifierStep StepByCharacters(Bytes line, uint16_t cursor, const CodePage& code_page) {
  return Step<true>(line, cursor, code_page);
}

}  // namespace

IdentifierStep NextIdentifier(Bytes line, uint16_t cursor, const CodePage& code_page) {
  if (code_page.IsSingleByte()) return Step<false>(line, cursor, code_page);
  // Byte by byte first, as under the single-byte code page, so that a step
  // over bytes below 0x80 costs the same under every code page.
  return Step<false, true>(line, cursor, code_page);
}

}  // namespace tarnel::source

namespace {

// The step's answer as the export gives it: the cursor written back, the
// token as a temporary string.
inline HostString Answer(const tarnel::host::Host* host, int16_t* cursor, const uint8_t* bytes,
                         const tarnel::source::IdentifierStep& step) {
  *cursor = static_cast<int16_t>(step.cursor);
  if (!step.found) return nullptr;
  return host->HostStrMakeTemp(bytes + step.token.offset, step.token.length);
}

// The export's step under a code page of more than one byte, a function of
// its own with the step compiled into it, so that the export's single-byte
// path pays nothing for its code.
[[gnu::noinline, gnu::flatten]] HostString NextIdentifierUnderCodePage(const tarnel::host::Host* host,
                                                                       const tarnel::CodePage& page, int16_t* cursor,
                                                                       const uint8_t* bytes, uint16_t length) {
  // Sent here only for a code page other than the single-byte one (a code
  // page never changes; a host only chooses another).
  if (page.IsSingleByte()) __builtin_unreachable();
  return Answer(host, cursor, bytes,
                tarnel::source::NextIdentifier(tarnel::Bytes{bytes, length}, static_cast<uint16_t>(*cursor), page));
}

}  // namespace

extern "C" {

// The single-byte step is compiled into the export, which saves a call on
// every step.
__attribute__((flatten)) HostString NEXTID(int16_t* cursor, HostString line) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr || cursor == nullptr) return nullptr;
  const uint16_t length = host->HostStrLen(line);
  if (length == 0 || static_cast<uint16_t>(*cursor) > length) {
    *cursor = 0;
    return nullptr;
  }
  const uint8_t* bytes = host->HostStrCStr(line).data;
  const tarnel::CodePage& page = host->code_page();
  if (!page.IsSingleByte()) return NextIdentifierUnderCodePage(host, page, cursor, bytes, length);
  return Answer(host, cursor, bytes,
                tarnel::source::NextIdentifier(tarnel::Bytes{bytes, length}, static_cast<uint16_t>(*cursor)));
}

}  // extern "C"
