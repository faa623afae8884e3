// The host of one worker thread: a replacement host installed on the thread
// for the worker's lifetime, with the string variables the routines are
// called on.
#ifndef TARNEL_CLI_WORKER_HOST_H
#define TARNEL_CLI_WORKER_HOST_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/tarnel.h"
#include "tarnel/vbhost.hpp"

namespace tarnel::cli {

// WorkerHost
//
// Build it on the thread that will call the routines. Every string a
// routine hands back is a temporary: read it, then Release() it, so that
// the pool of temporaries stays as small as one line needs.
//
// The line variable and the temporaries are the worker's own strings,
// answered without a call into the replacement host: a line can be handed
// over in place (LineInPlace), and a temporary a routine makes of bytes of
// the line views them instead of copying them, which is what most results
// of a line are (its names, its code before a comment). Variables, arrays
// and their elements are the replacement host's (host()).
class WorkerHost {
 public:
  WorkerHost();
  ~WorkerHost();
  WorkerHost(const WorkerHost&) = delete;
  WorkerHost& operator=(const WorkerHost&) = delete;

  vbhost::Host& host() { return host_; }

  // The line variable, set to a copy of `text` (at most 65,535 bytes).
  HostString Line(std::string_view text);

  // The line variable, viewing `text` where it lies (at most 65,535
  // bytes): the byte after it must be a zero byte, and the bytes must stay
  // as they are until the line is set again.
  HostString LineInPlace(std::string_view text) {
    if (text.size() > vbhost::kMaxStringLength) throw std::length_error("host strings hold at most 65,535 bytes");
    if (viewing_line_ > 0 || !retired_.empty()) Settle();
    Str& s = line();
    s.data = reinterpret_cast<const uint8_t*>(text.data());
    s.length = static_cast<uint16_t>(text.size());
    s.terminated = true;
    return Handle(s);
  }

  // A variable of its own, such as a word to look for.
  HostString NewString(std::string_view text) { return host_.NewString(text); }

  std::string_view Text(HostString s) const {
    if (const Str* own = Own(s)) return {reinterpret_cast<const char*>(own->data), own->length};
    return host_.Text(s);
  }
  void Release(HostString s) {
    Str* own = Own(s);
    if (own == nullptr) {
      host_.Release(s);
      return;
    }
    if (!own->live) return;  // the line, or a temporary released already
    own->live = false;
    if (own->views_line) {
      own->views_line = false;
      --viewing_line_;
    }
    --live_;
    free_.push_back(own);  // never grows: it has room for every own temporary
  }

  // An array of at least the elements 1 to `count`, for GETSTATEMENTS.
  HostArray StatementArray(int count);

  // Byte values folded to upper case through RCASE: a to z and 0xE0 to 0xFF
  // become A to Z and 0xC0 to 0xDF; everything else stays.
  const std::array<uint8_t, 256>& upper() const { return upper_; }

  // Temporaries made and not released: 0 between lines.
  size_t LiveTemporaries() const { return live_ + host_.LiveTemporaries(); }

  // After a chunk: a temporary left unreleased would make memory grow with
  // the input, so it is reported as a failure.
  void CheckReleased(std::string& messages, bool& failed);

  // One of the worker's own strings, on cache lines of its own, so that no
  // other thread's data shares them.
  struct alignas(64) Str {
    const uint8_t* data = nullptr;  // followed by a zero byte when terminated
    uint16_t length = 0;
    bool terminated = true;  // false: a view of line bytes that a zero byte does not follow
    bool live = false;       // a temporary handed out and not released
    bool views_line = false;  // a temporary whose data lies inside the line's bytes
    size_t capacity = 0;     // of owned, before its zero byte
    std::unique_ptr<uint8_t[]> owned;
  };

 private:
  // The worker's own strings: the line first, then the temporaries.
  static constexpr size_t kOwnStrings = 64;

  Str* Own(HostString s) const {
    const auto address = reinterpret_cast<uintptr_t>(s);
    const auto first = reinterpret_cast<uintptr_t>(own_.get());
    if (address - first >= kOwnStrings * sizeof(Str)) return nullptr;
    return &own_[(address - first) / sizeof(Str)];
  }
  static HostString Handle(Str& s) { return reinterpret_cast<HostString>(&s); }
  Str& line() const { return own_[0]; }

  // Gives `s` a buffer of its own holding `length` bytes and a zero byte,
  // copied from `bytes` when not null (they may lie in its old buffer).
  void Hold(Str& s, const uint8_t* bytes, size_t length);
  // Temporaries still viewing the line take copies before it changes.
  void DetachFromLine();
  // Before the line is set again: no temporary views it, and the buffers
  // assignments replaced are let go.
  void Settle() {
    if (viewing_line_ > 0) DetachFromLine();
    retired_.clear();
  }

  static uint16_t ServiceStrLen(void* context, HostString s);
  static uint8_t* ServiceStrBytes(void* context, HostString s, uint16_t* length);
  static uint8_t* ServiceStrCStr(void* context, HostString s, uint16_t* length);
  static HostString ServiceStrMakeTemp(void* context, const uint8_t* bytes, uint16_t length);
  static HostString ServiceArrayElement(void* context, HostArray array, int16_t count, const int16_t* indexes);
  static int16_t ServiceStrAssign(void* context, HostString* variable, const uint8_t* bytes, uint16_t length);

  vbhost::Host host_;
  const TarnelHostServices& replacement_;  // host_'s services, for what is not the worker's own
  TarnelHostServices services_{};
  std::optional<TarnelHostServices> previous_;  // what the thread had installed
  std::unique_ptr<Str[]> own_;
  std::vector<Str*> free_;  // temporaries not handed out
  size_t live_ = 0;
  size_t viewing_line_ = 0;  // live temporaries that view the line
  // Buffers an assignment during a call replaced: a routine may still read
  // them until it returns, so they go when the line is next set.
  std::vector<std::unique_ptr<uint8_t[]>> retired_;
  HostArray statements_ = nullptr;
  int statements_upper_ = 0;
  std::array<uint8_t, 256> upper_{};
};

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_WORKER_HOST_H
