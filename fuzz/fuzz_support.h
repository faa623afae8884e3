// What every fuzz target shares: decoding the fuzzer's bytes into routine
// arguments, a replacement host that checks the routines leave their
// arguments alone, and the check that stops a run.
//
// Input layout. A target reads its numbers first (16-bit values
// little-endian, single bytes for selectors), then its strings. A string is
// read in one of two forms, chosen by its first byte:
//   0xFF          stretched: a 16-bit length N, a pattern length P (0 counts
//                 as 1) and P pattern bytes; the string is the pattern
//                 repeated to N bytes. A few bytes of input thus reach every
//                 length up to 65,535.
//   anything else plain: String() takes that byte as the length and the
//                 bytes after it; Rest() takes every remaining byte, that
//                 first one included.
// A stretched string read by Rest() ends in the input's remaining bytes,
// which replace the pattern's last bytes, so that a long line can still end
// in a comment, a tab or a delimiter of the fuzzer's choosing. Missing bytes
// read as 0, so every input decodes to something.
#ifndef TARNEL_FUZZ_FUZZ_SUPPORT_H
#define TARNEL_FUZZ_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/tarnel.h"
#include "tarnel/vbhost.hpp"

namespace tarnel::fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s%s%s\n", file, line, what, detail.empty() ? "" : "\n  ",
               detail.c_str());
  std::fflush(stderr);
  std::abort();  // libFuzzer and the replay main both report an abort as a failure
}

// Stops the run when `condition` is false; `detail` (a std::string
// expression) is printed with it and evaluated only then.
#define FUZZ_CHECK_MSG(condition, detail) \
  ((condition) ? void(0) : ::tarnel::fuzz::Fail(__FILE__, __LINE__, #condition, (detail)))
#define FUZZ_CHECK(condition) FUZZ_CHECK_MSG(condition, std::string())

// Printable form of bytes for failure messages: long strings are cut.
inline std::string Show(std::string_view bytes) {
  std::string out = "|";
  const size_t shown = std::min<size_t>(bytes.size(), 80);
  for (size_t i = 0; i < shown; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += static_cast<char>(b);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      out += escaped;
    }
  }
  out += "|";
  if (shown < bytes.size()) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return offset_ >= size_; }

  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }

  int16_t Int16() {
    const uint16_t low = Byte();
    const uint16_t high = Byte();
    return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
  }

  std::string String() {
    const uint8_t form = Byte();
    if (form == kStretched) return Stretched();
    return Take(form);
  }

  std::string Rest() {
    if (!empty() && data_[offset_] == kStretched) {
      ++offset_;
      std::string text = Stretched();
      const std::string tail = Take(size_ - offset_);
      const size_t kept = text.size() - std::min(text.size(), tail.size());
      text.replace(kept, std::string::npos, tail.substr(0, text.size() - kept));
      return text;
    }
    return Take(size_ - std::min(size_, offset_));
  }

 private:
  static constexpr uint8_t kStretched = 0xFF;

  std::string Take(size_t wanted) {
    const size_t n = std::min({wanted, size_ - std::min(size_, offset_), vbhost::kMaxStringLength});
    std::string bytes(reinterpret_cast<const char*>(data_ + offset_), n);
    offset_ += n;
    return bytes;
  }

  std::string Stretched() {
    const uint16_t low = Byte();
    const uint16_t length = static_cast<uint16_t>(low | (Byte() << 8));
    const size_t pattern_length = std::max<size_t>(Byte(), 1);
    std::string pattern = Take(pattern_length);
    if (pattern.empty()) pattern = "a";
    std::string text;
    text.reserve(length);
    while (text.size() < length) text.append(pattern, 0, std::min(pattern.size(), length - text.size()));
    return text;
  }

  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// Session
//
// A fresh replacement host bound to the calling thread. Strings made with
// Arg() are the routines' arguments: Finish() checks that no routine changed
// one of them, that every temporary was handed back as a result, and that no
// array was reached outside its bounds unless the caller allowed it.
class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  vbhost::Host& host() { return host_; }

  // An argument string; when `as_null` and `text` is empty, the null
  // HostString, which the host reads as empty.
  HostString Arg(std::string_view text, bool as_null = false) {
    if (as_null && text.empty()) return nullptr;
    HostString s = host_.NewString(text);
    arguments_.push_back({s, std::string(text)});
    return s;
  }

  // A string result: nullopt for the null HostString, otherwise its text.
  // Anything but the null HostString must be a new temporary.
  std::optional<std::string> Result(HostString result) {
    if (result == nullptr) return std::nullopt;
    FUZZ_CHECK_MSG(host_.IsTemporary(result), "a string result must be a new temporary");
    return host_.Take(result);
  }

  void Finish() {
    for (const Argument& argument : arguments_) {
      FUZZ_CHECK_MSG(host_.Text(argument.handle) == argument.text,
                     "argument " + Show(argument.text) + " became " + Show(host_.Text(argument.handle)));
    }
    FUZZ_CHECK_MSG(host_.LiveTemporaries() == 0, "temporaries left: " + std::to_string(host_.LiveTemporaries()));
  }

 private:
  struct Argument {
    HostString handle;
    std::string text;
  };
  vbhost::Host host_;
  vbhost::ThreadBinding binding_{host_};
  std::vector<Argument> arguments_;
};

// Runs `body` (which returns a transcript of every answer) twice, each time
// with a fresh host, and checks both runs answered alike.
template <typename Body>
std::string RunTwice(Body body) {
  const std::string first = body();
  const std::string second = body();
  FUZZ_CHECK_MSG(first == second, "first run: " + Show(first) + "\n  second run: " + Show(second));
  return first;
}

// With no host installed on the thread, every routine returns NULL or 0 and
// writes nothing; `body` makes the calls and checks their answers.
template <typename Body>
void WithoutHost(Body body) {
  std::optional<TarnelHostServices> previous;
  if (const TarnelHostServices* current = tarnel_thread_host()) previous = *current;
  tarnel_set_thread_host(nullptr);
  body();
  tarnel_set_thread_host(previous ? &*previous : nullptr);
}

inline std::string Field(std::string_view name, long value) { return std::string(name) + "=" + std::to_string(value) + ";"; }
inline std::string Field(std::string_view name, const std::optional<std::string>& text) {
  return std::string(name) + "=" + (text ? "\"" + *text + "\"" : std::string("null")) + ";";
}

}  // namespace tarnel::fuzz

#endif  // TARNEL_FUZZ_FUZZ_SUPPORT_H
