#include "word_search.h"

namespace tarnel::cli {

namespace {

constexpr uint8_t kCaseBit = 0x20;
constexpr size_t kLineFeedStretch = 32 * 1024;
static_assert(2 * kLineFeedStretch - 2 <= kLongestLine, "a run of bytes without a line feed could hide a long line");

}  // namespace

WordCandidates::WordCandidates(std::string_view word)
    : size_(word.size()),
      first_(static_cast<uint8_t>(static_cast<uint8_t>(word.front()) | kCaseBit)),
      last_(static_cast<uint8_t>(static_cast<uint8_t>(word.back()) | kCaseBit)) {}

size_t WordCandidates::Next(std::string_view bytes, size_t from) const {
  return Find(bytes, from, [](size_t) { return true; });
}

TokenRule::TokenRule(WorkerHost& host) : upper_(host.upper()) {
  // A byte bounds a token on the left when HASTOKEN finds a one-letter word
  // right after it at the line's end, and on the right when it finds the
  // word right before it at the line's start. The word is a letter that the
  // byte does not equal up to case, so that it stands only where placed.
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    const char letter = upper_[static_cast<uint8_t>(value)] == 'X' ? 'q' : 'x';
    HostString word = host.NewString(std::string_view(&letter, 1));
    const char before[2] = {byte, letter};
    const char after[2] = {letter, byte};
    left_[static_cast<size_t>(value)] = HASTOKEN(host.Line(std::string_view(before, 2)), word) != 0;
    right_[static_cast<size_t>(value)] = HASTOKEN(host.Line(std::string_view(after, 2)), word) != 0;
    host.host().Release(word);
  }
}

bool TokenRule::StandsAt(std::string_view line, size_t at, std::string_view word, bool quotes_bound) const {
  if (at + word.size() > line.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (upper_[static_cast<uint8_t>(line[at + i])] != upper_[static_cast<uint8_t>(word[i])]) return false;
  }
  auto bounds = [&](char byte, bool left) {
    if (quotes_bound && byte == '"') return true;
    return left ? left_[static_cast<uint8_t>(byte)] : right_[static_cast<uint8_t>(byte)];
  };
  if (at > 0 && !bounds(line[at - 1], true)) return false;
  const size_t end = at + word.size();
  if (end != line.size() && !bounds(line[end], false)) return false;
  const uint32_t code_page = tarnel_code_page();
  return code_page == TARNEL_CODE_PAGE_SINGLE_BYTE || code_page == 1252 || OnCharacters(line, at, word);
}

bool TokenRule::OnCharacters(std::string_view line, size_t at, std::string_view word) {
  // As HASTOKEN reads a line under a code page of characters of more than
  // one byte: the word begins and ends where characters do, the character in
  // front of it is a single-byte one, and bytes of longer characters are the
  // same, not only the same up to case.
  const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
  const auto* wanted = reinterpret_cast<const uint8_t*>(word.data());
  size_t p = 0;
  size_t before = 0;
  while (p < at) {
    before = p;
    p += tarnel_character_length(bytes + p, line.size() - p);
  }
  if (p != at || (at > 0 && before != at - 1)) return false;
  for (size_t i = 0; i < word.size();) {
    const size_t length = tarnel_character_length(wanted + i, word.size() - i);
    if (tarnel_character_length(bytes + at + i, line.size() - at - i) != length) return false;
    if (length > 1 && line.compare(at + i, length, word, i, length) != 0) return false;
    i += length;
  }
  return true;
}

bool TokenRule::Next(std::string_view line, size_t from, const std::vector<std::string>& words,
                     const std::vector<WordCandidates>& places, size_t& at, size_t& size, bool quotes_bound) const {
  bool found = false;
  for (size_t w = 0; w < words.size(); ++w) {
    for (size_t k = places[w].Next(line, from); k != std::string_view::npos && (!found || k <= at);
         k = places[w].Next(line, k + 1)) {
      if (!StandsAt(line, k, words[w], quotes_bound)) continue;
      if (!found || k < at || words[w].size() > size) {
        at = k;
        size = words[w].size();
        found = true;
      }
      break;
    }
  }
  return found;
}

bool HoldsNoLongLine(const Chunk& chunk) {
  if (chunk.begins_inside_line || chunk.ends_inside_line) return false;
  const std::string_view bytes = chunk.bytes;
  // A run of n bytes without a line feed holds a whole stretch when n >=
  // 2 x kLineFeedStretch - 1; so with a line feed in every whole stretch, no
  // line is longer than 2 x kLineFeedStretch - 2 bytes.
  for (size_t at = 0; at + kLineFeedStretch <= bytes.size(); at += kLineFeedStretch) {
    if (FindByte(bytes.data() + at, kLineFeedStretch, '\n') == nullptr) return false;
  }
  return true;
}

}  // namespace tarnel::cli
