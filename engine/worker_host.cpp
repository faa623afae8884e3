/*
 * Serves the string callbacks of the routines on a thread from a fixed set of reusable slots, one
 * of which holds the current line. Line() copies a text into the line slot, and temporaries cut
 * from that line point into its buffer instead of copying. Such views are counted in
 * viewing_line_, and they must get bytes of their own before the line's bytes change. Handles that
 * match no slot, and temporaries made when the slots have run out, go to replacement_ with its own
 * context.
 */
#include "worker_host.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tarnel::cli {

namespace {

// What an empty string's pointer reads: one zero byte, never written.
uint8_t empty_byte = 0;

}  // namespace

WorkerHost::WorkerHost() : replacement_(host_.services()), own_(new Str[kOwnStrings]) {
  services_.context = this;
  services_.HostStrLen = &ServiceStrLen;
  services_.HostStrBytes = &ServiceStrBytes;
  services_.HostStrCStr = &ServiceStrCStr;
  services_.HostStrMakeTemp = &ServiceStrMakeTemp;
  services_.HostArrayElement = &ServiceArrayElement;
  services_.HostStrAssign = &ServiceStrAssign;
  // The former table is copied by value, so that the destructor can put it back; hosts that nest
  // must therefore end in reverse order. From the next line on the thread holds the address of
  // services_, whose context is this object, so the object must stay where it is.
  if (const TarnelHostServices* current = tarnel_thread_host()) previous_ = *current;
  tarnel_set_thread_host(&services_);

  line().data = &empty_byte;
  free_.reserve(kOwnStrings - 1);
  // Slot 0 is left out, as it is no temporary. Pushing from the top down puts slot 1 at the back,
  // where it is taken first.
  for (size_t i = kOwnStrings - 1; i >= 1; --i) free_.push_back(&own_[i]);
  // RCASE swaps case; a byte whose swap is smaller was the lower-case one.
  for (int value = 0; value < 256; ++value) {
    const int swapped = RCASE(static_cast<int16_t>(value));
    // Both cases of a letter end up at the smaller value: 97 (a) swaps to 65, which is stored, and
    // 65 swaps to 97, so 65 stays.
    upper_[static_cast<size_t>(value)] = static_cast<uint8_t>(swapped < value ? swapped : value);
  }
}

WorkerHost::~WorkerHost() { tarnel_set_thread_host(previous_ ? &*previous_ : nullptr); }

