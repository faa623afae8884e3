// The Python package's host: the shared buffer host (buffer_host/) over
// bytes that Python owns, with the code page a thread chose.
//
// A string argument is a view of a Python buffer, copied only when a
// routine asks for the zero-terminated view of bytes that have no zero byte
// behind them. Everything a call made is handed back by EndCall(). One host
// per thread: ForThisThread().
#ifndef TARNEL_PYTHON_THREAD_HOST_H
#define TARNEL_PYTHON_THREAD_HOST_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "buffer_host.h"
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

class ThreadHost : public buffer_host::Host {
 public:
  // The calling thread's host, made on first use.
  static ThreadHost& ForThisThread();

  // The code page the routines read this thread's strings in (a number
  // tarnel_set_code_page took), single-byte until the thread chooses one.
  uint32_t code_page() const { return code_page_; }
  // False, changing nothing, for a number the library refuses.
  bool SetCodePage(uint32_t code_page);

  // Slot `slot` viewing the argument's bytes until EndCall(); the null
  // HostString for the null string.
  HostString Argument(int slot, const StringArg& argument) {
    return argument.null ? nullptr : View(slot, argument.bytes, argument.terminated);
  }

 private:
  uint32_t code_page_ = TARNEL_CODE_PAGE_SINGLE_BYTE;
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

  ThreadHost& host() { return host_; }

 private:
  ThreadHost& host_;
  std::optional<TarnelHostServices> previous_;
  std::optional<uint32_t> previous_code_page_;
};

}  // namespace tarnel::python

#endif  // TARNEL_PYTHON_THREAD_HOST_H
