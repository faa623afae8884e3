// What encoding= and errors= mean to a call: the codec that encodes str
// arguments and decodes string results, the library's code page its bytes
// are read in, and how byte offsets in the encoded text become positions in
// the str. Everything here runs with the interpreter's lock held.
#ifndef TARNEL_PYTHON_CODEC_H
#define TARNEL_PYTHON_CODEC_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

#include "thread_host.h"

namespace tarnel::python {

// How a codec's characters lie in its bytes.
enum class CodecWidth : uint8_t {
  kOneByte,    // every character one byte, ASCII's bytes kept
  kUtf8,       // UTF-8
  kMultiByte,  // a double-byte code page of the library
};

// Codec
//
// The codec of a call: none (bytes only), or the one encoding= names, with
// errors= as Python's codecs take it. A codec is accepted only when the
// library reads its bytes as the codec writes them: UTF-8, a codec of one
// of the double-byte code pages (cp932 and shift_jis, gbk and gb2312, cp949
// and euc_kr, cp950 and big5), or a single-byte codec that keeps ASCII's
// bytes. Any other is a ValueError, never a wrong answer.
class Codec {
 public:
  Codec(const pybind11::object& encoding, const pybind11::object& errors);

  bool given() const { return name_ != nullptr; }
  const char* name() const { return name_; }
  const char* errors() const { return errors_; }
  // The code page the call's bytes are read in, when given().
  uint32_t code_page() const { return code_page_; }
  CodecWidth width() const { return width_; }

  // `bytes` as str, or as bytes without a codec.
  pybind11::object Decode(Bytes bytes) const;

 private:
  const char* name_ = nullptr;
  const char* errors_ = "strict";
  uint32_t code_page_ = 0;
  CodecWidth width_ = CodecWidth::kOneByte;
};

// CodecCodePage
//
// The thread's host reads in the codec's code page for the scope, then in
// the one the thread chose; nothing changes without a codec.
class CodecCodePage {
 public:
  explicit CodecCodePage(const Codec& codec);
  ~CodecCodePage();
  CodecCodePage(const CodecCodePage&) = delete;
  CodecCodePage& operator=(const CodecCodePage&) = delete;

 private:
  ThreadHost& host_;
  uint32_t chosen_;
  bool changed_ = false;
};

// StrPositions
//
// The number of characters before a byte offset of a text that was a str,
// encoded by `codec`: offsets are asked in order, none below the last, so
// a text is read once whatever the number of questions. For a text that
// came as bytes, offsets are what they are.
class StrPositions {
 public:
  // `text` came from `str` (nullptr when it came as bytes).
  StrPositions(Bytes text, PyObject* str, const Codec& codec);

  size_t CharactersBefore(size_t offset);
  // The bytes up to `offset` (from the last offset asked) are known to be
  // `characters` characters, as a piece already decoded tells.
  void Passed(size_t offset, size_t characters);

 private:
  size_t CharactersIn(Bytes segment) const;

  Bytes text_;
  const Codec& codec_;
  bool counts_bytes_;
  size_t offset_ = 0;
  size_t characters_ = 0;
};

// The byte offset in `encoded` (the str `str` encoded by `codec`) of the
// character at `index`; offsets past the str's end go on one byte a
// character.
size_t ByteOffsetOf(PyObject* str, Bytes encoded, const Codec& codec, size_t index);

}  // namespace tarnel::python

#endif  // TARNEL_PYTHON_CODEC_H
