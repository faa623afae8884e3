#include "host/host.h"

namespace tarnel::host {
namespace {

bool Complete(const TarnelHostServices& s) {
  return s.HostStrLen && s.HostStrBytes && s.HostStrCStr && s.HostStrMakeTemp && s.HostArrayElement &&
         s.HostStrAssign;
}

}  // namespace

// Each thread of a host program reaches its own services.
constinit thread_local ThreadHost thread_host;

}  // namespace tarnel::host

extern "C" {

int tarnel_set_thread_host(const TarnelHostServices* services) {
  using namespace tarnel::host;
  ThreadHost& own = thread_host;
  if (services == nullptr) {
    own = ThreadHost{};
    return 1;
  }
  if (!Complete(*services)) return 0;
  own.host.services_ = *services;
  own.installed = true;
  return 1;
}

const TarnelHostServices* tarnel_thread_host(void) {
  const tarnel::host::Host* host = tarnel::host::Current();
  return host ? &host->services_ : nullptr;
}

}  // extern "C"
