// The replacement host in steady state: once its pool of temporaries and its
// variables have grown to what a program's calls need, making and releasing
// results allocates nothing. Every operator new of this test program is
// counted, per thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tarnel/tarnel.h"
#include "tarnel/vbhost.hpp"

namespace {

thread_local size_t allocations = 0;

void* Allocate(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tarnel::vbhost {
namespace {

// How many allocations `work` makes on this thread.
template <typename Work>
size_t AllocationsOf(Work&& work) {
  const size_t before = allocations;
  work();
  return allocations - before;
}

class SteadyState : public ::testing::Test {
 protected:
  Host host;
  ThreadBinding binding{host};
};

TEST_F(SteadyState, TheCountSeesTheHostAllocate) {
  // Without this the zeros below would prove nothing.
  EXPECT_GT(AllocationsOf([&] { host.NewString("a string of more than fifteen bytes"); }), 0u);
  EXPECT_GT(AllocationsOf([&] { host.Release(NOCOMMENT(host.NewString("x = 1 ' c"))); }), 0u);
}

TEST_F(SteadyState, MakingAndReleasingAResultAllocatesNothing) {
  const HostString short_line = host.NewString("x = 1   ' set x");
  const HostString long_line = host.NewString(std::string(4000, 'a') + " ' note");
  int16_t width = 4;
  const HostString tabbed = host.NewString("\tIf a Then\tb = 1");
  const auto calls = [&] {
    host.Release(NOCOMMENT(short_line));
    host.Release(NOCOMMENT(long_line));  // a longer result reuses the same temporary
    host.Release(EXPANDTABS(tabbed, &width));
    host.Release(NO_SLASH(host.NewString("C:\\dir\\")));
  };
  calls();  // the pool grows to what the calls need
  const HostString path = host.NewString("C:\\dir\\");
  const auto steady = [&] {
    for (int i = 0; i < 1000; ++i) {
      host.Release(NOCOMMENT(short_line));
      host.Release(NOCOMMENT(long_line));
      host.Release(EXPANDTABS(tabbed, &width));
      host.Release(ADD_SLASH(path));
      host.Release(NO_SLASH(path));
    }
  };
  steady();
  EXPECT_EQ(AllocationsOf(steady), 0u);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST_F(SteadyState, AWalkHoldingEveryTokenAllocatesNothingTheSecondTime) {
  const HostString line = host.NewString("Dim total As Long: total = total + Val(\"12\") ' add");
  std::vector<HostString> tokens;
  tokens.reserve(32);
  const auto walk = [&] {
    int16_t cursor = 0;
    do {
      if (HostString token = NEXTID(&cursor, line)) tokens.push_back(token);
    } while (cursor != 0);
    for (HostString token : tokens) host.Release(token);
    tokens.clear();
  };
  walk();
  EXPECT_EQ(AllocationsOf(walk), 0u);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST_F(SteadyState, StoringStatementsIntoTheSameArrayAllocatesNothingTheSecondTime) {
  const HostString line = host.NewString("a = 1: b = \"two: 2\": c = 3 ' done");
  const HostArray statements = host.NewArray(1, 8);
  ASSERT_EQ(GETSTATEMENTS(line, statements), 3);
  EXPECT_EQ(AllocationsOf([&] {
              for (int i = 0; i < 100; ++i) GETSTATEMENTS(line, statements);
            }),
            0u);
  EXPECT_EQ(host.Text(host.Element(statements, 2)), "b = \"two: 2\"");
}

}  // namespace
}  // namespace tarnel::vbhost
