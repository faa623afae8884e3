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
  ThreadHost& own = OwnThreadHost();
  if (services == nullptr) {
    own.host.services_ = TarnelHostServices{};
    own.installed = false;
    return 1;
  }
  if (!Complete(*services)) return 0;
  own.host.services_ = *services;
  own.installed = true;
  return 1;
}

int tarnel_set_code_page(uint32_t code_page) {
  const tarnel::CodePage* page = tarnel::FindCodePage(code_page);
  if (page == nullptr) return 0;
  tarnel::host::Host& own = tarnel::host::OwnThreadHost().host;
  own.code_page_ = page;
  own.code_page_number_ = code_page;
  return 1;
}

uint32_t tarnel_code_page(void) { return tarnel::host::OwnThreadHost().host.code_page_number_; }

size_t tarnel_character_length(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return 0;
  return tarnel::host::OwnThreadHost().host.code_page().LengthAt({bytes, length}, 0);
}

const TarnelHostServices* tarnel_thread_host(void) {
  const tarnel::host::Host* host = tarnel::host::Current();
  return host ? &host->services_ : nullptr;
}

}  // extern "C"
