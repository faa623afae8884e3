// HASTOKEN on any line and token, RCASE on any code.
//
// Input: a character code (16 bits), flags (byte), the token (String), then
// the line (Rest). Flags: bit 0 passes an empty line or token as the null
// HostString.
#include "fuzz_support.h"

namespace tarnel::fuzz {
namespace {

// The case swap as a table of the byte values it moves, and the rule for
// the rest: above 255 down by 32, everything else unchanged.
int16_t ExpectedSwap(int16_t code) {
  if ((code >= 'a' && code <= 'z') || code >= 0xE0) return static_cast<int16_t>(code - 32);
  if ((code >= 'A' && code <= 'Z') || (code >= 0xC0 && code <= 0xDF)) return static_cast<int16_t>(code + 32);
  return code;
}

bool SameIgnoringCase(uint8_t a, uint8_t b) {
  const auto fold = [](uint8_t x) -> uint8_t {
    if ((x >= 'a' && x <= 'z') || x >= 0xE0) return static_cast<uint8_t>(x - 32);
    return x;
  };
  return fold(a) == fold(b);
}

bool IsLeftBoundary(uint8_t b) { return b == '\t' || std::string_view(" ().!=+*/&;,\\-:").find(static_cast<char>(b)) != std::string_view::npos; }
bool IsRightBoundary(uint8_t b) { return IsLeftBoundary(b) || std::string_view("$%#@").find(static_cast<char>(b)) != std::string_view::npos; }

// Whether the token stands anywhere in the line between boundaries. The
// byte comparisons are bounded so that a reference check never outlasts the
// routine it checks: nullopt when the budget runs out.
std::optional<bool> ExpectedHasToken(std::string_view line, std::string_view token) {
  if (token.empty() || line.empty() || token.size() > line.size()) return false;
  size_t budget = 20'000'000;
  for (size_t k = 0; k + token.size() <= line.size(); ++k) {
    size_t i = 0;
    while (i < token.size() && SameIgnoringCase(static_cast<uint8_t>(line[k + i]), static_cast<uint8_t>(token[i]))) ++i;
    if (i + 1 > budget) return std::nullopt;
    budget -= i + 1;
    if (i < token.size()) continue;
    const bool left = k == 0 || IsLeftBoundary(static_cast<uint8_t>(line[k - 1]));
    const size_t after = k + token.size();
    const bool right = after == line.size() || IsRightBoundary(static_cast<uint8_t>(line[after]));
    if (left && right) return true;
  }
  return false;
}

}  // namespace
}  // namespace tarnel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnel::fuzz;
  Input input(data, size);
  const int16_t code = input.Int16();
  const uint8_t flags = input.Byte();
  const std::string token = input.String();
  const std::string line = input.Rest();

  FUZZ_CHECK_MSG(RCASE(code) == ExpectedSwap(code), "RCASE(" + std::to_string(code) + ") gave " + std::to_string(RCASE(code)));
  const auto byte = static_cast<int16_t>(static_cast<uint8_t>(code));
  FUZZ_CHECK_MSG(RCASE(RCASE(byte)) == byte, "RCASE twice of " + std::to_string(byte));

  const std::string transcript = RunTwice([&] {
    Session session;
    HostString token_arg = session.Arg(token, flags & 1);
    HostString line_arg = session.Arg(line, flags & 1);
    const int16_t found = HASTOKEN(line_arg, token_arg);
    FUZZ_CHECK(found == 0 || found == -1);
    session.Finish();
    return Field("found", found);
  });
  const std::optional<bool> expected = ExpectedHasToken(line, token);
  if (expected) {
    FUZZ_CHECK_MSG(transcript == Field("found", *expected ? -1 : 0),
                   "HASTOKEN(" + Show(line) + ", " + Show(token) + "): " + transcript);
  }

  WithoutHost([&] {
    tarnel::vbhost::Host host;
    FUZZ_CHECK(HASTOKEN(host.NewString(line), host.NewString(token)) == 0);
  });
  return 0;
}
