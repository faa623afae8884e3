#include "common/scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/code_page.h"

namespace tarnel::scan {
namespace {

// A byte run that owns exactly its bytes on the heap, placed either at the
// start or at the end of its allocation, so that a version reading one byte
// before or behind the range is caught by AddressSanitizer and valgrind.
class ExactBuffer {
 public:
  ExactBuffer(const std::vector<uint8_t>& bytes, size_t slack, bool at_end)
      : storage_(std::make_unique<uint8_t[]>(bytes.size() + slack)),
        data_(storage_.get() + (at_end ? slack : 0)),
        size_(bytes.size()) {
    std::copy(bytes.begin(), bytes.end(), data_);
  }
  Bytes view() const { return {data_, size_}; }
  uint8_t* data() { return data_; }

 private:
  std::unique_ptr<uint8_t[]> storage_;
  uint8_t* data_;
  size_t size_;
};

Bytes AsBytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The definitions, restated a byte at a time.
std::vector<size_t> ReferencePositions(Bytes range, const Needles& bytes, const Pair* pair, size_t from) {
  std::vector<size_t> positions;
  for (size_t p = from; p < range.size(); ++p) {
    const bool single = bytes.Contains(range[p]);
    const bool paired = pair != nullptr && pair->distance < range.size() - p && pair->first.Contains(range[p]) &&
                        pair->second.Contains(range[p + pair->distance]);
    if (single || paired) positions.push_back(p);
  }
  return positions;
}

std::vector<size_t> ScannedPositions(Scanner scanner, size_t size) {
  std::vector<size_t> positions;
  for (size_t p = scanner.Next(); p < size; p = scanner.Next()) positions.push_back(p);
  // The end stays the end.
  EXPECT_EQ(scanner.Next(), size);
  return positions;
}

std::vector<const Implementation*> Versions() {
  const auto available = Available();
  return {available.begin(), available.end()};
}

// Bytes drawn mostly from a few values, so that needles stand close together
// and at every distance, mixed with zero bytes and bytes from 0x80 up.
std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t length) {
  static constexpr uint8_t kCommon[] = {'a', 'b', ' ', '"', 0, 0x80, 0xC1, 0xFF, '\'', ':'};
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes) {
    const unsigned pick = random() % 16;
    b = pick < sizeof kCommon ? kCommon[pick] : static_cast<uint8_t>(random());
  }
  return bytes;
}

struct NamedNeedles {
  std::string name;
  Needles needles;
};

std::vector<NamedNeedles> NeedleKinds() {
  const ByteSet letters = kLetters;
  const ByteSet punctuation(" \"':");
  return {
      {"nothing", Needles::AnyOf({})},
      {"everything", Needles::NoneOf({})},
      {"one", Needles::AnyOf({'a'})},
      {"zero byte", Needles::AnyOf({0})},
      {"0xFF", Needles::AnyOf({0xFF})},
      {"two", Needles::AnyOf({'"', 0x80})},
      {"three", Needles::AnyOf({' ', ':', 0})},
      {"four", Needles::AnyOf({'\'', '"', 'b', 0xC1})},
      {"none of one", Needles::NoneOf({'a'})},
      {"none of three", Needles::NoneOf({' ', 'a', 0})},
      {"letters", Needles::In(letters)},
      {"not letters", Needles::NotIn(letters)},
      {"punctuation as a class", Needles::In(punctuation)},
      {"five values", Needles::AnyOfBytes(AsBytes("ab \"'"))},
  };
}

TEST(Needles, ContainsExactlyItsMembersForEveryByte) {
  for (const NamedNeedles& kind : NeedleKinds()) {
    for (unsigned b = 0; b < 256; ++b) {
      const auto byte = static_cast<uint8_t>(b);
      EXPECT_NE(kind.needles.Contains(byte), kind.needles.Inverted().Contains(byte)) << kind.name << " byte " << b;
    }
  }
  const Needles letters = Needles::In(kLetters);
  const Needles four = Needles::AnyOf({'\'', '"', 'b', 0xC1});
  for (unsigned b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    EXPECT_EQ(letters.Contains(byte), kLetters.Contains(byte)) << b;
    EXPECT_EQ(four.Contains(byte), b == '\'' || b == '"' || b == 'b' || b == 0xC1) << b;
  }
}

