// extract: the VBA modules of Office documents written into a folder, each
// byte for byte as its project stores it, the way a VBA user exports
// modules for version control.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "inputs.h"

namespace tarnel::cli {
namespace {

// The parts of a document's name as folders under the output folder: no
// part climbs out of it (.. becomes __), and an absolute name lies under it
// as a relative one does.
std::vector<std::string> FolderParts(const std::string& name) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= name.size()) {
    size_t slash = name.find('/', at);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") part = "__";
    parts.push_back(std::move(part));
  }
  return parts;
}

// Opens (making it when missing) the folder `part` inside `at`, never
// through a symbolic link; -1 with errno set.
int OpenFolder(int at, const std::string& part) {
  if (mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool WriteModule(int folder, const std::string& name, const std::string& bytes, std::string& why) {
  const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 || !WriteAll(fd, bytes)) {
    why = std::strerror(errno);
    if (fd >= 0) close(fd);
    return false;
  }
  if (close(fd) != 0) {
    why = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

int RunExtract(RunOptions run, const std::string& output) {
  run.walk.documents_only = true;
  Messages& messages = Messages::Get();
  std::vector<std::string> output_parts;
  int root = open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0 && errno == ENOENT) {
    // Made with the folders it needs, as mkdir -p does.
    root = output.front() == '/' ? open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& part : FolderParts(output)) {
      const int next = root < 0 ? -1 : OpenFolder(root, part);
      const int error = errno;
      if (root >= 0) close(root);
      root = next;
      errno = error;
      if (root < 0) break;
    }
  }
  if (root < 0) {
    messages.Say("extract: cannot make the folder " + output + ": " + std::strerror(errno));
    return kExitError;
  }
  bool failed = false;
  std::string document;  // whose folder is open
  int folder = -1;
  InputWalker walker(run.operands, run.walk);
  // Helpers read the documents ahead of the walk (and list its folders);
  // this thread writes the modules in the walk's order.
  std::atomic<bool> done = false;
  std::vector<std::thread> helpers;
  for (unsigned i = 1; i < JobsFor(run.jobs); ++i) {
    helpers.emplace_back([&] {
      while (!done.load(std::memory_order_relaxed)) {
        if (!walker.ReadAhead()) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  for (InputWalker::Step step = walker.Next(); step.kind != InputWalker::Step::Kind::kEnd; step = walker.Next()) {
    const Input& input = step.input;
    if (step.kind == InputWalker::Step::Kind::kProblem || !input.contents) {
      failed = true;
      if (run.no_messages) continue;
      messages.Say(input.name + ": " +
                   (step.kind == InputWalker::Step::Kind::kProblem ? step.problem : "not an Office document"));
      continue;
    }
    if (input.document != document || folder < 0) {
      if (folder >= 0) close(folder);
      document = input.document;
      folder = dup(root);
      for (const std::string& part : FolderParts(document)) {
        const int next = folder < 0 ? -1 : OpenFolder(folder, part);
        const int error = errno;
        if (folder >= 0) close(folder);
        folder = next;
        errno = error;
        if (folder < 0) break;
      }
      if (folder < 0) {
        failed = true;
        if (!run.no_messages) messages.Say(document + ": cannot make its folder in " + output + ": " + std::strerror(errno));
        continue;
      }
    }
    std::string why;
    if (!WriteModule(folder, input.module, *input.contents, why)) {
      failed = true;
      if (!run.no_messages) messages.Say(input.name + ": cannot be written: " + why);
    }
  }
  done = true;
  for (std::thread& helper : helpers) helper.join();
  if (folder >= 0) close(folder);
  close(root);
  return failed ? kExitError : kExitSuccess;
}

}  // namespace tarnel::cli
