#include "call_host.h"

#include <cstring>

namespace tarnel::windows {
namespace {

BSTR* Slot(HostString s) { return reinterpret_cast<BSTR*>(s); }
HostString Handle(BSTR* slot) { return reinterpret_cast<HostString>(slot); }
CallHost::ArrayView* View(HostArray a) { return reinterpret_cast<CallHost::ArrayView*>(a); }

// What a null BSTR, and a String longer than a routine reads, show: no
// bytes, with a zero byte behind them.
uint8_t empty_bytes[2] = {0, 0};

// Where a routine writes the bytes of a string that could not be made. It
// has the layout of a BSTR, so the services answer it like any other; a
// call holds the lock from the failure to its end, so two threads never
// share it. Nobody reads what is written there.
struct Sink {
  DWORD length;
  uint8_t bytes[kMaxStringBytes + 2];
};
Sink sink;
BSTR sink_string = reinterpret_cast<BSTR>(sink.bytes);
SRWLOCK sink_lock = SRWLOCK_INIT;

// The length a routine sees: a String longer than it reads looks empty.
// Arguments that long are refused before the routine runs, so only an
// array element can be one, and FINDEXACT then finds it equal to no wanted
// string, as it is.
UINT VisibleLength(BSTR s) {
  if (s == nullptr) return 0;
  const UINT length = SysStringByteLen(s);
  return length > kMaxStringBytes ? 0 : length;
}

}  // namespace

CallHost::CallHost() {
  const TarnelHostServices services = {this,          &ServiceStrLen,       &ServiceStrBytes, &ServiceStrBytes,
                                       &ServiceStrMakeTemp, &ServiceArrayElement, &ServiceStrAssign};
  // Every BSTR has a zero byte behind its bytes, so one service serves as
  // both byte services.
  tarnel_set_thread_host(&services);
  // VB hands a Declare'd DLL its Strings in the system's ANSI code page, so
  // the routines read them in it; one the library does not know leaves the
  // thread reading single bytes.
  tarnel_set_code_page(GetACP());
}

CallHost::~CallHost() {
  if (!ended_) End(error_);
}

HostString CallHost::Argument(BSTR s) {
  if (argument_count_ == kArguments) return nullptr;  // no entry point has more
  arguments_[argument_count_] = s;
  return Handle(&arguments_[argument_count_++]);
}

HostArray CallHost::Array(SAFEARRAY** array) {
  array_ = ArrayView{};
  SAFEARRAY* a = array != nullptr ? *array : nullptr;
  if (a == nullptr || SafeArrayGetDim(a) != 1 || SafeArrayGetElemsize(a) != sizeof(BSTR)) {
    return reinterpret_cast<HostArray>(&array_);
  }
  // An array that carries no element type (a fixed-size one, for example)
  // still says that it holds BSTRs in its features.
  VARTYPE type = VT_EMPTY;
  const bool strings = SUCCEEDED(SafeArrayGetVartype(a, &type)) ? type == VT_BSTR : (a->fFeatures & FADF_BSTR) != 0;
  if (!strings) return reinterpret_cast<HostArray>(&array_);
  LONG lower = 0;
  LONG upper = -1;
  if (SUCCEEDED(SafeArrayGetLBound(a, 1, &lower)) && SUCCEEDED(SafeArrayGetUBound(a, 1, &upper))) {
    array_ = ArrayView{a, lower, upper};
  }
  return reinterpret_cast<HostArray>(&array_);
}

BSTR CallHost::Finish(HostString result) {
  BSTR* slot = Slot(result);
  BSTR handed = nullptr;
  if (slot == nullptr || slot == &sink_string) {
    // The null result, or a string that could not be made (error 7 is set).
  } else if (IsTemporary(slot)) {
    handed = *slot;
    *slot = nullptr;
  } else if (*slot != nullptr) {
    handed = SysAllocStringByteLen(reinterpret_cast<const char*>(*slot), VisibleLength(*slot));
    if (handed == nullptr) Record(kOutOfMemory);
  }
  End(error_);
  return handed;
}

void CallHost::End(DWORD error) {
  Record(error);
  // The thread's host goes first: finding it may clear the thread's error.
  tarnel_set_thread_host(nullptr);
  for (BSTR& temporary : temporaries_) {
    SysFreeString(temporary);
    temporary = nullptr;
  }
  for (BSTR& replaced : replaced_arguments_) {
    SysFreeString(replaced);
    replaced = nullptr;
  }
  SysFreeString(stand_in_);
  stand_in_ = nullptr;
  if (holds_sink_) {
    holds_sink_ = false;
    ReleaseSRWLockExclusive(&sink_lock);
  }
  ended_ = true;
  SetLastError(error_);
}

bool CallHost::IsArgument(const BSTR* slot) const {
  return slot >= arguments_ && slot < arguments_ + argument_count_;
}

bool CallHost::IsTemporary(const BSTR* slot) const { return slot >= temporaries_ && slot < temporaries_ + kTemporaries; }

HostString CallHost::MakeTemp(const uint8_t* bytes, uint16_t length) {
  for (BSTR& temporary : temporaries_) {
    if (temporary != nullptr) continue;
    temporary = SysAllocStringByteLen(reinterpret_cast<const char*>(bytes), length);
    if (temporary == nullptr) break;
    return Handle(&temporary);
  }
  Record(kOutOfMemory);
  return Failed(length);
}

HostString CallHost::Failed(uint16_t length) {
  if (!holds_sink_) {
    AcquireSRWLockExclusive(&sink_lock);
    holds_sink_ = true;
  }
  sink.length = length;
  sink.bytes[length] = 0;
  sink.bytes[length + 1] = 0;
  return Handle(&sink_string);
}

HostString CallHost::StandIn() {
  Record(kSubscriptOutOfRange);
  // Whatever an earlier miss put there is dropped.
  SysFreeString(stand_in_);
  stand_in_ = nullptr;
  return Handle(&stand_in_);
}

HostString CallHost::Element(HostArray array, int16_t count, const int16_t* indexes) {
  const ArrayView* view = View(array);
  if (count != 1 || indexes == nullptr || view == nullptr || view->array == nullptr) return StandIn();
  LONG index = indexes[0];
  if (index < view->lower || index > view->upper) return StandIn();
  void* element = nullptr;
  if (FAILED(SafeArrayPtrOfIndex(view->array, &index, &element)) || element == nullptr) return StandIn();
  return Handle(static_cast<BSTR*>(element));
}

int16_t CallHost::Assign(HostString* variable, const uint8_t* bytes, uint16_t length) {
  BSTR* slot = variable != nullptr ? Slot(*variable) : nullptr;
  // Only elements (and the stand-in) are ever assigned.
  if (slot == nullptr || slot == &sink_string || IsArgument(slot) || IsTemporary(slot)) return -1;
  // The new string is made before the old one goes: the bytes may lie in it.
  BSTR fresh = SysAllocStringByteLen(reinterpret_cast<const char*>(bytes), length);
  if (fresh == nullptr) {
    Record(kOutOfMemory);
    return -1;
  }
  BSTR old = *slot;
  *slot = fresh;
  for (int i = 0; i < argument_count_; ++i) {
    if (old != nullptr && old == arguments_[i]) {
      replaced_arguments_[i] = old;
      return 0;
    }
  }
  SysFreeString(old);
  return 0;
}

uint16_t CallHost::ServiceStrLen(void*, HostString s) {
  return s == nullptr ? 0 : static_cast<uint16_t>(VisibleLength(*Slot(s)));
}

uint8_t* CallHost::ServiceStrBytes(void*, HostString s, uint16_t* length) {
  BSTR b = s != nullptr ? *Slot(s) : nullptr;
  const UINT visible = VisibleLength(b);
  *length = static_cast<uint16_t>(visible);
  if (b == nullptr || (visible == 0 && SysStringByteLen(b) != 0)) return empty_bytes;
  return reinterpret_cast<uint8_t*>(b);
}

HostString CallHost::ServiceStrMakeTemp(void* context, const uint8_t* bytes, uint16_t length) {
  return static_cast<CallHost*>(context)->MakeTemp(bytes, length);
}

HostString CallHost::ServiceArrayElement(void* context, HostArray array, int16_t count, const int16_t* indexes) {
  return static_cast<CallHost*>(context)->Element(array, count, indexes);
}

int16_t CallHost::ServiceStrAssign(void* context, HostString* variable, const uint8_t* bytes, uint16_t length) {
  return static_cast<CallHost*>(context)->Assign(variable, bytes, length);
}

}  // namespace tarnel::windows
