#include "util/paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cases/case_macros.h"
#include "support/host_fixture.h"

namespace tarnel::util {
namespace {

using platform::FreeSpaceAnswer;
using platform::kNoDrive;
using tarnel::testing::Bin;
using tarnel::testing::HostTest;
using tarnel::testing::ServiceTrace;

constexpr int32_t kLargestRoom = std::numeric_limits<int32_t>::max();

using tarnel::testing::AsBytes;

struct PathCase {
  std::string path;
  std::optional<std::string> expected;  // nullopt: the null HostString
};

const PathCase kAddSlashCases[] = {
#define ADD_SLASH_CASE(c0, c1) {c0, c1},
#include "cases/add_slash.inc"
#undef ADD_SLASH_CASE
};

TEST(WithSlash, Table) {
  for (const PathCase& c : kAddSlashCases) {
    const std::optional<uint16_t> length = WithSlashLength(AsBytes(c.path));
    ASSERT_EQ(length.has_value(), c.expected.has_value()) << "path |" << c.path << "|";
    if (!length) continue;
    std::string out(*length, '?');
    WriteWithSlash(AsBytes(c.path), {reinterpret_cast<uint8_t*>(out.data()), out.size()});
    EXPECT_EQ(out, *c.expected) << "path |" << c.path << "|";
  }
}

const PathCase kNoSlashCases[] = {
#define NO_SLASH_CASE(c0, c1) {c0, c1},
#include "cases/no_slash.inc"
#undef NO_SLASH_CASE
};

TEST(WithoutSlashLength, Table) {
  for (const PathCase& c : kNoSlashCases) {
    const std::optional<uint16_t> kept = WithoutSlashLength(AsBytes(c.path));
    ASSERT_EQ(kept.has_value(), c.expected.has_value()) << "path |" << c.path << "|";
    if (kept) {
      EXPECT_EQ(c.path.substr(0, *kept), *c.expected) << "path |" << c.path << "|";
    }
  }
}

class AddSlashExport : public HostTest {};

TEST_F(AddSlashExport, AnswersEveryCaseThroughTheHost) {
  for (const PathCase& c : kAddSlashCases) {
    HostString path = Str(c.path);
    EXPECT_EQ(Result(ADD_SLASH(path)), c.expected) << "path |" << c.path << "|";
    EXPECT_EQ(host.Text(path), c.path) << "the path is only read";
  }
  EXPECT_EQ(ADD_SLASH(nullptr), nullptr);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST_F(AddSlashExport, APathAlreadyEndingInABackslashComesBackAsANewString) {
  HostString path = Str("C:\\");
  HostString result = ADD_SLASH(path);
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result, path);
  EXPECT_TRUE(host.IsTemporary(result));
  EXPECT_EQ(host.Take(result), "C:\\");
}

TEST_F(AddSlashExport, AsksLengthBytesAnEmptyTemporaryAndItsBytes) {
  HostString path = Str("C:");
  std::vector<std::string> calls;
  {
    ServiceTrace trace(host);
    host.Release(ADD_SLASH(path));
    calls = trace.calls();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"HostStrLen", "HostStrBytes", "HostStrMakeTemp(null)", "HostStrBytes"}));

  ServiceTrace empty_trace(host);
  EXPECT_EQ(ADD_SLASH(Str("")), nullptr);
  EXPECT_EQ(empty_trace.calls(), std::vector<std::string>{"HostStrLen"});
}

TEST_F(AddSlashExport, LongPathsFollowTheSameRule) {
  for (size_t length : {32766u, 32767u, 32768u, 40000u, 65534u}) {
    std::string path(length, 'd');
    path[0] = 'C';
    EXPECT_EQ(Result(ADD_SLASH(Str(path))), path + "\\") << length;
    const std::string ending = std::string(length - 1, 'e') + "\\";
    EXPECT_EQ(Result(ADD_SLASH(Str(ending))), ending) << length;
  }
  const std::string full = std::string(65534, 'f') + "\\";
  EXPECT_EQ(Result(ADD_SLASH(Str(full))), full);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST_F(AddSlashExport, AFullLengthPathWithoutABackslashCannotGrow) {
  HostString path = Str(std::string(65535, 'x'));
  std::vector<std::string> calls;
  {
    ServiceTrace trace(host);
    EXPECT_EQ(ADD_SLASH(path), nullptr);
    calls = trace.calls();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"HostStrLen", "HostStrBytes"}));
  EXPECT_EQ(host.LiveTemporaries(), 0u);
  EXPECT_EQ(WithSlashLength(AsBytes(std::string(65535, 'x'))), std::nullopt);
}

class NoSlashExport : public HostTest {};

TEST_F(NoSlashExport, AnswersEveryCaseThroughTheHost) {
  for (const PathCase& c : kNoSlashCases) {
    HostString path = Str(c.path);
    EXPECT_EQ(Result(NO_SLASH(path)), c.expected) << "path |" << c.path << "|";
    EXPECT_EQ(host.Text(path), c.path) << "the path is only read";
  }
  EXPECT_EQ(NO_SLASH(nullptr), nullptr);
  EXPECT_EQ(host.LiveTemporaries(), 0u);
}