TEST(Needles, ChoiceUpToFourDistinctValuesThenClass) {
  EXPECT_TRUE(Needles::AnyOfBytes(AsBytes("abab")).IsChoice());
  EXPECT_EQ(Needles::AnyOfBytes(AsBytes("abab")).ChoiceCount(), 2);
  EXPECT_TRUE(Needles::AnyOfBytes(AsBytes("abcd")).IsChoice());
  const Needles five = Needles::AnyOfBytes(AsBytes("abcde"));
  EXPECT_FALSE(five.IsChoice());
  for (uint8_t b : AsBytes("abcde")) EXPECT_TRUE(five.Contains(b));
  EXPECT_FALSE(five.Contains('f'));
  EXPECT_FALSE(Needles::In(ByteSet("x")).IsChoice());
}

TEST(Needles, AddGrowsTheBytesLookedForOrThosePassedOver) {
  Needles looked_for;
  Needles passed_over = Needles::NoneOf({});
  const std::string values = "ab\xff a";
  for (char c : values) {
    looked_for.Add(static_cast<uint8_t>(c));
    passed_over.Add(static_cast<uint8_t>(c));
  }
  EXPECT_TRUE(looked_for.IsChoice());
  EXPECT_EQ(looked_for.ChoiceCount(), 4);
  for (unsigned b = 0; b < 256; ++b) {
    const bool listed = values.find(static_cast<char>(b)) != std::string::npos;
    EXPECT_EQ(looked_for.Contains(static_cast<uint8_t>(b)), listed) << b;
    EXPECT_EQ(passed_over.Contains(static_cast<uint8_t>(b)), !listed) << b;
  }
  looked_for.Add('z');
  passed_over.Add('z');
  EXPECT_FALSE(looked_for.IsChoice());
  EXPECT_TRUE(looked_for.Contains('z'));
  EXPECT_FALSE(passed_over.Contains('z'));
  // Every version reads the grown needles alike.
  const std::string text = "xyzzy ab\xff q";
  const Bytes range = AsBytes(text);
  for (const Implementation* version : Versions()) {
    EXPECT_EQ(FindFirst(range, 0, looked_for, *version), 2u) << version->name;
    EXPECT_EQ(FindFirst(range, 2, passed_over, *version), 4u) << version->name;
    EXPECT_EQ(FindLast(range, looked_for, *version), 9u) << version->name;
  }
}

TEST(Scanner, EveryVersionGivesTheDefinedPositionsForEveryLengthAlignmentAndStart) {
  std::mt19937 random(20240611);
  const std::vector<NamedNeedles> kinds = NeedleKinds();
  for (size_t length = 0; length <= 300; ++length) {
    const std::vector<uint8_t> bytes = RandomBytes(random, length);
    for (size_t alignment = 0; alignment < 32; ++alignment) {
      const ExactBuffer buffer(bytes, alignment, (alignment & 1) == 0);
      const Bytes range = buffer.view();
      const NamedNeedles& kind = kinds[(length + alignment) % kinds.size()];
      const size_t from = alignment < 2 ? 0 : random() % (length + 2);
      const std::vector<size_t> expected = ReferencePositions(range, kind.needles, nullptr, from);
      for (const Implementation* version : Versions()) {
        EXPECT_EQ(ScannedPositions(Scanner(range, kind.needles, from, *version), length), expected)
            << version->name << ", " << kind.name << ", length " << length << ", alignment " << alignment
            << ", from " << from;
      }
    }
  }
}

