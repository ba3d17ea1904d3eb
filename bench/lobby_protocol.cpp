// Lobby message coding speed for a lobby of 500 players: the full player list (one message with
// 500 player records) and the full room list (20 rooms holding the 500 players), each encoded and
// decoded whole, set against a memcpy of the same bytes (the floor of handling a message at all).
// Items are messages; bytes are the message's coded bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "online/lobby_protocol.h"

namespace {

using namespace lobby;

// Two fixed messages are built once and shared by the benchmarks. Encoding works straight from the
// message structs, while decoding and copying start from bytes encoded before their timed loops.
// Each run ends by reporting its byte count through one helper, so the three costs of a message
// compare directly.
constexpr uint32_t PLAYERS = 500;
constexpr uint32_t ROOMS = 20;
constexpr uint32_t MEMBER_LIMIT = 2010;

// Built on the first call and reused afterwards. Callers fetch it before their timed loop, so
// construction is not measured. The fixed seed gives the same records on every run; adding,
// removing or reordering a draw changes the values after it.
const player_list_message& Players() {
  static const player_list_message m = [] {
    player_list_message m;
    std::mt19937 rng(5);
    for (uint32_t i = 0; i < PLAYERS; ++i) {
      player_record p;
      p.ID = 10000 + i * 3;
      p.Username = "player" + std::to_string(rng() % 1000000);
      p.LoginTimestamp = 1700000000 + rng() % 86400;
      p.Idle = rng() % 4 == 0;
      if (p.Idle) p.IdleTimestamp = p.LoginTimestamp + rng() % 3600;
      for (size_t s = 0; s < 3; ++s) p.Stats[s] = rng() % 5000;
      for (size_t s = 3; s < p.Stats.size(); ++s) p.Stats[s] = rng() % 300;
      p.State = rng() % 4;
      // The drawn index uses the same formula as the IDs, so PlayingID is always in the list:
      // index 499 gives 11497, the last player.
      if (p.State >= 2) p.PlayingID = 10000 + (rng() % PLAYERS) * 3;
      p.Away = p.State == 1;
      if (p.Away) {
        p.AwayText = "back in a minute";
        p.AwayTimestamp = p.LoginTimestamp + 60;
      }
      m.Players.push_back(p);
    }
    return m;
  }();
  return m;
}

const room_list_message& Rooms() {
  static const room_list_message m = [] {
    room_list_message m;
    m.MemberLimit = MEMBER_LIMIT;
    for (uint32_t r = 0; r < ROOMS; ++r) {
      room_record room;
      room.RoomID = 1 + r;
      room.Name = "Room " + std::to_string(r);
      room.Creator = "lobby";
      room.Description = "A room for talking about the party and who might be the spy.";
      // Stepping by ROOMS puts each player in exactly one room, 25 per room: room 0 gets 10000,
      // 10060, 10120 and so on, room 1 gets 10003, 10063.
      for (uint32_t i = r; i < PLAYERS; i += ROOMS) room.ClientIDs.push_back(10000 + i * 3);
      m.Rooms.push_back(room);
    }
    return m;
  }();
  return m;
}

template <typename T>
std::vector<uint8_t> Bytes(const T& m) {
  std::vector<uint8_t> b;
  Encode(m, b);
  return b;
}

// Call this after the timed loop, when the iteration count is final.
void Count(benchmark::State& state, size_t bytes) {
  state.SetItemsProcessed(int64_t(state.iterations()));
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
  state.counters["message_bytes"] = double(bytes);
}

template <typename T>
void EncodeInto(benchmark::State& state, const T& m) {
  // Allocated once at the packet limit, so the loop times encoding without buffer growth.
  std::vector<uint8_t> buffer(MAX_PACKET_SIZE);
  uint32_t n = 0;
  for (auto _ : state) {
    n = Encode(m, buffer.data(), uint32_t(buffer.size()));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  // A length of zero is taken as a failed encode.
  if (!n) state.SkipWithError("not encoded");
  Count(state, n);
}

void BM_EncodePlayerList(benchmark::State& state) { EncodeInto(state, Players()); }
void BM_EncodeRoomList(benchmark::State& state) { EncodeInto(state, Rooms()); }

void BM_DecodePlayerList(benchmark::State& state) {
  const std::vector<uint8_t> b = Bytes(Players());
  player_list_message out;
  for (auto _ : state) {
    if (!Decode(std::span<const uint8_t>(b), out)) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(out.Players.data());
  }
  Count(state, b.size());
}

void BM_DecodeRoomList(benchmark::State& state) {
  const std::vector<uint8_t> b = Bytes(Rooms());
  room_list_message out;
  for (auto _ : state) {
    // The limit passed here is the one Rooms() stored in the message.
    if (!Decode(std::span<const uint8_t>(b), out, MEMBER_LIMIT)) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(out.Rooms.data());
  }
  Count(state, b.size());
}

template <typename T>
void Copy(benchmark::State& state, const T& m) {
  const std::vector<uint8_t> b = Bytes(m);
  std::vector<uint8_t> to(b.size());
  for (auto _ : state) {
    memcpy(to.data(), b.data(), b.size());
    // Exposing the pointer and then clobbering memory keeps the compiler from dropping a copy
    // whose result is never read.
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  Count(state, b.size());
}

void BM_MemcpyPlayerList(benchmark::State& state) { Copy(state, Players()); }
void BM_MemcpyRoomList(benchmark::State& state) { Copy(state, Rooms()); }

BENCHMARK(BM_EncodePlayerList);
BENCHMARK(BM_DecodePlayerList);
BENCHMARK(BM_MemcpyPlayerList);
BENCHMARK(BM_EncodeRoomList);
BENCHMARK(BM_DecodeRoomList);
BENCHMARK(BM_MemcpyRoomList);

}  // namespace

BENCHMARK_MAIN();
