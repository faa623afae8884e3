// Windows: the command's paths and names are UTF-8; the system's are UTF-16.
#ifndef TARNEL_ENGINE_WIDE_PATHS_H
#define TARNEL_ENGINE_WIDE_PATHS_H

#include <string>
#include <string_view>

namespace tarnel::cli {

// UTF-16 of UTF-8 bytes (a byte that is no UTF-8 becomes U+FFFD).
std::wstring WideOf(std::string_view utf8);
// UTF-8 of UTF-16 (a lone surrogate becomes U+FFFD).
std::string Utf8Of(std::wstring_view wide);

// WidePath()
//
// A path as the wide file API takes it at any length: made whole against
// the current folder (a drive-relative path against that drive's), with
// "/" and "\" alike, and with the \\?\ (or \\?\UNC\ for \\server\share)
// prefix that lifts the 260-character limit.
std::wstring WidePath(const std::string& path);

// The errno value nearest to a Windows error, so that messages read as on
// other systems ("No such file or directory", "Permission denied").
int ErrnoOf(unsigned long windows_error);

}  // namespace tarnel::cli

#endif  // TARNEL_ENGINE_WIDE_PATHS_H
