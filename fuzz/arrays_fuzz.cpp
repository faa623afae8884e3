// FINDEXACT on any array, run and wanted string.
//
// Input: start, count and the array's lower bound (16 bits each), flags
// (byte), the number of elements (byte, up to 64), the index of an element
// that gets the wanted text (byte), the wanted string (String), then each
// element (String). Flags: bit 0 passes an empty wanted string as the null
// HostString, bit 1 takes start near the array (lower - 2 plus start modulo
// the size + 4) so that runs meet its elements, bit 2 passes no array at
// all, bit 3 passes start as a null pointer, bit 4 count.
//
// The run is start, start + 1, ..., start + count - 1, none when count is 0
// or less, and never past 32,767. An index outside the array reaches the
// host's stand-in element (empty) and records error 9, which the host
// program sees; the routine must find the first element of the run equal
// to wanted, never write start, and write count exactly as the model does.
#include <algorithm>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnel::fuzz;
  Input input(data, size);
  int16_t start = input.Int16();
  const int16_t count = input.Int16();
  int16_t lower = input.Int16();
  const uint8_t flags = input.Byte();
  const size_t elements = input.Byte() % 65;
  const size_t copy_of_wanted = input.Byte();
  const std::string wanted = input.String();
  std::vector<std::string> texts(elements);
  for (std::string& text : texts) text = input.String();
  if (copy_of_wanted < elements) texts[copy_of_wanted] = wanted;
  const bool no_array = (flags & 4) || elements == 0;
  // The array's indexes must fit in 16 bits.
  lower = static_cast<int16_t>(std::min<int>(lower, 32767 - static_cast<int>(elements) + 1));
  const int upper = lower + static_cast<int>(elements) - 1;
  if (flags & 2) start = static_cast<int16_t>(lower - 2 + static_cast<uint16_t>(start) % (elements + 4));
  const bool null_start = flags & 8;
  const bool null_count = flags & 16;

  // The model: the text at each index of the run, the stand-in's outside.
  int16_t expected = -1;
  bool expect_error = false;
  if (!wanted.empty() && count > 0) {
    const int last = std::min(start + static_cast<int>(count) - 1, 32767);
    for (int index = start; index <= last; ++index) {
      const bool inside = !no_array && index >= lower && index <= upper;
      if (!inside) expect_error = true;
      if (inside && texts[static_cast<size_t>(index - lower)] == wanted) {
        expected = static_cast<int16_t>(index - start);
        break;
      }
    }
  }
  if (null_start || null_count) expect_error = false;

  RunTwice([&] {
    Session session;
    HostArray list = nullptr;
    if (!no_array) {
      list = session.host().NewArray(lower, static_cast<int16_t>(upper));
      for (size_t i = 0; i < elements; ++i) {
        session.host().SetString(session.host().Element(list, static_cast<int16_t>(lower + static_cast<int>(i))), texts[i]);
      }
    }
    HostString wanted_arg = session.Arg(wanted, flags & 1);
    int16_t start_var = start;
    int16_t count_var = count;
    FINDEXACT(list, null_start ? nullptr : &start_var, null_count ? nullptr : &count_var, wanted_arg);
    const auto context = [&] { return "FINDEXACT(start " + std::to_string(start) + ", count " + std::to_string(count) +
                                ", array " + std::to_string(lower) + ".." + std::to_string(upper) + ", wanted " +
                                Show(wanted) + ")"; };
    FUZZ_CHECK_MSG(start_var == start, context() + " wrote start");
    const int16_t expected_count = (null_start || null_count) ? count : expected;
    FUZZ_CHECK_MSG(count_var == expected_count, context() + " wrote " + std::to_string(count_var) + ", expected " +
                                                    std::to_string(expected_count));
    FUZZ_CHECK_MSG(session.host().error().has_value() == expect_error, context() + ": error 9 recorded or not");
    for (size_t i = 0; i < elements && !no_array; ++i) {
      FUZZ_CHECK_MSG(session.host().Text(session.host().Element(list, static_cast<int16_t>(lower + static_cast<int>(i)))) == texts[i],
                     context() + " changed element " + std::to_string(i));
    }
    session.Finish();
    return Field("count", count_var);
  });

  WithoutHost([&] {
    tarnel::vbhost::Host host;
    int16_t start_var = start;
    int16_t count_var = count;
    FINDEXACT(nullptr, &start_var, &count_var, host.NewString(wanted));
    FUZZ_CHECK(start_var == start && count_var == count);
  });
  return 0;
}
