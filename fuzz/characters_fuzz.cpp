// INCOUNT and INSTRB on any text and character.
//
// Input: flags (byte), the character string (String), then the text (Rest).
// Flags: bit 0 passes an empty text or character as the null HostString.
#include <algorithm>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnel::fuzz;
  Input input(data, size);
  const uint8_t flags = input.Byte();
  const std::string character = input.String();
  const std::string text = input.Rest();

  // A 16-bit host reads counts and positions above 32,767 as negative.
  int16_t expected_count = 0;
  int16_t expected_last = 0;
  if (!character.empty()) {
    expected_count = static_cast<int16_t>(static_cast<uint16_t>(std::count(text.begin(), text.end(), character[0])));
    const size_t last = text.rfind(character[0]);
    expected_last = last == std::string::npos ? 0 : static_cast<int16_t>(static_cast<uint16_t>(last + 1));
  }

  RunTwice([&] {
    Session session;
    HostString text_arg = session.Arg(text, flags & 1);
    HostString character_arg = session.Arg(character, flags & 1);
    const int16_t count = INCOUNT(text_arg, character_arg);
    const int16_t last = INSTRB(text_arg, character_arg);
    const auto context = [&] { return Show(text) + ", " + Show(character); };
    FUZZ_CHECK_MSG(count == expected_count, "INCOUNT(" + context() + ") gave " + std::to_string(count));
    FUZZ_CHECK_MSG(last == expected_last, "INSTRB(" + context() + ") gave " + std::to_string(last));
    session.Finish();
    return Field("count", count) + Field("last", last);
  });

  WithoutHost([&] {
    tarnel::vbhost::Host host;
    HostString text_arg = host.NewString(text);
    HostString character_arg = host.NewString(character);
    FUZZ_CHECK(INCOUNT(text_arg, character_arg) == 0 && INSTRB(text_arg, character_arg) == 0);
  });
  return 0;
}
