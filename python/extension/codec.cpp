#include "codec.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace py = pybind11;

namespace tarnel::python {
namespace {

struct CodecTraits {
  uint32_t code_page;
  CodecWidth width;
};

// Python's codecs whose bytes are those of one of the library's code pages
// of more than one byte, by the names codecs.lookup() gives: each writes
// only lead bytes and second bytes that the code page takes (shift_jis,
// gb2312, euc_kr and big5 a part of cp932's, gbk's, cp949's and cp950's).
// gb18030 (four-byte characters), johab (second bytes from 0x31),
// shift_jis_2004 and shift_jisx0213 (a yen sign at 0x5C, the backslash two
// bytes) and the EUC and ISO 2022 codecs of Japanese are not among them.
struct NamedCodec {
  std::string_view name;
  CodecTraits traits;
};
constexpr NamedCodec kMultiByteCodecs[] = {
    {"utf-8", {TARNEL_CODE_PAGE_UTF8, CodecWidth::kUtf8}},
    {"cp932", {TARNEL_CODE_PAGE_SHIFT_JIS, CodecWidth::kMultiByte}},
    {"shift_jis", {TARNEL_CODE_PAGE_SHIFT_JIS, CodecWidth::kMultiByte}},
    {"gbk", {TARNEL_CODE_PAGE_GBK, CodecWidth::kMultiByte}},
    {"gb2312", {TARNEL_CODE_PAGE_GBK, CodecWidth::kMultiByte}},
    {"cp949", {TARNEL_CODE_PAGE_UNIFIED_HANGUL, CodecWidth::kMultiByte}},
    {"euc_kr", {TARNEL_CODE_PAGE_UNIFIED_HANGUL, CodecWidth::kMultiByte}},
    {"cp950", {TARNEL_CODE_PAGE_BIG5, CodecWidth::kMultiByte}},
    {"big5", {TARNEL_CODE_PAGE_BIG5, CodecWidth::kMultiByte}},
    {"big5hkscs", {TARNEL_CODE_PAGE_BIG5, CodecWidth::kMultiByte}},
};

// The single-byte ANSI code pages of Windows keep their numbers; the
// library reads them all as single-byte.
uint32_t SingleByteCodePage(const std::string& name) {
  for (const uint32_t number : {874u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u, 1257u, 1258u}) {
    if (name == "cp" + std::to_string(number)) return number;
  }
  return TARNEL_CODE_PAGE_SINGLE_BYTE;
}

// Whether every byte the codec reads is one character of its own, and the
// bytes 0 to 127 the ASCII characters: an incremental decoder fed one byte
// gives one character or refuses it, never waits for more.
bool IsSingleByteKeepingAscii(const py::object& info) {
  py::object decoder = info.attr("incrementaldecoder")("strict");
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    py::object read;
    try {
      read = decoder.attr("decode")(py::bytes(&byte, 1), false);
    } catch (py::error_already_set& error) {
      if (!error.matches(PyExc_UnicodeDecodeError) || value < 128) return false;
      decoder.attr("reset")();
      continue;
    }
    if (!PyUnicode_Check(read.ptr()) || PyUnicode_GET_LENGTH(read.ptr()) != 1) return false;
    if (value < 128 && PyUnicode_READ_CHAR(read.ptr(), 0) != static_cast<Py_UCS4>(value)) return false;
  }
  std::string ascii(128, '\0');
  for (int value = 0; value < 128; ++value) ascii[static_cast<size_t>(value)] = static_cast<char>(value);
  py::object written = info.attr("encode")(py::str(ascii), "strict")[py::int_(0)];
  return PyBytes_Check(written.ptr()) &&
         std::string_view(PyBytes_AS_STRING(written.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(written.ptr()))) ==
             ascii;
}

[[noreturn]] void Refuse(const std::string& given, const std::string& name) {
  const std::string shown = given == name ? "'" + given + "'" : "'" + given + "' (" + name + ")";
  PyErr_SetString(PyExc_ValueError,
                  ("encoding=" + shown +
                   " writes bytes the library does not read as its characters; it reads utf-8, cp932 (shift_jis), "
                   "gbk (cp936, gb2312), cp949 (euc_kr), cp950 (big5) and single-byte codecs that keep ASCII's bytes "
                   "(cp1252, latin-1, ...). To pass such bytes anyway, encode them yourself and choose the code page "
                   "they are read in with using_code_page()")
                      .c_str());
  throw py::error_already_set();
}

// The traits of the codec `encoding` names, looked up once a name; the
// interpreter's lock guards the table.
const CodecTraits& TraitsOf(const char* encoding) {
  static auto* known = new std::unordered_map<std::string, CodecTraits>();
  const std::string given(encoding);
  if (const auto found = known->find(given); found != known->end()) return found->second;
  // LookupError for a name no codec has, as str.encode() raises.
  const py::object info = py::module_::import("codecs").attr("lookup")(given);
  const std::string name = info.attr("name").cast<std::string>();
  CodecTraits traits{TARNEL_CODE_PAGE_SINGLE_BYTE, CodecWidth::kOneByte};
  bool named = false;
  for (const NamedCodec& codec : kMultiByteCodecs) {
    if (codec.name == name) {
      traits = codec.traits;
      named = true;
    }
  }
  if (!named) {
    if (!IsSingleByteKeepingAscii(info)) Refuse(given, name);
    traits.code_page = SingleByteCodePage(name);
  }
  return known->emplace(given, traits).first->second;
}

// An error handler's name, checked once a name: Python's codecs look one up
// only when an error occurs, and a misspelt one would pass until then.
void CheckErrorHandler(const char* errors) {
  static auto* known = new std::unordered_set<std::string>{"strict"};
  if (known->count(errors) != 0) return;
  PyObject* handler = PyCodec_LookupError(errors);
  if (handler == nullptr) throw py::error_already_set();
  Py_DECREF(handler);
  known->emplace(errors);
}

bool IsAscii(Bytes bytes) {
  for (const uint8_t b : bytes) {
    if (b >= 0x80) return false;
  }
  return true;
}

std::string TypeName(py::handle object) { return Py_TYPE(object.ptr())->tp_name; }

}  // namespace

