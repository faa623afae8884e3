// The Python package's host: the six services over bytes that Python owns.
//
// A string argument is a view of a Python buffer, never copied unless a
// routine asks for the zero-terminated view of bytes that have no zero byte
// behind them; then the bytes are copied once into the argument's own
// buffer. A result that the library makes from bytes inside an argument
// stays a view of them until the binding has read it, so the common case
// copies nothing but what goes into the Python object. Everything a call
// made is handed back by EndCall(). One host per thread: ForThisThread().
#ifndef TARNEL_PYTHON_BUFFER_HOST_H
#define TARNEL_PYTHON_BUFFER_HOST_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "tarnel/tarnel.h"

namespace tarnel::python {

using Bytes = std::span<const uint8_t>;

// A string argument as the caller has it: bytes (at most 65,535) that stay
// as they are until the call ends, whether a zero byte follows them, or the
// null string.
struct StringArg {
  Bytes bytes;
  bool terminated = false;
  bool null = false;
};

class BufferHost {
 public:
  // Argument slots; a routine takes at most two strings.
  static constexpr int kSlots = 2;

  BufferHost();
  BufferHost(const BufferHost&) = delete;
  BufferHost& operator=(const BufferHost&) = delete;

  // The calling thread's host, made on first use.
  static BufferHost& ForThisThread();

  const TarnelHostServices& services() const { return services_; }

  // The code page the routines read this thread's strings in (a number
  // tarnel_set_code_page took), single-byte until the thread chooses one.
  uint32_t code_page() const { return code_page_; }
  // False, changing nothing, for a number the library refuses.
  bool SetCodePage(uint32_t code_page);

  // Slot `slot` viewing the argument's bytes until EndCall(); the null
  // HostString for the null string.
  HostString Argument(int slot, const StringArg& argument);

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

  // Temporaries and the array's contents back to the pool.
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

  TarnelHostServices services_{};
  uint32_t code_page_ = TARNEL_CODE_PAGE_SINGLE_BYTE;
  std::deque<Str> arguments_;
  std::deque<Str> temporaries_;  // a deque: handed-out addresses never move
  size_t temporaries_used_ = 0;
  std::vector<Str> elements_;
  size_t elements_used_ = 0;
  int16_t lower_ = 0;
  bool asked_outside_ = false;
  std::deque<Str> stand_in_;
};

// HostCall
//
// Makes the thread's host the one the library calls for the scope, with
// the host's code page, and hands back what the call made at its end. A
// host and a code page that other code of the program set on the thread (a
// ctypes host, say) are put back.
class HostCall {
 public:
  HostCall();
  ~HostCall();
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;

  BufferHost& host() { return host_; }

 private:
  BufferHost& host_;
  std::optional<TarnelHostServices> previous_;
  std::optional<uint32_t> previous_code_page_;
};

}  // namespace tarnel::python

#endif  // TARNEL_PYTHON_BUFFER_HOST_H
