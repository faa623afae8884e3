// The host of one worker thread: a replacement host installed on the thread
// for the worker's lifetime, with the string variables the routines are
// called on.
#ifndef TARNEL_CLI_WORKER_HOST_H
#define TARNEL_CLI_WORKER_HOST_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarnel/tarnel.h"
#include "tarnel/vbhost.hpp"

namespace tarnel::cli {

// WorkerHost
//
// Build it on the thread that will call the routines. Every string a
// routine hands back is a temporary: read it, then Release() it, so that
// the pool of temporaries stays as small as one line needs.
class WorkerHost {
 public:
  WorkerHost();
  ~WorkerHost();
  WorkerHost(const WorkerHost&) = delete;
  WorkerHost& operator=(const WorkerHost&) = delete;

  vbhost::Host& host() { return host_; }

  // The line variable, set to `text` (at most 65,535 bytes).
  HostString Line(std::string_view text) {
    host_.SetString(line_, text);
    return line_;
  }

  // A variable of its own, such as a word to look for.
  HostString NewString(std::string_view text) { return host_.NewString(text); }

  std::string_view Text(HostString s) const { return host_.Text(s); }
  void Release(HostString s) { host_.Release(s); }

  // An array of at least the elements 1 to `count`, for GETSTATEMENTS.
  HostArray StatementArray(int count);

  // Byte values folded to upper case through RCASE: a to z and 0xE0 to 0xFF
  // become A to Z and 0xC0 to 0xDF; everything else stays.
  const std::array<uint8_t, 256>& upper() const { return upper_; }

  // Temporaries made and not released: 0 between lines.
  size_t LiveTemporaries() const { return host_.LiveTemporaries(); }

  // After a chunk: a temporary left unreleased would make memory grow with
  // the input, so it is reported as a failure.
  void CheckReleased(std::string& messages, bool& failed);

 private:
  vbhost::Host host_;
  vbhost::ThreadBinding binding_;
  HostString line_;
  HostArray statements_ = nullptr;
  int statements_upper_ = 0;
  std::array<uint8_t, 256> upper_{};
};

}  // namespace tarnel::cli

#endif  // TARNEL_CLI_WORKER_HOST_H
