// Replication codec speed: encoding and decoding a full commands packet (filled to the high-water
// mark with a realistic mix of commands) and a snapshot of 24 characters, each set against a
// memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "match/character_state.h"
#include "match/commands_packet.h"
#include "match/game_packets.h"

namespace {

// Stands in for the level's extents in both snapshot benchmarks. The box has room for every
// position Party makes, which stay within 10 of the origin in x, within 8 in y, and at z 0.
bool Bounds(vector_3* lo, vector_3* hi) {
  *lo = vector_3(-12, -9, 0);
  *hi = vector_3(14, 11, 3);
  return true;
}

// The mix a party sends: mostly actions and cycles, some removals, a few looks and objects.
std::vector<network::wire_command> FullCommands() {
  // The fixed seed gives the encode and decode benchmarks the same command list, and the same list
  // on every run.
  std::mt19937 rng(5);
  // Repeats act as weights: 2 fills three of the fifteen slots and 1 fills two, so they come up in
  // about 20 % and 13 % of the draws.
  const uint32_t ids[] = {2, 2, 2, 3, 4, 1, 1, 8, 5, 6, 10, 11, 13, 16, 15};
  std::vector<network::wire_command> out;
  std::vector<uint8_t> scratch(network::NumBytesCommandsPacket);
  for (;;) {
    network::wire_command c;
    c.id = ids[rng() % std::size(ids)];
    // Starts at 1, so this id is never 0, while net_id2 below can be.
    c.net_id = 1 + rng() % 40;
    c.net_id2 = rng() % 60;
    c.uid = 1 + rng() % 300;
    c.stop_uid = 1 + rng() % 300;
    c.handle = rng() % 5000;
    c.stop_handle = rng() % 5000;
    // The remainders here run from 0 to 1023, the full range of a ten-bit number.
    c.delay_in = rng() % 1024;
    c.delay_out = rng() % 1024;
    c.start = rng() % 1024;
    c.weight = rng() % 1024;
    c.factor = rng() % 1024;
    c.group = rng() % 10;
    c.flag = rng() % 2;
    c.flag2 = rng() % 2;
    c.type = rng();
    c.sub_type = rng();
    c.hardpoint = rng() % 8;
    out.push_back(c);
    // The whole list is encoded again after each added command, so the size is measured and not
    // estimated. The cost grows with the square of the count, but callers do this before their
    // timed loops.
    const uint32_t n = network::EncodeCommandsPacket({network::TYPE_COMMANDS, 7, 12.5f}, out, scratch.data(),
                                                     uint32_t(scratch.size()));
    // The command that reaches the mark stays in the list, so the packet ends at or above the mark
    // and callers need a buffer of the full packet size.
    if (n == 0 || n >= network::NumBytesCommandsPacketHighwater) return out;
  }
}

void BM_CommandsEncode(benchmark::State& state) {
  const std::vector<network::wire_command> commands = FullCommands();
  std::vector<uint8_t> out(network::NumBytesCommandsPacket);
  uint32_t n = 0;
  for (auto _ : state) {
    n = network::EncodeCommandsPacket({network::TYPE_COMMANDS, 7, 12.5f}, commands, out.data(), uint32_t(out.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = n;
  state.counters["commands"] = double(commands.size());
}
BENCHMARK(BM_CommandsEncode)->Unit(benchmark::kMicrosecond);

void BM_CommandsDecode(benchmark::State& state) {
  const std::vector<network::wire_command> commands = FullCommands();
  std::vector<uint8_t> bytes(network::NumBytesCommandsPacket);
  // The arguments are evaluated before resize runs, so the encoder writes into the full-sized
  // buffer, which is then cut to the length it returned. The decoder is thus given exactly the
  // packet's bytes.
  bytes.resize(network::EncodeCommandsPacket({network::TYPE_COMMANDS, 7, 12.5f}, commands, bytes.data(),
                                             uint32_t(bytes.size())));
  network::commands_header h;
  std::vector<network::wire_command> got;
  got.reserve(commands.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(network::DecodeCommandsPacket(bytes.data(), uint32_t(bytes.size()), &h, &got));
  }
  state.counters["bytes"] = double(bytes.size());
}
BENCHMARK(BM_CommandsDecode)->Unit(benchmark::kMicrosecond);

void BM_CommandsMemcpy(benchmark::State& state) {
  std::vector<uint8_t> a(network::NumBytesCommandsPacketHighwater, 0x5a), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
    // Makes the compiler treat the copied bytes as seen elsewhere, so it can't drop the repeated
    // copy.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CommandsMemcpy)->Unit(benchmark::kMicrosecond);

constexpr uint32_t CAST = 24;

// Parallel arrays: index i is the same character in all four.
struct party {
  std::vector<vector_3> positions, looks;
  std::vector<float> facings, weights;
};

party Party() {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1, 1);
  party p;
  for (uint32_t i = 0; i < CAST; ++i) {
    p.positions.emplace_back(u(rng) * 10, u(rng) * 8, 0);
    vector_3 look(u(rng), u(rng), u(rng));
    p.looks.push_back(Normalize(look, nullptr, 1e-8f));
    // Facings lie between -3 and 3, just inside half a turn either way.
    p.facings.push_back(u(rng) * 3);
    // Maps the draw from -1..1 to 0..1; a draw of -0.5 gives a weight of 0.25.
    p.weights.push_back((u(rng) + 1) / 2);
  }
  return p;
}

void BM_SnapshotEncode(benchmark::State& state) {
  // Each snapshot benchmark sets this itself, before any packing, so either can run alone under a
  // filter.
  network::World.LevelBounds = &Bounds;
  const party p = Party();
  network::character_state_packet packet;
  packet.NumCharacters = CAST;
  packet.States.resize(CAST);
  // 8 bytes plus 12 for each character: 296 bytes for 24. The decode and memcpy benchmarks use the
  // same size, so CAST changes all three together.
  uint8_t out[8 + 12 * CAST];
  for (auto _ : state) {
    // Packing is inside the timed loop, so the figure covers PackState for the whole cast as well
    // as the encoding.
    for (uint32_t i = 0; i < CAST; ++i) {
      packet.States[i].net_id = uint8_t(i + 1);
      network::PackState(p.positions[i], p.facings[i], p.looks[i], p.weights[i], &packet.States[i]);
    }
    benchmark::DoNotOptimize(network::EncodeCharacterStatePacket(packet, out, sizeof out));
  }
  state.counters["bytes"] = sizeof out;
}
BENCHMARK(BM_SnapshotEncode)->Unit(benchmark::kMicrosecond);

void BM_SnapshotDecode(benchmark::State& state) {
  network::World.LevelBounds = &Bounds;
  const party p = Party();
  network::character_state_packet packet;
  packet.NumCharacters = CAST;
  packet.States.resize(CAST);
  // Packing and encoding happen once, ahead of the timing; only decoding and unpacking are
  // measured below.
  for (uint32_t i = 0; i < CAST; ++i)
    network::PackState(p.positions[i], p.facings[i], p.looks[i], p.weights[i], &packet.States[i]);
  uint8_t bytes[8 + 12 * CAST];
  network::EncodeCharacterStatePacket(packet, bytes, sizeof bytes);
  network::character_state_packet back;
  std::vector<network::decoded_state> states(CAST);
  for (auto _ : state) {
    network::DecodeCharacterStatePacket(bytes, sizeof bytes, &back);
    for (uint32_t i = 0; i < CAST; ++i) network::UnpackState(back.States[i], &states[i]);
    benchmark::DoNotOptimize(states.data());
  }
}
BENCHMARK(BM_SnapshotDecode)->Unit(benchmark::kMicrosecond);

void BM_SnapshotMemcpy(benchmark::State& state) {
  uint8_t a[8 + 12 * CAST], b[8 + 12 * CAST];
  std::memset(a, 0x5a, sizeof a);
  for (auto _ : state) {
    std::memcpy(b, a, sizeof a);
    benchmark::DoNotOptimize(b);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SnapshotMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
