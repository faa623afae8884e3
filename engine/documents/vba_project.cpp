#include "vba_project.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>

#include "byte_source.h"
#include "compound_file.h"
#include "dir_stream.h"
#include "ovba.h"
#include "zip_package.h"

namespace tarnel::documents {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::u16string Widened(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The kinds the PROJECT stream gives its modules, by name (lower case):
// Module=, Class=, BaseClass= (a form) and Document=NAME/&H... lines, up to
// the first [section].
std::map<std::string, ModuleKind> KindsOfProjectStream(std::string_view text) {
  std::map<std::string, ModuleKind> kinds;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '[') break;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    ModuleKind kind;
    if (key == "Module") {
      kind = ModuleKind::kStandard;
    } else if (key == "Class") {
      kind = ModuleKind::kClass;
    } else if (key == "BaseClass") {
      kind = ModuleKind::kForm;
    } else if (key == "Document") {
      kind = ModuleKind::kDocument;
      value = value.substr(0, value.find('/'));
    } else {
      continue;
    }
    kinds[LowerAscii(value)] = kind;
  }
  return kinds;
}

std::string ModuleNameOf(const DirModule& module) {
  return module.name_unicode.empty() ? module.name : Utf8Name(module.name_unicode);
}

VbaProject ReadProject(const CompoundFile& file, Budget& budget) {
  VbaProject project;
  const uint32_t root = CompoundFile::kRootEntry;
  if (file.Child(root, u"EncryptedPackage") && file.Child(root, u"EncryptionInfo")) {
    throw DocumentProblem("it is encrypted with a password: its VBA project cannot be read without it");
  }
  // Excel keeps the project in _VBA_PROJECT_CUR, Word in Macros; a
  // project file of its own holds it at its root.
  uint32_t storage = CompoundFile::kNoEntry;
  for (const std::u16string_view name : {std::u16string_view(u"_VBA_PROJECT_CUR"), std::u16string_view(u"Macros")}) {
    const std::optional<uint32_t> found = file.Child(root, name);
    if (found && file.entry(*found).type == CompoundFile::Type::kStorage) {
      storage = *found;
      break;
    }
  }
  if (storage == CompoundFile::kNoEntry) {
    const std::optional<uint32_t> vba = file.Child(root, u"VBA");
    if (vba && file.entry(*vba).type == CompoundFile::Type::kStorage) storage = root;
  }
  if (storage == CompoundFile::kNoEntry) {
    if (file.Child(root, u"PowerPoint Document")) {
      project.unread =
          "a PowerPoint 97-2003 presentation keeps its VBA project in a compressed embedded stream, which is not read";
    }
    return project;
  }
  const std::optional<uint32_t> vba = file.Child(storage, u"VBA");
  if (!vba || file.entry(*vba).type != CompoundFile::Type::kStorage) {
    throw DocumentProblem("the project storage holds no VBA storage");
  }
  const std::optional<uint32_t> dir_stream = file.Child(*vba, u"dir");
  if (!dir_stream) throw DocumentProblem("the VBA storage holds no dir stream");
  std::string dir;
  try {
    const std::string compressed = file.ReadStream(*dir_stream, "VBA/dir", budget);
    Decompress({reinterpret_cast<const uint8_t*>(compressed.data()), compressed.size()}, dir, budget);
  } catch (const DocumentProblem& problem) {
    throw DocumentProblem(std::string("the project directory (VBA/dir): ") + problem.what());
  }
  const DirInfo info = ParseDirStream(dir);
  project.found = true;
  project.code_page = info.code_page;

  std::map<std::string, ModuleKind> kinds;
  if (const std::optional<uint32_t> project_stream = file.Child(storage, u"PROJECT")) {
    if (file.entry(*project_stream).type == CompoundFile::Type::kStream) {
      kinds = KindsOfProjectStream(file.ReadStream(*project_stream, "PROJECT", budget));
    }
  }
  // A project may list many modules: each is found by name in one look-up.
  const CompoundFile::Index vba_streams = file.IndexOf(*vba);
  const CompoundFile::Index project_entries = file.IndexOf(storage);
  for (const DirModule& entry : info.modules) {
    VbaModule& module = project.modules.emplace_back();
    module.name = ModuleNameOf(entry);
    module.code_page = info.code_page;
    const std::string which = "module " + module.name;
    std::u16string stream_name = entry.stream_name_unicode;
    if (stream_name.empty() && IsAscii(entry.stream_name)) stream_name = Widened(entry.stream_name);
    const std::optional<uint32_t> stream = vba_streams.Find(stream_name);
    if (!stream) throw DocumentProblem(which + ": its stream " + Utf8Name(stream_name) + " is not in the project");
    try {
      const std::string bytes = file.ReadStream(*stream, "VBA/" + Utf8Name(stream_name), budget);
      if (entry.text_offset > bytes.size()) throw DocumentProblem("its source offset lies past its stream's end");
      Decompress({reinterpret_cast<const uint8_t*>(bytes.data()) + entry.text_offset, bytes.size() - entry.text_offset},
                 module.source, budget);
    } catch (const DocumentProblem& problem) {
      throw DocumentProblem(which + ": " + problem.what());
    }
    const auto listed = kinds.find(LowerAscii(entry.name));
    if (listed != kinds.end()) {
      module.kind = listed->second;
    } else if (entry.procedural) {
      module.kind = ModuleKind::kStandard;
    } else {
      // A form has a designer storage named as its stream.
      const std::optional<uint32_t> designer = project_entries.Find(stream_name);
      module.kind = designer && file.entry(*designer).type == CompoundFile::Type::kStorage ? ModuleKind::kForm
                                                                                             : ModuleKind::kClass;
    }
  }
  return project;
}

