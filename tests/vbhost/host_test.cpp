#include "tarnel/vbhost.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace tarnel::vbhost {
namespace {

// The services as the library calls them, through the table.
struct Services {
  explicit Services(Host& host) : table(host.services()) {}
  uint16_t Len(HostString s) const { return table.HostStrLen(table.context, s); }
  std::string Bytes(HostString s) const {
    uint16_t length = 0;
    const uint8_t* p = table.HostStrBytes(table.context, s, &length);
    return std::string(reinterpret_cast<const char*>(p), length);
  }
  const uint8_t* CStr(HostString s, uint16_t* length) const { return table.HostStrCStr(table.context, s, length); }
  HostString Temp(const void* bytes, uint16_t length) const {
    return table.HostStrMakeTemp(table.context, static_cast<const uint8_t*>(bytes), length);
  }
  HostString Element(HostArray a, int16_t index) const { return table.HostArrayElement(table.context, a, 1, &index); }
  int16_t Assign(HostString element, std::string_view text) const {
    return table.HostStrAssign(table.context, &element, reinterpret_cast<const uint8_t*>(text.data()),
                               static_cast<uint16_t>(text.size()));
  }
  const TarnelHostServices& table;
};

TEST(ReplacementHost, StringsHoldZeroTo65535BytesWithAZeroBehind) {
  Host host;
  Services services(host);
  for (size_t length : {0u, 1u, 32767u, 32768u, 65535u}) {
    const std::string text(length, 'q');
    HostString s = host.NewString(text);
    EXPECT_EQ(services.Len(s), length);
    uint16_t reported = 1;
    const uint8_t* p = services.CStr(s, &reported);
    EXPECT_EQ(reported, length);
    EXPECT_EQ(p[length], 0) << "a zero byte follows every string";
    EXPECT_EQ(host.Text(s), text);
  }
  EXPECT_THROW(host.NewString(std::string(65536, 'q')), std::length_error);
}

TEST(ReplacementHost, TheNullStringReadsAsEmpty) {
  Host host;
  Services services(host);
  uint16_t length = 7;
  const uint8_t* p = services.CStr(nullptr, &length);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(services.Len(nullptr), 0);
  EXPECT_EQ(host.Text(nullptr), "");
}

TEST(ReplacementHost, TemporariesAreCountedReleasedAndReused) {
  Host host;
  Services services(host);
  HostString line = host.NewString("hello world");
  uint16_t length = 0;
  const uint8_t* bytes = services.CStr(line, &length);
  HostString word = services.Temp(bytes + 6, 5);  // from inside another string
  EXPECT_TRUE(host.IsTemporary(word));
  EXPECT_FALSE(host.IsTemporary(line));
  EXPECT_EQ(host.Text(word), "world");
  HostString empty = services.Temp(nullptr, 0);
  EXPECT_NE(empty, nullptr) << "length 0 makes an empty string, not the null one";
  EXPECT_EQ(host.LiveTemporaries(), 2u);
  EXPECT_EQ(host.Take(word), "world");
  host.Release(word);  // a second release changes nothing
  host.Release(line);  // a variable is no temporary
  EXPECT_EQ(host.LiveTemporaries(), 1u);
  host.Release(empty);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
  EXPECT_EQ(host.Text(line), "hello world");

  HostString reused = services.Temp("abc", 3);
  EXPECT_TRUE(reused == word || reused == empty) << "released temporaries are reused";
  EXPECT_EQ(host.Take(reused), "abc");
}

TEST(ReplacementHost, ATemporaryMadeWithoutBytesIsFilledThroughItsBytes) {
  Host host;
  Services services(host);
  HostString s = services.Temp(nullptr, 4);
  uint16_t length = 0;
  uint8_t* p = host.services().HostStrBytes(host.services().context, s, &length);
  ASSERT_EQ(length, 4);
  std::memcpy(p, "abcd", 4);
  EXPECT_EQ(host.Take(s), "abcd");
}

TEST(ReplacementHost, ArraysTakeAnyBoundsNegativeIncluded) {
  Host host;
  Services services(host);
  HostArray a = host.NewArray(-3, 2);
  EXPECT_EQ(host.LowerBound(a), -3);
  EXPECT_EQ(host.UpperBound(a), 2);
  for (int16_t i = -3; i <= 2; ++i) services.Assign(services.Element(a, i), "e" + std::to_string(i));
  for (int16_t i = -3; i <= 2; ++i) EXPECT_EQ(services.Bytes(host.Element(a, i)), "e" + std::to_string(i));
  EXPECT_FALSE(host.error());
  EXPECT_THROW(host.NewArray(2, 1), std::invalid_argument);

  HostArray wide = host.NewArray(-32768, 32767);
  services.Assign(services.Element(wide, -32768), "first");
  services.Assign(services.Element(wide, 32767), "last");
  EXPECT_EQ(host.Text(host.Element(wide, -32768)), "first");
  EXPECT_EQ(host.Text(host.Element(wide, 32767)), "last");
  EXPECT_FALSE(host.error());
}

TEST(ReplacementHost, AnIndexOutsideTheArrayTouchesNoElementAndRecordsError9) {
  Host host;
  Services services(host);
  HostArray a = host.NewArray(1, 3);
  for (int16_t i = 1; i <= 3; ++i) services.Assign(services.Element(a, i), "keep");
  for (int16_t outside : {0, 4, -32768, 32767}) {
    HostString stand_in = services.Element(a, outside);
    ASSERT_NE(stand_in, nullptr);
    EXPECT_EQ(services.Len(stand_in), 0) << "the stand-in holds nothing from an earlier miss";
    services.Assign(stand_in, std::string(1000, 'x'));
    auto error = host.TakeError();
    ASSERT_TRUE(error) << outside;
    EXPECT_EQ(error->code, kSubscriptOutOfRange);
    EXPECT_EQ(error->message, "Subscript out of range");
  }
  for (int16_t i = 1; i <= 3; ++i) EXPECT_EQ(host.Text(host.Element(a, i)), "keep");
  EXPECT_FALSE(host.error());
}

TEST(ReplacementHost, AssignmentMayCopyFromTheVariableItReplaces) {
  Host host;
  Services services(host);
  HostArray a = host.NewArray(1, 1);
  HostString e = services.Element(a, 1);
  services.Assign(e, "abcdef");
  uint16_t length = 0;
  const uint8_t* p = services.CStr(e, &length);
  services.Assign(e, std::string_view(reinterpret_cast<const char*>(p) + 2, 3));
  EXPECT_EQ(host.Text(e), "cde");
  // Growing: the old bytes stay readable until the host goes.
  p = services.CStr(e, &length);
  services.Assign(e, std::string(500, 'z'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 3), "cde");
  EXPECT_EQ(host.Text(e), std::string(500, 'z'));
}

TEST(ReplacementHost, AssignRefusesANullVariable) {
  Host host;
  HostString nothing = nullptr;
  EXPECT_EQ(host.services().HostStrAssign(host.services().context, &nothing, reinterpret_cast<const uint8_t*>("x"), 1),
            -1);
  EXPECT_EQ(host.services().HostStrAssign(host.services().context, nullptr, nullptr, 0), -1);
}

TEST(ThreadBinding, InstallsForItsScopeAndRestoresThePrevious) {
  Host outer_host;
  Host inner_host;
  ASSERT_EQ(tarnel_thread_host(), nullptr);
  {
    ThreadBinding outer(outer_host);
    ASSERT_NE(tarnel_thread_host(), nullptr);
    EXPECT_EQ(tarnel_thread_host()->context, &outer_host);
    {
      ThreadBinding inner(inner_host);
      EXPECT_EQ(tarnel_thread_host()->context, &inner_host);
    }
    EXPECT_EQ(tarnel_thread_host()->context, &outer_host);
  }
  EXPECT_EQ(tarnel_thread_host(), nullptr);
}

TEST(ThreadHost, AnIncompleteTableIsRefused) {
  Host host;
  TarnelHostServices table = host.services();
  table.HostStrAssign = nullptr;
  EXPECT_EQ(tarnel_set_thread_host(&table), 0);
  EXPECT_EQ(tarnel_thread_host(), nullptr);
  EXPECT_EQ(tarnel_set_thread_host(&host.services()), 1);
  EXPECT_EQ(tarnel_set_thread_host(&table), 0);
  EXPECT_EQ(tarnel_thread_host()->context, &host) << "a refused table leaves the installed one";
  EXPECT_EQ(tarnel_set_thread_host(nullptr), 1);
  EXPECT_EQ(tarnel_thread_host(), nullptr);
}

TEST(ThreadHost, EachThreadReachesItsOwnServices) {
  Host main_host;
  ThreadBinding bound(main_host);
  const void* seen_by_new_thread = &main_host;
  const void* seen_after_binding = nullptr;
  std::thread worker([&] {
    seen_by_new_thread = tarnel_thread_host();
    Host worker_host;
    ThreadBinding worker_bound(worker_host);
    seen_after_binding = tarnel_thread_host()->context;
    EXPECT_EQ(seen_after_binding, &worker_host);
  });
  worker.join();
  EXPECT_EQ(seen_by_new_thread, nullptr) << "a new thread has no host";
  EXPECT_EQ(tarnel_thread_host()->context, &main_host) << "another thread's binding leaves this one alone";
}

}  // namespace
}  // namespace tarnel::vbhost
