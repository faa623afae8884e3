#include "encoding.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tarnel/tarnel.h"

namespace tarnel::cli {
namespace {

std::atomic<Encoding> chosen{Encoding::kAuto};

struct Named {
  const char* name;
  uint32_t code_page;     // what the routines read in; 0 for auto and bytes
  const char* converter;  // iconv's name for it, or null
};

// In the order of Encoding.
constexpr Named kEncodings[] = {
    {"auto", 0, nullptr},       {"bytes", 0, nullptr},      {"cp1252", 1252, "CP1252"}, {"cp932", 932, "CP932"},
    {"cp936", 936, "CP936"},    {"cp949", 949, "CP949"},    {"cp950", 950, "CP950"},    {"utf-8", 65001, "UTF-8"},
};

const Named* ByCodePage(uint32_t code_page) {
  for (const Named& named : kEncodings) {
    if (named.converter != nullptr && named.code_page == code_page) return &named;
  }
  return nullptr;
}

bool HoldsHighByte(std::string_view bytes, size_t& first) {
  size_t i = 0;
  // Eight bytes at a time, four words a step, until one holds a high bit.
  for (; i + 32 <= bytes.size(); i += 32) {
    uint64_t words[4];
    std::memcpy(words, bytes.data() + i, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080u) != 0) break;
  }
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
      first = i;
      return true;
    }
  }
  return false;
}

}  // namespace

const std::vector<std::string>& EncodingNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (const Named& named : kEncodings) list.push_back(named.name);
    return list;
  }();
  return names;
}

Encoding EncodingNamed(std::string_view name) {
  for (size_t i = 0; i < std::size(kEncodings); ++i) {
    if (name == kEncodings[i].name) return static_cast<Encoding>(i);
  }
  return Encoding::kAuto;
}

void ChooseEncoding(Encoding encoding) { chosen.store(encoding, std::memory_order_relaxed); }
Encoding ChosenEncoding() { return chosen.load(std::memory_order_relaxed); }

bool HoldsValidUtf8(std::string_view bytes) {
  size_t i = 0;
  if (!HoldsHighByte(bytes, i)) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const size_t length = Utf8SequenceAt(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

uint32_t CodePageFor(std::string_view bytes) {
  const Encoding encoding = ChosenEncoding();
  if (encoding == Encoding::kAuto) return HoldsValidUtf8(bytes) ? 65001 : 0;
  return kEncodings[static_cast<size_t>(encoding)].code_page;
}

void UseCodePageFor(std::string_view bytes) { tarnel_set_code_page(CodePageFor(bytes)); }

std::optional<uint32_t> TerminalCodePage() {
  const char* locale = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  if (locale == nullptr) return std::nullopt;
  std::string_view name(locale);
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string codeset;
  for (char c : name.substr(dot + 1)) {
    if (c == '@') break;
    if (c == '-' || c == '_') continue;
    codeset += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  struct Known {
    const char* codeset;
    uint32_t code_page;
  };
  // EUC-KR is a part of 949, GB2312 of 936.
  constexpr Known kKnown[] = {{"utf8", 65001},  {"sjis", 932},  {"shiftjis", 932}, {"cp932", 932},
                              {"gbk", 936},     {"cp936", 936}, {"gb2312", 936},   {"euckr", 949},
                              {"cp949", 949},   {"big5", 950},  {"cp950", 950},    {"cp1252", 1252},
                              {"iso88591", 1252}};
  for (const Known& known : kKnown) {
    if (codeset == known.codeset) return known.code_page;
  }
  return std::nullopt;
}

std::optional<std::string> ConvertWord(const std::string& word, uint32_t to, std::string& why) {
  bool ascii = true;
  for (char c : word) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const std::optional<uint32_t> from = TerminalCodePage();
  if (ascii || to == 0 || !from || *from == to) return word;
  const Named* source = ByCodePage(*from);
  const Named* target = ByCodePage(to);
  if (source == nullptr || target == nullptr) return word;
  iconv_t converter = iconv_open(target->converter, source->converter);
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    why = std::string("no conversion from ") + source->name + " to " + target->name + " here";
    return std::nullopt;
  }
  std::string in = word;
  std::string out(word.size() * 4 + 8, '\0');
  char* in_at = in.data();
  size_t in_left = in.size();
  char* out_at = out.data();
  size_t out_left = out.size();
  const size_t done = iconv(converter, &in_at, &in_left, &out_at, &out_left);
  const int error = errno;
  iconv_close(converter);
  if (done == static_cast<size_t>(-1)) {
    why = error == EILSEQ || error == EINVAL
              ? std::string("'") + word + "' is not text of " + source->name + " or has no form in " + target->name
              : std::string("'") + word + "' could not be converted to " + target->name;
    return std::nullopt;
  }
  out.resize(out.size() - out_left);
  return out;
}

std::string CodePageName(uint32_t code_page) {
  const Named* named = ByCodePage(code_page);
  return named == nullptr ? "bytes" : named->name;
}

}  // namespace tarnel::cli