VbaProject ReadFromSource(const ByteSource& source, NativeFile package, std::span<const uint8_t> bytes) {
  Budget budget = Budget::ForDocument(source.size());
  std::array<uint8_t, 8> head{};
  const size_t got = source.Read(0, head);
  const std::span<const uint8_t> start(head.data(), got);
  if (HasCompoundFileSignature(start)) {
    const CompoundFile file(source);
    return ReadProject(file, budget);
  }
  if (HasZipSignature(start)) {
    const std::optional<std::string> part = ReadVbaProjectPart(package, bytes, budget);
    if (!part) return VbaProject{};
    try {
      const MemorySource part_source({reinterpret_cast<const uint8_t*>(part->data()), part->size()});
      const CompoundFile file(part_source);
      return ReadProject(file, budget);
    } catch (const DocumentProblem& problem) {
      throw DocumentProblem(std::string("its vbaProject.bin part: ") + problem.what());
    }
  }
  throw DocumentProblem("not an Office document (neither a compound file nor a zip package)");
}

}  // namespace

std::string_view ModuleExtension(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::kStandard:
      return "bas";
    case ModuleKind::kForm:
      return "frm";
    default:
      return "cls";
  }
}

std::string_view ModuleKindName(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::kStandard:
      return "standard";
    case ModuleKind::kClass:
      return "class";
    case ModuleKind::kDocument:
      return "document";
    case ModuleKind::kForm:
      return "form";
  }
  return "standard";
}

bool IsDocumentType(std::string_view extension) {
  return std::any_of(std::begin(kDocumentTypes), std::end(kDocumentTypes), [&](std::string_view type) {
    return type.size() == extension.size() &&
           std::equal(type.begin(), type.end(), extension.begin(), [](char a, char b) { return a == LowerAscii(b); });
  });
}

bool LooksLikeDocument(std::span<const uint8_t> head) { return HasCompoundFileSignature(head) || HasZipSignature(head); }

VbaProject ReadVbaModules(std::span<const uint8_t> bytes) {
  const MemorySource source(bytes);
  return ReadFromSource(source, kNoFile, bytes);
}

VbaProject ReadVbaModulesFromFile(NativeFile file) {
  const FileSource source(file);
  return ReadFromSource(source, file, {});
}

VbaProject ReadVbaModules(const std::string& path) {
  const OpenedFile file(path);
  return ReadVbaModulesFromFile(file.file());
}

}  // namespace tarnel::documents
