#include "word_rule.h"

#include <tarnel/tarnel.h>

#include <cstring>

#include "byte_search.h"
#include "encoding.h"

namespace tarnel::cli {

namespace {

// A byte that begins no UTF-8 character, as a code point of its own beyond
// Unicode's: a letter, equal only to itself.
constexpr char32_t kLoneByte = 0x110000;

bool IsDoubleBytePage(uint32_t code_page) {
  return code_page == TARNEL_CODE_PAGE_SHIFT_JIS || code_page == TARNEL_CODE_PAGE_GBK ||
         code_page == TARNEL_CODE_PAGE_UNIFIED_HANGUL || code_page == TARNEL_CODE_PAGE_BIG5;
}

// The code point at text[i] and its length; a byte that begins none is
// kLoneByte + its value, one byte long.
char32_t CodePointAt(std::string_view text, size_t i, size_t& length) {
  length = Utf8SequenceAt(text, i);
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  if (length == 0) {
    length = 1;
    return kLoneByte + s[i];
  }
  if (length == 1) return s[i];
  // A well-formed sequence (Utf8SequenceAt() said so): the lead byte's
  // low bits, then six bits from each byte after it.
  char32_t c = s[i] & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) c = (c << 6) | (s[i + k] & 0x3F);
  return c;
}

bool IsNamePoint(char32_t c) {
  if (c < 0x80) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  }
  return c >= kLoneByte || IsUnicodeLetter(c);
}

char32_t FoldPoint(char32_t c) { return c >= kLoneByte ? c : SimpleCaseFold(c); }

// The UTF-8 forms of the characters outside ASCII that are equal, up to
// case, to the ASCII letter `letter` (such as the Kelvin sign for k).
std::vector<std::string> NonAsciiPartners(char letter) {
  std::vector<std::string> partners;
  for (const char32_t c : CaseClosure(static_cast<unsigned char>(letter))) {
    if (c < 0x80 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) continue;
    std::string bytes;
    if (c < 0x800) {
      bytes = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      bytes = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
               static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      bytes = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
               static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    partners.push_back(std::move(bytes));
  }
  return partners;
}

bool IsAsciiName(uint8_t byte) { return byte < 0x80 && IsNamePoint(byte); }

size_t LineStartOf(std::string_view text, size_t at) {
  const char* feed = at == 0 ? nullptr : FindLastByte(text.data(), at, '\n');
  return feed == nullptr ? 0 : static_cast<size_t>(feed - text.data()) + 1;
}

}  // namespace

PageKind PageKindOf(uint32_t code_page) {
  return code_page == TARNEL_CODE_PAGE_UTF8 ? PageKind::kUtf8
         : IsDoubleBytePage(code_page)      ? PageKind::kDoubleByte
                                            : PageKind::kSingleByte;
}

bool StartsCharacter(PageKind kind, std::string_view text, size_t line_start, size_t at) {
  if (kind != PageKind::kDoubleByte || at == 0) return true;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  // A byte below 0x40 is never the second byte of a character.
  if (s[at - 1] < 0x40) return true;
  if (line_start == kLineStartUnknown) line_start = LineStartOf(text, at);
  size_t p = line_start;
  while (p < at) p += tarnel_character_length(s + p, text.size() - p);
  return p == at;
}

bool NameBefore(PageKind kind, std::string_view text, size_t line_start, size_t at) {
  if (at == 0 || at == line_start) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t byte = s[at - 1];
  switch (kind) {
    case PageKind::kSingleByte:
      return IsAsciiName(byte) || byte >= 0xC0;
    case PageKind::kUtf8: {
      if (byte < 0x80) return IsAsciiName(byte);
      size_t start = at - 1;
      while (start > 0 && start + 4 > at && (s[start] & 0xC0) == 0x80) --start;
      size_t length = 0;
      const char32_t c = CodePointAt(text, start, length);
      return start + length != at || IsNamePoint(c);
    }
    case PageKind::kDoubleByte: {
      // A byte from 0x80 up is, or is part of, a name character; one below
      // 0x40 is never the second byte of a character.
      if (byte >= 0x80 || IsAsciiName(byte)) return true;
      if (byte < 0x40) return false;
      // Whether it is a character of its own or the second byte of one.
      return !StartsCharacter(kind, text, line_start, at - 1);
    }
  }
  return false;
}

