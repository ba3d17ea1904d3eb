// The end of a round: packing and reading a full round-events packet (1,024 rich events), and the
// end-of-round hitch: merging a timeline of about a thousand events and building its journal in
// the frame, against the whole save (LZMA and the durable write, done by the writer thread).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "match/game_packets.h"
#include "match/journal.h"
#include "match/match_play.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "shell/data_directory.h"

namespace {

bool Bounds(vector_3* lo, vector_3* hi) {
  *lo = vector_3(-12, -9, 0);
  *hi = vector_3(14, 11, 3);
  return true;
}

// A round's worth of events: marks, laser samples, action tests and positions, in time order.
std::vector<round_event> Timeline(uint32_t n, uint32_t seed) {
  static const char* const codes[] = {"MkH", "Mkl", "LZR", "BAb", "DAc", "ATg", "ATn", "SSc", "DRs", "Sai"};
  std::mt19937 rng(seed);
  std::vector<round_event> out;
  for (uint32_t i = 0; i < n; ++i) {
    round_event e(float(i) * 0.2f, StringToFourCC(codes[rng() % std::size(codes)]), 0, 0);
    if (e.Event3CC == StringToFourCC("LZR")) {
      e.Flags = round_event::IS_LASER_EVENT;
      e.TDistance = float(rng() % 1000) / 1000;
    } else {
      e.Flags = round_event::SPY_POSITION | round_event::OBJECT_POSITION;
      e.SpyPosition = vector_3(float(rng() % 20) - 10, float(rng() % 16) - 8, 0);
      e.ObjectPosition = vector_3(float(rng() % 20) - 10, float(rng() % 16) - 8, 0);
      e.Value = rng() % 101;
    }
    out.push_back(e);
  }
  return out;
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  InitializeRoundEvents();
  network::World.LevelBounds = &Bounds;
  network::CurrentPlayID = 7;
}

void BM_PackRoundEvents(benchmark::State& state) {
  Setup();
  RoundTimeline = Timeline(1023, 1);
  static round_events_buffer buffer;
  for (auto _ : state) {
    PackRoundEvents(buffer);
    benchmark::DoNotOptimize(buffer.Size);
  }
  state.counters["bytes"] = buffer.Size;
  RoundTimeline.clear();
}
BENCHMARK(BM_PackRoundEvents);

void BM_UnpackRoundEvents(benchmark::State& state) {
  Setup();
  RoundTimeline = Timeline(1023, 1);
  static round_events_buffer buffer;
  PackRoundEvents(buffer);
  RoundTimeline.clear();
  for (auto _ : state) {
    UnpackRoundEvents(reinterpret_cast<const uint8_t*>(&buffer.Packet), buffer.Size);
    benchmark::DoNotOptimize(PeerRoundTimeline.data());
  }
}
BENCHMARK(BM_UnpackRoundEvents);

// PrepareRoundTimeline of about a thousand events, journal included: the frame's hitch.
void BM_EndOfRoundHitch(benchmark::State& state) {
  Setup();
  const std::string dir = std::filesystem::temp_directory_path().string() + "/vq-bench-journal-" +
                          std::to_string(getpid());
  std::filesystem::create_directories(dir);
  AppDataDirectory = dir;
  JournalServices = {};
  JournalServices.PracticeMode = [] { return true; };
  LastGameResult = 6;
  SpyID = 1;
  RoundEventServices.SpyID = [] { return SpyID; };
  const std::vector<round_event> ours = Timeline(600, 2), theirs = Timeline(400, 3);
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    RoundTimeline = ours;
    PeerRoundTimeline = theirs;
    state.ResumeTiming();
    PrepareRoundTimeline();
    if (state.range(0)) FinishJournalWriter();
    state.PauseTiming();
    FinishJournalWriter();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
      if (entry.is_regular_file()) bytes = entry.file_size();
    state.ResumeTiming();
  }
  state.counters["journal_bytes"] = double(bytes);
  RoundTimeline.clear();
  PeerRoundTimeline.clear();
  std::filesystem::remove_all(dir);
}
// 0: the frame's share; 1: with the writer's work waited for.
BENCHMARK(BM_EndOfRoundHitch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
