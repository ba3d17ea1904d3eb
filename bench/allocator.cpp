// The counting allocator's new/delete pair against the system malloc/free it sits on, off the
// main thread's profiler path and on it (with an empty zone hook standing in for the profiler), and
// from several threads at once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <new>

#include "shell/allocator.h"
#include "shell/main_thread.h"

namespace {

void MallocFree(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  for (auto _ : state) {
    void* p = malloc(size);
    benchmark::DoNotOptimize(p);
    free(p);
  }
}

void NewDelete(benchmark::State& state) {
  const size_t size = size_t(state.range(0));
  for (auto _ : state) {
    void* p = ::operator new(size);
    benchmark::DoNotOptimize(p);
    ::operator delete(p);
  }
}

void EmptyZone(bool enter) { benchmark::DoNotOptimize(enter); }

void NewDeleteWithZones(benchmark::State& state) {
  SetMainThread();
  SetAllocatorZoneHooks(&EmptyZone, &EmptyZone);
  const size_t size = size_t(state.range(0));
  for (auto _ : state) {
    void* p = ::operator new(size);
    benchmark::DoNotOptimize(p);
    ::operator delete(p);
  }
  SetAllocatorZoneHooks(nullptr, nullptr);
}

BENCHMARK(MallocFree)->Arg(16)->Arg(100)->Arg(4096);
BENCHMARK(NewDelete)->Arg(16)->Arg(100)->Arg(4096);
BENCHMARK(NewDeleteWithZones)->Arg(16)->Arg(100)->Arg(4096);
// Across threads: each thread counts in its own slot, so the counting should add no contention.
BENCHMARK(MallocFree)->Arg(100)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();
BENCHMARK(NewDelete)->Arg(100)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
