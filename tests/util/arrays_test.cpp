#include "util/arrays.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cases/case_macros.h"
#include "support/host_fixture.h"

namespace tarnel::util {
namespace {

using tarnel::testing::Bin;
using tarnel::testing::HostTest;
using tarnel::testing::ServiceTrace;

using tarnel::testing::AsBytes;

// While alive, records the index of every element a routine asks the host
// for, and forwards every service to `host`.
class ElementIndexes {
 public:
  explicit ElementIndexes(vbhost::Host& host) : inner_(host.services()) {
    TarnelHostServices table = {this, &Len, &Bytes, &CStr, &MakeTemp, &Element, &Assign};
    if (const TarnelHostServices* current = tarnel_thread_host()) previous_ = *current;
    tarnel_set_thread_host(&table);
  }
  ~ElementIndexes() { tarnel_set_thread_host(previous_ ? &*previous_ : nullptr); }
  ElementIndexes(const ElementIndexes&) = delete;
  ElementIndexes& operator=(const ElementIndexes&) = delete;

  const std::vector<int16_t>& indexes() const { return indexes_; }

 private:
  static const TarnelHostServices& Inner(void* c) { return static_cast<ElementIndexes*>(c)->inner_; }
  static uint16_t Len(void* c, HostString s) { return Inner(c).HostStrLen(Inner(c).context, s); }
  static uint8_t* Bytes(void* c, HostString s, uint16_t* length) {
    return Inner(c).HostStrBytes(Inner(c).context, s, length);
  }
  static uint8_t* CStr(void* c, HostString s, uint16_t* length) {
    return Inner(c).HostStrCStr(Inner(c).context, s, length);
  }
  static HostString MakeTemp(void* c, const uint8_t* bytes, uint16_t length) {
    return Inner(c).HostStrMakeTemp(Inner(c).context, bytes, length);
  }
  static HostString Element(void* c, HostArray a, int16_t count, const int16_t* indexes) {
    EXPECT_EQ(count, 1);
    static_cast<ElementIndexes*>(c)->indexes_.push_back(indexes[0]);
    return Inner(c).HostArrayElement(Inner(c).context, a, count, indexes);
  }
  static int16_t Assign(void* c, HostString* variable, const uint8_t* bytes, uint16_t length) {
    return Inner(c).HostStrAssign(Inner(c).context, variable, bytes, length);
  }

