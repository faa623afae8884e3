// The worker's own strings: temporaries that view the line's bytes must read
// as copies would, whatever happens to the line afterwards.
#include "worker_host.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarnel::cli {
namespace {

// The names NEXTID walks to in the line, left unreleased.
std::vector<HostString> NamesOf(HostString line) {
  std::vector<HostString> names;
  int16_t cursor = 0;
  while (HostString name = NEXTID(&cursor, line)) {
    names.push_back(name);
    if (cursor == 0) break;
  }
  return names;
}

TEST(WorkerHostTest, test_names_keep_their_text_when_the_line_is_set_again) {
  // Copied and in place; then set again by copy and in place.
  std::string in_place = "Dim total As Long";
  in_place.push_back('\0');
  for (const bool first_in_place : {false, true}) {
    for (const bool then_in_place : {false, true}) {
      WorkerHost host;
      const std::string_view text(in_place.data(), in_place.size() - 1);
      std::string spare = in_place;
      const std::vector<HostString> names = NamesOf(first_in_place ? host.LineInPlace(text) : host.Line(text));
      ASSERT_EQ(names.size(), 4u);
      const std::string other = "x = 1";
      if (then_in_place) {
        spare.assign(other);
        spare.push_back('\0');
        host.LineInPlace(std::string_view(spare.data(), other.size()));
      } else {
        host.Line(other);
      }
      // The bytes the line was made of change too, where they may.
      in_place.assign(in_place.size() - 1, '#');
      in_place.push_back('\0');
      const std::vector<std::string> expected = {"Dim", "total", "As", "Long"};
      for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(host.Text(names[i]), expected[i]);
      for (HostString name : names) host.Release(name);
      EXPECT_EQ(host.LiveTemporaries(), 0u);
      in_place = "Dim total As Long";
      in_place.push_back('\0');
    }
  }
}

TEST(WorkerHostTest, test_the_zero_terminated_view_of_a_field_of_the_line_ends_at_its_length) {
  // The host promises a zero byte after the bytes of that view; a field
  // of the line ("x", followed by ";y") is followed by other bytes there.
  WorkerHost host;
  std::string bytes = "x;y";
  bytes.push_back('\0');
  HostString line = host.LineInPlace(std::string_view(bytes.data(), 3));
  HostString semicolon = host.NewString(";");
  int16_t cursor = 1;
  HostString field = PARSESTRING(&cursor, line, semicolon);
  ASSERT_EQ(host.Text(field), "x");
  const TarnelHostServices* services = tarnel_thread_host();
  ASSERT_NE(services, nullptr);
  uint16_t length = 0;
  const uint8_t* view = services->HostStrCStr(services->context, field, &length);
  ASSERT_EQ(length, 1);
  EXPECT_EQ(view[0], 'x');
  EXPECT_EQ(view[1], 0);
  EXPECT_EQ(host.Text(field), "x");
  EXPECT_EQ(bytes, std::string("x;y", 4));  // the line's bytes stay as they were
  host.Release(field);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST(WorkerHostTest, test_more_temporaries_than_the_own_pool_holds_all_read_right) {
  WorkerHost host;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "n" + std::to_string(i) + " ";
  const std::vector<HostString> names = NamesOf(host.Line(text));
  ASSERT_EQ(names.size(), 200u);
  EXPECT_EQ(host.LiveTemporaries(), 200u);
  host.Line("");
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(host.Text(names[i]), "n" + std::to_string(i));
  for (HostString name : names) host.Release(name);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST(WorkerHostTest, test_a_result_that_is_the_line_itself_reads_as_the_line) {
  // EXPANDTABS gives back the very string it received when it holds no
  // tab; with a tab, a string the routine filled.
  WorkerHost host;
  int16_t width = 2;
  for (const std::string text : {"no tab here", "a\tb"}) {
    std::string bytes = text;
    bytes.push_back('\0');
    HostString line = host.LineInPlace(std::string_view(bytes.data(), text.size()));
    HostString expanded = EXPANDTABS(line, &width);
    EXPECT_EQ(host.Text(expanded), text == "a\tb" ? "a  b" : text);
    host.Release(expanded);
    EXPECT_EQ(host.LiveTemporaries(), 0u);
  }
}

}  // namespace
}  // namespace tarnel::cli
