// SPDX-License-Identifier: MIT
// The replacement host: the host's side of the six services, for programs
// that drive libtarnel from C++.
//
// A Host owns string variables, temporary strings and one-dimensional string
// arrays with any bounds. Its services() table is what a thread installs
// (ThreadBinding does it for a scope). Strings hold 0 to 65,535 bytes and are
// always followed by a zero byte, so both byte services can answer any
// string. A Host is used by one thread at a time; give each thread its own.
//
// Temporaries: every string a routine returns is a temporary that the host
// program owns. Read it with Text(), then Release() it (or Take() it, which
// does both). Released temporaries go back to a pool and are reused, so the
// common case allocates nothing.
//
// Arrays: an index outside an array's bounds never touches memory outside
// it. The host answers with a stand-in element that belongs to no array and
// records error 9, "Subscript out of range", for the host program to read
// after the call (error(), TakeError()).
#ifndef TARNEL_VBHOST_HPP
#define TARNEL_VBHOST_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/tarnel.h"

namespace tarnel::vbhost {

inline constexpr size_t kMaxStringLength = 65535;
inline constexpr int kSubscriptOutOfRange = 9;

struct HostError {
  int code;
  std::string message;
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The service table of this host, with this host as its context.
  const TarnelHostServices& services() const { return services_; }

  // String variables. The host program owns them until FreeString() or the
  // host's end. NewString and SetString throw std::length_error for text
  // longer than 65,535 bytes.
  HostString NewString(std::string_view text = {});
  void SetString(HostString variable, std::string_view text);
  void FreeString(HostString variable);

  // The bytes of any string of this host; the null HostString reads as "".
  std::string_view Text(HostString s) const;

  // Temporaries.
  bool IsTemporary(HostString s) const;
  // Returns a temporary to the pool; the null HostString, variables and
  // elements are left alone.
  void Release(HostString s);
  // The text of `result`, releasing it when it is a temporary.
  std::string Take(HostString result);
  // Temporaries made and not yet released.
  size_t LiveTemporaries() const { return live_temporaries_; }

  // Arrays with the indexes lower to upper; every element starts empty.
  // Throws std::invalid_argument when lower > upper.
  HostArray NewArray(int16_t lower, int16_t upper);
  void FreeArray(HostArray array);
  int16_t LowerBound(HostArray array) const;
  int16_t UpperBound(HostArray array) const;
  // The element at `index` as its HostString, or, outside the bounds, the
  // stand-in element with error 9 recorded.
  HostString Element(HostArray array, int16_t index);

  // The first error recorded since the last ClearError() or TakeError().
  const std::optional<HostError>& error() const { return error_; }
  std::optional<HostError> TakeError();
  void ClearError() { error_.reset(); }

  struct Var;
  struct Array;

 private:
  Var* MakeTemporary(const uint8_t* bytes, uint16_t length);
  void Assign(Var& variable, const uint8_t* bytes, size_t length, bool during_call);
  void Record(int code, std::string message);

  static uint16_t ServiceStrLen(void* context, HostString s);
  static uint8_t* ServiceStrBytes(void* context, HostString s, uint16_t* length);
  static HostString ServiceStrMakeTemp(void* context, const uint8_t* bytes, uint16_t length);
  static HostString ServiceArrayElement(void* context, HostArray array, int16_t count, const int16_t* indexes);
  static int16_t ServiceStrAssign(void* context, HostString* variable, const uint8_t* bytes, uint16_t length);

  TarnelHostServices services_{};
  std::vector<std::unique_ptr<Var>> variables_;
  std::vector<std::unique_ptr<Var>> temporaries_;
  std::vector<Var*> free_temporaries_;
  size_t live_temporaries_ = 0;
  std::vector<std::unique_ptr<Array>> arrays_;
  std::unique_ptr<Var> stand_in_;
  // Buffers that an assignment during a call replaced: a routine may still
  // hold a pointer to them until it returns, so they live as long as the host.
  std::vector<std::unique_ptr<uint8_t[]>> retired_;
  std::optional<HostError> error_;
};

// ThreadBinding
//
// Installs a host's services on the calling thread for the binding's
// lifetime and puts back what was installed before.
class ThreadBinding {
 public:
  explicit ThreadBinding(const Host& host);
  ~ThreadBinding();
  ThreadBinding(const ThreadBinding&) = delete;
  ThreadBinding& operator=(const ThreadBinding&) = delete;

 private:
  std::optional<TarnelHostServices> previous_;
};

}  // namespace tarnel::vbhost

#endif  // TARNEL_VBHOST_HPP
