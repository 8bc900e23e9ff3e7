// The formatter against the C library's snprintf on the same directives, and the size text.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>

#include "foundation/format.h"
#include "foundation/text.h"

namespace {

void BM_FormatInto(benchmark::State& state) {
  char out[128];
  int small = 1234567;
  int64_t big = 1099511627776LL;
  for (auto _ : state) {
    // Marking the inputs each iteration keeps the compiler from folding the formatting into
    // constants.
    benchmark::DoNotOptimize(small);
    benchmark::DoNotOptimize(big);
    // The formatter takes the int64_t with %Ld, where the snprintf case uses PRId64 for the same
    // value.
    size_t n = ke::format_into(out, "%d %s %Ld", small, "announce", big);
    benchmark::DoNotOptimize(n);
    // Forces the written buffer to count as used, so the formatting is not dropped.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FormatInto);

void BM_Snprintf(benchmark::State& state) {
  char out[128];
  int small = 1234567;
  int64_t big = 1099511627776LL;
  for (auto _ : state) {
    benchmark::DoNotOptimize(small);
    benchmark::DoNotOptimize(big);
    int n = std::snprintf(out, sizeof out, "%d %s %" PRId64, small, "announce", big);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Snprintf);

void BM_SizeText(benchmark::State& state) {
  char16_t out[32];
  uint64_t size = 5368709120ULL;
  for (auto _ : state) {
    benchmark::DoNotOptimize(size);
    char16_t* end = ke::size_text(out, true, size);
    benchmark::DoNotOptimize(end);
    // The size grows by 4099 each pass, so the text differs from call to call.
    size += 4099;
  }
}
BENCHMARK(BM_SizeText);

}  // namespace

BENCHMARK_MAIN();
