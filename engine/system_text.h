// Where the operating systems differ in text: the code page the system
// reads text in, the code page of the command line, and converting text
// between code pages. system_text_posix.cpp and system_text_windows.cpp
// each hold one system's version; the build takes its own.
#ifndef TARNEL_ENGINE_SYSTEM_TEXT_H
#define TARNEL_ENGINE_SYSTEM_TEXT_H

#include <cstdint>
#include <optional>
#include <string>

namespace tarnel::cli {

// The code page the routines read a file's bytes in when they are not
// UTF-8, where the system has one: Windows' ANSI code page (a double-byte
// one as itself, any other as single bytes, 0). nullopt elsewhere, where
// --encoding auto tells the code page from the bytes.
std::optional<uint32_t> SystemCodePage();

// The code page the command line's words come in, where the system fixes
// it (Windows: UTF-16, handed on as UTF-8); nullopt where the locale tells.
std::optional<uint32_t> ArgumentsCodePage();

struct CodePage {
  const char* converter;  // iconv's name for it
  uint32_t number;        // Windows' number for it
};

// Recode()
//
// `text` from code page `from` to `to`; false with `error` set: EILSEQ or
// EINVAL when it is not text of `from` or has no form in `to`, ENOSYS when
// the system cannot convert between them.
bool Recode(const std::string& text, CodePage from, CodePage to, std::string& out, int& error);

// GlobMatches()
//
// Whether `name` matches the shell pattern `pattern` as fnmatch() with no
// flags matches: * and ? match any bytes, / among them, [...] a set (! or
// ^ first for the others), \ takes the next byte as it is.
bool GlobMatches(const std::string& pattern, const std::string& name);

}  // namespace tarnel::cli

#endif  // TARNEL_ENGINE_SYSTEM_TEXT_H
