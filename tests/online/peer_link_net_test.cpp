// The match's peer link over the real peer socket: this test's process plays the spy and a copy of
// it started as the peer plays the sniper. Candidates and the peer's verdict travel over pipes, the
// way the lobby would carry candidates; game packets travel over libnice on loopback, directly or
// through a real TURN server.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "match/game_packets.h"
#include "match/loopback_transport.h"
#include "match/peer_link.h"
#include "online/p2p_harness.h"
#include "online/p2p_peer_transport.h"
#include "support/test_fixture.h"
#include "support/child_process.h"
#include "support/turn_server.h"


using namespace network;

namespace {

// Line-wise exchange over a pair of file descriptors, never blocking: our candidates go out as
// candidate text, the peer's come in; the peer's verdict line is kept for the test (gtest's own
// start-up lines of the peer process come before it and are skipped).
class PeerPipe {
 public:
  PeerPipe(int in, int out, bool relay_only) : in_(in), out_(out), relay_only_(relay_only) { fcntl(in_, F_SETFL, fcntl(in_, F_GETFL) | O_NONBLOCK); }
  void Exchange(RecordingNotify& notify, IP2PSocket* s) {
    for (auto& c : notify.Take(s))
      if (!relay_only_ || c.type == "relay") WriteLine(FormatCandidateText(c));
    char buffer[1024];
    ssize_t n;
    while ((n = read(in_, buffer, sizeof buffer)) > 0) pending_.append(buffer, size_t(n));
    bool any = false;
    size_t end;
    while ((end = pending_.find('\n')) != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      p2p_candidate c;
      if (!ParseCandidateText(line.c_str(), line.size(), &c)) {
        if (line.rfind("sniper: ", 0) == 0) verdicts.push_back(line);
        continue;
      }
      any |= s->AddRemoteCandidate(c.name.c_str(), c.protocol.c_str(), c.address.c_str(), c.port, c.preference,
                                   c.username.c_str(), c.password.c_str(), c.type.c_str(), c.network.c_str(),
                                   c.generation);
    }
    if (any) s->CommitRemoteCandidates();
  }
  void WriteLine(const std::string& text) {
    std::string line = text + "\n";
    EXPECT_EQ(write(out_, line.data(), line.size()), ssize_t(line.size()));
  }
  std::vector<std::string> verdicts;

 private:
  int in_, out_;
  bool relay_only_;
  std::string pending_;
};

struct game_packet {
  std::vector<uint8_t> bytes;
  bool reliable;
};

// What one side sends, in order: four rounds of every packet type it writes. Snapshots, commands
// and effects are the big ones (an effects packet spans several channel packets), datagrams stay
// under one channel packet, and the new-play-id packet is really coded.
std::vector<game_packet> Traffic(bool spy) {
  std::vector<game_packet> out;
  for (int round = 0; round < 4; ++round) {
    for (uint8_t t = FIRST_PACKET_TYPE; t <= LAST_PACKET_TYPE; ++t) {
      const packet_info* info = GetPacketInfo(t);
      if (info->direction == (spy ? SNIPER_TO_SPY : SPY_TO_SNIPER)) continue;
      std::vector<uint8_t> bytes;
      if (t == TYPE_NEW_PLAY_ID) {
        CurrentPlayID = uint16_t(0x0100 + round);
        uint8_t packet[64];
        const uint32_t n = EncodeNewPlayIDPacket(packet, sizeof packet);
        bytes.assign(packet, packet + n);
      } else {
        size_t size = 2 + t + 13 * round;
        if (t == TYPE_CHARACTER_STATE || t == TYPE_SNIPER_CAMERA) size = 900 + 50 * round;
        if (t == TYPE_COMMANDS) size = 1500 + 300 * round;
        if (t == TYPE_EFFECTS) size = 6000 + 1000 * round;
        bytes.resize(size);
        for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 31 + t * 7 + round);
        bytes[0] = t;
      }
      out.push_back({std::move(bytes), info->reliable});
    }
  }
  return out;
}

// One end: a peer link whose lobby connection is in a match over the real socket.
struct link_end {
  explicit link_end(IP2PSocket* s) : transport(s), lobby(&transport) { link.lobby = &lobby; }
  online::P2PPeerTransport transport;
  LoopbackLobby lobby;
  PeerLink link;
  std::vector<std::vector<uint8_t>> reliable, unreliable;

  void Drain() {
    static uint8_t buffer[65536];
    while (unsigned n = link.ReceivePacket(buffer, sizeof buffer)) {
      const packet_info* info = GetPacketInfo(buffer[0]);
      ASSERT_NE(info, nullptr);
      (info->reliable ? reliable : unreliable).emplace_back(buffer, buffer + n);
    }
  }
  // Sends everything, reading meanwhile; a send the socket cannot take now is tried again.
  bool SendAll(const std::vector<game_packet>& traffic) {
    for (const game_packet& p : traffic)
      if (!PumpUntil([&] {
            Drain();
            return link.SendPacket(p.bytes.data(), int(p.bytes.size()), p.reliable);
          }))
        return false;
    return true;
  }
  bool ReceiveAllReliable(size_t count) {
    return PumpUntil([&] {
      Drain();
      return reliable.size() >= count || ::testing::Test::HasFatalFailure();
    });
  }
};

