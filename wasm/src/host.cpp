#include "host.h"

namespace tarnel::wasm {

Host::Host() : areas_(kSlots, std::vector<uint8_t>(kLongestString + 1)) {
  // The module's one thread keeps this host for its life.
  tarnel_set_thread_host(&services());
}

Host& Host::Instance() {
  static Host host;
  return host;
}

HostString Host::Argument(int slot, int32_t length) {
  if (length < 0) return nullptr;
  uint8_t* area = ArgumentArea(slot);
  area[length] = 0;
  return View(slot, Bytes(area, static_cast<size_t>(length)), true);
}

}  // namespace tarnel::wasm
