#include "patterns.h"

#include <algorithm>
#include <stdexcept>

#include "encoding.h"

namespace tarnel::cli {

namespace {

// The classes of name characters, for the bounds of -w; the matches are
// checked by NameBefore() and NameAt() as well, which see what a class
// cannot (the second bytes of characters of two bytes).
constexpr const char* kNameClass[3] = {
    "[A-Za-z0-9_\\xC0-\\xFF]",  // single-byte
    "[\\p{L}\\p{M}0-9_]",       // UTF-8
    "[A-Za-z0-9_\\x80-\\xFF]",  // double-byte
};

size_t KindIndex(PageKind kind) { return static_cast<size_t>(kind); }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

std::string Escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       byte >= 0x80;
    if (!plain) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

uint32_t CompileOptions(const PatternOptions& options, bool unicode) {
  uint32_t flags = 0;
  if (!options.case_sensitive) flags |= PCRE2_CASELESS;
  if (unicode) flags |= PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  return flags;
}

pcre2_code* Compile(const std::string& pattern, uint32_t flags, bool whole_text, std::string* why) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  // A carriage return ends a line for ., $ and ^ as a line feed does, in a
  // line and in a chunk read as one text alike.
  pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   flags | (whole_text ? PCRE2_MULTILINE : 0), &error, &offset, context);
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    if (why != nullptr) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(error, message, sizeof message);
      *why = std::string(reinterpret_cast<const char*>(message)) + " at byte " + std::to_string(offset);
    }
    return nullptr;
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without a JIT, pcre2_match interprets
  return code;
}

std::string Joined(const std::vector<std::string>& patterns, const PatternOptions& options, const char* name_class) {
  std::string joined;
  for (const std::string& pattern : patterns) {
    if (!joined.empty()) joined += '|';
    joined += "(?:";
    joined += options.fixed ? Escaped(pattern) : pattern;
    joined += ')';
  }
  if (options.whole_words) joined = std::string("(?<!") + name_class + ")(?:" + joined + ")(?!" + name_class + ")";
  return joined;
}

// Whether the matches of a chunk read as one text (multiline) start, for
// each line holding a match of its own, at or before that line's match:
// no assertion that looks past a line's ends in a way its text alone
// would not, and no match whose reported start differs from its start.
bool ChunkSearchSafe(const std::string& pattern) {
  for (const char* risky : {"(?=", "(?!", "(?<", "(*", "(?(", "\\A", "\\z", "\\Z", "\\G", "\\K"}) {
    if (pattern.find(risky) != std::string::npos) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> CheckPattern(const std::string& pattern, const PatternOptions& options) {
  bool high = false;
  for (const char c : pattern) high = high || (static_cast<unsigned char>(c) & 0x80) != 0;
  const bool unicode = !high || HoldsValidUtf8(pattern);
  std::string why;
  pcre2_code* code = Compile(options.fixed ? Escaped(pattern) : pattern, CompileOptions(options, unicode), false, &why);
  if (code == nullptr) return why;
  pcre2_code_free(code);
  return std::nullopt;
}

std::string LiteralOf(std::string_view pattern, bool unicode) {
  std::string best, run;
  auto end_run = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  bool last_in_run = false;  // the atom before is the last byte of `run`
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '|') return "";
    if (c == '(') {
      // Options set inline ((?x), (?i)...) change how the rest reads.
      if (i + 1 < pattern.size() && pattern[i + 1] == '?' &&
          (i + 2 >= pattern.size() || std::string_view(":=!<>|").find(pattern[i + 2]) == std::string_view::npos)) {
        return "";
      }
      if (i + 1 < pattern.size() && pattern[i + 1] == '*') return "";
      end_run();
      int depth = 0;
      bool in_class = false;
      for (; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
          ++i;
          continue;
        }
        if (in_class) {
          in_class = pattern[i] != ']';
          continue;
        }
        if (pattern[i] == '[') in_class = true;
        if (pattern[i] == '(') ++depth;
        if (pattern[i] == ')' && --depth == 0) break;
      }
      ++i;
      last_in_run = false;
      continue;
    }
    if (c == '[') {
      end_run();
      ++i;
      if (i < pattern.size() && pattern[i] == '^') ++i;
      if (i < pattern.size() && pattern[i] == ']') ++i;
      for (; i < pattern.size() && pattern[i] != ']'; ++i) {
        if (pattern[i] == '\\') ++i;
      }
      ++i;
      last_in_run = false;
      continue;
    }
    if (c == '*' || c == '?' || c == '+' || c == '{') {
      size_t next = i + 1;
      bool may_be_none = c != '+';
      if (c == '{') {
        size_t k = next;
        size_t least = 0;
        bool digits = false;
        for (; k < pattern.size() && pattern[k] >= '0' && pattern[k] <= '9'; ++k) {
          least = least * 10 + static_cast<size_t>(pattern[k] - '0');
          digits = true;
          if (least > 100000) return "";
        }
        if (!digits) return "";  // a brace that is no quantifier: not worth reading on
        while (k < pattern.size() && pattern[k] != '}') ++k;
        next = k + 1;
        may_be_none = least == 0;
      }
      if (last_in_run && may_be_none) run.pop_back();
      end_run();
      if (next < pattern.size() && (pattern[next] == '?' || pattern[next] == '+')) ++next;
      i = next;
      last_in_run = false;
      continue;
    }
    if (c == '.' || c == '^' || c == '$') {
      end_run();
      ++i;
      last_in_run = false;
      continue;
    }
    char literal = c;
    size_t width = 1;
    if (c == '\\') {
      if (i + 1 >= pattern.size()) return "";
      const char next = pattern[i + 1];
      const auto next_byte = static_cast<unsigned char>(next);
      const bool alnum = (next >= '0' && next <= '9') || (next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z');
      if (alnum || next_byte >= 0x80) {
        // A class or an assertion of one letter, read as no literal; any
        // other escape (\x41, \Q, \p{L}, \1...) is not read on.
        if (std::string_view("sSdDwWbBhHvVRNX").find(next) == std::string_view::npos) return "";
        if (next == 'N' && i + 2 < pattern.size() && pattern[i + 2] == '{') return "";
        end_run();
        i += 2;
        last_in_run = false;
        continue;
      }
      literal = next;
      width = 2;
    }
    const auto literal_byte = static_cast<unsigned char>(literal);
    const char lower = static_cast<char>(literal | 0x20);
    const bool unsure = literal_byte >= 0x80 || (unicode && (lower == 'k' || lower == 's'));
    if (unsure || (c != '\\' && byte < 0x20)) {
      end_run();
      last_in_run = false;
    } else {
      run += literal;
      last_in_run = true;
    }
    i += width;
  }
  end_run();
  return best;
}