// The length is checked before anything changes, so a throw leaves the former line as it was.
HostString WorkerHost::Line(std::string_view text) {
  if (text.size() > vbhost::kMaxStringLength) throw std::length_error("host strings hold at most 65,535 bytes");
  Settle();
  Str& s = line();
  if (text.empty()) {
    s.data = &empty_byte;
    s.length = 0;
    s.terminated = true;
  } else {
    Hold(s, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  return Handle(s);
}

// Makes the slot own a zero-terminated copy of the bytes. Null bytes only make room of that length
// for the caller to fill, and a reused buffer then still shows its old contents. The view mark and
// its count are left to the caller.
void WorkerHost::Hold(Str& s, const uint8_t* bytes, size_t length) {
  if (length > s.capacity || !s.owned) {
    // A 70-byte string in a slot of capacity 64 gets max(70, 128, 64) = 128 bytes, and one more
    // for the ending zero.
    const size_t capacity = std::max<size_t>({length, 2 * s.capacity, 64});
    auto fresh = std::make_unique<uint8_t[]>(capacity + 1);
    if (bytes != nullptr) std::memcpy(fresh.get(), bytes, length);
    // The old bytes may be what a routine still reads.
    if (s.owned) retired_.push_back(std::move(s.owned));
    s.owned = std::move(fresh);
    s.capacity = capacity;
  } else if (bytes != nullptr) {
    // The source may lie inside this same buffer, as when a string is assigned a part of itself,
    // so the ranges may overlap.
    std::memmove(s.owned.get(), bytes, length);
  }
  s.owned[length] = 0;
  s.data = s.owned.get();
  s.length = static_cast<uint16_t>(length);
  s.terminated = true;
}

// Has to run while the line's bytes are still intact, since each view is copied from them.
void WorkerHost::DetachFromLine() {
  for (size_t i = 1; i < kOwnStrings; ++i) {
    Str& s = own_[i];
    if (s.live && s.views_line) {
      Hold(s, s.data, s.length);
      s.views_line = false;
    }
  }
  viewing_line_ = 0;
}

void WorkerHost::CheckReleased(std::string& messages, bool& failed) {
  const size_t live = LiveTemporaries();
  if (live == 0) return;
  messages += "tarnel: internal failure: " + std::to_string(live) + " temporary strings not released\n";
  // The flag is only ever set here, so a failure noted earlier by the caller survives a clean
  // check.
  failed = true;
}

HostArray WorkerHost::StatementArray(int count) {
  if (statements_ == nullptr || count > statements_upper_) {
    // The old array is freed and its elements are not carried over, so an array returned earlier
    // must not be used after a call with a larger count.
    if (statements_ != nullptr) host_.FreeArray(statements_);
    // Grow by doubling, up to the largest 16-bit index.
    statements_upper_ = std::min(32767, std::max({count, 2 * statements_upper_, 16}));
    statements_ = host_.NewArray(1, static_cast<int16_t>(statements_upper_));
  }
  return statements_;
}

uint16_t WorkerHost::ServiceStrLen(void* context, HostString s) {
  auto* host = static_cast<WorkerHost*>(context);
  if (const Str* own = host->Own(s)) return own->length;
  return host->replacement_.HostStrLen(host->replacement_.context, s);
}

uint8_t* WorkerHost::ServiceStrBytes(void* context, HostString s, uint16_t* length) {
  auto* host = static_cast<WorkerHost*>(context);
  if (const Str* own = host->Own(s)) {
    *length = own->length;
    // No routine writes into a string it received; the one it writes is a
    // temporary it made without bytes, which has a buffer of its own.
    return const_cast<uint8_t*>(own->data);
  }
  return host->replacement_.HostStrBytes(host->replacement_.context, s, length);
}

uint8_t* WorkerHost::ServiceStrCStr(void* context, HostString s, uint16_t* length) {
  auto* host = static_cast<WorkerHost*>(context);
  if (Str* own = host->Own(s)) {
    if (!own->terminated) {
      // A view of line bytes that other bytes follow: a copy gets the zero.
      host->Hold(*own, own->data, own->length);
      if (own->views_line) {
        own->views_line = false;
        --host->viewing_line_;
      }
    }
    *length = own->length;
    return const_cast<uint8_t*>(own->data);
  }
  return host->replacement_.HostStrCStr(host->replacement_.context, s, length);
}

HostString WorkerHost::ServiceStrMakeTemp(void* context, const uint8_t* bytes, uint16_t length) {
  auto* host = static_cast<WorkerHost*>(context);
  // Temporaries made by the replacement are not counted in live_, which covers the slots here.
  if (host->free_.empty()) return host->replacement_.HostStrMakeTemp(host->replacement_.context, bytes, length);
  Str& s = *host->free_.back();
  host->free_.pop_back();
  s.live = true;
  ++host->live_;
  const Str& line = host->line();
  // The addresses are compared as integers because the bytes may belong to another buffer
  // altogether; testing the lower bound first keeps the subtraction from wrapping.
  const auto from = reinterpret_cast<uintptr_t>(bytes);
  const auto line_from = reinterpret_cast<uintptr_t>(line.data);
  if (length == 0) {
    s.data = &empty_byte;
    s.length = 0;
    s.terminated = true;
  } else if (bytes != nullptr && from >= line_from && from - line_from + length <= line.length) {
    // The line's bytes stay put until the line is set again, and the
    // temporaries that view them take copies first.
    s.data = bytes;
    s.length = length;
    // A view that reaches the line's end shares its ending zero. In a 10-byte line, 6 bytes from
    // offset 4 are terminated, 3 bytes from there are not.
    s.terminated = from - line_from + length == line.length;
    s.views_line = true;
    ++host->viewing_line_;
  } else {
    host->Hold(s, bytes, length);
  }
  return Handle(s);
}

HostString WorkerHost::ServiceArrayElement(void* context, HostArray array, int16_t count, const int16_t* indexes) {
  auto* host = static_cast<WorkerHost*>(context);
  return host->replacement_.HostArrayElement(host->replacement_.context, array, count, indexes);
}

int16_t WorkerHost::ServiceStrAssign(void* context, HostString* variable, const uint8_t* bytes, uint16_t length) {
  auto* host = static_cast<WorkerHost*>(context);
  // Null bytes are accepted with length 0, which assigns the empty string.
  if (variable == nullptr || *variable == nullptr || (bytes == nullptr && length > 0)) return -1;
  Str* own = host->Own(*variable);
  if (own == nullptr) return host->replacement_.HostStrAssign(host->replacement_.context, variable, bytes, length);
  if (own == &host->line()) {
    if (host->viewing_line_ > 0) host->DetachFromLine();
  } else if (own->views_line) {
    // The string is about to get other contents, so it stops counting as a view; otherwise a later
    // detach would copy it needlessly and the count would stay too high.
    own->views_line = false;
    --host->viewing_line_;
  }
  if (length == 0) {
    own->data = &empty_byte;
    own->length = 0;
    own->terminated = true;
  } else {
    host->Hold(*own, bytes, length);
  }
  return 0;
}

}  // namespace tarnel::cli
