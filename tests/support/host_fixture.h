// Test support: a replacement host bound to the test's thread, and a trace
// of the services a routine calls.
#ifndef TARNEL_TESTS_SUPPORT_HOST_FIXTURE_H
#define TARNEL_TESTS_SUPPORT_HOST_FIXTURE_H

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/tarnel.h"
#include "tarnel/vbhost.hpp"

namespace tarnel::testing {

// Bytes of a string literal that may hold zero bytes: Bin("a\0b", 3).
inline std::string Bin(const char* bytes, size_t length) { return std::string(bytes, length); }

// A view of a string's bytes as the plain functions take them.
// n letters, a to z and round again: a run of token bytes of any length.
inline std::string Letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

inline std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A test with a replacement host installed on its thread.
class HostTest : public ::testing::Test {
 protected:
  HostString Str(std::string_view text) { return host.NewString(text); }

  // The text of a string result, or nullopt for the null HostString. Every
  // result other than the null one must be a fresh temporary; it is released.
  std::optional<std::string> Result(HostString result) {
    if (result == nullptr) return std::nullopt;
    EXPECT_TRUE(host.IsTemporary(result)) << "a string result must be a temporary";
    return host.Take(result);
  }

  vbhost::Host host;
  vbhost::ThreadBinding binding{host};
};

// ServiceTrace
//
// While alive, installs on the calling thread a table that records the name
// of every service called and forwards it to `host`.
class ServiceTrace {
 public:
  explicit ServiceTrace(vbhost::Host& host) : host_(host) {
    TarnelHostServices table = {this, &Len, &Bytes, &CStr, &MakeTemp, &Element, &Assign};
    if (const TarnelHostServices* current = tarnel_thread_host()) previous_ = *current;
    tarnel_set_thread_host(&table);
  }
  ~ServiceTrace() { tarnel_set_thread_host(previous_ ? &*previous_ : nullptr); }
  ServiceTrace(const ServiceTrace&) = delete;
  ServiceTrace& operator=(const ServiceTrace&) = delete;

  const std::vector<std::string>& calls() const { return calls_; }

 private:
  static ServiceTrace& Self(void* c) { return *static_cast<ServiceTrace*>(c); }
  const TarnelHostServices& Inner() const { return host_.services(); }

  static uint16_t Len(void* c, HostString s) {
    Self(c).calls_.push_back("HostStrLen");
    return Self(c).Inner().HostStrLen(Self(c).Inner().context, s);
  }
  static uint8_t* Bytes(void* c, HostString s, uint16_t* length) {
    Self(c).calls_.push_back("HostStrBytes");
    return Self(c).Inner().HostStrBytes(Self(c).Inner().context, s, length);
  }
  static uint8_t* CStr(void* c, HostString s, uint16_t* length) {
    Self(c).calls_.push_back("HostStrCStr");
    return Self(c).Inner().HostStrCStr(Self(c).Inner().context, s, length);
  }
  static HostString MakeTemp(void* c, const uint8_t* bytes, uint16_t length) {
    Self(c).calls_.push_back(bytes ? "HostStrMakeTemp" : "HostStrMakeTemp(null)");
    return Self(c).Inner().HostStrMakeTemp(Self(c).Inner().context, bytes, length);
  }
  static HostString Element(void* c, HostArray a, int16_t count, const int16_t* indexes) {
    Self(c).calls_.push_back("HostArrayElement");
    return Self(c).Inner().HostArrayElement(Self(c).Inner().context, a, count, indexes);
  }
  static int16_t Assign(void* c, HostString* variable, const uint8_t* bytes, uint16_t length) {
    Self(c).calls_.push_back("HostStrAssign");
    return Self(c).Inner().HostStrAssign(Self(c).Inner().context, variable, bytes, length);
  }

  vbhost::Host& host_;
  std::optional<TarnelHostServices> previous_;
  std::vector<std::string> calls_;
};

}  // namespace tarnel::testing

#endif  // TARNEL_TESTS_SUPPORT_HOST_FIXTURE_H
