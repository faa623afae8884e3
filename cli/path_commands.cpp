// diskroom, add-slash and no-slash: the path and drive routines on the
// paths of the command line (DISKROOM, ADD_SLASH, NO_SLASH).
#include "commands.h"
#include "encoding.h"

namespace tarnel::cli {
namespace {

// The path as a host string, or null after saying why it cannot be one.
HostString PathString(WorkerHost& host, const std::string& path) {
  if (path.size() > kLongestLine) {
    Messages::Get().Say(path.substr(0, 40) + "...: path longer than 65,535 bytes");
    return nullptr;
  }
  return host.NewString(path);
}

}  // namespace

int RunDiskRoom(const std::vector<std::string>& paths) {
  WorkerHost host;
  int status = kExitSuccess;
  std::string out;
  for (const std::string& path : paths) {
    HostString text = PathString(host, path);
    if (text == nullptr) {
      status = kExitError;
      continue;
    }
    const int32_t free_bytes = DISKROOM(text);
    if (paths.size() > 1) out += path + ": ";
    out += std::to_string(free_bytes);
    out += '\n';
  }
  if (!WriteAll(1, out)) status = kExitError;
  return status;
}

int RunSlash(const std::vector<std::string>& paths, bool add) {
  WorkerHost host;
  int status = kExitSuccess;
  std::string out;
  for (const std::string& path : paths) {
    HostString text = PathString(host, path);
    if (text == nullptr) {
      status = kExitError;
      continue;
    }
    // Each path is read in its own code page, as a file's lines are.
    UseCodePageFor(path);
    HostString result = add ? ADD_SLASH(text) : NO_SLASH(text);
    if (result == nullptr && !path.empty()) {
      Messages::Get().Say(path.substr(0, 40) + "...: path too long to take a backslash");
      status = kExitError;
      continue;
    }
    out += host.Text(result);
    host.Release(result);
    out += '\n';
  }
  if (!WriteAll(1, out)) status = kExitError;
  return status;
}

}  // namespace tarnel::cli
