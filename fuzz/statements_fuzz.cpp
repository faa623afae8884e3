// NSTATEMENTS and GETSTATEMENTS on any line.
//
// Input: flags (byte), then the line (Rest). Flags: bit 0 passes an empty
// line as the null HostString.
//
// The array given to GETSTATEMENTS has the elements 0 to NSTATEMENTS + 1
// (as far as 16-bit indexes reach), each holding a sentinel text: the count
// must be large enough, so no index outside the array may be asked for,
// and only the elements 1 to the result may change.
#include <algorithm>

#include "fuzz_support.h"

namespace {

constexpr std::string_view kSentinel = "\x01untouched\x01";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnel::fuzz;
  Input input(data, size);
  const uint8_t flags = input.Byte();
  const std::string line = input.Rest();
  const size_t colons = static_cast<size_t>(std::count(line.begin(), line.end(), ':'));

  RunTwice([&] {
    Session session;
    tarnel::vbhost::Host& host = session.host();
    HostString line_arg = session.Arg(line, flags & 1);
    // Counts above 32,767 reach a 16-bit host as negative numbers.
    const auto counted = static_cast<uint16_t>(NSTATEMENTS(line_arg));
    const auto context = [&] { return "line " + Show(line) + " counted " + std::to_string(counted); };
    FUZZ_CHECK_MSG(counted <= colons + 1 && counted <= line.size(), context());

    const int top = std::min<int>(counted + 1, 32767);
    HostArray statements = host.NewArray(0, static_cast<int16_t>(top));
    for (int i = 0; i <= top; ++i) host.SetString(host.Element(statements, static_cast<int16_t>(i)), kSentinel);
    const auto stored = static_cast<uint16_t>(GETSTATEMENTS(line_arg, statements));
    FUZZ_CHECK_MSG(counted >= stored, context() + ", stored " + std::to_string(stored));
    FUZZ_CHECK_MSG((counted == 0) == (stored == 0), context() + ", stored " + std::to_string(stored));
    // The array is large enough but for a 32,768th statement, whose index
    // no 16-bit array has.
    FUZZ_CHECK_MSG(host.error().has_value() == (stored > 32767), context() + ": an index outside the array");
    host.ClearError();

    std::string transcript = Field("counted", counted) + Field("stored", stored);
    FUZZ_CHECK(host.Text(host.Element(statements, 0)) == kSentinel);
    size_t from = 0;
    for (int i = 1; i <= top; ++i) {
      const std::string_view text = host.Text(host.Element(statements, static_cast<int16_t>(i)));
      if (i > stored) {
        FUZZ_CHECK_MSG(text == kSentinel, context() + ": element " + std::to_string(i) + " was written");
        continue;
      }
      // Each statement is a run of the line, after the one before it,
      // without spaces at its ends.
      FUZZ_CHECK_MSG(!text.empty() && text.front() != ' ' && text.back() != ' ',
                     context() + ": statement " + std::to_string(i) + " " + Show(text));
      const size_t at = std::string_view(line).find(text, from);
      FUZZ_CHECK_MSG(at != std::string::npos, context() + ": statement " + std::to_string(i) + " " + Show(text) +
                                                  " is not in the line after the one before it");
      from = at + text.size();
      transcript += Field("statement", std::string(text));
    }
    session.Finish();
    return transcript;
  });

  WithoutHost([&] {
    tarnel::vbhost::Host host;
    HostArray statements = host.NewArray(0, 2);
    HostString line_arg = host.NewString(line);
    FUZZ_CHECK(NSTATEMENTS(line_arg) == 0 && GETSTATEMENTS(line_arg, statements) == 0);
    FUZZ_CHECK(host.Text(host.Element(statements, 1)).empty());
  });
  return 0;
}
