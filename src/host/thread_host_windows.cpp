// The thread's ThreadHost found through a slot of the system's thread-local
// storage, which holds its address once the thread has asked for it.
// GCC takes the read of the thread's block at a fixed address of its
// segment for an access past an array of length zero.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#include <windows.h>
#include <winternl.h>
#pragma GCC diagnostic pop

#include "host/host.h"

namespace tarnel::host {

ThreadHost& OwnThreadHost() {
  static const DWORD slot = TlsAlloc();
  // A slot past the thread block's own 64 (or none left) is done without.
  if (slot >= TLS_MINIMUM_AVAILABLE) return thread_host;
  void* kept = NtCurrentTeb()->TlsSlots[slot];
  if (kept == nullptr) {
    // A slot is empty in every thread until set; the object lives until
    // the thread ends, and the slot with it.
    kept = &thread_host;
    TlsSetValue(slot, kept);
  }
  return *static_cast<ThreadHost*>(kept);
}

}  // namespace tarnel::host
