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
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "commands.h"
#include "inputs.h"

namespace tarnel::cli {
namespace {

// The parts of a document's path as folders under the output folder: no
// part climbs out of it (.. becomes __), and an absolute path lies under it
// as a relative one does. The path as opened, not as shown, which
// --path-separator changes.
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

// The parts of a tar archive (POSIX ustar) for modules written to a pipe:
// each a header block and its bytes padded to 512, two zero blocks at the
// end. A path too long for the header's fields comes first as a GNU long
// name entry, which tar and bsdtar read.
void AppendOctal(char* field, size_t size, uint64_t value) {
  for (size_t i = size - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
  field[size - 1] = '\0';
}

void AppendTarEntry(std::string& out, const std::string& path, std::string_view bytes, char type) {
  char header[512] = {};
  std::memcpy(header, path.data(), std::min<size_t>(path.size(), 100));
  AppendOctal(header + 100, 8, 0644);
  AppendOctal(header + 108, 8, 0);
  AppendOctal(header + 116, 8, 0);
  AppendOctal(header + 124, 12, bytes.size());
  AppendOctal(header + 136, 12, 0);
  header[156] = type;
  std::memcpy(header + 257, "ustar", 6);
  std::memcpy(header + 263, "00", 2);
  std::memset(header + 148, ' ', 8);
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  AppendOctal(header + 148, 7, sum);
  out.append(header, sizeof header);
  out.append(bytes);
  out.append((512 - bytes.size() % 512) % 512, '\0');
}

void AppendTarFile(std::string& out, const std::string& path, std::string_view bytes) {
  if (path.size() >= 100) AppendTarEntry(out, "././@LongLink", std::string_view(path.c_str(), path.size() + 1), 'L');
  AppendTarEntry(out, path, bytes, '0');
}

// The modules as a tar stream on standard output.
int ExtractToTar(InputWalker& walker, const RunOptions& run) {
  Messages& messages = Messages::Get();
  bool failed = false;
  std::string out;
  for (InputWalker::Step step = walker.Next(); step.kind != InputWalker::Step::Kind::kEnd; step = walker.Next()) {
    const Input& input = step.input;
    if (step.kind == InputWalker::Step::Kind::kProblem || !input.contents) {
      failed = true;
      if (!run.no_messages) {
        messages.Say(input.name + ": " +
                     (step.kind == InputWalker::Step::Kind::kProblem ? step.problem : "not an Office document"));
      }
      continue;
    }
    std::string path;
    for (const std::string& part : FolderParts(input.path)) path += part + "/";
    AppendTarFile(out, path + input.module, *input.contents);
    if (out.size() >= (1 << 20)) {
      if (!WriteAll(1, out)) {
        messages.Say(std::string("cannot write standard output: ") + std::strerror(errno));
        return kExitError;
      }
      out.clear();
    }
  }
  out.append(1024, '\0');
  if (!WriteAll(1, out)) {
    messages.Say(std::string("cannot write standard output: ") + std::strerror(errno));
    return kExitError;
  }
  return failed ? kExitError : kExitSuccess;
}

// The output folder, made with the folders it needs as mkdir -p does.
int OpenOutput(const std::string& output) {
  for (size_t slash = output.find('/', 1); slash != std::string::npos; slash = output.find('/', slash + 1)) {
    mkdir(output.substr(0, slash).c_str(), 0777);
  }
  mkdir(output.c_str(), 0777);
  return open(output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Threads that read the documents ahead of the walk (and list its
// folders) while the one that walks writes the modules in the walk's order.
class ReadingAhead {
 public:
  ReadingAhead(InputWalker& walker, unsigned jobs) {
    for (unsigned i = 1; i < jobs; ++i) {
      helpers_.emplace_back([this, &walker] {
        while (!done_.load(std::memory_order_relaxed)) {
          if (!walker.ReadAhead()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    }
  }
  ~ReadingAhead() {
    done_ = true;
    for (std::thread& helper : helpers_) helper.join();
  }
  ReadingAhead(const ReadingAhead&) = delete;
  ReadingAhead& operator=(const ReadingAhead&) = delete;

 private:
  std::atomic<bool> done_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace

int RunExtract(RunOptions run, const std::string& output) {
  run.walk.documents_only = true;
  Messages& messages = Messages::Get();
  if (output == "-") {
    InputWalker walker(run.operands, run.walk);
    const ReadingAhead helpers(walker, JobsFor(run.jobs));
    return ExtractToTar(walker, run);
  }
  const int root = output.empty() ? -1 : OpenOutput(output);
  if (root < 0) {
    messages.Say("extract: cannot make the folder " + output + ": " + std::strerror(output.empty() ? ENOENT : errno));
    return kExitError;
  }
  bool failed = false;
  std::string document;  // whose folder is open
  int folder = -1;
  InputWalker walker(run.operands, run.walk);
  std::optional<ReadingAhead> helpers;
  helpers.emplace(walker, JobsFor(run.jobs));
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
      for (const std::string& part : FolderParts(input.path)) {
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
  helpers.reset();
  if (folder >= 0) close(folder);
  close(root);
  return failed ? kExitError : kExitSuccess;
}

}  // namespace tarnel::cli
