/*
 * Converts text with iconv and matches shell patterns with fnmatch. Both code page questions get
 * nullopt, since nothing here fixes the answer.
 */
#include "system_text.h"

#include <fnmatch.h>
#include <iconv.h>

#include <cerrno>

namespace tarnel::cli {

std::optional<uint32_t> SystemCodePage() { return std::nullopt; }

std::optional<uint32_t> ArgumentsCodePage() { return std::nullopt; }

bool Recode(const std::string& text, CodePage from, CodePage to, std::string& out, int& error) {
  iconv_t converter = iconv_open(to.converter, from.converter);
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    error = ENOSYS;
    return false;
  }
  std::string in = text;
  // iconv is called once, so the room is made beforehand: 10 bytes in get 48 out, and the unused
  // end is cut off afterwards.
  out.assign(text.size() * 4 + 8, '\0');
  char* in_at = in.data();
  size_t in_left = in.size();
  char* out_at = out.data();
  size_t out_left = out.size();
  const size_t done = iconv(converter, &in_at, &in_left, &out_at, &out_left);
  // Kept before iconv_close, which may change errno.
  error = errno;
  iconv_close(converter);
  if (done == static_cast<size_t>(-1)) return false;
  out.resize(out.size() - out_left);
  return true;
}

bool GlobMatches(const std::string& pattern, const std::string& name) {
  return fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

}  // namespace tarnel::cli
