// The sniper's replay of the party under a one-way delay: 24 characters walking circles, the spy's
// snapshots sent every second frame over a loopback wire with the delay injected, the sniper
// replaying them 0.75 s of its play clock behind. The sniper's clock starts when it sends its
// acceptance and the spy's when it receives it, so the sniper's leads by the delay.
//
// Counters, per delay (ms): stamp_err_mm, the largest distance between what the sniper shows at
// its play time T and where the spy had the character at its play time T - 0.75 (exact up to the
// quantisation while snapshots arrive in time); wall_err_mm, the largest distance between what the
// sniper shows at wall time w + 0.75 and where the character was at w; late_frames, the frames in
// which the newest snapshot was older than the replay time; snapshot_Bps, the snapshot stream's
// bytes per second at 24 characters.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "match/character_state.h"
#include "match/game_packets.h"
#include "match/loopback_transport.h"
#include "match/peer_link.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"

namespace {

constexpr int CAST = 24;
constexpr double DT = 1.0 / 60;
constexpr double ROUND = 20.0;  // seconds simulated per delay

double Now = 0;
double SimClock() { return Now; }

bool Bounds(vector_3* lo, vector_3* hi) {
  *lo = vector_3(-10, -10, 0);
  *hi = vector_3(10, 10, 3);
  return true;
}

// Circles of 3 m at 0.4 rad/s: 1.2 m/s, a brisk walk.
vector_3 Walk(int i, double wall) {
  const double a = 0.4 * wall + i * 0.26;
  return vector_3(float(3 * std::cos(a) + (i % 5) - 2), float(3 * std::sin(a) + (i / 5) - 2), 0);
}

float PlanarDistance(const vector_3& a, const vector_3& b) { return std::hypot(a.x - b.x, a.y - b.y); }

void BM_ReplayUnderDelay(benchmark::State& state) {
  const double delay = double(state.range(0)) / 1000;
  network::Clock = &SimClock;
  network::World = {};
  network::World.LevelBounds = &Bounds;
  network::InitializePackets();
  network::CurrentPlayID = 3;
  std::vector<object_system::object*> cast;
  for (int i = 0; i < CAST; ++i) {
    object_system::object* o = object_system::CreateObject(true);
    new character::character_data(o);
    cast.push_back(o);
    const uint8_t id = network::AllocateNetID();
    network::ObjectIDToByte[o->ID] = id;
    network::ByteToObjectID[id] = o->ID;
  }
  network::SetActiveCharacterCount(CAST);

  float stamp_err = 0, wall_err = 0;
  uint64_t late = 0, bytes = 0;
  for (auto _ : state) {
    network::LoopbackWire wire;
    wire.delay = delay;
    network::ClearCharacterStateHistory();
    stamp_err = wall_err = 0;
    late = bytes = 0;
    const double spy_start = delay, sniper_start = 0;
    uint8_t packet[2048];
    for (int frame = 0; frame * DT < ROUND; ++frame) {
      Now = frame * DT;
      wire.now = Now;
      // The spy's frame.
      if (Now >= spy_start) {
        network::PlayStartTime = spy_start;
        network::PlayClockStopped = false;
        for (int i = 0; i < CAST; ++i) cast[size_t(i)]->Position = Walk(i, Now);
        if (frame % 2 == 0) {
          network::FillCharacterStatePacket(nullptr);
          const uint32_t n = network::EncodeCharacterStatePacket(network::DefaultCharacterStatePacket, packet,
                                                                 sizeof packet);
          wire.End(0).Send(packet, n, false, false);
          bytes += n;
        }
      }
      // The sniper's frame.
      network::PlayStartTime = sniper_start;
      while (wire.End(1).HasPacket()) {
        const uint32_t n = wire.End(1).GetPacketSize();
        wire.End(1).ReadPacket(packet, sizeof packet);
        network::ParseCharacterStatePacket(packet, n);
      }
      const double target = network::GetPlayTime() - network::REPLAY_DELAY;
      const bool covered =
          !network::CharacterStateHistory.empty() && network::CharacterStateHistory.back().Time >= target;
      network::UpdateCharacterState(float(DT), false);
      if (Now < 3.0) continue;  // the replay has settled
      if (!covered) ++late;
      for (int i = 0; i < CAST; ++i) {
        const vector_3 shown = cast[size_t(i)]->Position;
        // The spy's play time target is its wall time target + spy_start.
        stamp_err = std::max(stamp_err, PlanarDistance(shown, Walk(i, target + spy_start)));
        wall_err = std::max(wall_err, PlanarDistance(shown, Walk(i, Now - network::REPLAY_DELAY)));
      }
    }
  }
  state.counters["stamp_err_mm"] = stamp_err * 1000;
  state.counters["wall_err_mm"] = wall_err * 1000;
  state.counters["late_frames"] = double(late);
  state.counters["snapshot_Bps"] = double(bytes) / (ROUND - delay);
  state.counters["quant_step_mm"] = 20.0 / 4095 * 1000;
  for (object_system::object* o : cast) object_system::DestroyObject(o);
  network::ResetState();
  network::World = {};
}
BENCHMARK(BM_ReplayUnderDelay)->Arg(0)->Arg(50)->Arg(150)->Arg(300)->Arg(400)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