std::vector<std::string> LiteralsOf(std::string_view pattern, bool unicode) {
  std::vector<std::string> literals;
  int depth = 0;
  bool in_class = false;
  size_t begin = 0;
  for (size_t i = 0; i <= pattern.size(); ++i) {
    if (i < pattern.size()) {
      const char c = pattern[i];
      if (c == '\\') {
        ++i;
        continue;
      }
      if (in_class) {
        in_class = c != ']';
        continue;
      }
      if (c == '[') {
        in_class = true;
        // A ] right after [ or [^ is one of the class.
        if (i + 1 < pattern.size() && pattern[i + 1] == '^') ++i;
        if (i + 1 < pattern.size() && pattern[i + 1] == ']') ++i;
        continue;
      }
      if (c == '(') ++depth;
      if (c == ')') --depth;
      if (c != '|' || depth != 0) continue;
    }
    std::string literal = LiteralOf(pattern.substr(begin, i - begin), unicode);
    if (literal.empty()) return {};
    literals.push_back(std::move(literal));
    begin = i + 1;
  }
  return literals;
}

Patterns::Patterns(const std::vector<std::string>& patterns, const PatternOptions& options) : options_(options) {
  bool safe = true;
  bool literals[2] = {true, true};
  for (const std::string& pattern : patterns) {
    const std::string text = options.fixed ? Escaped(pattern) : pattern;
    safe = safe && ChunkSearchSafe(text);
    for (int unicode = 0; unicode < 2; ++unicode) {
      std::vector<std::string> found = LiteralsOf(text, unicode != 0);
      literals[unicode] = literals[unicode] && !found.empty();
      for (std::string& literal : found) literal_text_[unicode].push_back(std::move(literal));
    }
  }
  for (int unicode = 0; unicode < 2; ++unicode) {
    if (!literals[unicode]) literal_text_[unicode].clear();
  }
  for (const std::string& literal : literal_text_[1]) {
    any_page_.emplace_back(literal);
    any_page_lower_.push_back(LowerAscii(literal));
  }
  chunk_search_safe_ = safe;
  patterns_ = patterns;
  data_ = pcre2_match_data_create(1, nullptr);
}

Patterns::~Patterns() {
  for (Compiled& compiled : by_kind_) {
    if (compiled.line != nullptr) pcre2_code_free(compiled.line);
    if (compiled.chunk != nullptr) pcre2_code_free(compiled.chunk);
  }
  pcre2_match_data_free(data_);
}

Patterns::Compiled& Patterns::CompiledFor(PageKind kind) {
  const size_t index = KindIndex(kind);
  Compiled& compiled = by_kind_[index];
  if (made_[index]) return compiled;
  made_[index] = true;
  bool unicode = kind == PageKind::kUtf8;
  std::string joined = Joined(patterns_, options_, kNameClass[index]);
  compiled.line = Compile(joined, CompileOptions(options_, unicode), false, nullptr);
  if (compiled.line == nullptr && unicode) {
    // Patterns that are no UTF-8 are read byte by byte in UTF-8 files too.
    unicode = false;
    joined = Joined(patterns_, options_, kNameClass[KindIndex(PageKind::kSingleByte)]);
    compiled.line = Compile(joined, CompileOptions(options_, false), false, nullptr);
  }
  if (compiled.line == nullptr) {
    std::string why;
    Compile(joined, CompileOptions(options_, unicode), false, &why);
    throw std::runtime_error("the patterns together: " + why);
  }
  const std::vector<std::string>& literals = literal_text_[unicode ? 1 : 0];
  for (const std::string& literal : literals) {
    compiled.literals.emplace_back(literal);
    compiled.literals_lower.push_back(LowerAscii(literal));
  }
  if (literals.empty() && chunk_search_safe_) {
    compiled.chunk = Compile(joined, CompileOptions(options_, unicode), true, nullptr);
  }
  return compiled;
}

