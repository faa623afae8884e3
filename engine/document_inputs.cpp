/*
 * Turns an Office document on disk into in-memory inputs, one for each VBA module. ReadDocument
 * checks the first eight bytes, passes the open file to the VBA reader, closes it, and then sorts
 * the outcome into a Kind. For a project that was found, ModuleFileName supplies the part in
 * braces, and a set of lowercased names keeps those parts distinct within one document.
 */
#include "document_inputs.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

namespace tarnel::cli {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

constexpr size_t kLongestModuleName = 200;

}  // namespace

bool IsDocumentName(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  // A leading dot starts no extension: ".xls" is refused, while "a.b.xls" is judged by "xls"
  // alone.
  return dot != std::string_view::npos && dot != 0 && documents::IsDocumentType(file_name.substr(dot + 1));
}

bool BeginsLikeDocument(const std::string& path) {
  int error = 0;
  const FileHandle fd = OpenRegularFile(path, error);
  if (fd == kNoFile) return false;
  std::array<uint8_t, 8> head{};
  const ptrdiff_t got = ReadAt(fd, 0, reinterpret_cast<char*>(head.data()), head.size(), error);
  CloseFile(fd);
  return got > 0 && documents::LooksLikeDocument({head.data(), static_cast<size_t>(got)});
}

std::string ModuleFileName(const documents::VbaModule& module) {
  std::string name = module.name.substr(0, kLongestModuleName);
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '/' || c == '\\') c = '_';
  }
  // An empty module name still gets a stem, "_", in front of the extension.
  if (name.empty() || name.front() == '.') name.insert(name.begin(), '_');
  return name + "." + std::string(documents::ModuleExtension(module.kind));
}

DocumentRead ReadDocument(const Input& file) {
  DocumentRead read;
  int error = 0;
  const FileHandle fd = OpenRegularFile(file.path, error);
  if (fd == kNoFile) return read;  // the reading that follows reports it
  std::array<uint8_t, 8> head{};
  const ptrdiff_t got = ReadAt(fd, 0, reinterpret_cast<char*>(head.data()), head.size(), error);
  // The failed read must be tested first: a negative count cast to size_t would make an enormous
  // span.
  if (got < 0 || !documents::LooksLikeDocument({head.data(), static_cast<size_t>(got)})) {
    CloseFile(fd);
    return read;
  }
  documents::VbaProject project;
  // The file is closed by hand, so a new way out of this function needs its own CloseFile.
  try {
    project = documents::ReadVbaModulesFromFile(fd);
  } catch (const documents::DocumentProblem& problem) {
    CloseFile(fd);
    read.kind = DocumentRead::Kind::kProblem;
    read.problem = problem.what();
    return read;
  } catch (const std::bad_alloc&) {
    CloseFile(fd);
    read.kind = DocumentRead::Kind::kProblem;
    read.problem = std::strerror(ENOMEM);
    return read;
  }
  CloseFile(fd);
  if (!project.found) {
    read.kind = project.unread.empty() ? DocumentRead::Kind::kNoProject : DocumentRead::Kind::kUnreadable;
    read.problem = project.unread;
    return read;
  }
  read.kind = DocumentRead::Kind::kModules;
  std::set<std::string> taken;
  for (documents::VbaModule& module : project.modules) {
    std::string module_name = ModuleFileName(module);
    // After "Module1.bas", a module "MODULE1.bas" fails to insert and becomes "MODULE1~2.bas".
    if (!taken.insert(LowerAscii(module_name)).second) {
      const std::string extension = module_name.substr(module_name.rfind('.'));
      const std::string stem = module_name.substr(0, module_name.size() - extension.size());
      // A numbered name may itself be taken by a module really called that, so counting goes on
      // until an insert succeeds.
      for (unsigned number = 2;; ++number) {
        module_name = stem + "~" + std::to_string(number) + extension;
        if (taken.insert(LowerAscii(module_name)).second) break;
      }
    }
    Input& input = read.modules.emplace_back();
    input.path = file.path;
    input.name = file.name + "{" + module_name + "}";
    input.folder_end = file.folder_end;
    input.document = file.name;
    // Moved only after input.name has been built from it; the set keeps its own lowercased copy.
    input.module = std::move(module_name);
    input.code_page = module.code_page;
    input.contents = std::make_shared<const std::string>(std::move(module.source));
  }
  return read;
}

}  // namespace tarnel::cli