TEST_F(NoSlashExport, AShortPathComesBackAsANewString) {
  HostString path = Str("C:\\");
  HostString result = NO_SLASH(path);
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result, path);
  EXPECT_EQ(Result(result), "C:\\");
}

TEST_F(NoSlashExport, AsksLengthBytesThenATemporaryFromThePath) {
  HostString path = Str("C:\\DOS\\");
  std::vector<std::string> calls;
  {
    ServiceTrace trace(host);
    host.Release(NO_SLASH(path));
    calls = trace.calls();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"HostStrLen", "HostStrBytes", "HostStrMakeTemp"}));

  ServiceTrace empty_trace(host);
  EXPECT_EQ(NO_SLASH(Str("")), nullptr);
  EXPECT_EQ(empty_trace.calls(), std::vector<std::string>{"HostStrLen"});
}

TEST_F(NoSlashExport, LongPathsLoseTheirBackslashToo) {
  for (size_t length : {32767u, 32768u, 40000u, 65535u}) {
    const std::string body(length - 1, 'p');
    EXPECT_EQ(Result(NO_SLASH(Str(body + "\\"))), body) << length;
    EXPECT_EQ(Result(NO_SLASH(Str(body + "/"))), body + "/") << length;
    const std::string doubled = std::string(length - 2, 'q') + "\\\\";
    EXPECT_EQ(Result(NO_SLASH(Str(doubled))), doubled.substr(0, length - 1)) << length;
  }
}

TEST(DriveNumber, EveryFirstByte) {
  const struct {
    uint8_t first;
    uint8_t drive;
  } cases[] = {{'@', 0},   {'A', 1},   {'a', 1},    {'C', 3},    {'c', 3},    {'Z', 26},
               {'z', 26},  {'[', 27},  {'\\', 28},  {'`', 32},   {'{', 59},   {'1', 241},
               {0, 192},   {'?', 255}, {0xE3, 163}, {0xC3, 131}, {0xFF, 191}, {0x80, 64}};
  for (const auto& c : cases) EXPECT_EQ(DriveNumber(c.first), c.drive) << int{c.first};
  // Sweep: only the letters name drives 1 to 26, only the at sign drive 0,
  // and each upper-case letter and its lower-case partner name one drive.
  for (unsigned b = 0; b < 256; ++b) {
    const uint8_t drive = DriveNumber(static_cast<uint8_t>(b));
    const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    EXPECT_EQ(drive >= 1 && drive <= 26, letter) << b;
    EXPECT_EQ(drive == 0, b == '@') << b;
    if (b >= 'a' && b <= 'z') {
      EXPECT_EQ(drive, DriveNumber(static_cast<uint8_t>(b - 32))) << b;
    } else {
      EXPECT_EQ(drive, static_cast<uint8_t>(b - 64)) << b;
    }
  }
}

TEST(FreeBytesFromAnswer, Table) {
  const struct {
    const char* why;
    FreeSpaceAnswer answer;  // sectors per cluster, available, bytes per sector, total
    int32_t expected;
  } cases[] = {
      {"no drive", {kNoDrive, 100, 512, 200}, 0},
      {"no drive with every field full", {kNoDrive, 65535, 65535, 65535}, 0},
      {"no free cluster", {8, 0, 512, 1000}, 0},
      {"no sectors", {0, 100, 512, 1000}, 0},
      {"one byte", {1, 1, 1, 1}, 1},
      {"a small disk", {4, 1000, 512, 4000}, 2048000},
      {"the total is not used", {4, 1000, 512, 0}, 2048000},
      {"just below 2^31", {32, 65535, 1024, 65535}, 2147450880},
      {"2^31 - 2", {1, 65534, 32769, 65534}, 2147483646},
      {"exactly 2^31", {64, 32768, 1024, 65535}, kLargestRoom},
      {"2^32 would wrap to 0", {64, 65536 / 2, 2048, 65535}, kLargestRoom},
      {"33 bits: 65,535 x 1,024 x 128", {128, 65535, 1024, 65535}, kLargestRoom},
      {"every field at its largest", {65534, 65535, 65535, 65535}, kLargestRoom},
  };
  for (const auto& c : cases) EXPECT_EQ(FreeBytesFromAnswer(c.answer), c.expected) << c.why;
}

TEST(NoHostInstalled, PathRoutinesReturnNullOrZero) {
  ASSERT_EQ(tarnel_thread_host(), nullptr);
  EXPECT_EQ(ADD_SLASH(nullptr), nullptr);
  EXPECT_EQ(NO_SLASH(nullptr), nullptr);
  EXPECT_EQ(DISKROOM(nullptr), 0);
}

}  // namespace
}  // namespace tarnel::util
