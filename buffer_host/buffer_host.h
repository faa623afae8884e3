// A host of the six services over plain bytes that its caller owns: the
// Python package's and the JavaScript package's hosts are this one with
// their own way of taking arguments in.
//
// A string argument is a view of the caller's bytes, never copied unless a
// routine asks for the zero-terminated view of bytes that have no zero byte
// behind them; then the bytes are copied once into the argument's own
// buffer. A result that the library makes from bytes inside an argument
// stays a view of them until the caller has read it; every other result is
// a temporary the host holds until EndCall(). The library reaches the host
// through services() alone, as it reaches any host.
#ifndef TARNEL_BUFFER_HOST_H
#define TARNEL_BUFFER_HOST_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tarnel/tarnel.h"

namespace tarnel::buffer_host {

using Bytes = std::span<const uint8_t>;

class Host {
 public:
  // Argument slots; a routine takes at most two strings.
  static constexpr int kSlots = 2;

  Host();
  ~Host();  // where Str is complete
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const TarnelHostServices& services() const { return services_; }

  // Slot `slot` viewing `bytes` (at most 65,535) until EndCall();
  // `zero_behind` tells whether a zero byte follows them.
  HostString View(int slot, Bytes bytes, bool zero_behind);

  // The bytes of a result; nullopt for the null HostString.
  std::optional<Bytes> Read(HostString s) const;
  // Where `piece` (bytes the host handed out) begins in the argument of
  // `slot`, or nullopt when it lies elsewhere.
  std::optional<size_t> OffsetIn(int slot, Bytes piece) const;

  // An array of the elements lower to lower + count - 1, all empty.
  HostArray Array(int16_t lower, size_t count);
  // Sets an element of the array to view `bytes` (FINDEXACT's lists).
  void SetElement(size_t position, Bytes bytes);
  // The element at `position` from the lower bound.
  Bytes Element(size_t position) const;
  // Whether the library asked for an element outside the array since the
  // last EndCall().
  bool asked_outside() const { return asked_outside_; }

  // Temporaries and the arguments back to the pool.
  void EndCall();

  struct Str;

 private:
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

}  // namespace tarnel::buffer_host

#endif  // TARNEL_BUFFER_HOST_H
