// The built shared library as a host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "tarnel/tarnel.h"

namespace {

const std::array<const char*, 17> kRoutinesByOrdinal = {
    "WEP",     "FINDEXACT", "INSTRB",     "GETSTATEMENTS", "NSTATEMENTS", "HASTOKEN",
    "RCASE",   "NEXTID",    "NO_SLASH",   "ADD_SLASH",     "EXPANDTABS",  "NOCOMMENT",
    "INQUOTES", "INCOUNT",  "SETUSERCOUNT", "DISKROOM",    "PARSESTRING"};

const std::set<std::string> kOwnApi = {
    "tarnel_set_thread_host", "tarnel_thread_host", "tarnel_module_name",       "tarnel_module_description",
    "tarnel_version",         "tarnel_exports",     "tarnel_user_count_scope",  "tarnel_set_code_page",
    "tarnel_code_page",       "tarnel_character_length"};

std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

class SharedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(TARNEL_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_) dlclose(handle_);
  }
  template <typename T>
  T Symbol(const char* name) {
    return reinterpret_cast<T>(dlsym(handle_, name));
  }
  void* handle_ = nullptr;
};

TEST_F(SharedLibrary, CarriesItsNameAndDescription) {
  auto name = Symbol<const char* (*)()>("tarnel_module_name");
  auto description = Symbol<const char* (*)()>("tarnel_module_description");
  auto version = Symbol<const char* (*)()>("tarnel_version");
  ASSERT_TRUE(name && description && version);
  EXPECT_STREQ(name(), "TARNEL");
  EXPECT_STREQ(description(), "TARNEL 3.0 Support Library");
  EXPECT_STREQ(version(), TARNEL_VERSION_STRING);  // project(VERSION), through version.h
}

TEST_F(SharedLibrary, ExportTableGivesEveryRoutineByOrdinal) {
  auto exports = Symbol<const TarnelExport* (*)(size_t*)>("tarnel_exports");
  ASSERT_NE(exports, nullptr);
  size_t count = 0;
  const TarnelExport* table = exports(&count);
  ASSERT_EQ(count, kRoutinesByOrdinal.size());
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(table[i].ordinal, i + 1);
    EXPECT_STREQ(table[i].name, kRoutinesByOrdinal[i]);
    void* by_name = dlsym(handle_, kRoutinesByOrdinal[i]);
    ASSERT_NE(by_name, nullptr) << kRoutinesByOrdinal[i];
    EXPECT_EQ(reinterpret_cast<void*>(table[i].address), by_name) << kRoutinesByOrdinal[i];
  }
}

TEST_F(SharedLibrary, RoutinesAnswerThroughTheirAddresses) {
  auto wep = Symbol<int16_t (*)(int16_t)>("WEP");
  ASSERT_NE(wep, nullptr);
  for (int16_t code : {0, 1, -1, 32767}) EXPECT_EQ(wep(code), 1);
  auto scope = Symbol<int (*)()>("tarnel_user_count_scope");
  ASSERT_NE(scope, nullptr);
  EXPECT_NE(scope(), TARNEL_USER_COUNT_UNAVAILABLE);
}

TEST_F(SharedLibrary, ExportsTheRoutinesAndItsOwnApiAndNothingElse) {
  std::istringstream symbols(RunCommand("nm -D --defined-only '" TARNEL_SHARED_LIBRARY "'"));
  std::set<std::string> exported;
  std::string line;
  while (std::getline(symbols, line)) {
    std::istringstream fields(line);
    std::string address, kind, name;
    fields >> address >> kind >> name;
    if (kind == "A") continue;  // the version node, no code or data
    exported.insert(name.substr(0, name.find('@')));
  }
  std::set<std::string> expected(kOwnApi);
  expected.insert(kRoutinesByOrdinal.begin(), kRoutinesByOrdinal.end());
  EXPECT_EQ(exported, expected);
}

TEST_F(SharedLibrary, HasTheMajorVersionInItsSoname) {
  const std::string dynamic = RunCommand("objdump -p '" TARNEL_SHARED_LIBRARY "'");
  EXPECT_NE(dynamic.find("SONAME               libtarnel.so.3\n"), std::string::npos) << dynamic;
}

}  // namespace
