// The JavaScript package's host: the shared buffer host (buffer_host/) over
// bytes that the package's JavaScript has put into the module's memory.
//
// A per-line call's strings are the two argument areas (ArgumentArea()),
// each with a zero byte behind its bytes; a whole-buffer call's lines are
// views of the buffer, each made zero-terminated for the length of its
// calls (TerminatedView()). So no routine's view of a string copies it.
// The module has one thread, so there is one host (Instance()), the
// thread's host for the module's life.
#ifndef TARNEL_WASM_HOST_H
#define TARNEL_WASM_HOST_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "buffer_host.h"
#include "tarnel/tarnel.h"

namespace tarnel::wasm {

using Bytes = std::span<const uint8_t>;

inline constexpr size_t kLongestString = 65535;

class Host : public buffer_host::Host {
 public:
  static Host& Instance();

  // Where JavaScript writes the bytes of argument `slot`: room for the
  // longest string and the zero byte behind it.
  uint8_t* ArgumentArea(int slot) { return areas_[static_cast<size_t>(slot)].data(); }

  // Slot `slot` holding the first `length` bytes of its area, which has a
  // zero byte behind them; length -1 gives the null HostString.
  HostString Argument(int slot, int32_t length);
  // Slot 0 viewing `length` bytes at `bytes`, whose next byte the caller
  // has made a zero byte for as long as the view is used.
  HostString TerminatedView(const uint8_t* bytes, size_t length) { return View(0, Bytes(bytes, length), true); }

 private:
  Host();

  std::vector<std::vector<uint8_t>> areas_;
};

}  // namespace tarnel::wasm

#endif  // TARNEL_WASM_HOST_H
