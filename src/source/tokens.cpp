#include "source/tokens.h"

#include "common/scan.h"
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
  // A token longer than the line fits at no candidate.
  if (t == 0 || s == 0 || t > s) return false;
  // A candidate is a start k whose byte matches the token's first byte and
  // whose byte k + t - 1 matches its last, so the token fits behind it.
  scan::Pair ends;
  ends.first.Add(token[0]).Add(static_cast<uint8_t>(SwapCase(token[0])));
  ends.second.Add(token[t - 1]).Add(static_cast<uint8_t>(SwapCase(token[t - 1])));
  ends.distance = t - 1;
  constexpr scan::Needles kNoSingleBytes = scan::Needles::AnyOf({});
  scan::Scanner candidates(line, kNoSingleBytes, ends);
  for (size_t k = candidates.Next(); k < s; k = candidates.Next()) {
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