TEST(Scanner, EveryVersionFindsPairsAtEveryDistanceNearTheEnd) {
  std::mt19937 random(7);
  const Needles quote_or_apostrophe = Needles::AnyOf({'"', '\''});
  const Pair pairs[] = {
      {Needles::AnyOf({' '}), Needles::AnyOf({'a', 'b'}), 1},
      {Needles::AnyOf({'a', 0xC1}), Needles::AnyOf({'b', 0}), 0},
      {Needles::AnyOf({'a', 'b', ' '}), Needles::AnyOf({'"', ':', 0x80}), 5},
      {Needles::NoneOf({'a'}), Needles::AnyOf({'b'}), 2},
      {Needles::In(kLetters), Needles::AnyOf({'b'}), 3},  // a class: every version falls back
  };
  for (size_t length = 0; length <= 300; length += (length < 140 ? 1 : 7)) {
    const std::vector<uint8_t> bytes = RandomBytes(random, length);
    const ExactBuffer buffer(bytes, 3, length % 2 == 0);
    const Bytes range = buffer.view();
    for (const Pair& base : pairs) {
      for (size_t distance : {base.distance, size_t{31}, size_t{63}, size_t{64}, size_t{65}, size_t{130}}) {
        Pair pair = base;
        pair.distance = distance;
        for (const Needles* singles : {&quote_or_apostrophe, static_cast<const Needles*>(nullptr)}) {
          const Needles bytes_wanted = singles ? *singles : Needles::AnyOf({});
          const size_t from = length % 5;
          const std::vector<size_t> expected = ReferencePositions(range, bytes_wanted, &pair, from);
          for (const Implementation* version : Versions()) {
            EXPECT_EQ(ScannedPositions(Scanner(range, bytes_wanted, pair, from, *version), length), expected)
                << version->name << ", length " << length << ", distance " << distance
                << (singles ? ", with singles" : ", pair alone");
          }
        }
      }
    }
  }
}

TEST(Scanner, EveryVersionFindsOneNeedleAtEveryPositionOf64KiB) {
  constexpr size_t kLength = 65535;
  std::vector<uint8_t> bytes(kLength, 'x');
  ExactBuffer buffer(bytes, 0, true);
  const Bytes range = buffer.view();
  uint8_t* writable = buffer.data();
  const Needles zero = Needles::AnyOf({0});
  for (size_t at = 0; at < kLength; at += (at < 300 || at > kLength - 300) ? 1 : 997) {
    writable[at] = 0;
    for (const Implementation* version : Versions()) {
      ASSERT_EQ(ScannedPositions(Scanner(range, zero, 0, *version), kLength), std::vector<size_t>{at})
          << version->name << " at " << at;
      ASSERT_EQ(FindLast(range, zero, *version), at) << version->name << " at " << at;
      ASSERT_EQ(Count(range, 0, *version), 1u) << version->name << " at " << at;
    }
    writable[at] = 'x';
  }
}

TEST(Scanner, EveryVersionAgreesOnRandom64KiB) {
  std::mt19937 random(99);
  const std::vector<uint8_t> bytes = RandomBytes(random, 65535);
  const ExactBuffer buffer(bytes, 5, true);
  const Bytes range = buffer.view();
  const Pair pair{Needles::AnyOf({'a', 'A'}), Needles::AnyOf({'b', 'B'}), 7};
  for (const NamedNeedles& kind : NeedleKinds()) {
    const std::vector<size_t> expected = ReferencePositions(range, kind.needles, nullptr, 3);
    const std::vector<size_t> expected_with_pair = ReferencePositions(range, kind.needles, &pair, 3);
    for (const Implementation* version : Versions()) {
      EXPECT_EQ(ScannedPositions(Scanner(range, kind.needles, 3, *version), range.size()), expected)
          << version->name << ", " << kind.name;
      EXPECT_EQ(ScannedPositions(Scanner(range, kind.needles, pair, 3, *version), range.size()), expected_with_pair)
          << version->name << ", " << kind.name << " with a pair";
    }
  }
}

TEST(FindFirstAndLast, EveryVersionMatchesTheDefinitionForEveryLengthAndAlignment) {
  std::mt19937 random(31337);
  const std::vector<NamedNeedles> kinds = NeedleKinds();
  for (size_t length = 0; length <= 300; ++length) {
    const std::vector<uint8_t> bytes = RandomBytes(random, length);
    for (size_t alignment = 0; alignment < 32; ++alignment) {
      const ExactBuffer buffer(bytes, alignment, (alignment & 1) == 1);
      const Bytes range = buffer.view();
      const NamedNeedles& kind = kinds[(length * 7 + alignment) % kinds.size()];
      const size_t from = random() % (length + 2);
      const std::vector<size_t> all = ReferencePositions(range, kind.needles, nullptr, 0);
      const std::vector<size_t> after = ReferencePositions(range, kind.needles, nullptr, from);
      const size_t first = after.empty() ? length : after.front();
      const size_t last = all.empty() ? kNotFound : all.back();
      for (const Implementation* version : Versions()) {
        EXPECT_EQ(FindFirst(range, from, kind.needles, *version), first)
            << version->name << ", " << kind.name << ", length " << length << ", from " << from;
        EXPECT_EQ(FindLast(range, kind.needles, *version), last)
            << version->name << ", " << kind.name << ", length " << length;
        EXPECT_EQ(version->find_last(range, kind.needles), last)
            << version->name << ", " << kind.name << ", length " << length << " (the version's own search)";
        if (from < length) {
          EXPECT_EQ(version->find_first(range, from, kind.needles), first)
              << version->name << ", " << kind.name << ", length " << length << ", from " << from
              << " (the version's own search)";
        }
      }
    }
  }
}