void Patterns::StartChunk(std::string_view) {
  kind_ = PageKindOf(tarnel_code_page());
  compiled_ = &CompiledFor(kind_);
  chunk_code_ = compiled_->chunk;
  next_data_ = nullptr;
}

bool Patterns::MayHold(std::string_view bytes) const {
  for (size_t l = 0; l < any_page_.size(); ++l) {
    const std::string& literal = any_page_lower_[l];
    const size_t found = any_page_[l].Find(bytes, 0, [&](size_t k) {
      size_t i = 0;
      while (i < literal.size() && LowerAscii(bytes[k + i]) == literal[i]) ++i;
      return i == literal.size();
    });
    if (found != std::string_view::npos) return true;
  }
  return false;
}

bool Patterns::Accepts(std::string_view bytes, size_t at) const {
  if (compiled_->literals.empty()) return true;
  for (const std::string& literal : compiled_->literals_lower) {
    const size_t size = literal.size();
    if (at + size > bytes.size()) continue;
    size_t i = 0;
    while (i < size && LowerAscii(bytes[at + i]) == literal[i]) ++i;
    if (i == size) return true;
  }
  return false;
}

size_t Patterns::Next(std::string_view bytes, size_t from) {
  std::vector<WordCandidates>& literals = compiled_->literals;
  if (literals.size() == 1) return literals.front().Next(bytes, from);
  if (!literals.empty()) {
    constexpr size_t kUnknown = SIZE_MAX - 1;
    if (bytes.data() != next_data_ || bytes.size() != next_size_ || from < next_from_) {
      next_.assign(literals.size(), kUnknown);
      next_data_ = bytes.data();
      next_size_ = bytes.size();
    }
    next_from_ = from;
    size_t nearest = std::string_view::npos;
    for (size_t i = 0; i < literals.size(); ++i) {
      if (next_[i] == kUnknown || (next_[i] != std::string_view::npos && next_[i] < from)) {
        next_[i] = literals[i].Next(bytes, from);
      }
      nearest = std::min(nearest, next_[i]);
    }
    return nearest;
  }
  if (from > bytes.size()) return std::string_view::npos;
  const int found = pcre2_match(chunk_code_, reinterpret_cast<PCRE2_SPTR>(bytes.data()), bytes.size(), from, 0, data_,
                                nullptr);
  if (found == PCRE2_ERROR_NOMATCH) return std::string_view::npos;
  if (found < 0) return from;  // a limit met: the lines from here are asked one by one
  const size_t start = pcre2_get_ovector_pointer(data_)[0];
  // An empty match after the chunk's last line end begins no line.
  if (start == bytes.size() && (bytes.empty() || bytes.back() == '\n')) return std::string_view::npos;
  return start;
}

bool Patterns::Find(std::string_view line, size_t from, size_t& at, size_t& size) {
  pcre2_code* code = compiled_->line;
  const bool unicode = kind_ == PageKind::kUtf8;
  while (from <= line.size()) {
    const auto subject = reinterpret_cast<PCRE2_SPTR>(line.data());
    int found = pcre2_match(code, subject, line.size(), from, 0, data_, nullptr);
    // The JIT backtracks on a stack of 32 KiB; the interpreter, on the heap,
    // reads a line too deep for it.
    if (found == PCRE2_ERROR_JIT_STACKLIMIT) {
      found = pcre2_match(code, subject, line.size(), from, PCRE2_NO_JIT, data_, nullptr);
    }
    if (found == PCRE2_ERROR_NOMATCH) return false;
    if (found < 0) {
      PCRE2_UCHAR message[256];
      pcre2_get_error_message(found, message, sizeof message);
      throw std::runtime_error(std::string("pattern: ") + reinterpret_cast<const char*>(message));
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
    const size_t start = ovector[0], end = ovector[1];
    const bool whole = StartsCharacter(kind_, line, 0, start) && StartsCharacter(kind_, line, 0, end) &&
                       (!options_.whole_words || (!NameBefore(kind_, line, 0, start) && !NameAt(kind_, line, end)));
    if (whole) {
      at = start;
      size = end - start;
      return true;
    }
    from = start + 1;
    // In UTF-8 a search begins where a character does.
    while (unicode && from < line.size() && (static_cast<unsigned char>(line[from]) & 0xC0) == 0x80) ++from;
  }
  return false;
}

}  // namespace tarnel::cli
