// The JavaScript package's host: the six services over bytes that the
// package's JavaScript has put into the module's memory.
//
// A per-line call's strings are the two argument areas (ArgumentArea()),
// each with a zero byte behind its bytes; a whole-buffer call's lines are
// views of the buffer, each made zero-terminated for the length of its
// calls (LineInPlace()). So no routine's view of a string copies it. A
// result the library makes from bytes inside an argument stays a view of
// them; every other result is a temporary the host holds until EndCall().
// The module has one thread, so there is one host (Instance()).
#ifndef TARNEL_WASM_HOST_H
#define TARNEL_WASM_HOST_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tarnel/tarnel.h"

namespace tarnel::wasm {

using Bytes = std::span<const uint8_t>;

inline constexpr size_t kLongestString = 65535;

class Host {
 public:
  // A routine takes at most two strings.
  static constexpr int kSlots = 2;

  static Host& Instance();

  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Where JavaScript writes the bytes of argument `slot`: room for the
  // longest string and the zero byte behind it.
  uint8_t* ArgumentArea(int slot) { return areas_[static_cast<size_t>(slot)].data(); }

  // Slot `slot` holding the first `length` bytes of its area, which has a
  // zero byte behind them; length -1 gives the null HostString.
  HostString Argument(int slot, int32_t length);
  // Slot 0 viewing `length` bytes at `bytes`, whose next byte the caller
  // has made a zero byte for as long as the view is used.
  HostString TerminatedView(const uint8_t* bytes, size_t length);

  // The bytes of a result; nullopt for the null HostString.
  std::optional<Bytes> Read(HostString s) const;
  // Where `piece` (bytes the host handed out) begins in the argument of
  // `slot`, or nullopt when it lies elsewhere.
  std::optional<size_t> OffsetIn(int slot, Bytes piece) const;

  // An array of the elements lower to lower + count - 1, all empty.
  HostArray Array(int16_t lower, size_t count);
  void SetElement(size_t position, Bytes bytes);
  Bytes Element(size_t position) const;
  // Whether the library asked for an element outside the array since the
  // last EndCall().
  bool asked_outside() const { return asked_outside_; }

  // Temporaries and the arguments back to the pool.
  void EndCall();

  struct Str;

 private:
  Host();

  Str* MakeTemporary(const uint8_t* bytes, uint16_t length);
  bool InsideArgument(const uint8_t* bytes, size_t length) const;
  void Assign(Str& target, const uint8_t* bytes, uint16_t length);

  static uint16_t ServiceStrLen(void* context, HostString s);
  static uint8_t* ServiceStrBytes(void* context, HostString s, uint16_t* length);
  static uint8_t* ServiceStrCStr(void* context, HostString s, uint16_t* length);
  static HostString ServiceStrMakeTemp(void* context, const uint8_t* bytes, uint16_t length);
  static HostString ServiceArrayElement(void* context, HostArray array, int16_t count, const int16_t* indexes);
  static int16_t ServiceStrAssign(void* context, HostString* variable, const uint8_t* bytes, uint16_t length);

  // A call's first temporaries are kept side by side, the rest in a deque;
  // handed-out addresses never move either way.
  static constexpr size_t kNearTemporaries = 8;

  TarnelHostServices services_{};
  std::vector<std::vector<uint8_t>> areas_;
  std::unique_ptr<Str[]> arguments_;
  std::unique_ptr<Str[]> near_temporaries_;
  std::deque<Str> far_temporaries_;
  size_t temporaries_used_ = 0;
  std::vector<Str> elements_;
  size_t elements_used_ = 0;
  int16_t lower_ = 0;
  bool asked_outside_ = false;
  std::unique_ptr<Str> stand_in_;
};

}  // namespace tarnel::wasm

#endif  // TARNEL_WASM_HOST_H
