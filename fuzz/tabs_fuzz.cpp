// EXPANDTABS on any text and tab width.
//
// Input: the tab width (16 bits), flags (byte), then the text (Rest).
// Flags: bit 0 passes an empty text as the null HostString, bit 1 passes
// the tab width as a null pointer.
#include <algorithm>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnel::fuzz;
  Input input(data, size);
  const int16_t width = input.Int16();
  const uint8_t flags = input.Byte();
  const std::string text = input.Rest();
  const bool null_width = flags & 2;

  // L + (W - 1) x T bytes, W unsigned, without wrap-around.
  const auto tabs = static_cast<size_t>(std::count(text.begin(), text.end(), '\t'));
  const uint16_t w = static_cast<uint16_t>(width);
  const long long expanded_length = static_cast<long long>(text.size()) + (static_cast<long long>(w) - 1) * static_cast<long long>(tabs);

  RunTwice([&] {
    Session session;
    HostString text_arg = session.Arg(text, flags & 1);
    int16_t width_var = width;
    HostString result = EXPANDTABS(text_arg, null_width ? nullptr : &width_var);
    FUZZ_CHECK(width_var == width);
    const auto context = [&] { return "EXPANDTABS(" + Show(text) + ", " + std::to_string(width) + ")"; };
    std::string transcript;
    if (null_width || text.empty() || (tabs > 0 && expanded_length > 65535)) {
      FUZZ_CHECK_MSG(result == nullptr, context() + " must give the null HostString");
      transcript = "null";
    } else if (tabs == 0) {
      FUZZ_CHECK_MSG(result == text_arg, context() + " must give the text's own HostString");
      transcript = "same";
    } else {
      const std::optional<std::string> expanded = session.Result(result);
      FUZZ_CHECK_MSG(expanded.has_value(), context() + " gave the null HostString");
      FUZZ_CHECK_MSG(static_cast<long long>(expanded->size()) == expanded_length,
                     context() + " gave " + std::to_string(expanded->size()) + " bytes, expected " +
                         std::to_string(expanded_length));
      // Every tab is exactly W spaces; every other byte stays in order.
      size_t o = 0;
      for (const char b : text) {
        if (b == '\t') {
          FUZZ_CHECK_MSG(std::all_of(expanded->begin() + static_cast<std::ptrdiff_t>(o), expanded->begin() + static_cast<std::ptrdiff_t>(o + w), [](char c) { return c == ' '; }), context() + " at " + std::to_string(o));
          o += w;
        } else {
          FUZZ_CHECK_MSG((*expanded)[o] == b, context() + " at " + std::to_string(o));
          ++o;
        }
      }
      transcript = *expanded;
    }
    session.Finish();
    return transcript;
  });

  WithoutHost([&] {
    tarnel::vbhost::Host host;
    int16_t width_var = width;
    FUZZ_CHECK(EXPANDTABS(host.NewString(text), &width_var) == nullptr && width_var == width);
    FUZZ_CHECK(host.LiveTemporaries() == 0);
  });
  return 0;
}
