#include "thread_host.h"

namespace tarnel::python {

ThreadHost& ThreadHost::ForThisThread() {
  thread_local ThreadHost host;
  return host;
}

// The library's code page of the thread stays as other code set it; the
// host's own is in force only during its calls.
bool ThreadHost::SetCodePage(uint32_t code_page) {
  const uint32_t in_force = tarnel_code_page();
  if (tarnel_set_code_page(code_page) == 0) return false;
  tarnel_set_code_page(in_force);
  code_page_ = code_page;
  return true;
}

HostCall::HostCall() : host_(ThreadHost::ForThisThread()) {
  const uint32_t code_page = tarnel_code_page();
  if (code_page != host_.code_page()) {
    previous_code_page_ = code_page;
    tarnel_set_code_page(host_.code_page());
  }
  const TarnelHostServices* installed = tarnel_thread_host();
  if (installed != nullptr && installed->context == static_cast<buffer_host::Host*>(&host_)) return;
  if (installed != nullptr) previous_ = *installed;
  tarnel_set_thread_host(&host_.services());
}

HostCall::~HostCall() {
  host_.EndCall();
  if (previous_) tarnel_set_thread_host(&*previous_);
  if (previous_code_page_) tarnel_set_code_page(*previous_code_page_);
}

}  // namespace tarnel::python
