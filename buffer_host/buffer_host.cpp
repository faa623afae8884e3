#include "buffer_host.h"

#include <cstring>
#include <functional>

namespace tarnel::buffer_host {

// One string. `bytes` is never null: an empty string points at a zero byte
// that is never written, since some routines read the first byte of an
// empty string.
struct Host::Str {
  const uint8_t* bytes = &kZero;
  uint16_t length = 0;
  bool terminated = true;
  std::vector<uint8_t> own;  // bytes the host holds itself, zero behind them

  void Own(const uint8_t* from, uint16_t count) {
    own.resize(size_t{count} + 1);
    if (count > 0) std::memmove(own.data(), from, count);
    own[count] = 0;
    bytes = own.data();
    length = count;
    terminated = true;
  }

  void View(const uint8_t* from, uint16_t count, bool zero_behind) {
    bytes = count == 0 ? &kZero : from;
    length = count;
    terminated = count == 0 || zero_behind;
  }

  static const uint8_t kZero;
};

const uint8_t Host::Str::kZero = 0;

namespace {

Host::Str* AsStr(HostString s) { return reinterpret_cast<Host::Str*>(s); }
HostString AsHandle(Host::Str* s) { return reinterpret_cast<HostString>(s); }
Host& AsHost(void* context) { return *static_cast<Host*>(context); }

bool Within(const uint8_t* bytes, size_t length, const uint8_t* from, size_t size) {
  std::less_equal<const uint8_t*> not_after;
  return not_after(from, bytes) && not_after(bytes + length, from + size);
}

}  // namespace

Host::Host()
    : arguments_(new Str[kSlots]), near_temporaries_(new Str[kNearTemporaries]), stand_in_(new Str) {
  services_.context = this;
  services_.HostStrLen = ServiceStrLen;
  services_.HostStrBytes = ServiceStrBytes;
  services_.HostStrCStr = ServiceStrCStr;
  services_.HostStrMakeTemp = ServiceStrMakeTemp;
  services_.HostArrayElement = ServiceArrayElement;
  services_.HostStrAssign = ServiceStrAssign;
}

Host::~Host() = default;

HostString Host::View(int slot, Bytes bytes, bool zero_behind) {
  Str& argument = arguments_[static_cast<size_t>(slot)];
  argument.View(bytes.data(), static_cast<uint16_t>(bytes.size()), zero_behind);
  return AsHandle(&argument);
}

std::optional<Bytes> Host::Read(HostString s) const {
  if (s == nullptr) return std::nullopt;
  const Str& str = *AsStr(s);
  return Bytes(str.bytes, str.length);
}

std::optional<size_t> Host::OffsetIn(int slot, Bytes piece) const {
  const Str& argument = arguments_[static_cast<size_t>(slot)];
  if (!Within(piece.data(), piece.size(), argument.bytes, argument.length)) return std::nullopt;
  return static_cast<size_t>(piece.data() - argument.bytes);
}

HostArray Host::Array(int16_t lower, size_t count) {
  lower_ = lower;
  if (elements_.size() < count) elements_.resize(count);
  for (size_t i = 0; i < count; ++i) elements_[i].View(nullptr, 0, true);
  elements_used_ = count;
  // The host's one array; its handle only has to differ from null.
  return reinterpret_cast<HostArray>(this);
}

void Host::SetElement(size_t position, Bytes bytes) {
  elements_[position].View(bytes.data(), static_cast<uint16_t>(bytes.size()), false);
}

Bytes Host::Element(size_t position) const {
  const Str& element = elements_[position];
  return Bytes(element.bytes, element.length);
}

void Host::EndCall() {
  temporaries_used_ = 0;
  asked_outside_ = false;
  for (int slot = 0; slot < kSlots; ++slot) arguments_[slot].View(nullptr, 0, true);
}

bool Host::InsideArgument(const uint8_t* bytes, size_t length) const {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (Within(bytes, length, arguments_[slot].bytes, arguments_[slot].length)) return true;
  }
  return false;
}

// Bytes inside an argument stay where they are until the call ends, so the
// new string views them; any others are copied, as the library may hand
// over bytes of its own.
void Host::Assign(Str& target, const uint8_t* bytes, uint16_t length) {
  if (length == 0 || InsideArgument(bytes, length)) {
    target.View(bytes, length, false);
  } else {
    target.Own(bytes, length);
  }
}

Host::Str* Host::MakeTemporary(const uint8_t* bytes, uint16_t length) {
  const size_t index = temporaries_used_++;
  if (index >= kNearTemporaries && index - kNearTemporaries == far_temporaries_.size()) far_temporaries_.emplace_back();
  Str& temporary = index < kNearTemporaries ? near_temporaries_[index] : far_temporaries_[index - kNearTemporaries];
  if (bytes != nullptr) {
    Assign(temporary, bytes, length);
  } else {
    // The library fills every byte through HostStrBytes.
    temporary.own.resize(size_t{length} + 1);
    temporary.own[length] = 0;
    temporary.bytes = temporary.own.data();
    temporary.length = length;
    temporary.terminated = true;
  }
  return &temporary;
}

uint16_t Host::ServiceStrLen(void*, HostString s) { return s == nullptr ? 0 : AsStr(s)->length; }

uint8_t* Host::ServiceStrBytes(void*, HostString s, uint16_t* length) {
  static const Str kNull;
  const Str& str = s == nullptr ? kNull : *AsStr(s);
  *length = str.length;
  // Only a temporary made without bytes is written through this pointer,
  // and its bytes are the host's own.
  return const_cast<uint8_t*>(str.bytes);
}

uint8_t* Host::ServiceStrCStr(void* context, HostString s, uint16_t* length) {
  if (s != nullptr && !AsStr(s)->terminated) {
    Str& str = *AsStr(s);
    str.Own(str.bytes, str.length);
  }
  return ServiceStrBytes(context, s, length);
}

HostString Host::ServiceStrMakeTemp(void* context, const uint8_t* bytes, uint16_t length) {
  return AsHandle(AsHost(context).MakeTemporary(bytes, length));
}

HostString Host::ServiceArrayElement(void* context, HostArray, int16_t count, const int16_t* indexes) {
  Host& host = AsHost(context);
  const int index = count >= 1 ? indexes[0] : host.lower_ - 1;
  const int position = index - host.lower_;
  if (position < 0 || static_cast<size_t>(position) >= host.elements_used_) {
    // Never memory outside the array: a stand-in, and the caller is told.
    host.asked_outside_ = true;
    host.stand_in_->View(nullptr, 0, true);
    return AsHandle(host.stand_in_.get());
  }
  return AsHandle(&host.elements_[static_cast<size_t>(position)]);
}

int16_t Host::ServiceStrAssign(void* context, HostString* variable, const uint8_t* bytes, uint16_t length) {
  if (variable == nullptr || *variable == nullptr) return 0;
  AsHost(context).Assign(*AsStr(*variable), bytes, length);
  return -1;
}

}  // namespace tarnel::buffer_host
