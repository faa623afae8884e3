// The fitting of a drive's byte figures into the four 16-bit free-space
// fields, measured apart from the file system call. It lives in its own
// binary because it is reached through the library's internals, which the
// shared library hides.
//
//   BM_FitFreeSpace/exact     free bytes that the fields hold exactly
//   BM_FitFreeSpace/inexact   free bytes with a prime factor too large for
//                             any field: the figures below are searched
//   BM_FitFreeSpace/mixed     cycling over seeded whole-page figures, most
//                             of them inexact
// All figures lie below 2^31, where DISKROOM's answer depends on the fitting.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/free_space.h"

namespace {

using tarnel::platform::AnswerFromBytes;
using tarnel::platform::FreeBytesOf;

// The total bytes of a 252 GiB drive; it only breaks ties between clusters.
constexpr uint64_t kTotalBytes = 270553174016;
constexpr uint64_t kPage = 4096;

void Fit(benchmark::State& state, const std::vector<uint64_t>& figures) {
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FreeBytesOf(AnswerFromBytes(figures[i], kTotalBytes)));
    if (++i == figures.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// 300,000 pages: 2^17 x 3 x 5^5.
void BM_FitFreeSpace_exact(benchmark::State& state) { Fit(state, {kPage * 300000}); }

// 524,287 pages; 524,287 is prime.
void BM_FitFreeSpace_inexact(benchmark::State& state) { Fit(state, {kPage * 524287}); }

void BM_FitFreeSpace_mixed(benchmark::State& state) {
  static const std::vector<uint64_t> figures = [] {
    std::mt19937_64 random(31);
    std::uniform_int_distribution<uint64_t> pages(1, ((uint64_t{1} << 31) - 1) / kPage);
    std::vector<uint64_t> found(256);
    for (uint64_t& figure : found) figure = kPage * pages(random);
    return found;
  }();
  Fit(state, figures);
}

BENCHMARK(BM_FitFreeSpace_exact)->Name("BM_FitFreeSpace/exact");
BENCHMARK(BM_FitFreeSpace_inexact)->Name("BM_FitFreeSpace/inexact");
BENCHMARK(BM_FitFreeSpace_mixed)->Name("BM_FitFreeSpace/mixed");

}  // namespace

BENCHMARK_MAIN();
