// extract: the VBA modules of Office documents written into a folder, each
// byte for byte as its project stores it, the way a VBA user exports
// modules for version control.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "extract_output.h"
#include "inputs.h"

namespace tarnel::cli {
namespace {

// The names of one run's output. Each folder made from a document's path
// and each module's file gets a name that no other of the run has in its
// folder as the file system compares names (after FileSystemName, and on
// Windows without regard to case), so that no module is written over
// another: a name already taken gets ~2, ~3... before its extension, as two
// modules whose names differ only in case do. A name keeps the form it has
// where nothing else takes it; the first in the walk's order keeps it.
class OutputNames {
 public:
  class Folder;

  // The folder of the document at `path` (as opened, not as shown, which
  // --path-separator changes), `names` set to the names of the folders that
  // lead to it from the output folder: no part climbs out of it (..
  // becomes __), and an absolute path lies under it as a relative one
  // does.
  Folder& DocumentFolder(const std::string& path, std::vector<std::string>& names) {
    names.clear();
    Folder* folder = &root_;
    // /src and //src are other folders than src, though each lands as src
    // does: the separators before the first part belong to its source.
    size_t at = static_cast<size_t>(std::find_if_not(path.begin(), path.end(), PartsFolders) - path.begin());
    std::string leading(at, '/');
    while (at <= path.size()) {
      const auto slash = std::find_if(path.begin() + static_cast<std::ptrdiff_t>(at), path.end(), PartsFolders);
      const size_t end = static_cast<size_t>(slash - path.begin());
      std::string part = path.substr(at, end - at);
      at = end + 1;
      if (part.empty() || part == ".") continue;
      Folder::Entry& entry =
          folder->Take(Folder::Kind::kFolder, leading + part, FileSystemName(part == ".." ? "__" : part));
      leading.clear();
      if (!entry.inside) entry.inside = std::make_unique<Folder>();
      names.push_back(entry.name);
      folder = entry.inside.get();
    }
    return *folder;
  }

  // The file name in its document's folder of `module`, the module's name
  // as the document's reader gives it (one of its own in the document).
  static const std::string& ModuleName(Folder& document, const std::string& module) {
    return document.Take(Folder::Kind::kModule, module, FileSystemName(module)).name;
  }

  class Folder {
   public:
    enum class Kind { kFolder, kModule };
    struct Entry {
      std::string name;
      std::unique_ptr<Folder> inside;  // for a folder
    };

    // The entry for the folder or module `source`: the one given before, or
    // a new one named `name` or, where the file system takes that for a
    // name given already, a numbered form of it.
    Entry& Take(Kind kind, const std::string& source, std::string name) {
      const auto [at, added] = by_source_.try_emplace({kind, source});
      if (!added) return at->second;
      if (!taken_.insert(SameNameKey(name)).second) {
        const size_t dot = name.rfind('.');
        const size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
        for (unsigned number = 2;; ++number) {
          std::string numbered = name.substr(0, stem) + "~" + std::to_string(number) + name.substr(stem);
          if (taken_.insert(SameNameKey(numbered)).second) {
            name = std::move(numbered);
            break;
          }
        }
      }
      at->second.name = std::move(name);
      return at->second;
    }

   private:
    std::map<std::pair<Kind, std::string>, Entry> by_source_;
    std::set<std::string> taken_;  // SameNameKey of each name given
  };

 private:
  Folder root_;
};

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
  OutputNames names;
  std::vector<std::string> parts;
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
    OutputNames::Folder& folder = names.DocumentFolder(input.path, parts);
    std::string path;
    for (const std::string& part : parts) path += part + "/";
    AppendTarFile(out, path + OutputNames::ModuleName(folder, input.module), *input.contents);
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
  int error = ENOENT;
  const std::shared_ptr<const OutputFolder> root = output.empty() ? nullptr : OutputFolder::Make(output, error);
  if (!root) {
    messages.Say("extract: cannot make the folder " + output + ": " + std::strerror(error));
    return kExitError;
  }
  bool failed = false;
  std::string document;  // whose folder is open
  std::shared_ptr<const OutputFolder> folder;
  OutputNames names;
  OutputNames::Folder* names_inside = nullptr;  // the names in that folder
  std::vector<std::string> parts;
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
    if (input.document != document || !folder) {
      document = input.document;
      folder = root;
      names_inside = &names.DocumentFolder(input.path, parts);
      for (const std::string& part : parts) {
        folder = folder->MakeInside(part, error);
        if (!folder) break;
      }
      if (!folder) {
        failed = true;
        if (!run.no_messages) messages.Say(document + ": cannot make its folder in " + output + ": " + std::strerror(error));
        continue;
      }
    }
    if (!folder->Write(OutputNames::ModuleName(*names_inside, input.module), *input.contents, error)) {
      failed = true;
      if (!run.no_messages) messages.Say(input.name + ": cannot be written: " + std::strerror(error));
    }
  }
  helpers.reset();
  return failed ? kExitError : kExitSuccess;
}

}  // namespace tarnel::cli