TEST(Count, EveryVersionCountsEveryLengthAlignmentAndValue) {
  std::mt19937 random(4242);
  for (size_t length = 0; length <= 300; ++length) {
    const std::vector<uint8_t> bytes = RandomBytes(random, length);
    for (size_t alignment = 0; alignment < 32; alignment += 3) {
      const ExactBuffer buffer(bytes, alignment, alignment % 2 == 0);
      for (uint8_t value : {uint8_t{'a'}, uint8_t{0}, uint8_t{0xFF}, uint8_t{'"'}, uint8_t{'z'}}) {
        const size_t expected = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), value));
        for (const Implementation* version : Versions()) {
          EXPECT_EQ(Count(buffer.view(), value, *version), expected)
              << version->name << ", length " << length << ", value " << int{value};
        }
      }
    }
  }
}

TEST(Count, EveryVersionCountsPastTheLaneLimits) {
  // 255 vectors fill a byte lane; a run of one value longer than that must
  // still be counted in full.
  for (size_t length : {size_t{255 * 16}, size_t{255 * 16 + 1}, size_t{255 * 32 + 17}, size_t{65535}}) {
    const std::vector<uint8_t> bytes(length, '"');
    const ExactBuffer buffer(bytes, 0, true);
    for (const Implementation* version : Versions()) {
      EXPECT_EQ(Count(buffer.view(), '"', *version), length) << version->name << ", length " << length;
      EXPECT_EQ(Count(buffer.view(), 'x', *version), 0u) << version->name << ", length " << length;
    }
  }
}

// The count of CountBehindHighBytes(), restated a byte at a time.
ValueCount ReferenceCountBehindHigh(const std::vector<uint8_t>& bytes, uint8_t value) {
  ValueCount counted{0, 0};
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != value) continue;
    ++counted.all;
    if (i > 0 && bytes[i - 1] >= 0x80) ++counted.behind_high;
  }
  return counted;
}

TEST(CountBehindHighBytes, EveryVersionCountsEveryLengthAlignmentAndValue) {
  std::mt19937 random(2718);
  for (size_t length = 0; length <= 300; ++length) {
    const std::vector<uint8_t> bytes = RandomBytes(random, length);
    for (size_t alignment = 0; alignment < 32; alignment += 3) {
      const ExactBuffer buffer(bytes, alignment, alignment % 2 == 0);
      // 'a' and '"' often stand behind 0x80, 0xC1 and 0xFF; 0xFF often
      // behind itself.
      for (uint8_t value : {uint8_t{'a'}, uint8_t{0}, uint8_t{0xFF}, uint8_t{'"'}, uint8_t{0x7F}}) {
        const ValueCount expected = ReferenceCountBehindHigh(bytes, value);
        for (const Implementation* version : Versions()) {
          const ValueCount counted = CountBehindHighBytes(buffer.view(), value, *version);
          EXPECT_EQ(counted.all, expected.all) << version->name << ", length " << length << ", value " << int{value};
          EXPECT_EQ(counted.behind_high, expected.behind_high)
              << version->name << ", length " << length << ", value " << int{value};
        }
      }
    }
  }
}

