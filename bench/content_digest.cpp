// The content digest both machines compare before a match, on the built content as the game loads
// it: the whole digest, and the share of it that samples the match's coders on a party of its own.
// Each side computes it when it sends or reads the level packet and the acceptance; nothing of it
// runs at start-up.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "content_party.h"
#include "match/digest_samples.h"
#include "match/match_packets.h"
#include "world/wire.h"

namespace {

bool Loaded(benchmark::State& state) {
  std::string why;
  if (bench_party::LoadContent(64, 64, &why)) return true;
  state.SkipWithError(why.c_str());
  return false;
}

void BM_LocalContentDigest(benchmark::State& state) {
  if (!Loaded(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(network::LocalContentDigest());
}
BENCHMARK(BM_LocalContentDigest)->Unit(benchmark::kMicrosecond);

// The world's own part: the levels, their objects and the roster's animations.
void BM_WorldContentDigest(benchmark::State& state) {
  if (!Loaded(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(ContentDigest());
}
BENCHMARK(BM_WorldContentDigest)->Unit(benchmark::kMicrosecond);

void BM_DigestSamples(benchmark::State& state) {
  if (!Loaded(state)) return;
  size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> samples = network::DigestSamples();
    bytes = samples.size();
    benchmark::DoNotOptimize(samples.data());
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_DigestSamples)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
