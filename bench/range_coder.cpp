// Range coder speed: symbols per second for encoding and decoding mixed limits, set against a
// bare loop that does one dependent 32-bit division per symbol. After the benchmarks, the program
// prints each coder's rate as a ratio to that loop's rate, measured side by side in CPU time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "base/arithmetic_coder.h"

namespace {

constexpr size_t SYMBOLS = 1 << 16;

struct workload {
  std::vector<uint32_t> values, limits;
  std::vector<uint8_t> message;
};

// Random limits of every size: the renormalisation branch cannot be predicted. With a schema,
// the limits repeat in a fixed order of 40 fields, as in the game's packets and journals.
workload MakeWork(bool schema) {
  workload x;
  std::mt19937 rng(11);
  std::vector<uint32_t> fields;
  for (int i = 0; i < 40; ++i) fields.push_back(2 + rng() % ((1u << (1 + rng() % 22)) - 1));
  for (size_t i = 0; i < SYMBOLS; ++i) {
    const uint32_t limit = schema ? fields[i % fields.size()] : 2 + rng() % ((1u << (1 + rng() % 22)) - 1);
    x.limits.push_back(limit);
    x.values.push_back(rng() % limit);
  }
  arithmetic_encoder e;
  for (size_t i = 0; i < SYMBOLS; ++i) e.encode(x.values[i], x.limits[i]);
  const uint8_t* p;
  const uint32_t n = e.get_bytes(&p);
  x.message.assign(p, p + n);
  return x;
}

const workload& Work(bool schema = false) {
  static workload random_limits = MakeWork(false);
  static workload schema_limits = MakeWork(true);
  return schema ? schema_limits : random_limits;
}

// The thread's own CPU time: a shared machine's other work does not count against a pass.
double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <typename F>
double Seconds(F&& pass) {
  const double start = CpuSeconds();
  pass();
  return CpuSeconds() - start;
}

void Report(benchmark::State& state) { state.SetItemsProcessed(int64_t(state.iterations() * SYMBOLS)); }

// The ratios of each coder's rate to the division loop's, with the three passes interleaved so
// that they share the machine's conditions; the median of many trials.
void PrintRatios(bool schema) {
  const workload& w = Work(schema);
  std::vector<uint8_t> buffer(w.message.size() + 16);
  auto division = [&] {
    uint32_t acc = 0x80000000u;
    for (size_t i = 0; i < SYMBOLS; ++i) {
      acc = (acc | 0x800000u) / w.limits[i] + w.values[i];
      benchmark::DoNotOptimize(acc);
    }
  };
  auto encode = [&] {
    arithmetic_encoder e(buffer.data(), uint32_t(buffer.size()));
    for (size_t i = 0; i < SYMBOLS; ++i) e.encode(w.values[i], w.limits[i]);
    benchmark::DoNotOptimize(e.get_bytes(nullptr));
  };
  auto decode = [&] {
    arithmetic_decoder d(w.message.data(), uint32_t(w.message.size()));
    uint32_t sum = 0;
    for (size_t i = 0; i < SYMBOLS; ++i) sum += d.decode(w.limits[i]);
    benchmark::DoNotOptimize(sum);
  };
  std::vector<double> enc, dec, div;
  for (int trial = 0; trial < 101; ++trial) {
    const double t_div = Seconds(division), t_enc = Seconds(encode), t_dec = Seconds(decode);
    div.push_back(t_div);
    enc.push_back(t_div / t_enc);
    dec.push_back(t_div / t_dec);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  printf("%s: division loop %.1f M/s; encode ratio %.2f; decode ratio %.2f (medians of %zu interleaved trials)\n",
         schema ? "fixed schema of 40 fields" : "random limits", double(SYMBOLS) / median(div) / 1e6, median(enc),
         median(dec), dec.size());
}

void BM_DivisionLoop(benchmark::State& state) {
  const workload& w = Work();
  uint32_t acc = 0x80000000u;
  for (auto _ : state) {
    for (size_t i = 0; i < SYMBOLS; ++i) {
      acc = (acc | 0x800000u) / w.limits[i] + w.values[i];
      benchmark::DoNotOptimize(acc);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * SYMBOLS));
}

void BM_Encode(benchmark::State& state) {
  const workload& w = Work();
  std::vector<uint8_t> buffer(w.message.size() + 16);
  arithmetic_encoder e(buffer.data(), uint32_t(buffer.size()));
  for (auto _ : state) {
    e.reset(buffer.data(), uint32_t(buffer.size()));
    for (size_t i = 0; i < SYMBOLS; ++i) e.encode(w.values[i], w.limits[i]);
    benchmark::DoNotOptimize(e.get_bytes(nullptr));
  }
  Report(state);
}

void BM_Decode(benchmark::State& state) {
  const workload& w = Work();
  for (auto _ : state) {
    arithmetic_decoder d(w.message.data(), uint32_t(w.message.size()));
    uint32_t sum = 0;
    for (size_t i = 0; i < SYMBOLS; ++i) sum += d.decode(w.limits[i]);
    benchmark::DoNotOptimize(sum);
    if (d.underflowed()) state.SkipWithError("underflow");
  }
  Report(state);
}

// A per-frame character-state packet: about 40 fields into a 256-byte stack buffer.
void BM_FramePacket(benchmark::State& state) {
  uint8_t buffer[256];
  uint32_t t = 0;
  for (auto _ : state) {
    arithmetic_encoder e(buffer, sizeof buffer);
    for (int i = 0; i < 10; ++i) {
      e.encode_bits(t + i, 32);          // raw float bits
      e.encode((t * 7 + i) % 1000, 1000);  // quantised angle
      e.encode_bits(i & 1, 1);
      e.encode(i % 12, 12);
    }
    benchmark::DoNotOptimize(e.get_bytes(nullptr));
    ++t;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(BM_DivisionLoop);
BENCHMARK(BM_Encode);
BENCHMARK(BM_Decode);
BENCHMARK(BM_FramePacket);
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios(false);
  PrintRatios(true);
  return 0;
}
