#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tarnel/vbhost.hpp"

namespace tarnel::vbhost {

// One string: its bytes with a zero byte behind them. An empty string that
// never held bytes points at a shared zero byte that is never written.
struct Host::Var {
  enum class Kind { kVariable, kTemporary, kElement, kStandIn };

  explicit Var(Kind k) : kind(k) {}

  uint8_t* data() { return buffer ? buffer.get() : &empty_byte; }
  const uint8_t* data() const { return buffer ? buffer.get() : &empty_byte; }

  Kind kind;
  bool live = true;
  uint16_t length = 0;
  size_t capacity = 0;  // bytes the buffer holds before its terminator
  std::unique_ptr<uint8_t[]> buffer;
  static uint8_t empty_byte;
};

uint8_t Host::Var::empty_byte = 0;

struct Host::Array {
  int16_t lower;
  int16_t upper;
  // Side by side, made once: an array never grows, so they never move.
  std::vector<Var> elements;
};

namespace {

Host::Var* AsVar(HostString s) { return reinterpret_cast<Host::Var*>(s); }
HostString AsHandle(Host::Var* v) { return reinterpret_cast<HostString>(v); }
Host::Array* AsArray(HostArray a) { return reinterpret_cast<Host::Array*>(a); }

void CheckLength(size_t length) {
  if (length > kMaxStringLength) throw std::length_error("host strings hold at most 65,535 bytes");
}

size_t GrownCapacity(const Host::Var& v, size_t length) { return std::max<size_t>({length, v.capacity * 2, 15}); }

// The element at `index` of `a`, or nullptr when there is none.
Host::Var* ElementInBounds(Host::Array* a, int16_t index) {
  if (a == nullptr || index < a->lower || index > a->upper) return nullptr;
  return &a->elements[static_cast<size_t>(index - a->lower)];
}

// Puts the bytes into `v` when they fit the buffer it has, the common case;
// false, with nothing done, when they do not (or there are none). The bytes
// may lie inside the buffer, so they are moved.
bool AssignInPlace(Host::Var& v, const uint8_t* bytes, size_t length) {
  if (length == 0 || length > v.capacity || !v.buffer) return false;
  std::memmove(v.buffer.get(), bytes, length);
  v.length = static_cast<uint16_t>(length);
  v.buffer[length] = 0;
  return true;
}

}  // namespace

Host::Host() : stand_in_(std::make_unique<Var>(Var::Kind::kStandIn)) {
  services_.context = this;
  services_.HostStrLen = &ServiceStrLen;
  services_.HostStrBytes = &ServiceStrBytes;
  services_.HostStrCStr = &ServiceStrBytes;  // every string keeps its zero byte
  services_.HostStrMakeTemp = &ServiceStrMakeTemp;
  services_.HostArrayElement = &ServiceArrayElement;
  services_.HostStrAssign = &ServiceStrAssign;
}

Host::~Host() = default;

HostString Host::NewString(std::string_view text) {
  CheckLength(text.size());
  variables_.push_back(std::make_unique<Var>(Var::Kind::kVariable));
  Var& v = *variables_.back();
  Assign(v, reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
  return AsHandle(&v);
}

void Host::SetString(HostString variable, std::string_view text) {
  CheckLength(text.size());
  if (variable == nullptr) throw std::invalid_argument("the null HostString is no variable");
  Assign(*AsVar(variable), reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
}

void Host::FreeString(HostString variable) {
  auto it = std::find_if(variables_.begin(), variables_.end(),
                         [&](const std::unique_ptr<Var>& v) { return AsHandle(v.get()) == variable; });
  if (it != variables_.end()) variables_.erase(it);
}

std::string_view Host::Text(HostString s) const {
  if (s == nullptr) return {};
  const Var* v = AsVar(s);
  return {reinterpret_cast<const char*>(v->data()), v->length};
}

bool Host::IsTemporary(HostString s) const { return s != nullptr && AsVar(s)->kind == Var::Kind::kTemporary; }

void Host::Release(HostString s) {
  if (!IsTemporary(s)) return;
  Var* v = AsVar(s);
  if (!v->live) return;
  v->live = false;
  --live_temporaries_;
  free_temporaries_.push_back(v);
}

std::string Host::Take(HostString result) {
  std::string text(Text(result));
  Release(result);
  return text;
}

HostArray Host::NewArray(int16_t lower, int16_t upper) {
  if (lower > upper) throw std::invalid_argument("an array's lower bound must not exceed its upper bound");
  auto array = std::make_unique<Array>();
  array->lower = lower;
  array->upper = upper;
  const int size = upper - lower + 1;
  array->elements.reserve(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) array->elements.emplace_back(Var::Kind::kElement);
  arrays_.push_back(std::move(array));
  return reinterpret_cast<HostArray>(arrays_.back().get());
}

void Host::FreeArray(HostArray array) {
  auto it = std::find_if(arrays_.begin(), arrays_.end(),
                         [&](const std::unique_ptr<Array>& a) { return a.get() == AsArray(array); });
  if (it != arrays_.end()) arrays_.erase(it);
}

int16_t Host::LowerBound(HostArray array) const { return AsArray(array)->lower; }
int16_t Host::UpperBound(HostArray array) const { return AsArray(array)->upper; }

HostString Host::Element(HostArray array, int16_t index) {
  Var* element = ElementInBounds(AsArray(array), index);
  if (element == nullptr) {
    Record(kSubscriptOutOfRange, "Subscript out of range");
    // Whatever the stand-in held from an earlier miss is dropped.
    stand_in_->length = 0;
    if (stand_in_->buffer) stand_in_->buffer[0] = 0;
    return AsHandle(stand_in_.get());
  }
  return AsHandle(element);
}

std::optional<HostError> Host::TakeError() {
  std::optional<HostError> taken = std::move(error_);
  error_.reset();
  return taken;
}

void Host::Record(int code, std::string message) {
  if (!error_) error_ = HostError{code, std::move(message)};
}

Host::Var* Host::MakeTemporary(const uint8_t* bytes, uint16_t length) {
  Var* v;
  if (!free_temporaries_.empty()) {
    v = free_temporaries_.back();
    free_temporaries_.pop_back();
  } else {
    temporaries_.push_back(std::make_unique<Var>(Var::Kind::kTemporary));
    v = temporaries_.back().get();
  }
  v->live = true;
  ++live_temporaries_;
  if (length > v->capacity || !v->buffer) {
    // A free temporary's bytes are no longer anyone's, so its buffer can go.
    v->capacity = GrownCapacity(*v, length);
    v->buffer = std::make_unique<uint8_t[]>(v->capacity + 1);
  }
  if (bytes != nullptr && length > 0) std::memcpy(v->buffer.get(), bytes, length);
  v->length = length;
  v->buffer[length] = 0;
  return v;
}

void Host::Assign(Var& v, const uint8_t* bytes, size_t length, bool during_call) {
  if (length == 0) {
    v.length = 0;
    if (v.buffer) v.buffer[0] = 0;
    return;
  }
  if (AssignInPlace(v, bytes, length)) return;
  // The bytes may lie inside this very string, so they move before the
  // buffer they live in is let go.
  const size_t capacity = GrownCapacity(v, length);
  auto fresh = std::make_unique<uint8_t[]>(capacity + 1);
  std::memcpy(fresh.get(), bytes, length);
  fresh[length] = 0;
  v.capacity = capacity;
  std::unique_ptr<uint8_t[]> replaced = std::move(v.buffer);
  v.buffer = std::move(fresh);
  v.length = static_cast<uint16_t>(length);
  if (replaced && during_call) retired_.push_back(std::move(replaced));
}

uint16_t Host::ServiceStrLen(void*, HostString s) { return s == nullptr ? 0 : AsVar(s)->length; }

uint8_t* Host::ServiceStrBytes(void*, HostString s, uint16_t* length) {
  if (s == nullptr) {
    *length = 0;
    return &Var::empty_byte;
  }
  Var* v = AsVar(s);
  *length = v->length;
  return v->data();
}

HostString Host::ServiceStrMakeTemp(void* context, const uint8_t* bytes, uint16_t length) {
  return AsHandle(static_cast<Host*>(context)->MakeTemporary(bytes, length));
}

HostString Host::ServiceArrayElement(void* context, HostArray array, int16_t count, const int16_t* indexes) {
  Host* host = static_cast<Host*>(context);
  if (count != 1 || indexes == nullptr) {
    host->Record(kSubscriptOutOfRange, "Subscript out of range");
    return AsHandle(host->stand_in_.get());
  }
  // An index inside the bounds is answered here; every other goes the way
  // that records the error.
  if (Var* element = ElementInBounds(AsArray(array), indexes[0])) return AsHandle(element);
  return host->Element(array, indexes[0]);
}

int16_t Host::ServiceStrAssign(void* context, HostString* variable, const uint8_t* bytes, uint16_t length) {
  if (variable == nullptr || *variable == nullptr || (bytes == nullptr && length > 0)) return -1;
  Var& v = *AsVar(*variable);
  // Bytes that fit are put in here, without a further call.
  if (!AssignInPlace(v, bytes, length)) static_cast<Host*>(context)->Assign(v, bytes, length, true);
  return 0;
}

ThreadBinding::ThreadBinding(const Host& host) {
  if (const TarnelHostServices* current = tarnel_thread_host()) previous_ = *current;
  tarnel_set_thread_host(&host.services());
}

ThreadBinding::~ThreadBinding() { tarnel_set_thread_host(previous_ ? &*previous_ : nullptr); }

}  // namespace tarnel::vbhost
