// Peer socket speed on loopback against bare UDP on the same machine, the transport underneath
// it: stream throughput (64 KB reliable messages against the same bytes as bare datagrams of the
// peer link's packet size, unacknowledged) and the round trip of a small datagram (against a bare
// UDP round trip). The peer side is polled as the game polls it, not in a tight loop that contends
// for the socket's lock: every POLL_US. Then the game's own case: a 1 KB reliable message and its
// answer, both sides polled once per 60 Hz frame, counted in frames, against the same exchange of
// bare datagrams polled the same way. After the benchmarks the program prints each figure as a
// ratio to its reference, in the same run, with the load average.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "online/p2p_socket.h"
#include "online/p2p_wrapper.h"
#include "p2p_candidates.h"

namespace {

constexpr size_t MESSAGE = 65536;
constexpr size_t MESSAGES_PER_RUN = 64;  // 4 MiB per iteration
constexpr size_t PING = 32;
constexpr size_t DATAGRAM = 1200;  // the peer link's packet payload over UDP
constexpr size_t GAME_MESSAGE = 1024;
constexpr int POLL_US = 20;
constexpr auto FRAME = std::chrono::microseconds(16667);

// One connected pair for the whole program.
struct pair {
  bench_p2p::Collect notify;
  IP2PSocket* a = nullptr;
  IP2PSocket* b = nullptr;
  bool ok = false;
  pair() {
    p2p::local_addresses_ = {"127.0.0.1"};
    g_pJingleWrapper->Init(&notify, "VelquistP2P", false);
    a = g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", nullptr, nullptr, 0);
    b = g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", nullptr, nullptr, 0);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      g_pJingleWrapper->Think();
      bench_p2p::Pass(notify, a, b);
      bench_p2p::Pass(notify, b, a);
      if (a->IsWritable() && a->IsReadable() && b->IsWritable() && b->IsReadable()) {
        ok = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

pair& Pair() {
  static pair p;
  return p;
}

// Two connected UDP sockets on loopback, both ends in this process, blocking reads.
struct udp_pair {
  int a = -1, b = -1;
  udp_pair() {
    a = socket(AF_INET, SOCK_DGRAM, 0);
    b = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in aa = {}, bb = {};
    aa.sin_family = bb.sin_family = AF_INET;
    aa.sin_addr.s_addr = bb.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof aa;
    bind(a, reinterpret_cast<sockaddr*>(&aa), sizeof aa);
    bind(b, reinterpret_cast<sockaddr*>(&bb), sizeof bb);
    getsockname(a, reinterpret_cast<sockaddr*>(&aa), &len);
    len = sizeof bb;
    getsockname(b, reinterpret_cast<sockaddr*>(&bb), &len);
    connect(a, reinterpret_cast<sockaddr*>(&bb), sizeof bb);
    connect(b, reinterpret_cast<sockaddr*>(&aa), sizeof aa);
    int big = 4 << 20;
    setsockopt(b, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  }
};

udp_pair& Udp() {
  static udp_pair u;
  return u;
}

void Poll() { std::this_thread::sleep_for(std::chrono::microseconds(POLL_US)); }

void BM_P2PStreamThroughput(benchmark::State& state) {
  pair& p = Pair();
  if (!p.ok) {
    state.SkipWithError("peer sockets did not connect");
    return;
  }
  std::vector<uint8_t> message(MESSAGE, 0x42), in(MESSAGE);
  for (auto _ : state) {
    size_t sent = 0, got = 0;
    while (got < MESSAGES_PER_RUN) {
      while (sent < MESSAGES_PER_RUN && sent < got + 16) p.a->Send(message.data(), MESSAGE, true, true), ++sent;
      g_pJingleWrapper->Think();
      while (p.b->HasPacket()) p.b->ReadPacket(in.data(), MESSAGE), ++got;
      if (got < MESSAGES_PER_RUN) Poll();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * MESSAGE * MESSAGES_PER_RUN));
}

// The same bytes as bare datagrams of the peer link's size; the reader takes what arrives.
void BM_UdpStreamThroughput(benchmark::State& state) {
  udp_pair& u = Udp();
  std::vector<uint8_t> datagram(DATAGRAM, 0x42), in(DATAGRAM);
  const size_t count = MESSAGE * MESSAGES_PER_RUN / DATAGRAM;
  size_t lost = 0;
  for (auto _ : state) {
    std::thread reader([&] {
      size_t got = 0;
      timeval wait = {0, 200000};
      setsockopt(u.b, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      while (got < count && recv(u.b, in.data(), in.size(), 0) > 0) ++got;
      lost += count - got;
    });
    for (size_t i = 0; i < count; ++i) send(u.a, datagram.data(), datagram.size(), 0);
    reader.join();
  }
  state.counters["lost"] = double(lost);
  state.SetBytesProcessed(int64_t(state.iterations() * MESSAGE * MESSAGES_PER_RUN));
}

void BM_P2PDatagramRoundTrip(benchmark::State& state) {
  pair& p = Pair();
  if (!p.ok) {
    state.SkipWithError("peer sockets did not connect");
    return;
  }
  uint8_t ping[PING] = {1}, in[PING + 1];
  for (auto _ : state) {
    p.a->Send(ping, PING, false, true);
    while (!p.b->HasPacket()) Poll();
    p.b->ReadPacket(in, sizeof in);
    p.b->Send(in, PING, false, true);
    while (!p.a->HasPacket()) Poll();
    p.a->ReadPacket(in, sizeof in);
  }
}

void BM_UdpRoundTrip(benchmark::State& state) {
  udp_pair& u = Udp();
  uint8_t ping[PING] = {1}, in[PING];
  timeval forever = {0, 0};
  setsockopt(u.b, SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
  for (auto _ : state) {
    send(u.a, ping, PING, 0);
    recv(u.b, in, PING, 0);
    send(u.b, in, PING, 0);
    recv(u.a, in, PING, 0);
  }
}

// The game's case: a reliable 1 KB message and a reliable 1 KB answer, each side looking at its
// socket once a frame. The reference is the frame: two frames are the least a poll per frame allows.
void BM_P2PReliableMessageFrames(benchmark::State& state) {
  pair& p = Pair();
  if (!p.ok) {
    state.SkipWithError("peer sockets did not connect");
    return;
  }
  std::vector<uint8_t> message(GAME_MESSAGE, 0x17), in(GAME_MESSAGE + 1);
  long frames = 0;
  auto next = std::chrono::steady_clock::now();
  for (auto _ : state) {
    p.a->Send(message.data(), GAME_MESSAGE, true, true);
    for (bool answered = false; !answered;) {
      next += FRAME;
      std::this_thread::sleep_until(next);
      ++frames;
      g_pJingleWrapper->Think();
      // The sender's frame first: an answer is seen at the earliest in the frame after the peer's,
      // as between two machines.
      while (p.a->HasPacket()) p.a->ReadPacket(in.data(), uint32_t(in.size())), answered = true;
      while (p.b->HasPacket()) {
        p.b->ReadPacket(in.data(), uint32_t(in.size()));
        p.b->Send(message.data(), GAME_MESSAGE, true, true);
      }
    }
  }
  state.counters["frames_per_round_trip"] = double(frames) / double(state.iterations());
}

// The reference for the game's case: a 1 KB datagram and a 1 KB answer over bare UDP, each side
// reading what has arrived once a frame, in the same order. Two frames are the least a poll per
// frame allows.
void BM_UdpMessageFrames(benchmark::State& state) {
  udp_pair& u = Udp();
  std::vector<uint8_t> message(GAME_MESSAGE, 0x17), in(GAME_MESSAGE + 1);
  long frames = 0;
  auto next = std::chrono::steady_clock::now();
  for (auto _ : state) {
    send(u.a, message.data(), message.size(), 0);
    for (bool answered = false; !answered;) {
      next += FRAME;
      std::this_thread::sleep_until(next);
      ++frames;
      while (recv(u.a, in.data(), in.size(), MSG_DONTWAIT) > 0) answered = true;
      while (recv(u.b, in.data(), in.size(), MSG_DONTWAIT) > 0) send(u.b, message.data(), message.size(), 0);
    }
  }
  state.counters["frames_per_round_trip"] = double(frames) / double(state.iterations());
}

BENCHMARK(BM_P2PStreamThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UdpStreamThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_P2PDatagramRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_UdpRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_P2PReliableMessageFrames)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UdpMessageFrames)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's real time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) seconds[r.benchmark_name()] = r.GetAdjustedRealTime();  // per iteration, in the unit of the pair
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Short polling sleeps mean what they say (the default slack adds 50 us to each).
  prctl(PR_SET_TIMERSLACK, 1000UL);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& s = reporter.seconds;
  auto ratio = [&](const char* x, const char* y) {
    return s.count(x) && s.count(y) && s[y] > 0 ? s[x] / s[y] : 0.0;
  };
  // Throughput ratio: bare UDP's time over ours (1 would be as fast as bare datagrams); round
  // trip: ours over UDP's (how many bare round trips fit in one of ours); the game's message: its
  // round trip over one frame.
  double stream = ratio("BM_UdpStreamThroughput/real_time", "BM_P2PStreamThroughput/real_time");
  double rtt = ratio("BM_P2PDatagramRoundTrip/real_time", "BM_UdpRoundTrip/real_time");
  printf("peer stream throughput / bare UDP throughput: %.3f\n", stream);
  printf("peer datagram round trip / bare UDP round trip: %.2f\n", rtt);
  const char* ours = "BM_P2PReliableMessageFrames/iterations:60/real_time";
  const char* bare = "BM_UdpMessageFrames/iterations:60/real_time";
  if (s.count(ours))
    printf("1 KB reliable message round trip, polled once a frame / one frame: %.2f\n", s[ours] / (1000.0 / 60.0));
  if (s.count(bare))
    printf("1 KB bare UDP round trip, polled once a frame / one frame: %.2f\n", s[bare] / (1000.0 / 60.0));
  if (s.count(ours) && s.count(bare))
    printf("1 KB message round trip, peer socket / bare UDP, both polled once a frame: %.2f\n", ratio(ours, bare));
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
  if (Pair().ok) {
    g_pJingleWrapper->DestroySocket(Pair().a, true);
    g_pJingleWrapper->DestroySocket(Pair().b, false);
  }
  g_pJingleWrapper->Shutdown();
  return 0;
}