TEST(CountBehindHighBytes, EveryVersionCountsPastTheLaneLimitsAndAtTheFirstByte) {
  // A value behind a high byte at every other position, far past 255
  // vectors a lane; and a value first, with no byte in front of it.
  for (size_t length : {size_t{1}, size_t{64}, size_t{65}, size_t{255 * 32 + 64}, size_t{255 * 32 + 97}, size_t{65535}}) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = i % 2 == 0 ? 'e' : 0x83;
    const ExactBuffer buffer(bytes, 0, true);
    const size_t values = (length + 1) / 2;
    for (const Implementation* version : Versions()) {
      const ValueCount counted = CountBehindHighBytes(buffer.view(), 'e', *version);
      EXPECT_EQ(counted.all, values) << version->name << ", length " << length;
      EXPECT_EQ(counted.behind_high, values - 1) << version->name << ", length " << length;
      const ValueCount high = CountBehindHighBytes(buffer.view(), 0x83, *version);
      EXPECT_EQ(high.all, length / 2) << version->name << ", length " << length;
      EXPECT_EQ(high.behind_high, 0u) << version->name << ", length " << length;
    }
  }
}

// The count of CountAtDoubleByteStarts(), restated by walking the
// characters of the code page.
size_t ReferenceCountAtStarts(const tarnel::CodePage& page, const std::vector<uint8_t>& bytes, uint8_t value) {
  const Bytes view{bytes.data(), bytes.size()};
  size_t count = 0;
  for (size_t p = 0; p < bytes.size(); p += page.LengthAt(view, p)) count += bytes[p] == value;
  return count;
}

// Bytes drawn mostly from the edges of a double-byte code page's ranges, so
// that lead bytes, second bytes and bytes that are both stand in runs of
// every length and parity.
std::vector<uint8_t> RandomDoubleByteText(std::mt19937& random, size_t length) {
  static constexpr uint8_t kCommon[] = {0x81, 0x9F, 0xA1, 0xE0, 0xFC, 0xFE, 0x40, '\\', 'e', 'A', 'Z', 'a',
                                        0x7E, 0x7F, 0x80, 0xFF, ' ',  '"'};
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes) {
    const unsigned pick = random() % 24;
    b = pick < sizeof kCommon ? kCommon[pick] : static_cast<uint8_t>(random());
  }
  return bytes;
}

TEST(CountAtDoubleByteStarts, EveryVersionCountsEveryLengthAlignmentAndValueUnderEachCodePage) {
  for (uint32_t number : {932u, 936u, 949u, 950u}) {
    const tarnel::CodePage& page = *tarnel::FindCodePage(number);
    std::mt19937 random(number);
    for (size_t length = 0; length <= 300; ++length) {
      const std::vector<uint8_t> bytes = RandomDoubleByteText(random, length);
      for (size_t alignment = 0; alignment < 32; alignment += 5) {
        const ExactBuffer buffer(bytes, alignment, alignment % 2 == 0);
        for (uint8_t value : {uint8_t{'\\'}, uint8_t{'e'}, uint8_t{0x81}, uint8_t{0xFC}, uint8_t{0x40}}) {
          const size_t expected = ReferenceCountAtStarts(page, bytes, value);
          for (const Implementation* version : Versions()) {
            EXPECT_EQ(CountAtDoubleByteStarts(buffer.view(), value, page.double_byte_classes(), *version), expected)
                << version->name << ", code page " << number << ", length " << length << ", value " << int{value};
          }
        }
      }
    }
  }
}

TEST(CountAtDoubleByteStarts, EveryVersionCarriesARunOfLeadBytesAcrossWindows) {
  // In a run of bytes that are lead bytes and second bytes alike every other
  // byte begins a character, from the first on, wherever the run crosses
  // from one window to the next; behind it, a letter is a second byte when
  // the run's length is odd.
  const tarnel::CodePage& page = *tarnel::FindCodePage(932);
  for (size_t in_front = 0; in_front <= 70; ++in_front) {
    for (size_t run = 0; run <= 140; run += in_front % 3 + 1) {
      std::vector<uint8_t> bytes(in_front, ' ');
      bytes.insert(bytes.end(), run, 0x81);
      bytes.push_back('e');
      const ExactBuffer buffer(bytes, 0, true);
      for (const Implementation* version : Versions()) {
        EXPECT_EQ(CountAtDoubleByteStarts(buffer.view(), 0x81, page.double_byte_classes(), *version), (run + 1) / 2)
            << version->name << ", " << in_front << " bytes in front, run " << run;
        EXPECT_EQ(CountAtDoubleByteStarts(buffer.view(), 'e', page.double_byte_classes(), *version), 1 - run % 2)
            << version->name << ", " << in_front << " bytes in front, run " << run;
      }
    }
  }
}

