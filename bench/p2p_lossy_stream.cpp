// How late the spy's reliable messages reach the sniper over a lossy, slow path: two peer sockets
// on loopback with the game's own test network faults (VELQUIST_NET_LOSS, _DELAY_MS, _JITTER_MS,
// defaults 5 %, 100 ms, 30 ms; VQ_LOSSY_SECONDS the length of each run, default 60), each side
// looked at once per 60 Hz frame as the game does. The spy's side sends what a round sends: a
// command batch of 60 to 200 bytes every 0.1 s on the stream and a 300-byte snapshot every second
// frame as a datagram; the sniper's side a camera datagram every 0.1 s.
//
// Counters per run: p50_ms, p99_ms and max_ms of the time from a batch's send to the frame that
// reads it; over_budget, the share of batches that take longer than the replay leaves them
// (0.75 s behind the stamp, less the batch's 0.1 s of collecting, less the sniper's clock lead of
// one one-way delay); late_s, how long in all the sniper's newest batch was older than due.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "online/p2p_net_faults.h"
#include "online/p2p_socket.h"
#include "online/p2p_wrapper.h"
#include "p2p_candidates.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto FRAME = std::chrono::microseconds(16667);

using bench_p2p::Collect;
using bench_p2p::Pass;

double Seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

p2p_net_faults Faults() {
  p2p_net_faults f;
  f.loss = 0.05;
  f.delay_ms = 100;
  f.jitter_ms = 30;
  std::string error;
  if (!NetFaultsFromEnvironment(&f, &error)) std::fprintf(stderr, "%s\n", error.c_str());
  return f;
}

void BM_CommandsOverLossyPath(benchmark::State& state) {
  const p2p_net_faults faults = Faults();
  const char* seconds_text = std::getenv("VQ_LOSSY_SECONDS");
  const double run_seconds = seconds_text ? std::atof(seconds_text) : 60.0;
  const double budget = 0.75 - 0.1 - faults.delay_ms / 1000.0;
  Collect notify;
  p2p::local_addresses_ = {"127.0.0.1"};
  g_pJingleWrapper->Init(&notify, "VelquistP2P", false);
  std::vector<double> latencies;
  double late_seconds = 0;
  uint32_t seed = faults.seed;
  for (auto _ : state) {
    p2p::net_faults_ = faults;
    p2p::net_faults_.seed = seed++;
    IP2PSocket* spy = g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", nullptr, nullptr, 0);
    p2p::net_faults_.seed = seed++;
    IP2PSocket* sniper = g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", nullptr, nullptr, 0);
    const auto give_up = clock_type::now() + std::chrono::seconds(60);
    while (clock_type::now() < give_up &&
           !(spy->IsWritable() && spy->IsReadable() && sniper->IsWritable() && sniper->IsReadable())) {
      g_pJingleWrapper->Think();
      Pass(notify, spy, sniper);
      Pass(notify, sniper, spy);
      std::this_thread::sleep_for(FRAME);
    }
    if (!spy->IsWritable() || !sniper->IsWritable()) {
      state.SkipWithError("peer sockets did not connect");
      break;
    }
    std::mt19937 random(seed);
    const auto start = clock_type::now();
    auto next = start;
    double last_batch = -1;
    std::deque<double> unread;
    std::vector<uint8_t> in(65536), snapshot(300, 0x11), camera(24, 0x22);
    for (uint64_t frame = 0;; ++frame) {
      next += FRAME;
      std::this_thread::sleep_until(next);
      const double now = Seconds(clock_type::now() - start);
      if (now > run_seconds) break;
      g_pJingleWrapper->Think();
      if (frame % 2 == 0) spy->Send(snapshot.data(), uint32_t(snapshot.size()), false, false);
      if (now - last_batch >= 0.1) {
        // A batch: its send time, then filler to its size.
        std::vector<uint8_t> batch(60 + random() % 141, 0x33);
        batch[0] = 2;
        std::memcpy(batch.data() + 1, &now, sizeof now);
        spy->Send(batch.data(), uint32_t(batch.size()), true, false);  // as the peer link sends
        last_batch = now;
        unread.push_back(now);
      }
      if (frame % 6 == 0) sniper->Send(camera.data(), uint32_t(camera.size()), false, false);
      while (sniper->HasPacket()) {
        const uint32_t n = sniper->GetPacketSize();
        sniper->ReadPacket(in.data(), n);
        if (n < 1 + sizeof(double) || in[0] != 2) continue;
        double sent;
        std::memcpy(&sent, in.data() + 1, sizeof sent);
        latencies.push_back(now - sent);
        if (!unread.empty()) unread.pop_front();
      }
      while (spy->HasPacket()) spy->ReadPacket(in.data(), spy->GetPacketSize());
      // What the replay would be missing now: a batch sent longer ago than the budget, unread.
      if (!unread.empty() && now - unread.front() > budget) late_seconds += 1.0 / 60;
    }
    g_pJingleWrapper->DestroySocket(spy, true);
    g_pJingleWrapper->DestroySocket(sniper, false);
  }
  g_pJingleWrapper->Shutdown();
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies.empty() ? 0.0 : latencies[size_t(q * double(latencies.size() - 1))]; };
  state.counters["batches"] = double(latencies.size());
  state.counters["p50_ms"] = at(0.5) * 1000;
  state.counters["p99_ms"] = at(0.99) * 1000;
  state.counters["max_ms"] = latencies.empty() ? 0 : latencies.back() * 1000;
  state.counters["over_budget"] =
      latencies.empty() ? 0
                        : double(std::count_if(latencies.begin(), latencies.end(), [&](double l) { return l > budget; })) /
                              double(latencies.size());
  state.counters["late_s"] = late_seconds;
}

BENCHMARK(BM_CommandsOverLossyPath)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  prctl(PR_SET_TIMERSLACK, 1000UL);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
