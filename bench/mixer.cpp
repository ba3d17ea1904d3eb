// Mixer CPU per audio period (512 frames, 11.6 ms at 44.1 kHz) as voices are added: at the
// sound's own rate and resampled (a rate change on every voice).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "base/audio/mixer.h"

namespace {

constexpr int RATE = 44100;
constexpr int PERIOD = 512;

std::vector<int16_t> Tone(int channels) {
  std::vector<int16_t> samples(size_t(RATE) * size_t(channels));
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(8000 * std::sin(double(i) * 0.05));
  return samples;
}

void Mix(benchmark::State& state, double ratio, int channels) {
  mixer m(RATE);
  const int voices = int(state.range(0));
  for (int v = 0; v < voices; ++v) {
    mixer_voice* voice = m.CreateVoice(Tone(channels), channels, uint32_t(RATE * ratio));
    m.SetVolume(voice, -600);
    m.SetPan(voice, (v % 5 - 2) * 1000);
    m.Play(voice, true);
  }
  std::vector<int16_t> out(2 * PERIOD);
  for (auto _ : state) {
    m.Mix(out.data(), PERIOD);
    benchmark::DoNotOptimize(out.data());
  }
  const double period_seconds = double(PERIOD) / RATE;
  // CPU time as a percentage of the audio it produced.
  state.counters["percent_of_period"] = benchmark::Counter(double(state.iterations()) * period_seconds / 100,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["voice_frames/s"] =
      benchmark::Counter(double(state.iterations()) * PERIOD * voices, benchmark::Counter::kIsRate);
}

void BM_MixMonoNativeRate(benchmark::State& state) { Mix(state, 1.0, 1); }
void BM_MixMonoResampled(benchmark::State& state) { Mix(state, 1.37, 1); }
void BM_MixStereoResampled(benchmark::State& state) { Mix(state, 0.71, 2); }
BENCHMARK(BM_MixMonoNativeRate)->Arg(0)->Arg(1)->Arg(8)->Arg(32);
BENCHMARK(BM_MixMonoResampled)->Arg(1)->Arg(8)->Arg(32);
BENCHMARK(BM_MixStereoResampled)->Arg(1)->Arg(8)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
