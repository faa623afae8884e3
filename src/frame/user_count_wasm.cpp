// The user count of a WebAssembly module: the count of the module's
// instance. A page, a worker or a Node process that instantiates the module
// holds a count of its own, starting at 0; no memory outlives an instance or
// is shared between instances that could hold a count for a user.
#include "frame/user_count.h"

namespace tarnel::frame {

UserCountScope UserCount::Attach(const std::string&) {
  local_.store(0);
  return UserCountScope::kProcess;
}

void UserCount::Detach() { local_.store(0); }

int16_t UserCount::Add(int16_t change) { return AddWrapping(local_, change); }

std::string UserCountName() { return "tarnel-usercount"; }

}  // namespace tarnel::frame