TEST(CountAtDoubleByteStarts, EveryVersionCountsPastTheLaneLimitsAndWithoutAHighByte) {
  // Long runs of bytes below 0x80 are counted in byte lanes until the first
  // byte from 0x80 up: a value at every other position, then a character
  // whose second byte is the value, at every distance from a window's end.
  const tarnel::CodePage& page = *tarnel::FindCodePage(932);
  for (size_t length : {size_t{65}, size_t{127 * 64}, size_t{127 * 64 + 1}, size_t{63 * 64 + 130}, size_t{255 * 32 + 97},
                        size_t{65533}}) {
    for (size_t tail = 0; tail <= 66; tail += 11) {
      std::vector<uint8_t> bytes(length);
      for (size_t i = 0; i < length; ++i) bytes[i] = i % 2 == 0 ? 'e' : ' ';
      bytes.insert(bytes.end(), {0x83, 'e'});
      bytes.insert(bytes.end(), tail, 'e');
      const ExactBuffer buffer(bytes, 0, true);
      const size_t expected = ReferenceCountAtStarts(page, bytes, 'e');
      ASSERT_EQ(expected, (length + 1) / 2 + tail);
      for (const Implementation* version : Versions()) {
        EXPECT_EQ(CountAtDoubleByteStarts(buffer.view(), 'e', page.double_byte_classes(), *version), expected)
            << version->name << ", length " << length << ", tail " << tail;
        // The bytes in front of the character alone: none from 0x80 up.
        EXPECT_EQ(CountAtDoubleByteStarts(buffer.view().first(length), 'e', page.double_byte_classes(), *version),
                  (length + 1) / 2)
            << version->name << ", length " << length;
      }
    }
  }
  // And every length up to a few windows, the last of them partial.
  for (size_t length = 0; length <= 300; ++length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = i % 3 == 0 ? 'e' : ' ';
    const ExactBuffer buffer(bytes, 0, true);
    for (const Implementation* version : Versions()) {
      EXPECT_EQ(CountAtDoubleByteStarts(buffer.view(), 'e', page.double_byte_classes(), *version), (length + 2) / 3)
          << version->name << ", length " << length;
    }
  }
}

TEST(PrefixXor, EachBitIsTheParityOfItselfAndTheBitsBelow) {
  std::mt19937_64 random(5);
  for (int round = 0; round < 2000; ++round) {
    // Sparse and dense masks alike, and 0 and all ones.
    uint64_t bits = round == 0 ? 0 : round == 1 ? ~uint64_t{0} : random() & random() & (round % 2 ? random() : ~0ull);
    uint64_t expected = 0;
    bool parity = false;
    for (int j = 0; j < 64; ++j) {
      parity ^= ((bits >> j) & 1) != 0;
      expected |= uint64_t{parity} << j;
    }
    ASSERT_EQ(PrefixXor(bits), expected) << std::hex << bits;
  }
}

TEST(WindowCarries, OutsideQuotesAndInFrontCarryAcrossWindows) {
  // Four windows of random quotes and marks, against the byte-by-byte
  // definitions over the whole run.
  std::mt19937_64 random(9);
  for (int round = 0; round < 500; ++round) {
    uint64_t quotes[4], marks[4];
    for (int w = 0; w < 4; ++w) {
      quotes[w] = random() & random() & random();
      marks[w] = random();
    }
    OutsideQuotes outside;
    InFront in_front;
    bool open = false;
    bool previous_marked = false;
    for (int w = 0; w < 4; ++w) {
      uint64_t expected_outside = 0, expected_in_front = 0;
      for (int j = 0; j < 64; ++j) {
        const bool quote = ((quotes[w] >> j) & 1) != 0;
        if (quote) open = !open;
        expected_outside |= uint64_t{!quote && !open} << j;
        expected_in_front |= uint64_t{previous_marked} << j;
        previous_marked = ((marks[w] >> j) & 1) != 0;
      }
      ASSERT_EQ(outside.Next(quotes[w]), expected_outside) << "round " << round << ", window " << w;
      ASSERT_EQ(in_front.Next(marks[w]), expected_in_front) << "round " << round << ", window " << w;
    }
  }
}

