#include "host/host.h"

namespace tarnel::host {
namespace {

// Each thread of a host program reaches its own services.
thread_local Host thread_host;
thread_local bool thread_host_installed = false;

bool Complete(const TarnelHostServices& s) {
  return s.HostStrLen && s.HostStrBytes && s.HostStrCStr && s.HostStrMakeTemp && s.HostArrayElement &&
         s.HostStrAssign;
}

}  // namespace

const Host* Current() { return thread_host_installed ? &thread_host : nullptr; }

}  // namespace tarnel::host

extern "C" {

int tarnel_set_thread_host(const TarnelHostServices* services) {
  using namespace tarnel::host;
  if (services == nullptr) {
    thread_host_installed = false;
    thread_host = Host{};
    return 1;
  }
  if (!Complete(*services)) return 0;
  thread_host.services_ = *services;
  thread_host_installed = true;
  return 1;
}

const TarnelHostServices* tarnel_thread_host(void) {
  const tarnel::host::Host* host = tarnel::host::Current();
  return host ? &host->services_ : nullptr;
}

}  // extern "C"
