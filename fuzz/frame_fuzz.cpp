// SETUSERCOUNT and WEP on any sequence of values.
//
// Input: a run of 16-bit values; each is one change of the user count and
// one exit code for WEP. The count lives on from one input to the next, so
// the target keeps its own model of it and checks every answer against that.
//
// The user's real count is shared by all of the user's processes, so the
// target first moves to a private /dev/shm and loads the count again there.
// Where that is not permitted it only reads the count (changes of 0) and
// checks that nothing is written.
#include <unistd.h>

#include "frame/module.h"
#include "fuzz_support.h"
#include "support/private_shm.h"

namespace {

bool own_count = false;
uint16_t model = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (tarnel::testing::EnterPrivateSharedMemory()) {
    tarnel::frame::Unload();
    own_count = tarnel::frame::Load() == 1 && tarnel_user_count_scope() == TARNEL_USER_COUNT_USER;
  }
  if (!own_count) std::fprintf(stderr, "frame fuzz: no private /dev/shm; the count is only read\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnel::fuzz;
  Input input(data, size);
  for (int step = 0; step < 256 && !input.empty(); ++step) {
    const int16_t value = input.Int16();
    FUZZ_CHECK(WEP(value) == 1);

    int16_t change = own_count ? value : 0;
    const int16_t count = SETUSERCOUNT(&change);
    FUZZ_CHECK(change == (own_count ? value : 0));
    if (own_count) {
      model = static_cast<uint16_t>(model + static_cast<uint16_t>(value));
      FUZZ_CHECK_MSG(count == static_cast<int16_t>(model),
                     "change " + std::to_string(value) + " gave " + std::to_string(count) + ", expected " +
                         std::to_string(static_cast<int16_t>(model)));
      int16_t zero = 0;
      FUZZ_CHECK(SETUSERCOUNT(&zero) == count);
    }
    FUZZ_CHECK(SETUSERCOUNT(nullptr) == 0);
  }
  return 0;
}