bool NameAt(PageKind kind, std::string_view text, size_t at) {
  if (at >= text.size()) return false;
  const uint8_t byte = static_cast<uint8_t>(text[at]);
  if (byte < 0x80) return IsAsciiName(byte);
  if (kind != PageKind::kUtf8) return kind == PageKind::kDoubleByte || byte >= 0xC0;
  size_t length = 0;
  return IsNamePoint(CodePointAt(text, at, length));
}

VbWords::VbWords(const std::vector<std::string>& words, bool case_sensitive)
    : words_(words), case_sensitive_(case_sensitive) {
  for (const std::string& word : words_) places_.emplace_back(word);
  for (int value = 0; value < 256; ++value) {
    const int swapped = RCASE(static_cast<int16_t>(value));
    upper_[static_cast<size_t>(value)] =
        case_sensitive ? static_cast<uint8_t>(value) : static_cast<uint8_t>(swapped < value ? swapped : value);
  }
  for (const std::string& word : words_) {
    for (const char c : word) {
      if (case_sensitive_ || (c & 0x80) != 0) continue;
      const char lower = static_cast<char>(c | 0x20);
      if (lower < 'a' || lower > 'z' || seen_letters_.find(lower) != std::string::npos) continue;
      seen_letters_ += lower;
      for (std::string& partner : NonAsciiPartners(lower)) partners_.push_back(std::move(partner));
    }
  }
}

void VbWords::Prepare() {
  code_page_ = tarnel_code_page();
  kind_ = PageKindOf(code_page_);
  prepared_.clear();
  for (const std::string& word : words_) {
    Prepared p;
    p.folded.resize(word.size());
    p.folds.assign(word.size(), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(word.data());
    for (size_t i = 0; i < word.size();) {
      size_t length = 1;
      if (kind_ == PageKind::kDoubleByte) length = tarnel_character_length(bytes + i, word.size() - i);
      if (bytes[i] >= 0x80) p.ascii = false;
      // Under a single-byte code page every byte folds as RCASE pairs it;
      // under the others only a character of one byte below 0x80.
      const bool folds = kind_ == PageKind::kSingleByte || (length == 1 && bytes[i] < 0x80);
      for (size_t k = i; k < i + length; ++k) {
        p.folds[k] = folds ? 1 : 0;
        p.folded[k] = static_cast<char>(folds ? upper_[bytes[k]] : bytes[k]);
      }
      i += length;
    }
    if (kind_ == PageKind::kUtf8 && !case_sensitive_) {
      p.unicode_folds = !p.ascii;
      for (size_t i = 0; i < word.size();) {
        size_t length = 0;
        p.code_points += FoldPoint(CodePointAt(word, i, length));
        i += length;
      }
    }
    prepared_.push_back(std::move(p));
  }
}

void VbWords::StartChunk(std::string_view bytes) {
  if (tarnel_code_page() != code_page_) Prepare();
  by_code_points_ = false;
  if (kind_ != PageKind::kUtf8 || case_sensitive_) return;
  for (const Prepared& p : prepared_) by_code_points_ = by_code_points_ || p.unicode_folds;
  // An ASCII letter with a partner outside ASCII (k and the Kelvin sign)
  // is compared by bytes where the chunk holds no such partner.
  for (size_t i = 0; !by_code_points_ && i < partners_.size(); ++i) {
    by_code_points_ = FindBytes(bytes.data(), bytes.size(), partners_[i].data(), partners_[i].size()) != nullptr;
  }
}

bool VbWords::page_independent() const {
  if (words_.size() != 1 || (!case_sensitive_ && !partners_.empty())) return false;
  for (const char c : words_.front()) {
    if ((c & 0x80) != 0 || c == '\r' || c == '\n') return false;
  }
  return true;
}

bool VbWords::MayHold(std::string_view bytes) const {
  const std::string& word = words_.front();
  const WordCandidates& places = places_.front();
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  return places.Find(bytes, 0, [&](size_t k) {
    size_t i = 0;
    // A to Z up to case: no other byte of an ASCII word folds in any code page.
    while (i < word.size() && upper_[s[k + i] & 0x7F] == upper_[static_cast<uint8_t>(word[i])] && s[k + i] < 0x80) ++i;
    if (i < word.size()) return false;
    // A letter, digit or _ of ASCII beside it bounds nothing in any code page.
    if (k > 0 && IsAsciiName(s[k - 1])) return false;
    return k + word.size() >= bytes.size() || !IsAsciiName(s[k + word.size()]);
  }) != std::string_view::npos;
}

bool VbWords::judges_in_chunk() const {
  return words_.size() == 1 && !by_code_points_ && words_.front().find_first_of("\r\n") == std::string::npos;
}

bool VbWords::StandsAt(std::string_view text, size_t line_start, size_t at, const Prepared& word) const {
  const size_t size = word.folded.size();
  if (at + size > text.size()) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data()) + at;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = word.folds[i] ? upper_[s[i]] : s[i];
    if (byte != static_cast<uint8_t>(word.folded[i])) return false;
  }
  return !NameBefore(kind_, text, line_start, at) && !NameAt(kind_, text, at + size);
}