  TarnelHostServices inner_;
  std::optional<TarnelHostServices> previous_;
  std::vector<int16_t> indexes_;
};

struct FindCase {
  const char* what;
  int16_t lower;  // the array's lower bound; its elements follow
  std::vector<std::string> elements;
  int16_t start;
  int16_t count_in;
  std::string wanted;
  int16_t count_out;
  std::vector<int16_t> examined;
};

const std::vector<std::string> kABC = {"a", "b", "c"};
const std::vector<std::string> kAroundZero = {"m3", "m2", "m1", "z", "p1", "p2", "p3"};  // -3 to 3
const std::vector<std::string> kTop = {"a", "b", "c", "d"};                            // 32,764 to 32,767

const FindCase kFindCases[] = {
#define FINDEXACT_CASE(c0, c1, c2, c3, c4, c5, c6, c7) {c0, c1, c2, c3, c4, c5, c6, c7},
#include "cases/findexact.inc"
#undef FINDEXACT_CASE
};

std::string Describe(const FindCase& c) {
  return std::string(c.what) + ": start " + std::to_string(c.start) + " count " + std::to_string(c.count_in) +
         " wanted |" + c.wanted + "|";
}

TEST(RunLength, CountsTheIndexesUpTo32767) {
  const struct {
    int16_t start, count;
    uint16_t expected;
  } cases[] = {
      {1, 3, 3},           {1, 0, 0},         {1, -1, 0},           {0, -32768, 0},      {-2, 2, 2},
      {-2, 5, 5},          {-3, 2, 2},        {32766, 5, 2},        {32767, 1, 1},       {32767, 32767, 1},
      {0, 32767, 32767},   {1, 32767, 32767}, {2, 32767, 32766},    {-32768, 32767, 32767}, {-1, 32767, 32767},
      {-32768, -1, 0},     {100, 32700, 32668},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RunLength(c.start, c.count), c.expected) << "start " << c.start << " count " << c.count;
  }
}

TEST(IsExactMatch, SameLengthAndSameBytes) {
  const struct {
    std::string element, wanted;
    bool expected;
  } cases[] = {
      {"b", "b", true},    {"B", "b", false},  {"b ", "b", false}, {"b", "b ", false},
      {"", "", true},      {"ab", "a", false}, {Bin("a\0", 2), "a", false},
      {Bin("a\0b", 3), Bin("a\0b", 3), true},  {"\xe9t\xe9", "\xc9t\xc9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsExactMatch(AsBytes(c.element), AsBytes(c.wanted)), c.expected)
        << "|" << c.element << "| and |" << c.wanted << "|";
  }
}

class FindExactExport : public HostTest {
 protected:
  HostArray Fill(int16_t lower, const std::vector<std::string>& elements) {
    HostArray array = host.NewArray(lower, static_cast<int16_t>(lower + static_cast<int>(elements.size()) - 1));
    for (size_t i = 0; i < elements.size(); ++i) {
      host.SetString(host.Element(array, static_cast<int16_t>(lower + static_cast<int>(i))), elements[i]);
    }
    return array;
  }
};

TEST_F(FindExactExport, AnswersEveryCaseThroughTheHost) {
  for (const FindCase& c : kFindCases) {
    HostArray list = Fill(c.lower, c.elements);
    HostString wanted = Str(c.wanted);
    int16_t start = c.start;
    int16_t count = c.count_in;
    std::vector<int16_t> examined;
    {
      ElementIndexes recorder(host);
      FINDEXACT(list, &start, &count, wanted);
      examined = recorder.indexes();
    }
    EXPECT_EQ(count, c.count_out) << Describe(c);
    EXPECT_EQ(start, c.start) << "start is only read: " << Describe(c);
    EXPECT_EQ(examined, c.examined) << Describe(c);
    EXPECT_EQ(host.TakeError(), std::nullopt) << "no index outside the array: " << Describe(c);
    for (size_t i = 0; i < c.elements.size(); ++i) {
      EXPECT_EQ(host.Text(host.Element(list, static_cast<int16_t>(c.lower + static_cast<int>(i)))), c.elements[i])
          << "the elements are only read: " << Describe(c);
    }
    host.FreeArray(list);
  }
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST_F(FindExactExport, ServiceOrder) {
  HostArray list = Fill(1, kABC);
  const struct {
    const char* what;
    int16_t start, count;
    std::string wanted;
    std::vector<std::string> calls;
  } cases[] = {
      {"match", 1, 3, "b",
       {"HostStrBytes", "HostArrayElement", "HostStrBytes", "HostArrayElement", "HostStrBytes"}},
      {"no match", 2, 2, "x",
       {"HostStrBytes", "HostArrayElement", "HostStrBytes", "HostArrayElement", "HostStrBytes"}},
      {"empty wanted", 1, 3, "", {"HostStrBytes"}},
      {"empty run", 1, 0, "a", {"HostStrBytes"}},
  };
  for (const auto& c : cases) {
    HostString wanted = Str(c.wanted);
    int16_t start = c.start;
    int16_t count = c.count;
    ServiceTrace trace(host);
    FINDEXACT(list, &start, &count, wanted);
    EXPECT_EQ(trace.calls(), c.calls) << c.what;
  }
}

// Wanted strings and elements longer than 32,767 bytes compare in full.
TEST_F(FindExactExport, LongStringsCompareInFull) {
  for (size_t length : {32767u, 32768u, 65535u}) {
    const std::string text(length, 'q');
    std::string last_differs = text;
    last_differs[length - 1] = 'r';
    HostArray list = Fill(0, {last_differs, text.substr(1), text});
    int16_t start = 0;
    int16_t count = 3;
    FINDEXACT(list, &start, &count, Str(text));
    EXPECT_EQ(count, 2) << length;
    count = 2;
    FINDEXACT(list, &start, &count, Str(text));
    EXPECT_EQ(count, -1) << length;
    EXPECT_EQ(start, 0);
    host.FreeArray(list);
  }
}

TEST_F(FindExactExport, WithoutAVariableOrAHostNothingIsWritten) {
  HostArray list = Fill(1, kABC);
  HostString wanted = Str("a");
  int16_t start = 1;
  int16_t count = 3;
  {
    ServiceTrace trace(host);
    FINDEXACT(list, nullptr, &count, wanted);
    EXPECT_EQ(count, 3);
    FINDEXACT(list, &start, nullptr, wanted);
    EXPECT_EQ(start, 1);
    EXPECT_TRUE(trace.calls().empty());
  }
  tarnel_set_thread_host(nullptr);
  FINDEXACT(list, &start, &count, wanted);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(start, 1);
}

}  // namespace
}  // namespace tarnel::util
