#include "source/tokens.h"

#include "host/host.h"

namespace tarnel::source {

int16_t SwapCase(int16_t code) {
  if ((code >= 'a' && code <= 'z') || code >= 224) return static_cast<int16_t>(code - 32);
  if ((code >= 'A' && code <= 'Z') || (code >= 192 && code <= 223)) return static_cast<int16_t>(code + 32);
  return code;
}

bool SameIgnoringCase(uint8_t a, uint8_t b) { return a == b || a == SwapCase(b); }

bool HasWholeToken(Bytes line, Bytes token) {
  const size_t t = token.size();
  const size_t s = line.size();
  if (t == 0 || s == 0) return false;
  for (size_t k = 0; k < s; ++k) {  // k: 0-based start of the candidate
    if (!SameIgnoringCase(line[k], token[0])) continue;
    if (s - k < t) return false;  // no later candidate can fit either
    size_t i = 1;
    while (i < t && SameIgnoringCase(line[k + i], token[i])) ++i;
    if (i < t) continue;
    if (k > 0 && !kLeftBoundary.Contains(line[k - 1])) continue;
    const size_t after = k + t;
    if (after == s || kRightBoundary.Contains(line[after])) return true;
  }
  return false;
}

}  // namespace tarnel::source

extern "C" {

int16_t RCASE(int16_t character_code) { return tarnel::source::SwapCase(character_code); }

int16_t HASTOKEN(HostString line, HostString token) {
  const tarnel::host::Host* host = tarnel::host::Current();
  if (host == nullptr) return 0;
  const tarnel::host::StringBytes token_bytes = host->HostStrCStr(token);
  if (token_bytes.length == 0) return 0;
  const tarnel::host::StringBytes line_bytes = host->HostStrCStr(line);
  return tarnel::source::HasWholeToken(line_bytes.view(), token_bytes.view()) ? -1 : 0;
}

}  // extern "C"
