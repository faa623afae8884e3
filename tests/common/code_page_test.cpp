#include "common/code_page.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/code_pages.h"
#include "support/host_fixture.h"

namespace tarnel {
namespace {

using tarnel::testing::AllCodePageSamples;
using tarnel::testing::AsBytes;
using tarnel::testing::Hex;

// The lengths of the characters of `s`, walked from its first byte.
std::vector<size_t> Walk(const CodePage& page, const std::string& s) {
  std::vector<size_t> lengths;
  for (size_t i = 0; i < s.size(); i += lengths.back()) lengths.push_back(page.LengthAt(AsBytes(s), i));
  return lengths;
}

struct LengthCase {
  uint32_t code_page;
  std::string bytes;
  std::vector<size_t> lengths;
};

const LengthCase kLengthCases[] = {
    {932, "\x95\x5C", {2}},
    {932, "\x95", {1}},               // a lead byte at the end
    {932, "\x95 ", {1, 1}},           // a lead byte before a byte that cannot follow
    {932, "\x81\x7F", {1, 1}},        // 0x7F is no second byte
    {932, "\xA0\x41", {1, 1}},        // 0xA0 to 0xDF are single-byte characters
    {932, "\xDF\x95\x95\x95", {1, 2, 1}},
    {932, "\xFC\xFC", {2}},
    {932, "\xFD\xFC", {1, 1}},
    {936, "\xFE\x40\x80", {2, 1}},
    {936, "\x81\xFF", {1, 1}},
    {949, "\xC7\x5C", {1, 1}},        // no second byte is a backslash
    {949, "\x81\x41\x81\x5B\x81\x61", {2, 1, 1, 2}},
    {950, "\xA4\x85", {1, 1}},        // 0x80 to 0xA0 follow no lead byte
    {950, "\xA4\xA1\x81\x40", {2, 2}},
    {65001, "\xC3\xA9", {2}},
    {65001, "\xE8\xA1\xA8\xF0\x9F\x98\x80", {3, 4}},
    {65001, "\xE8\xA1", {1, 1}},      // a sequence cut short
    {65001, "\xC0\x80\xC1\xBF", {1, 1, 1, 1}},  // overlong forms
    {65001, "\xE0\x80\x80", {1, 1, 1}},
    {65001, "\xED\xA0\x80", {1, 1, 1}},          // a surrogate
    {65001, "\xF4\x90\x80\x80", {1, 1, 1, 1}},   // above U+10FFFF
    {65001, "\xF5\x80\x80\x80", {1, 1, 1, 1}},
    {65001, "\xF4\x8F\xBF\xBF", {4}},
    {65001, "\x80\xBF\xC3", {1, 1, 1}},
    {0, "\x95\x5C\xC3\xA9", {1, 1, 1, 1}},
};

TEST(CodePage, CharacterLengths) {
  for (const LengthCase& c : kLengthCases) {
    const CodePage* page = FindCodePage(c.code_page);
    ASSERT_NE(page, nullptr) << c.code_page;
    EXPECT_EQ(Walk(*page, c.bytes), c.lengths) << c.code_page << " " << Hex(c.bytes);
  }
}

TEST(CodePage, EverySampleIsOneCharacterAndALoneLeadByteIsOneByte) {
  for (const auto& samples : AllCodePageSamples()) {
    const CodePage& page = *FindCodePage(samples.number);
    for (const std::string& c : tarnel::testing::MultiByteCharacters(samples)) {
      EXPECT_EQ(Walk(page, c), std::vector<size_t>{c.size()}) << samples.name << " " << Hex(c);
      EXPECT_EQ(Walk(page, c.substr(0, c.size() - 1)), std::vector<size_t>(c.size() - 1, 1))
          << samples.name << " " << Hex(c) << " cut short";
    }
    EXPECT_EQ(Walk(page, samples.lone_lead), std::vector<size_t>{1}) << samples.name;
    EXPECT_EQ(Walk(page, samples.lead_then_backslash).size(), samples.lead_takes_backslash ? 1u : 2u) << samples.name;
  }
}

TEST(CodePage, NumbersAHostMayChoose) {
  for (uint32_t single : {0u, 874u, 1250u, 1252u, 1258u}) {
    ASSERT_NE(FindCodePage(single), nullptr) << single;
    EXPECT_TRUE(FindCodePage(single)->IsSingleByte()) << single;
  }
  for (uint32_t multi : {932u, 936u, 949u, 950u, 65001u}) {
    ASSERT_NE(FindCodePage(multi), nullptr) << multi;
    EXPECT_FALSE(FindCodePage(multi)->IsSingleByte()) << multi;
  }
  for (uint32_t unknown : {1u, 437u, 1200u, 1249u, 1259u, 20932u, 54936u, 65000u, 65002u}) {
    EXPECT_EQ(FindCodePage(unknown), nullptr) << unknown;
  }
}

// Strings whose bytes are mostly lead bytes, second bytes and bytes that
// can be neither, so that runs of lead bytes of every parity occur.
std::string RandomBytes(std::mt19937& random, size_t size) {
  static const uint8_t kPool[] = {0x81, 0x95, 0xA1, 0xA4, 0xC3, 0xE0, 0xE8, 0xED, 0xF0, 0xF4, 0xFC, 0xFE,
                                  0x80, 0x85, 0x9F, 0xA0, 0xBF, 0x40, 0x5C, 0x65, 0x7F, 0x20, 0x22, 0x00};
  std::uniform_int_distribution<size_t> pick(0, sizeof kPool - 1);
  std::string s;
  for (size_t i = 0; i < size; ++i) s += static_cast<char>(kPool[pick(random)]);
  return s;
}

TEST(CharacterStarts, AgreesWithAWalkFromTheFirstByteAtEveryRisingRunOfPositions) {
  std::mt19937 random(18);
  for (uint32_t number : {932u, 936u, 949u, 950u, 65001u}) {
    const CodePage& page = *FindCodePage(number);
    for (int round = 0; round < 400; ++round) {
      const std::string s = RandomBytes(random, 1 + round % 40);
      std::vector<bool> begins(s.size() + 1, false);
      for (size_t i = 0; i < s.size(); i += page.LengthAt(AsBytes(s), i)) begins[i] = true;
      begins[s.size()] = true;
      // Every position, then every second or third one, then a few.
      for (size_t step : {1u, 2u, 3u, 7u}) {
        CharacterStarts starts(page, AsBytes(s));
        for (size_t at = round % step; at <= s.size(); at += step) {
          ASSERT_EQ(starts.At(at), begins[at]) << number << " " << Hex(s) << " at " << at << " step " << step;
        }
      }
      for (size_t at = 0; at <= s.size(); ++at) {
        for (size_t floor = 0; floor <= at; ++floor) {
          if (!begins[floor]) continue;
          const size_t sync = page.SyncBefore(AsBytes(s), at, floor);
          ASSERT_TRUE(sync >= floor && sync <= at && begins[sync]) << number << " " << Hex(s) << " at " << at;
        }
      }
    }
  }
}

TEST(CharacterStarts, UnderTheSingleByteCodePageEveryPositionBeginsOne) {
  const std::string s = "\x95\x5C\xC3\xA9\x81";
  CharacterStarts starts(kSingleByteCodePage, AsBytes(s));
  for (size_t at = 0; at <= s.size(); ++at) EXPECT_TRUE(starts.At(at)) << at;
}

}  // namespace
}  // namespace tarnel
