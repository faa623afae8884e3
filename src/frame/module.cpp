#include "frame/module.h"

#include "frame/user_count.h"
#include "platform/local_heap.h"
#include "tarnel/tarnel.h"

namespace tarnel::frame {
namespace {

UserCount user_count;
bool loaded = false;

// The loader runs these when the library is mapped into a process and when
// it is unmapped (or the process exits).
__attribute__((constructor)) void LoadLibrary() { Load(); }
__attribute__((destructor)) void UnloadLibrary() {
  ExitHook(0);
  Unload();
}

}  // namespace

int16_t Load() {
  loaded = false;
  if (!platform::LocalInit(platform::kLocalHeapSize)) return 0;
  user_count.Attach(UserCountName());
  loaded = LibMain(0, 0, platform::kLocalHeapSize, "") == 1;
  return loaded ? 1 : 0;
}

void Unload() {
  user_count.Detach();
  loaded = false;
}

bool Loaded() { return loaded; }

int16_t LibMain(uint16_t, uint16_t, uint16_t, const char*) { return 1; }

int16_t ExitHook(int16_t) { return 1; }

}  // namespace tarnel::frame

extern "C" {

int16_t WEP(int16_t exit_code) { return tarnel::frame::ExitHook(exit_code); }

int16_t SETUSERCOUNT(int16_t* change) {
  if (change == nullptr || !tarnel::frame::Loaded()) return 0;
  return tarnel::frame::user_count.Add(*change);
}

int tarnel_user_count_scope(void) {
  using tarnel::frame::UserCountScope;
  if (!tarnel::frame::Loaded()) return TARNEL_USER_COUNT_UNAVAILABLE;
  return tarnel::frame::user_count.scope() == UserCountScope::kUser ? TARNEL_USER_COUNT_USER
                                                                    : TARNEL_USER_COUNT_PROCESS;
}

const char* tarnel_module_name(void) { return tarnel::frame::kModuleName; }
const char* tarnel_module_description(void) { return tarnel::frame::kModuleDescription; }
const char* tarnel_version(void) { return TARNEL_VERSION_STRING; }

}  // extern "C"
