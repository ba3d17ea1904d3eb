// Peer socket speed on loopback against a bare TCP connection on the same machine: stream
// throughput (64 KB messages, reliable) and the round trip of a small datagram. After the
// benchmarks the program prints each peer-socket figure as a ratio to its TCP counterpart.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "online/p2p_socket.h"
#include "online/p2p_wrapper.h"

namespace {

constexpr size_t MESSAGE = 65536;
constexpr size_t MESSAGES_PER_RUN = 64;  // 4 MiB per iteration
constexpr size_t PING = 32;

class Collect : public IP2PLocalCandidatesNotify {
 public:
  void OnLocalCandidate(IP2PSocket* s, const char* name, const char* protocol, const char* address, uint16_t port,
                        float preference, const char* username, const char* password, const char* type,
                        const char* network, uint32_t generation) override {
    got[s].push_back({name, protocol, address, port, preference, username, password, type, network, generation});
  }
  void OnP2PStateChanged(IP2PSocket*, int, int) override {}
  std::map<IP2PSocket*, std::vector<p2p_candidate>> got;
};

// One connected pair for the whole program.
struct pair {
  Collect notify;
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
      Pass(a, b);
      Pass(b, a);
      if (a->IsWritable() && a->IsReadable() && b->IsWritable() && b->IsReadable()) {
        ok = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void Pass(IP2PSocket* from, IP2PSocket* to) {
    auto list = std::move(notify.got[from]);
    notify.got[from].clear();
    for (auto& c : list)
      to->AddRemoteCandidate(c.name.c_str(), c.protocol.c_str(), c.address.c_str(), c.port, c.preference,
                             c.username.c_str(), c.password.c_str(), c.type.c_str(), c.network.c_str(), c.generation);
    if (!list.empty()) to->CommitRemoteCandidates();
  }
};

pair& Pair() {
  static pair p;
  return p;
}

// A TCP connection on loopback with no delay, both ends in this process.
struct tcp_pair {
  int a = -1, b = -1;
  tcp_pair() {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    a = socket(AF_INET, SOCK_STREAM, 0);
    connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    b = accept(listener, nullptr, nullptr);
    close(listener);
    int one = 1;
    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
};

tcp_pair& Tcp() {
  static tcp_pair t;
  return t;
}

bool ReadAll(int fd, uint8_t* p, size_t n) {
  while (n) {
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}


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
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * MESSAGE * MESSAGES_PER_RUN));
}

void BM_TcpStreamThroughput(benchmark::State& state) {
  tcp_pair& t = Tcp();
  std::vector<uint8_t> message(MESSAGE + 4, 0x42), in(MESSAGE + 4);
  for (auto _ : state) {
    std::thread reader([&] {
      for (size_t i = 0; i < MESSAGES_PER_RUN; ++i) ReadAll(t.b, in.data(), in.size());
    });
    for (size_t i = 0; i < MESSAGES_PER_RUN; ++i) send(t.a, message.data(), message.size(), 0);
    reader.join();
  }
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
    while (!p.b->HasPacket()) {
    }
    p.b->ReadPacket(in, sizeof in);
    p.b->Send(in, PING, false, true);
    while (!p.a->HasPacket()) {
    }
    p.a->ReadPacket(in, sizeof in);
  }
}

void BM_TcpRoundTrip(benchmark::State& state) {
  tcp_pair& t = Tcp();
  uint8_t ping[PING] = {1}, in[PING];
  for (auto _ : state) {
    send(t.a, ping, PING, 0);
    ReadAll(t.b, in, PING);
    send(t.b, in, PING, 0);
    ReadAll(t.a, in, PING);
  }
}

BENCHMARK(BM_P2PStreamThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TcpStreamThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_P2PDatagramRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_TcpRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& s = reporter.seconds;
  auto ratio = [&](const char* x, const char* y) {
    return s.count(x) && s.count(y) && s[y] > 0 ? s[x] / s[y] : 0.0;
  };
  // Throughput ratio: TCP's time over ours (above 1 would mean faster than TCP); round trip:
  // ours over TCP's (how many TCP round trips fit in one of ours).
  double stream = ratio("BM_TcpStreamThroughput/real_time", "BM_P2PStreamThroughput/real_time");
  double rtt = ratio("BM_P2PDatagramRoundTrip/real_time", "BM_TcpRoundTrip/real_time");
  printf("peer stream throughput / TCP throughput: %.3f\n", stream);
  printf("peer datagram round trip / TCP round trip: %.2f\n", rtt);
  if (Pair().ok) {
    g_pJingleWrapper->DestroySocket(Pair().a, true);
    g_pJingleWrapper->DestroySocket(Pair().b, false);
  }
  g_pJingleWrapper->Shutdown();
  return 0;
}