bool VbWords::StandsInChunk(std::string_view bytes, size_t at) const {
  return StandsAt(bytes, kLineStartUnknown, at, prepared_.front());
}

bool VbWords::Next(std::string_view line, size_t from, size_t& at, size_t& size) {
  if (by_code_points_) return NextByCodePoints(line, from, at, size);
  bool found = false;
  for (size_t w = 0; w < words_.size(); ++w) {
    for (size_t k = places_[w].Next(line, from); k != std::string_view::npos && (!found || k <= at);
         k = places_[w].Next(line, k + 1)) {
      if (!StandsAt(line, 0, k, prepared_[w])) continue;
      if (!found || k < at || words_[w].size() > size) {
        at = k;
        size = words_[w].size();
        found = true;
      }
      break;
    }
  }
  return found;
}

bool VbWords::NextByCodePoints(std::string_view line, size_t from, size_t& at, size_t& size) {
  line_points_.clear();
  line_starts_.clear();
  line_names_.clear();
  for (size_t i = 0; i < line.size();) {
    size_t length = 0;
    const char32_t c = CodePointAt(line, i, length);
    line_points_ += FoldPoint(c);
    line_starts_.push_back(i);
    line_names_.push_back(IsNamePoint(c) ? 1 : 0);
    i += length;
  }
  line_starts_.push_back(line.size());
  const size_t points = line_points_.size();
  bool found = false;
  for (const Prepared& word : prepared_) {
    const std::u32string& wanted = word.code_points;
    const size_t n = wanted.size();
    if (n == 0 || n > points) continue;
    for (size_t i = 0; i + n <= points; ++i) {
      if (line_starts_[i] < from) continue;
      if (found && line_starts_[i] > at) break;
      if (line_points_.compare(i, n, wanted) != 0) continue;
      if ((i > 0 && line_names_[i - 1]) || (i + n < points && line_names_[i + n])) continue;
      const size_t start = line_starts_[i], bytes = line_starts_[i + n] - line_starts_[i];
      if (!found || start < at || bytes > size) {
        at = start;
        size = bytes;
        found = true;
      }
      break;
    }
  }
  return found;
}

}  // namespace tarnel::cli