Codec::Codec(const py::object& encoding, const py::object& errors) {
  if (!PyUnicode_Check(errors.ptr())) {
    PyErr_SetString(PyExc_TypeError,
                    ("errors must be a str such as 'strict' or 'replace', not " + TypeName(errors)).c_str());
    throw py::error_already_set();
  }
  errors_ = PyUnicode_AsUTF8(errors.ptr());
  if (errors_ == nullptr) throw py::error_already_set();
  if (encoding.is_none()) {
    if (std::string_view(errors_) != "strict") {
      PyErr_SetString(PyExc_ValueError,
                      "errors= goes with encoding=: without an encoding the call takes and gives bytes");
      throw py::error_already_set();
    }
    return;
  }
  if (!PyUnicode_Check(encoding.ptr())) {
    PyErr_SetString(PyExc_TypeError,
                    ("encoding must be a str such as 'cp1252', or None, not " + TypeName(encoding)).c_str());
    throw py::error_already_set();
  }
  const char* name = PyUnicode_AsUTF8(encoding.ptr());
  if (name == nullptr) throw py::error_already_set();
  CheckErrorHandler(errors_);
  const CodecTraits& traits = TraitsOf(name);
  name_ = name;
  code_page_ = traits.code_page;
  width_ = traits.width;
}

py::object Codec::Decode(Bytes bytes) const {
  const char* data = reinterpret_cast<const char*>(bytes.data());
  const auto size = static_cast<Py_ssize_t>(bytes.size());
  PyObject* made = given() ? PyUnicode_Decode(data, size, name_, errors_) : PyBytes_FromStringAndSize(data, size);
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

CodecCodePage::CodecCodePage(const Codec& codec) : host_(ThreadHost::ForThisThread()), chosen_(host_.code_page()) {
  if (!codec.given() || codec.code_page() == chosen_) return;
  changed_ = host_.SetCodePage(codec.code_page());
}

CodecCodePage::~CodecCodePage() {
  if (changed_) host_.SetCodePage(chosen_);
}

StrPositions::StrPositions(Bytes text, PyObject* str, const Codec& codec)
    : text_(text),
      codec_(codec),
      // A str of as many characters as bytes, in a codec of one byte a
      // character, has its positions where its bytes are.
      counts_bytes_(str == nullptr || (codec.width() == CodecWidth::kOneByte &&
                                       static_cast<size_t>(PyUnicode_GET_LENGTH(str)) == text.size())) {}

size_t StrPositions::CharactersBefore(size_t offset) {
  if (counts_bytes_) return offset;
  characters_ += CharactersIn(text_.subspan(offset_, offset - offset_));
  offset_ = offset;
  return characters_;
}

void StrPositions::Passed(size_t offset, size_t characters) {
  if (counts_bytes_) return;
  characters_ += characters;
  offset_ = offset;
}

size_t StrPositions::CharactersIn(Bytes segment) const {
  // Below 0x80 every byte is a character in each codec a call takes.
  if (IsAscii(segment)) return segment.size();
  if (codec_.width() == CodecWidth::kUtf8 && std::string_view(codec_.errors()) == "strict") {
    size_t characters = 0;
    for (const uint8_t b : segment) characters += (b & 0xC0) != 0x80;
    return characters;
  }
  return static_cast<size_t>(PyUnicode_GET_LENGTH(codec_.Decode(segment).ptr()));
}

size_t ByteOffsetOf(PyObject* str, Bytes encoded, const Codec& codec, size_t index) {
  const auto length = static_cast<size_t>(PyUnicode_GET_LENGTH(str));
  if (index >= length) return encoded.size() + (index - length);
  if (PyUnicode_IS_ASCII(str) || (codec.width() == CodecWidth::kOneByte && length == encoded.size())) return index;
  py::object before = py::reinterpret_steal<py::object>(PyUnicode_Substring(str, 0, static_cast<Py_ssize_t>(index)));
  if (!before) throw py::error_already_set();
  PyObject* written = PyUnicode_AsEncodedString(before.ptr(), codec.name(), codec.errors());
  if (written == nullptr) throw py::error_already_set();
  const auto size = static_cast<size_t>(PyBytes_GET_SIZE(written));
  Py_DECREF(written);
  return size;
}

}  // namespace tarnel::python
