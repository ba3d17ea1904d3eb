// Peer sockets on loopback with the test network faults on one side: which packets are lost, how
// late the rest arrive, and that the reliable stream and the close still get through.
#include <chrono>
#include <cstring>
#include <map>
#include <set>

#include "online/p2p_harness.h"
#include "online/p2p_net_faults.h"
#include "support/test_fixture.h"

namespace {

using steady = std::chrono::steady_clock;

class P2PNetFaultsNetTest : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    saved_addresses_ = p2p::local_addresses_;
    p2p::local_addresses_ = {"127.0.0.1"};
    p2p::net_faults_ = {};
    ASSERT_TRUE(g_pJingleWrapper->Init(&notify_, "VelquistP2P", false));
  }
  void TearDown() override {
    for (IP2PSocket* s : sockets_) g_pJingleWrapper->DestroySocket(s, false);
    sockets_.clear();
    g_pJingleWrapper->Shutdown();
    p2p::local_addresses_ = saved_addresses_;
    p2p::net_faults_ = {};
    VqTest::TearDown();
  }
  // A socket made under the given faults (only the sockets made then carry them).
  IP2PSocket* Make(uint32_t mode, const p2p_net_faults& faults = {}) {
    p2p::net_faults_ = faults;
    IP2PSocket* s = g_pJingleWrapper->CreateSocket(mode, "VelquistP2P", "VelquistP2P", nullptr, nullptr, 0);
    p2p::net_faults_ = {};
    sockets_.push_back(s);
    return s;
  }
  static std::vector<uint8_t> Read(IP2PSocket* s) {
    std::vector<uint8_t> m(s->GetPacketSize());
    EXPECT_TRUE(s->ReadPacket(m.data(), static_cast<uint32_t>(m.size())));
    return m;
  }

  RecordingNotify notify_;
  std::vector<IP2PSocket*> sockets_;
  std::vector<std::string> saved_addresses_;
};

struct stamped {
  uint32_t index;
  int64_t sent_us;
};

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(steady::now().time_since_epoch()).count();
}

// Datagrams only (mode 0), so that every packet through the send path is one of ours and the
// seed tells exactly which are lost and how late each of the others leaves.
TEST_F(P2PNetFaultsNetTest, DatagramsAreLostAndDelayedAsTheSeedDecides) {
  p2p_net_faults faults;
  faults.loss = 0.2;
  faults.delay_ms = 60;
  faults.jitter_ms = 40;
  faults.seed = 5;
  IP2PSocket* b = Make(0);
  IP2PSocket* a = Make(0, faults);
  ASSERT_TRUE(ConnectPair(notify_, a, b));

  const uint32_t n = 400;
  net_fault_line expected(faults);
  std::vector<int> fate(n);
  for (int& f : fate) f = expected.Next();

  size_t survivors = 0;
  for (int f : fate) survivors += f >= 0;
  std::map<uint32_t, int64_t> arrived;  // index -> microseconds on the way
  bool overtaken = false;
  uint32_t last_index = 0, sent = 0;
  auto receive = [&] {
    while (b->HasPacket()) {
      std::vector<uint8_t> m = Read(b);
      if (m.size() != sizeof(stamped)) {
        ADD_FAILURE() << "datagram of " << m.size() << " bytes";
        continue;
      }
      stamped s;
      std::memcpy(&s, m.data(), sizeof s);
      if (!arrived.empty() && s.index < last_index) overtaken = true;
      arrived[s.index] = NowUs() - s.sent_us;
      last_index = s.index;
    }
  };
  ASSERT_TRUE(PumpUntil([&] {
    // A few per pass, so that the run spans many timer periods.
    for (int k = 0; k < 4 && sent < n; ++k, ++sent) {
      stamped s{sent, NowUs()};
      EXPECT_EQ(a->Send(&s, sizeof s, false, false), int(sizeof s)) << "a lost packet still counts as sent";
    }
    receive();
    return sent == n;
  }));
  // Every survivor in, or (should loopback itself drop one) the guard runs out.
  PumpUntil([&] {
    receive();
    return arrived.size() >= survivors;
  }, 5);

  size_t lost_arrived = 0, early = 0;
  for (uint32_t i = 0; i < n; ++i) {
    auto found = arrived.find(i);
    if (found == arrived.end()) continue;
    if (fate[i] < 0) ++lost_arrived;
    // Held at least its delay (a timer never fires before its time).
    else if (found->second < int64_t(fate[i]) * 1000) ++early;
  }
  EXPECT_NEAR(double(n - survivors) / n, 0.2, 0.06) << "the seed's own share";
  EXPECT_EQ(lost_arrived, 0u) << "a packet the seed loses never arrives";
  EXPECT_EQ(early, 0u) << "a packet arrived before its delay was up";
  // Loopback itself loses next to nothing.
  EXPECT_GE(arrived.size() + 4, survivors);
  EXPECT_TRUE(overtaken) << "with 80 ms of jitter some packets overtake others";
}

// The stream over a lossy, jittery path both ways: every message arrives, whole and in order.
TEST_F(P2PNetFaultsNetTest, StreamMessagesArriveInOrderThroughLossAndJitter) {
  p2p_net_faults faults;
  faults.loss = 0.05;
  faults.delay_ms = 50;
  faults.jitter_ms = 30;
  faults.seed = 3;
  IP2PSocket* a = Make(2, faults);
  faults.seed = 4;
  IP2PSocket* b = Make(2, faults);
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  const uint32_t n = 200;
  uint32_t sent = 0, next = 0;
  bool intact = true;
  ASSERT_TRUE(PumpUntil(
      [&] {
        if (sent < n) {
          std::string m = "message " + std::to_string(sent) + std::string((sent + 1) * 7 % 3000, '.');
          a->Send(m.data(), uint32_t(m.size()), true, true);
          ++sent;
        }
        while (b->HasPacket()) {
          std::vector<uint8_t> m = Read(b);
          const std::string want = "message " + std::to_string(next) + std::string((next + 1) * 7 % 3000, '.');
          intact &= std::string(m.begin(), m.end()) == want;
          ++next;
        }
        return !intact || next == n || a->IsClosed() || b->IsClosed();
      },
      120));
  EXPECT_TRUE(intact);
  EXPECT_EQ(next, n);
  EXPECT_FALSE(a->IsClosed());
  EXPECT_FALSE(b->IsClosed());
}

// The close markers are held like any packet; a socket that goes before their delay is up still
// lets them leave, so the peer learns of the close.
TEST_F(P2PNetFaultsNetTest, CloseMarkersHeldByTheDelayStillReachThePeer) {
  p2p_net_faults faults;
  faults.delay_ms = 500;
  IP2PSocket* b = Make(0);
  IP2PSocket* a = Make(0, faults);
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  sockets_.erase(std::find(sockets_.begin(), sockets_.end(), a));
  g_pJingleWrapper->DestroySocket(a, true);
  ASSERT_TRUE(PumpUntil([&] { return b->IsClosed(); }, 30));
  EXPECT_EQ(b->GetCloseReason(), P2P_CLOSE_REMOTE);
}

}  // namespace
