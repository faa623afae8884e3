// The routines that read characters, under the single-byte code page and
// under code pages of more than one byte per character, on the same lines.
//
//   BM_<EXPORT>/<lines>/cp<N>   the export on the lines, the thread's code
//                               page N (0: single-byte)
// Lines: "ascii", the typical lines of the routine benchmarks; "cp932" and
// "utf8", the same lines with their runs of lower-case letters written as
// Japanese characters of the same byte length (in Shift-JIS, characters
// whose second bytes are letters, backslashes and bytes from 0x80 up), so
// that names, literals and comments hold bytes above 0x7F. Paths likewise.
// "ascii_4k" and "cp932_4k": one long line of 4 KiB and two such paths.
// After the run, the time per call of each code page is printed as a ratio
// to the single-byte code page on the same lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tarnel/tarnel.h"
#include "tarnel/vbhost.hpp"
#include "workloads.h"

namespace tarnel::bench {
namespace {

vbhost::Host* host = nullptr;

// Every run of lower-case letters, `width` of them at a time, as one of
// `characters` (each `width` bytes long), in turn; the rest of the run and
// every other byte as it is.
std::string AsCharacters(const std::string& line, size_t width, const std::vector<std::string>& characters) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < line.size();) {
    size_t run = 0;
    while (i + run < line.size() && line[i + run] >= 'a' && line[i + run] <= 'z') ++run;
    if (run >= width) {
      for (size_t k = 0; k + width <= run; k += width) out += characters[next++ % characters.size()];
      out.append(line, i + run - run % width, run % width);
      i += run;
    } else {
      out += line[i++];
    }
  }
  return out;
}

const std::vector<std::string> kShiftJis = {"\x83\x65", "\x83\x58", "\x95\x5C", "\x88\xA0", "\x83\x67", "\x82\xA0"};
const std::vector<std::string> kUtf8 = {"\xE3\x83\x86", "\xE8\xA1\xA8", "\xE3\x81\x82", "\xE5\xAD\x97"};

struct LineSet {
  std::string name;
  std::vector<HostString> lines;
  std::vector<HostString> paths;
  HostString word;
};

// The typical lines and paths, or with `long_lines` one 4 KiB line and two
// 4 KiB paths.
LineSet MakeSet(const std::string& name, size_t width, const std::vector<std::string>& characters,
                bool long_lines = false) {
  LineSet set{name, {}, {}, nullptr};
  auto convert = [&](const std::string& s) { return width == 0 ? s : AsCharacters(s, width, characters); };
  const std::vector<std::string> lines = long_lines ? std::vector<std::string>{LongLine(4096)} : TypicalLines(kTypicalLineCount);
  const std::vector<std::string> paths = long_lines ? std::vector<std::string>{LongPath(4096, true), LongPath(4096, false)}
                                                    : TypicalPaths(kTypicalLineCount);
  for (const std::string& line : lines) set.lines.push_back(host->NewString(convert(line)));
  for (const std::string& path : paths) set.paths.push_back(host->NewString(convert(path)));
  set.word = host->NewString(convert(kTypicalWord));
  return set;
}

template <typename Call>
void Measure(benchmark::State& state, uint32_t code_page, size_t items, Call&& call) {
  tarnel_set_code_page(code_page);
  size_t i = 0;
  for (auto _ : state) {
    call(i);
    if (++i == items) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  tarnel_set_code_page(0);
}

void Register(const std::string& name, std::function<void(benchmark::State&)> body) {
  benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); });
}