// What arrived against what the other side sent: every reliable packet intact and in order, every
// datagram that came intact and one of those sent; the new-play-id packets decode to their rounds.
void CheckArrived(const link_end& end, const std::vector<game_packet>& sent) {
  std::vector<std::vector<uint8_t>> reliable, unreliable;
  for (const game_packet& p : sent) (p.reliable ? reliable : unreliable).push_back(p.bytes);
  EXPECT_EQ(end.reliable.size(), reliable.size());
  for (size_t i = 0; i < std::min(end.reliable.size(), reliable.size()); ++i)
    ASSERT_EQ(end.reliable[i], reliable[i]) << "reliable packet " << i << " of type " << int(reliable[i][0]);
  int play_ids = 0;
  for (const auto& m : end.reliable) {
    if (m[0] != TYPE_NEW_PLAY_ID) continue;
    uint16_t id = 0;
    EXPECT_TRUE(DecodeNewPlayIDPacket(m.data(), uint32_t(m.size()), &id));
    EXPECT_EQ(id, 0x0100 + play_ids++);
  }
  EXPECT_LE(end.unreliable.size(), unreliable.size());
  EXPECT_GT(end.unreliable.size(), 0u);
  for (const auto& m : end.unreliable)
    EXPECT_NE(std::find(unreliable.begin(), unreliable.end(), m), unreliable.end()) << "damaged datagram";
}

size_t ReliableCount(const std::vector<game_packet>& traffic) {
  size_t n = 0;
  for (const game_packet& p : traffic) n += p.reliable;
  return n;
}

struct relay_setup {
  int turn_port = 0;  // 0: direct
  std::string user, password;
};

IP2PSocket* MakeSocket(const relay_setup& relay) {
  p2p::local_addresses_ = {"127.0.0.1"};
  if (!relay.turn_port) return g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", nullptr, nullptr, 0);
  p2p::relay_username_ = relay.user;
  p2p::relay_password_ = relay.password;
  talk_base::SocketAddress server("127.0.0.1", relay.turn_port);
  return g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", &server, &server, P2P_ALLOCATOR_FORCE_RELAY);
}

class PeerLinkNetTest : public VqTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    saved_play_id_ = CurrentPlayID;
    FakeNetwork = false;
  }
  void TearDown() override {
    CurrentPlayID = saved_play_id_;
    p2p::relay_username_.clear();
    p2p::relay_password_.clear();
    VqTest::TearDown();
  }
  uint16_t saved_play_id_ = 0;
};

