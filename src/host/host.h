// The host services as the library sees them: one typed call per service.
#ifndef TARNEL_HOST_HOST_H
#define TARNEL_HOST_HOST_H

#include <cstdint>
#include <span>

#include "common/code_page.h"
#include "tarnel/tarnel.h"

namespace tarnel::host {

// A host string's bytes as a service gave them: a pointer and its length.
struct StringBytes {
  uint8_t* data;
  uint16_t length;

  std::span<const uint8_t> view() const { return {data, length}; }
};

// Host
//
// The services of the thread's host. Each member forwards to one service
// with the table's context; none checks what the host answers, since the
// routines rely on the host's contract as the public header states it.
class Host {
 public:
  uint16_t HostStrLen(HostString s) const { return services_.HostStrLen(services_.context, s); }

  StringBytes HostStrBytes(HostString s) const {
    uint16_t length = 0;
    uint8_t* data = services_.HostStrBytes(services_.context, s, &length);
    return {data, length};
  }

  StringBytes HostStrCStr(HostString s) const {
    uint16_t length = 0;
    uint8_t* data = services_.HostStrCStr(services_.context, s, &length);
    return {data, length};
  }

  // bytes == nullptr makes a string of `length` bytes for the caller to fill.
  HostString HostStrMakeTemp(const uint8_t* bytes, uint16_t length) const {
    return services_.HostStrMakeTemp(services_.context, bytes, length);
  }

  // The element at `index`, asked for with a count of one index, as the
  // element's HostString.
  HostString HostArrayElement(HostArray array, int16_t index) const {
    const int16_t indexes[1] = {index};
    return services_.HostArrayElement(services_.context, array, 1, indexes);
  }

  // Makes `element` a copy of the bytes; the status is not examined.
  void HostStrAssign(HostString element, const uint8_t* bytes, uint16_t length) const {
    HostString variable = element;
    services_.HostStrAssign(services_.context, &variable, bytes, length);
  }

  // The code page the thread's host chose: where its strings' characters
  // begin.
  const CodePage& code_page() const { return *code_page_; }

  TarnelHostServices services_{};
  const CodePage* code_page_ = &kSingleByteCodePage;
  uint32_t code_page_number_ = 0;
};

// The host a thread installed, and whether it did. The code page belongs to
// the thread and stays when the host is removed or replaced. One
// thread-local object holds it all, so that finding the thread's host looks up one thread-local
// address; it is constant-initialised, so reading it needs no guard.
struct ThreadHost {
  Host host;
  bool installed = false;
};
extern constinit thread_local ThreadHost thread_host;

// The calling thread's ThreadHost. mingw-w64 reaches a thread_local object
// through its POSIX thread layer's keys, at a spin lock and two calls for
// the thread's error code each time, so on Windows the object's address is
// kept in a slot of the system's own thread-local storage, read straight
// from the thread's block.
#if defined(_WIN32)
ThreadHost& OwnThreadHost();
#else
inline ThreadHost& OwnThreadHost() { return thread_host; }
#endif

// The calling thread's host, or nullptr when none is installed.
inline const Host* Current() {
  const ThreadHost* own = &OwnThreadHost();
  // The address, once found, is kept: a compiler may otherwise look the
  // thread-local object up again wherever the host is used.
  asm("" : "+r"(own));
  return own->installed ? &own->host : nullptr;
}

}  // namespace tarnel::host

#endif  // TARNEL_HOST_HOST_H