// The masks of `values` over the 64 bytes from `start` by their definition;
// 0x5A5A for the values not asked for, which must stay as they were.
uint64_t ExpectedMask(const std::vector<uint8_t>& bytes, size_t start, const ByteValues& values, int i) {
  if (i >= values.Count()) return 0x5A5A;
  uint64_t expected = 0;
  for (size_t j = 0; j < 64 && start + j < bytes.size(); ++j) {
    const uint8_t b = bytes[start + j];
    const uint8_t v = values.Value(i);
    const bool letter = values.SetBits(i) != 0;
    const bool match = letter ? (b == v || b == v - 32) : b == v;
    expected |= uint64_t{match} << j;
  }
  return expected;
}

// ValueMasks() in every version, at every window start near the ends.
TEST(ValueMasks, EveryVersionMarksEachValueForEveryLengthAlignmentAndWindow) {
  // Letters match their capitals; 'a' | 0x20 is 'a' but so is 'A', while
  // '@' (0x40) and '`' (0x60) differ in that bit and must not match 'a'.
  std::mt19937 random(77);
  ByteValues values;
  values.Add('"').AddLetter('a').Add(0).Add(0xFF).Add(' ').AddLetter('b').Add(':').Add(0xC1);
  for (size_t length = 0; length <= 300; ++length) {
    std::vector<uint8_t> bytes = RandomBytes(random, length);
    for (uint8_t& b : bytes) {
      if (random() % 8 == 0) b = static_cast<uint8_t>("AB@`aB"[random() % 6]);
    }
    for (size_t alignment = 0; alignment < 32; alignment += 5) {
      const ExactBuffer buffer(bytes, alignment, alignment % 2 == 0);
      for (int count = 0; count <= kMaxByteValues; ++count) {
        ByteValues first;
        for (int i = 0; i < count; ++i) {
          if (values.SetBits(i) != 0) {
            first.AddLetter(values.Value(i));
          } else {
            first.Add(values.Value(i));
          }
        }
        const auto check = [&](const Masks& got, size_t start, const char* name) {
          for (int i = 0; i < kMaxByteValues; ++i) {
            ASSERT_EQ(got.of[i], ExpectedMask(bytes, start, first, i))
                << name << ", length " << length << ", start " << start << ", value " << i << " of " << count;
          }
        };
        for (size_t start = 0; start < length; start += (start < 70 || start + 70 > length) ? 1 : 64) {
          for (const Implementation* version : Versions()) {
            Masks got;
            for (uint64_t& mask : got.of) mask = 0x5A5A;
            ValueMasks(buffer.view(), start, first, got, *version);
            check(got, start, version->name);
          }
        }
      }
    }
  }
}

TEST(ValueMasks, EveryVersionMarksTheBytesFrom0x80UpForEveryLengthAndWindow) {
  std::mt19937 random(1299);
  ByteValues values;
  values.Add('a').AddHighBytes();
  for (size_t length = 0; length <= 200; ++length) {
    const std::vector<uint8_t> bytes = RandomBytes(random, length);
    const ExactBuffer buffer(bytes, length % 7, length % 2 == 0);
    for (size_t start = 0; start < length; ++start) {
      uint64_t expected = 0;
      for (size_t j = 0; j < 64 && start + j < length; ++j) expected |= uint64_t{bytes[start + j] >= 0x80} << j;
      for (const Implementation* version : Versions()) {
        Masks got;
        ValueMasks(buffer.view(), start, values, got, *version);
        ASSERT_EQ(got.of[1], expected) << version->name << ", length " << length << ", start " << start;
      }
    }
  }
}

TEST(Versions, ThePortableOneComesFirstAndTheActiveOneIsAvailable) {
  const auto available = Available();
  ASSERT_FALSE(available.empty());
  EXPECT_EQ(available[0], &Portable());
  bool active_listed = false;
  for (const Implementation* version : available) active_listed |= version == &Active();
  EXPECT_TRUE(active_listed) << Active().name;
#if defined(__x86_64__)
  // Every x86-64 processor has SSE2.
  EXPECT_NE(Sse2(), nullptr);
  EXPECT_GE(available.size(), 2u);
  if (__builtin_cpu_supports("avx2")) {
    EXPECT_STREQ(Active().name, "avx2");
  }
#endif
}

}  // namespace
}  // namespace tarnel::scan
