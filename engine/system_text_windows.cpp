/*
 * Answers the code page questions, converts text by way of UTF-16 and matches shell patterns with
 * a matcher of its own. Recode calls each conversion twice, first for the size and then to fill a
 * buffer of that size. GlobMatches starts GlobFrom at the front of both strings, and it calls
 * itself only for what follows a star.
 */
#include "system_text.h"

#include <windows.h>

#include <cerrno>

namespace tarnel::cli {

std::optional<uint32_t> SystemCodePage() {
  const UINT ansi = GetACP();
  // The double-byte code pages and UTF-8 are returned as themselves; any other, such as 1252,
  // becomes 0.
  return ansi == 932 || ansi == 936 || ansi == 949 || ansi == 950 || ansi == CP_UTF8 ? ansi : 0;
}

std::optional<uint32_t> ArgumentsCodePage() { return CP_UTF8; }

bool Recode(const std::string& text, CodePage from, CodePage to, std::string& out, int& error) {
  // MultiByteToWideChar fails on a length of 0, so empty text is answered here.
  if (text.empty()) {
    out.clear();
    return true;
  }
  const int length = static_cast<int>(text.size());
  const int wide_size = MultiByteToWideChar(from.number, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (wide_size == 0) {
    error = GetLastError() == ERROR_NO_UNICODE_TRANSLATION ? EILSEQ : ENOSYS;
    return false;
  }
  std::wstring wide(static_cast<size_t>(wide_size), L'\0');
  MultiByteToWideChar(from.number, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), wide_size);
  // A character with no form in `to` is refused, not replaced by a near one.
  BOOL defaulted = FALSE;
  // For UTF-8 the system call accepts neither this flag nor a pointer that asks about replaced
  // characters.
  const DWORD flags = to.number == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL* asked = to.number == CP_UTF8 ? nullptr : &defaulted;
  const int size = WideCharToMultiByte(to.number, flags, wide.data(), wide_size, nullptr, 0, nullptr, asked);
  if (size == 0 || defaulted) {
    error = size == 0 && GetLastError() == ERROR_INVALID_PARAMETER ? ENOSYS : EILSEQ;
    return false;
  }
  out.assign(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(to.number, flags, wide.data(), wide_size, out.data(), size, nullptr, asked);
  return true;
}

namespace {

// Whether pattern[p...] matches name[n...].
bool GlobFrom(const std::string& pattern, size_t p, const std::string& name, size_t n) {
  while (p < pattern.size()) {
    const char c = pattern[p];
    if (c == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      if (p == pattern.size()) return true;
      // Tries each place where the star could end, the end of the name included: "*.bas" matches
      // "a.b.bas" once `from` reaches 3.
      for (size_t from = n; from <= name.size(); ++from) {
        if (GlobFrom(pattern, p, name, from)) return true;
      }
      return false;
    }
    if (n == name.size()) return false;
    if (c == '?') {
      ++p;
      ++n;
      continue;
    }
    if (c == '[') {
      size_t at = p + 1;
      const bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
      if (negated) ++at;
      bool matched = false;
      bool closed = false;
      const auto byte = static_cast<unsigned char>(name[n]);
      for (bool first = true; at < pattern.size(); first = false) {
        // A ] in first place is a member of the set, so "[]a]" matches ] or a.
        if (pattern[at] == ']' && !first) {
          closed = true;
          break;
        }
        unsigned char low = static_cast<unsigned char>(pattern[at]);
        if (low == '\\' && at + 1 < pattern.size()) low = static_cast<unsigned char>(pattern[++at]);
        ++at;
        unsigned char high = low;
        // A - just before the closing ] is a member, not a range: "[a-]" matches a or -.
        if (at + 1 < pattern.size() && pattern[at] == '-' && pattern[at + 1] != ']') {
          size_t end = at + 1;
          if (pattern[end] == '\\' && end + 1 < pattern.size()) ++end;
          high = static_cast<unsigned char>(pattern[end]);
          at = end + 1;
        }
        if (byte >= low && byte <= high) matched = true;
      }
      if (!closed) {
        // An unclosed [ stands for itself.
        if (name[n] != '[') return false;
        ++p;
        ++n;
        continue;
      }
      if (matched == negated) return false;
      p = at + 1;
      ++n;
      continue;
    }
    char literal = c;
    if (c == '\\' && p + 1 < pattern.size()) literal = pattern[++p];
    if (name[n] != literal) return false;
    ++p;
    ++n;
  }
  // The pattern is used up, so the name must be too.
  return n == name.size();
}

}  // namespace

bool GlobMatches(const std::string& pattern, const std::string& name) { return GlobFrom(pattern, 0, name, 0); }

}  // namespace tarnel::cli
