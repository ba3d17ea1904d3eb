// What a profiler zone costs: an enter/exit pair on a cache hit, against the bare clock reads it
// is built on and an uninstrumented call; the cache-miss path (a lookup per entry); and the test
// that makes zones free on other threads.
#include <benchmark/benchmark.h>

#include "base/profiler.h"
#include "platform/platform.h"

namespace {

__attribute__((noinline)) int Plain(int x) {
  benchmark::DoNotOptimize(x);
  return x + 1;
}

__attribute__((noinline)) int Zoned(int x) {
  PROF_ZONE("bench::Zoned");
  benchmark::DoNotOptimize(x);
  return x + 1;
}

__attribute__((noinline)) int CallerA(int x) {
  PROF_ZONE("bench::CallerA");
  return Zoned(x);
}

__attribute__((noinline)) int CallerB(int x) {
  PROF_ZONE("bench::CallerB");
  return Zoned(x);
}

void Start() {
  Prof_reset();
  Prof_init();
}

void BM_TimeStampCounter(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::ReadTimeStampCounter());
}
BENCHMARK(BM_TimeStampCounter);

void BM_MonotonicClock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::MonotonicTicks());
}
BENCHMARK(BM_MonotonicClock);

void BM_PlainCall(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) x = Plain(x);
  benchmark::DoNotOptimize(x);
}
BENCHMARK(BM_PlainCall);

void BM_ZonePairCacheHit(benchmark::State& state) {
  Start();
  int x = 0;
  for (auto _ : state) x = Zoned(x);
  benchmark::DoNotOptimize(x);
  Prof_reset();
}
BENCHMARK(BM_ZonePairCacheHit);

// Zoned is reached from two callers in turn, so its site cache misses every time: two zone pairs
// per iteration, one of them with a table lookup.
void BM_ZonePairsCacheMiss(benchmark::State& state) {
  Start();
  int x = 0;
  for (auto _ : state) x = (x & 1) ? CallerA(x) : CallerB(x);
  benchmark::DoNotOptimize(x);
  state.SetItemsProcessed(state.iterations());
  Prof_reset();
}
BENCHMARK(BM_ZonePairsCacheMiss);

// Before start-up (as on every thread but the measured one) a zone is only the thread test.
void BM_ZonePairUnmeasuredThread(benchmark::State& state) {
  Prof_reset();
  int x = 0;
  for (auto _ : state) x = Zoned(x);
  benchmark::DoNotOptimize(x);
}
BENCHMARK(BM_ZonePairUnmeasuredThread);

}  // namespace

BENCHMARK_MAIN();
