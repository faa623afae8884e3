#include "dir_stream.h"

#include "problem.h"

namespace tarnel::documents {
namespace {

// The record ids read here.
enum : uint16_t {
  kCodePage = 0x0003,
  kVersion = 0x0009,  // its size field says 4, and 6 more bytes follow
  kEnd = 0x0010,
  kModuleName = 0x0019,
  kModuleStreamName = 0x001A,
  kModuleProcedural = 0x0021,
  kModuleNonProcedural = 0x0022,
  kModuleEnd = 0x002B,
  kModuleOffset = 0x0031,
  kModuleStreamNameUnicode = 0x0032,
  kModuleNameUnicode = 0x0047,
};

uint32_t Le(std::string_view bytes, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = count; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::u16string Utf16(std::string_view bytes) {
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) text += static_cast<char16_t>(Le(bytes, i, 2));
  return text;
}

std::string Hex(uint16_t id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[id >> shift & 0xF];
  return text;
}

void Check(bool has_stream, bool has_offset, size_t index) {
  const std::string which = "module " + std::to_string(index + 1) + " of the project directory";
  if (!has_stream) throw DocumentProblem(which + " names no stream");
  if (!has_offset) throw DocumentProblem(which + " gives no source offset");
}

}  // namespace

DirInfo ParseDirStream(std::string_view dir) {
  DirInfo info;
  DirModule* module = nullptr;
  bool has_stream = false, has_offset = false;
  size_t at = 0;
  for (;;) {
    if (dir.size() - at < 6) throw DocumentProblem("the project directory ends without its terminator");
    const uint16_t id = static_cast<uint16_t>(Le(dir, at, 2));
    const uint32_t size = Le(dir, at + 2, 4);
    at += 6;
    const size_t data_size = id == kVersion ? 6 : size;
    if (dir.size() - at < data_size) {
      throw DocumentProblem("record " + Hex(id) + " of the project directory claims " + std::to_string(size) +
                            " bytes, past the directory's end");
    }
    const std::string_view data = dir.substr(at, data_size);
    at += data_size;
    switch (id) {
      case kCodePage:
        if (size != 2) throw DocumentProblem("the project directory's code page record is not 2 bytes");
        info.code_page = static_cast<uint16_t>(Le(data, 0, 2));
        break;
      case kModuleName:
        if (module != nullptr) Check(has_stream, has_offset, info.modules.size() - 1);
        module = &info.modules.emplace_back();
        module->name = data;
        has_stream = has_offset = false;
        break;
      case kEnd:
        if (module != nullptr) Check(has_stream, has_offset, info.modules.size() - 1);
        return info;
      default:
        if (module == nullptr) break;
        switch (id) {
          case kModuleNameUnicode:
            module->name_unicode = Utf16(data);
            break;
          case kModuleStreamName:
            module->stream_name = data;
            has_stream = true;
            break;
          case kModuleStreamNameUnicode:
            module->stream_name_unicode = Utf16(data);
            break;
          case kModuleOffset:
            if (size != 4) throw DocumentProblem("a module's source offset record is not 4 bytes");
            module->text_offset = Le(data, 0, 4);
            has_offset = true;
            break;
          case kModuleProcedural:
            module->procedural = true;
            break;
          case kModuleNonProcedural:
            module->procedural = false;
            break;
          default:
            break;
        }
    }
  }
}

}  // namespace tarnel::documents