TEST_P(PeerLinkNetTest, SpyAndSniperProcessesExchangeEveryPacketTypeAndTheTimeoutClosesTheLink) {
  relay_setup relay;
  TurnServer turn;
  if (GetParam()) {
    ASSERT_TRUE(turn.Start(DataDir())) << turn.error();
    relay = {turn.port(), turn.username(), turn.password()};
  }
  test_child child_process;
  ASSERT_TRUE(StartTestChild("PeerLinkSniperChild.Sniper",
                             {"VQ_PEER_LINK_SNIPER=1", "VQ_PEER_LINK_TURN_PORT=" + std::to_string(relay.turn_port),
                              "VQ_PEER_LINK_TURN_USER=" + relay.user, "VQ_PEER_LINK_TURN_PASSWORD=" + relay.password},
                             &child_process));
  const pid_t child = child_process.pid;

  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* s = MakeSocket(relay);
  PeerPipe pipe_end(child_process.from_child, child_process.to_child, GetParam());
  const std::vector<game_packet> spy_traffic = Traffic(true), sniper_traffic = Traffic(false);
  {
    link_end spy(s);
    EXPECT_EQ(spy.link.GetConnectionState(), 3);
    bool connected = PumpUntil([&] {
      pipe_end.Exchange(notify, s);
      return spy.link.GetConnectionState() == 5;
    });
    EXPECT_TRUE(connected) << turn.Log();
    if (connected) {
      EXPECT_EQ(s->IsRelayed(), GetParam());
      EXPECT_STREQ(spy.link.GetConnectionStatusText(), s->GetConnectionText());
      EXPECT_TRUE(spy.SendAll(spy_traffic));
      EXPECT_TRUE(spy.ReceiveAllReliable(ReliableCount(sniper_traffic)));
      CheckArrived(spy, sniper_traffic);
      uint64_t sent = 0;
      for (const game_packet& p : spy_traffic) sent += p.bytes.size();
      EXPECT_EQ(spy.link.BytesSent, sent);
      // The sniper's verdict on what it received.
      EXPECT_TRUE(PumpUntil([&] {
        pipe_end.Exchange(notify, s);
        return !pipe_end.verdicts.empty();
      }));
      EXPECT_EQ(pipe_end.verdicts, std::vector<std::string>({"sniper: all arrived"}));

      // The peer dies without a word: the time-out, not a close marker, ends the link.
      spy.link.SetPeerTimeout(0.5f);
      EXPECT_EQ(s->GetTimeout(), 500u);
      kill(child, SIGKILL);
      EXPECT_TRUE(PumpUntil([&] { return spy.link.GetConnectionState() != 5; }, 120));
      EXPECT_TRUE(PumpUntil([&] { return s->IsClosed(); }, 120));
      EXPECT_EQ(s->GetCloseReason(), P2P_CLOSE_TIMEOUT);
      EXPECT_EQ(spy.link.GetConnectionState(), 2);
      EXPECT_STREQ(spy.link.GetConnectionStatusText(), "not connected");
      const uint8_t ping[2] = {TYPE_PING, 0};
      EXPECT_FALSE(spy.link.SendPacket(ping, 2, true));
    }
  }
  g_pJingleWrapper->DestroySocket(s, false);
  g_pJingleWrapper->Shutdown();
  kill(child, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  close(child_process.to_child);
  close(child_process.from_child);
}

INSTANTIATE_TEST_SUITE_P(DirectAndRelayed, PeerLinkNetTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Turn" : "Direct"; });

// The first connect request of one stream is lost; the other's reaches it, so that side opens and
// sends at once, and its data comes before its retried connect request: the stream that receives
// it has not opened yet. What it takes in must still be the peer's messages, whole and in order.
TEST(PeerLinkStreamNetTest, DataBeforeThePeersConnectRequestArrivesWholeAndInOrder) {
  const std::vector<std::string> saved_addresses = p2p::local_addresses_;
  p2p::local_addresses_ = {"127.0.0.1"};
  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* a = g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", nullptr, nullptr, 0);
  IP2PSocket* b = g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", nullptr, nullptr, 0);
  // A stream packet of mode 2: selector 1, then the segment, whose flags byte has the control bit.
  std::atomic<bool> connect_dropped{false};
  static_cast<CVivevSocketClient*>(a)->SetSendHookForTesting([&](const uint8_t* p, size_t n) {
    const bool connect = n > 14 && p[0] == 1 && (p[14] & 0x02);
    return !(connect && !connect_dropped.exchange(true));
  });
  constexpr int count = 40;
  auto message = [](int i) { return std::vector<uint8_t>(700 + 37 * i, uint8_t(i + 1)); };
  for (int i = 0; i < count; ++i) a->Send(message(i).data(), uint32_t(message(i).size()), true, true);
  EXPECT_TRUE(ConnectPair(notify, a, b));
  std::vector<std::vector<uint8_t>> got;
  EXPECT_TRUE(PumpUntil([&] {
    while (b->HasPacket()) {
      std::vector<uint8_t> m(b->GetPacketSize());
      b->ReadPacket(m.data(), uint32_t(m.size()));
      got.push_back(std::move(m));
    }
    return got.size() >= size_t(count) || b->IsClosed();
  }));
  EXPECT_TRUE(connect_dropped);
  EXPECT_FALSE(b->IsClosed()) << P2PCloseReasonText(b->GetCloseReason());
  ASSERT_EQ(got.size(), size_t(count));
  for (int i = 0; i < count; ++i) EXPECT_EQ(got[i], message(i)) << "message " << i;
  static_cast<CVivevSocketClient*>(a)->SetSendHookForTesting(nullptr);
  g_pJingleWrapper->DestroySocket(a, false);
  g_pJingleWrapper->DestroySocket(b, false);
  g_pJingleWrapper->Shutdown();
  p2p::local_addresses_ = saved_addresses;
}

// The sniper's side, run only inside the process the test above starts; it waits to be killed.
TEST(PeerLinkSniperChild, Sniper) {
  if (!std::getenv("VQ_PEER_LINK_SNIPER")) GTEST_SKIP() << "only as the peer process of PeerLinkNetTest";
  // Our standard output is the pipe: gtest's own lines must not go there.
  int out = dup(1);
  dup2(2, 1);
  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  // The test kills us: what gtest reports must not wait in a buffer.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  relay_setup relay;
  relay.turn_port = std::atoi(std::getenv("VQ_PEER_LINK_TURN_PORT"));
  relay.user = std::getenv("VQ_PEER_LINK_TURN_USER");
  relay.password = std::getenv("VQ_PEER_LINK_TURN_PASSWORD");
  IP2PSocket* s = MakeSocket(relay);
  PeerPipe pipe_end(0, out, relay.turn_port != 0);
  link_end sniper(s);
  ASSERT_TRUE(PumpUntil([&] {
    pipe_end.Exchange(notify, s);
    return sniper.link.GetConnectionState() == 5;
  }));
  const std::vector<game_packet> spy_traffic = Traffic(true), sniper_traffic = Traffic(false);
  EXPECT_TRUE(sniper.SendAll(sniper_traffic));
  EXPECT_TRUE(sniper.ReceiveAllReliable(ReliableCount(spy_traffic)));
  CheckArrived(sniper, spy_traffic);
  pipe_end.WriteLine(::testing::Test::HasFailure() ? "sniper: failed" : "sniper: all arrived");
  // Keep the link served until the spy's process kills us.
  PumpUntil([] { return false; }, 180);
  std::exit(1);
}

}  // namespace