void RegisterSet(const LineSet& set, uint32_t code_page, HostString backslash, HostString letter) {
  const std::string suffix = "/" + set.name + "/cp" + std::to_string(code_page);
  const auto* s = &set;
  Register("BM_NO_SLASH" + suffix, [=](benchmark::State& state) {
    Measure(state, code_page, s->paths.size(), [&](size_t i) { host->Release(NO_SLASH(s->paths[i])); });
  });
  Register("BM_ADD_SLASH" + suffix, [=](benchmark::State& state) {
    Measure(state, code_page, s->paths.size(), [&](size_t i) { host->Release(ADD_SLASH(s->paths[i])); });
  });
  Register("BM_INCOUNT_backslash" + suffix, [=](benchmark::State& state) {
    Measure(state, code_page, s->lines.size(), [&](size_t i) { benchmark::DoNotOptimize(INCOUNT(s->lines[i], backslash)); });
  });
  Register("BM_INCOUNT_letter" + suffix, [=](benchmark::State& state) {
    Measure(state, code_page, s->lines.size(), [&](size_t i) { benchmark::DoNotOptimize(INCOUNT(s->lines[i], letter)); });
  });
  Register("BM_INSTRB_backslash" + suffix, [=](benchmark::State& state) {
    Measure(state, code_page, s->paths.size(), [&](size_t i) { benchmark::DoNotOptimize(INSTRB(s->paths[i], backslash)); });
  });
  Register("BM_INSTRB_letter" + suffix, [=](benchmark::State& state) {
    Measure(state, code_page, s->lines.size(), [&](size_t i) { benchmark::DoNotOptimize(INSTRB(s->lines[i], letter)); });
  });
  Register("BM_HASTOKEN" + suffix, [=](benchmark::State& state) {
    Measure(state, code_page, s->lines.size(), [&](size_t i) { benchmark::DoNotOptimize(HASTOKEN(s->lines[i], s->word)); });
  });
  // A whole walk per line.
  Register("BM_NEXTID_walk" + suffix, [=](benchmark::State& state) {
    Measure(state, code_page, s->lines.size(), [&](size_t i) {
      int16_t cursor = 0;
      for (int steps = 0; steps < 1000; ++steps) {
        HostString token = NEXTID(&cursor, s->lines[i]);
        if (token == nullptr) break;
        host->Release(token);
        if (cursor == 0) break;
      }
    });
  });
}

// Keeps the time per call of every run, by name, to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintRatios() const {
    std::printf("\n%-24s %-7s %8s %8s %8s\n", "routine", "lines", "cp0 ns", "cpN ns", "cpN/cp0");
    for (const auto& [name, time] : times_) {
      const size_t slash = name.rfind("/cp");
      if (slash == std::string::npos || name.substr(slash) == "/cp0") continue;
      const auto base = times_.find(name.substr(0, slash) + "/cp0");
      if (base == times_.end()) continue;
      const size_t first = name.find('/');
      std::printf("%-24s %-7s %8.1f %8.1f %8.2f  (%s)\n", name.substr(3, first - 3).c_str(),
                  name.substr(first + 1, slash - first - 1).c_str(), base->second, time, time / base->second,
                  name.substr(slash + 1).c_str());
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace tarnel::bench

int main(int argc, char** argv) {
  using namespace tarnel::bench;
  tarnel::vbhost::Host the_host;
  tarnel::vbhost::ThreadBinding bound(the_host);
  host = &the_host;
  const HostString backslash = the_host.NewString("\\");
  const HostString letter = the_host.NewString("e");
  const LineSet ascii = MakeSet("ascii", 0, {});
  const LineSet japanese = MakeSet("cp932", 2, kShiftJis);
  const LineSet unicode = MakeSet("utf8", 3, kUtf8);
  for (uint32_t code_page : {0u, 932u, 65001u}) RegisterSet(ascii, code_page, backslash, letter);
  for (uint32_t code_page : {0u, 932u}) RegisterSet(japanese, code_page, backslash, letter);
  for (uint32_t code_page : {0u, 65001u}) RegisterSet(unicode, code_page, backslash, letter);
  const LineSet ascii_4k = MakeSet("ascii_4k", 0, {}, true);
  const LineSet japanese_4k = MakeSet("cp932_4k", 2, kShiftJis, true);
  for (uint32_t code_page : {0u, 932u}) RegisterSet(ascii_4k, code_page, backslash, letter);
  for (uint32_t code_page : {0u, 932u}) RegisterSet(japanese_4k, code_page, backslash, letter);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
