// Peer sockets connected over real ICE on loopback (and through a real coturn), exchanging
// datagrams and stream messages, closing and timing out.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <nice/agent.h>
#include <poll.h>
#include <unistd.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "base/log.h"
#include "online/netrt/tick.h"
#include "online/p2p_harness.h"
#include "support/test_fixture.h"
#include "support/turn_server.h"

namespace {

// Everything a socket hands to the channel, recorded.
struct packet_log {
  std::mutex lock;
  std::vector<std::vector<uint8_t>> packets;
  // With a stall, the sending thread stops that long before its second close marker goes, as a
  // busy machine may stop it: the first has reached the peer meanwhile.
  void Attach(CVivevSocketClient* s, std::chrono::milliseconds stall = {}) {
    s->SetSendHookForTesting([this, stall](const uint8_t* p, size_t n) {
      std::vector<uint8_t> packet(p, p + n);
      if (stall.count() && IsMarker(packet) && CountMarkers() == 1) std::this_thread::sleep_for(stall);
      std::lock_guard<std::mutex> hold(lock);
      packets.push_back(std::move(packet));
      return true;
    });
  }
  static bool IsMarker(const std::vector<uint8_t>& p) { return p == std::vector<uint8_t>{0xBE, 0xEF, 0xFA, 0xCE}; }
  int CountMarkers() {
    std::lock_guard<std::mutex> hold(lock);
    return int(std::count_if(packets.begin(), packets.end(), IsMarker));
  }
};

class P2PSocketNetTest : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    saved_addresses_ = p2p::local_addresses_;
    // The interface list leaves loopback out; these tests run on loopback only.
    p2p::local_addresses_ = {"127.0.0.1"};
    p2p::relay_username_.clear();
    p2p::relay_password_.clear();
    ASSERT_TRUE(g_pJingleWrapper->Init(&notify_, "VelquistP2P", false));
  }
  void TearDown() override {
    static_cast<CP2PJingleWrapper*>(g_pJingleWrapper)->SetCloseLingerForTesting(P2P_CLOSE_LINGER_MS);
    for (IP2PSocket* s : sockets_) {
      // The hooks may hold what the test body had; the sockets close on after it.
      Client(s)->SetSendHookForTesting(nullptr);
      g_pJingleWrapper->DestroySocket(s, false);
    }
    sockets_.clear();
    g_pJingleWrapper->Shutdown();
    p2p::local_addresses_ = saved_addresses_;
    p2p::relay_username_.clear();
    p2p::relay_password_.clear();
    VqTest::TearDown();
  }
  IP2PSocket* Make(uint32_t mode, const talk_base::SocketAddress* stun = nullptr,
                   const talk_base::SocketAddress* relay = nullptr, uint32_t flags = 0) {
    IP2PSocket* s = g_pJingleWrapper->CreateSocket(mode, "VelquistP2P", "VelquistP2P", stun, relay, flags);
    sockets_.push_back(s);
    return s;
  }
  void Destroy(IP2PSocket* s, bool notify_peer) {
    sockets_.erase(std::remove(sockets_.begin(), sockets_.end(), s), sockets_.end());
    g_pJingleWrapper->DestroySocket(s, notify_peer);
  }
  static CVivevSocketClient* Client(IP2PSocket* s) { return static_cast<CVivevSocketClient*>(s); }
  static std::vector<uint8_t> Read(IP2PSocket* s) {
    std::vector<uint8_t> m(s->GetPacketSize());
    EXPECT_TRUE(s->ReadPacket(m.data(), static_cast<uint32_t>(m.size())));
    return m;
  }

  RecordingNotify notify_;
  packet_log sent_;  // outlives the sockets, whose hooks write to it
  std::vector<IP2PSocket*> sockets_;
  std::vector<std::string> saved_addresses_;
};

class P2PModeNetTest : public P2PSocketNetTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(P2PModeNetTest, ConnectsDirectlyAndClosesThePeerWithThreeMarkers) {
  uint32_t mode = GetParam();
  IP2PSocket* a = Make(mode);
  IP2PSocket* b = Make(mode);
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  ASSERT_TRUE(PumpUntil([&] { return a->GetP2PState() == 1 && b->GetP2PState() == 1; }));
  EXPECT_FALSE(a->IsRelayed());
  EXPECT_TRUE(a->CanSend());
  EXPECT_EQ(a->GetRemoteAddress().IPAsString(), "127.0.0.1");
  EXPECT_NE(std::string(a->GetConnectionText()), "");
  EXPECT_TRUE(a->TakeConnectionChanged());
  EXPECT_FALSE(a->TakeConnectionChanged());

  packet_log& sent = sent_;
  sent.Attach(Client(a));
  Destroy(a, true);
  // The close finishes off the frame.
  ASSERT_TRUE(PumpUntil([&] { return g_pJingleWrapper->ClosingSockets() == 0; }));
  EXPECT_EQ(sent.CountMarkers(), 3);
  ASSERT_TRUE(PumpUntil([&] { return b->IsClosed(); }));
  EXPECT_EQ(b->GetCloseReason(), P2P_CLOSE_REMOTE);
  EXPECT_STREQ(b->GetCloseReasonText(), "ClosedByRemoteEnd");
  EXPECT_FALSE(b->HasPacket());
  EXPECT_EQ(b->Send("x", 1, true, true), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, P2PModeNetTest, ::testing::Values(0u, 1u, 2u));

TEST_F(P2PSocketNetTest, DatagramsAndMessagesTravelBothWaysWithTheSelectorByte) {
  IP2PSocket* a = Make(2);
  IP2PSocket* b = Make(2);
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  packet_log& sent = sent_;
  sent.Attach(Client(a));

  const std::string datagram = "unreliable hello";
  uint64_t before = a->GetByteCount(0);
  EXPECT_EQ(a->Send(datagram.data(), uint32_t(datagram.size()), false, true), int(datagram.size() + 1));
  EXPECT_EQ(a->GetByteCount(0), before + datagram.size() + 1);
  {
    std::lock_guard<std::mutex> hold(sent.lock);
    ASSERT_FALSE(sent.packets.empty());
    EXPECT_EQ(sent.packets.back().size(), datagram.size() + 1);
    EXPECT_EQ(sent.packets.back()[0], 0);
  }
  ASSERT_TRUE(PumpUntil([&] { return b->HasPacket(); }));
  std::vector<uint8_t> got = Read(b);
  EXPECT_EQ(std::string(got.begin(), got.end()), datagram);

  // Reliable both ways; the stream's segments leave with selector 1.
  const std::string ab = "reliable from a", ba = "reliable from b";
  EXPECT_EQ(a->Send(ab.data(), uint32_t(ab.size()), true, true), int(ab.size()));
  EXPECT_EQ(b->Send(ba.data(), uint32_t(ba.size()), true, false), int(ba.size()));
  ASSERT_TRUE(PumpUntil([&] { return a->HasPacket() && b->HasPacket(); }));
  got = Read(b);
  EXPECT_EQ(std::string(got.begin(), got.end()), ab);
  got = Read(a);
  EXPECT_EQ(std::string(got.begin(), got.end()), ba);
  std::lock_guard<std::mutex> hold(sent.lock);
  bool saw_segment = false;
  for (auto& p : sent.packets) saw_segment |= p.size() > 1 && p[0] == 1;
  EXPECT_TRUE(saw_segment);
  for (auto& p : sent.packets) EXPECT_LE(p.size(), P2P_PACKET_LIMIT);
}

// A stream packet of mode 2 that carries data (not the connect request, not a bare acknowledgement).
bool IsDataSegment(const std::vector<uint8_t>& p) { return p.size() > 25 && p[0] == 1 && !(p[14] & 0x02); }
uint32_t SegmentSeq(const std::vector<uint8_t>& p) { return uint32_t(p[5]) << 24 | p[6] << 16 | p[7] << 8 | p[8]; }

// The stream sends a lost segment again after a second at the least, longer than the sniper's
// replay waits. The socket sends it again itself once it is overdue by the round trips it has
// seen: here its tick jumps ahead while the stream's clock does not, so the copy that brings the
// message is the socket's (without time stamps), not the stream's own. The very first message
// (the sniper's acceptance, which starts the spy's play clock) is timed by the stream's connect.
class P2PResendNetTest : public P2PSocketNetTest, public ::testing::WithParamInterface<bool> {};

TEST_P(P2PResendNetTest, ALostSegmentGoesAgainOnceOverdueByTheRoundTripsSeen) {
  IP2PSocket* a = Make(2);
  IP2PSocket* b = Make(2);
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  const std::string first = "gives a round trip", second = "lost once";
  if (GetParam()) {
    a->Send(first.data(), uint32_t(first.size()), true, false);
    ASSERT_TRUE(PumpUntil([&] { return b->HasPacket(); }));
    Read(b);
  }

  std::mutex lock;
  std::vector<std::vector<uint8_t>> after_loss;
  bool dropped = false;
  Client(a)->SetSendHookForTesting([&](const uint8_t* p, size_t n) {
    std::lock_guard<std::mutex> hold(lock);
    std::vector<uint8_t> packet(p, p + n);
    if (!dropped && IsDataSegment(packet)) {
      dropped = true;
      after_loss.push_back(std::move(packet));
      return false;
    }
    if (dropped) after_loss.push_back(std::move(packet));
    return true;
  });
  a->Send(second.data(), uint32_t(second.size()), true, false);
  {
    std::lock_guard<std::mutex> hold(lock);
    ASSERT_TRUE(dropped);
  }
  talk_base::SetTimeOffsetForTesting(5000);
  const bool arrived = PumpUntil([&] { return b->HasPacket(); });
  talk_base::SetTimeOffsetForTesting(0);
  ASSERT_TRUE(arrived);
  std::vector<uint8_t> got = Read(b);
  EXPECT_EQ(std::string(got.begin(), got.end()), second);

  std::lock_guard<std::mutex> hold(lock);
  const uint32_t seq = SegmentSeq(after_loss.front());
  auto again = std::find_if(after_loss.begin() + 1, after_loss.end(),
                            [&](const std::vector<uint8_t>& p) { return IsDataSegment(p) && SegmentSeq(p) == seq; });
  ASSERT_NE(again, after_loss.end());
  // The same segment, its two time stamps zeroed so that neither side reads a round trip from it.
  std::vector<uint8_t> expected = after_loss.front();
  std::fill(expected.begin() + 17, expected.begin() + 25, 0);
  EXPECT_EQ(*again, expected);
}

INSTANTIATE_TEST_SUITE_P(Messages, P2PResendNetTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AfterAFirstMessage" : "TheFirstMessage");
                         });

// Two messages both lost, and the peer silent meanwhile (its acknowledgements held back): the peer's
// stream keeps what arrives after a hole, so the socket sends each overdue segment again, the
// later one without waiting for the earlier one's acknowledgement; then both messages arrive.
TEST_F(P2PSocketNetTest, EveryOverdueSegmentGoesAgainNotOnlyTheOldest) {
  IP2PSocket* a = Make(2);
  IP2PSocket* b = Make(2);
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  const std::string one = "first batch", two = "second batch";

  // Shared with the hooks, which the sockets may still call after this test's end.
  struct record {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> lost, copies;
    std::atomic<bool> peer_silent{true};
  };
  auto r = std::make_shared<record>();
  Client(a)->SetSendHookForTesting([r](const uint8_t* p, size_t n) {
    std::lock_guard<std::mutex> hold(r->lock);
    std::vector<uint8_t> packet(p, p + n);
    if (!IsDataSegment(packet)) return true;
    if (r->lost.size() < 2) {
      r->lost.push_back(std::move(packet));
      return false;
    }
    const bool stamped = std::any_of(packet.begin() + 17, packet.begin() + 25, [](uint8_t c) { return c != 0; });
    if (!stamped) r->copies.push_back(std::move(packet));
    return true;
  });
  Client(b)->SetSendHookForTesting([r](const uint8_t*, size_t) { return !r->peer_silent; });
  a->Send(one.data(), uint32_t(one.size()), true, false);
  a->Send(two.data(), uint32_t(two.size()), true, false);
  uint32_t first = 0, second = 0;
  {
    std::lock_guard<std::mutex> hold(r->lock);
    ASSERT_EQ(r->lost.size(), 2u);
    first = SegmentSeq(r->lost[0]);
    second = SegmentSeq(r->lost[1]);
    ASSERT_NE(first, second);
  }
  auto copied = [&](uint32_t seq) {
    std::lock_guard<std::mutex> hold(r->lock);
    return std::any_of(r->copies.begin(), r->copies.end(), [&](const std::vector<uint8_t>& c) { return SegmentSeq(c) == seq; });
  };
  talk_base::SetTimeOffsetForTesting(5000);
  const bool both = PumpUntil([&] { return copied(first) && copied(second); }, 5);
  talk_base::SetTimeOffsetForTesting(0);
  EXPECT_TRUE(copied(first));
  EXPECT_TRUE(both) << "only the oldest lost segment went again";

  r->peer_silent = false;
  std::vector<std::string> got;
  ASSERT_TRUE(PumpUntil([&] {
    while (b->HasPacket()) {
      std::vector<uint8_t> m = Read(b);
      got.emplace_back(m.begin(), m.end());
    }
    return got.size() == 2;
  }));
  EXPECT_EQ(got, (std::vector<std::string>{one, two}));
}

// The game's packets go with the Nagle switch off: a message does not wait for the peer to
// acknowledge the ones before it. Here the peer's acknowledgements never arrive.
TEST_F(P2PSocketNetTest, WithoutNagleAMessageDoesNotWaitForTheAcknowledgementOfTheOneBefore) {
  for (const bool nagle : {false, true}) {
    SCOPED_TRACE(nagle ? "Nagle on" : "Nagle off");
    IP2PSocket* a = Make(2);
    IP2PSocket* b = Make(2);
    ASSERT_TRUE(ConnectPair(notify_, a, b));
    Client(b)->SetSendHookForTesting([](const uint8_t*, size_t) { return false; });
    const std::string one = "first batch", two = "second batch";
    a->Send(one.data(), uint32_t(one.size()), true, nagle);
    a->Send(two.data(), uint32_t(two.size()), true, nagle);
    std::vector<std::string> got;
    auto read = [&] {
      while (b->HasPacket()) {
        std::vector<uint8_t> m = Read(b);
        got.emplace_back(m.begin(), m.end());
      }
    };
    ASSERT_TRUE(PumpUntil([&] {
      read();
      return !got.empty();
    }));
    if (!nagle) {
      ASSERT_TRUE(PumpUntil([&] {
        read();
        return got.size() == 2;
      }));
    } else {
      // Held for good: a while longer shows it.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      PumpUntil([&] {
        read();
        return std::chrono::steady_clock::now() > until;
      });
    }
    const std::vector<std::string> expected = nagle ? std::vector<std::string>{one} : std::vector<std::string>{one, two};
    EXPECT_EQ(got, expected);
    Destroy(a, false);
    Destroy(b, false);
  }
}

// A plain UDP socket on loopback: someone who knows (or guesses) a peer socket's port.
class Stranger {
 public:
  Stranger() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&me), sizeof me);
    socklen_t n = sizeof me;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&me), &n);
    port_ = ntohs(me.sin_port);
  }
  ~Stranger() { close(fd_); }
  uint16_t port() const { return port_; }
  void SendCloseMarkers(uint16_t to_port, int count = 3) {
    const uint8_t marker[4] = {0xBE, 0xEF, 0xFA, 0xCE};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(to_port);
    for (int i = 0; i < count; ++i)
      ASSERT_EQ(sendto(fd_, marker, sizeof marker, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 4);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class P2PCloseMarkerNetTest : public P2PModeNetTest {};

TEST_P(P2PCloseMarkerNetTest, CloseMarkersFromAnotherAddressLeaveAnOpenLinkAlone) {
  IP2PSocket* a = Make(GetParam());
  IP2PSocket* b = Make(GetParam());
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  Stranger stranger;
  stranger.SendCloseMarkers(a->GetRemoteAddress().port());  // b's end of the chosen pair
  // Whatever the peer sends after the markers, b reads; b is still open then.
  const std::string after = "still here";
  const bool reliable = GetParam() != 0;  // mode 0 has datagrams only
  EXPECT_GE(a->Send(after.data(), uint32_t(after.size()), reliable, true), int(after.size()));
  ASSERT_TRUE(PumpUntil([&] { return b->HasPacket() || b->IsClosed(); }));
  EXPECT_FALSE(b->IsClosed());
  std::vector<uint8_t> got = Read(b);
  EXPECT_EQ(std::string(got.begin(), got.end()), after);
  // The real peer's close still closes it.
  Destroy(a, true);
  ASSERT_TRUE(PumpUntil([&] { return b->IsClosed(); }));
  EXPECT_EQ(b->GetCloseReason(), P2P_CLOSE_REMOTE);
}

INSTANTIATE_TEST_SUITE_P(Modes, P2PCloseMarkerNetTest, ::testing::Values(0u, 2u));

// Close markers that come before the channel is up, even from an address the lobby named as one of
// the peer's, do not close the socket: it still comes up with the real peer.
TEST_F(P2PSocketNetTest, CloseMarkersBeforeTheChannelIsUpAreIgnored) {
  IP2PSocket* a = Make(2);
  IP2PSocket* b = Make(2);
  ASSERT_TRUE(PumpUntil([&] { return !notify_.candidates[b].empty(); }));
  const uint16_t b_port = notify_.candidates[b].front().port;
  Stranger stranger;
  ASSERT_TRUE(b->AddRemoteCandidate("VelquistP2P", "udp", "127.0.0.1", stranger.port(), 100, "strangerufrag",
                                    "strangerpasswordstrangerpw", "local", "network", 0));
  b->CommitRemoteCandidates();
  stranger.SendCloseMarkers(b_port);
  // b's network thread reads the markers before anything the real peer sends once connected.
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  const std::string hello = "hello";
  EXPECT_EQ(a->Send(hello.data(), uint32_t(hello.size()), true, true), int(hello.size()));
  ASSERT_TRUE(PumpUntil([&] { return b->HasPacket() || b->IsClosed(); }));
  EXPECT_FALSE(b->IsClosed());
}

// A report that the channel is connecting, made before the checks finished but delivered after
// the reports that it is up, leaves the link up: the checks are done and send no further report.
TEST_F(P2PSocketNetTest, AConnectingReportThatComesLateLeavesALiveLinkUp) {
  IP2PSocket* a = Make(2);
  IP2PSocket* b = Make(2);
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  Client(b)->ReportChannelStateForTesting(NICE_COMPONENT_STATE_CONNECTING);
  const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  PumpUntil([&] { return !Connected(b) || std::chrono::steady_clock::now() >= settled; });
  EXPECT_TRUE(Connected(b)) << "a late report took the link down";
  const std::string hello = "hello";
  EXPECT_EQ(b->Send(hello.data(), uint32_t(hello.size()), true, true), int(hello.size()));
  ASSERT_TRUE(PumpUntil([&] { return a->HasPacket() || a->IsClosed(); }, 20));
  EXPECT_EQ(Read(a), std::vector<uint8_t>(hello.begin(), hello.end()));
}

TEST_F(P2PSocketNetTest, TenMegabyteStreamArrivesWholeAndInOrderUnderLoss) {
  IP2PSocket* a = Make(2);
  IP2PSocket* b = Make(2);
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  // Every 23rd packet each way is lost.
  std::atomic<int> counter_a{0}, counter_b{0};
  Client(a)->SetSendHookForTesting([&](const uint8_t*, size_t) { return ++counter_a % 23 != 0; });
  Client(b)->SetSendHookForTesting([&](const uint8_t*, size_t) { return ++counter_b % 23 != 0; });

  const size_t total = 10 * 1024 * 1024;
  std::mt19937 random(7);
  std::vector<uint8_t> stream(total);
  for (auto& byte : stream) byte = uint8_t(random());
  // Messages of uneven sizes, up to the limit, to cross segment and read boundaries everywhere.
  std::vector<size_t> sizes;
  for (size_t sent = 0; sent < total;) {
    size_t n = std::min<size_t>(total - sent, 1 + random() % P2P_MESSAGE_LIMIT);
    sizes.push_back(n);
    sent += n;
  }
  size_t next_send = 0, offset = 0, next_read = 0, read_offset = 0;
  bool intact = true;
  ASSERT_TRUE(PumpUntil(
      [&] {
        // Keep a few messages in flight; the rest wait in the send buffer.
        while (next_send < sizes.size() && next_send < next_read + 8) {
          a->Send(stream.data() + offset, uint32_t(sizes[next_send]), true, true);
          offset += sizes[next_send++];
        }
        while (b->HasPacket()) {
          std::vector<uint8_t> m = Read(b);
          if (next_read >= sizes.size() || m.size() != sizes[next_read] ||
              std::memcmp(m.data(), stream.data() + read_offset, m.size()) != 0)
            intact = false;
          read_offset += m.size();
          ++next_read;
        }
        return !intact || next_read == sizes.size() || b->IsClosed();
      },
      240));
  EXPECT_TRUE(intact);
  EXPECT_EQ(read_offset, total);
  EXPECT_FALSE(b->IsClosed());
}

TEST_F(P2PSocketNetTest, OversizeMessageClosesTheReceiverAsBadPacketAndThePeerHearsOfIt) {
  IP2PSocket* a = Make(2);
  IP2PSocket* b = Make(2);
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  std::vector<uint8_t> fits(P2P_MESSAGE_LIMIT, 0x5A), over(P2P_MESSAGE_LIMIT + 1, 0xA5);
  a->Send(fits.data(), uint32_t(fits.size()), true, true);
  ASSERT_TRUE(PumpUntil([&] { return b->HasPacket(); }));
  EXPECT_EQ(b->GetPacketSize(), P2P_MESSAGE_LIMIT);
  EXPECT_EQ(Read(b), fits);

  a->Send(over.data(), uint32_t(over.size()), true, true);
  ASSERT_TRUE(PumpUntil([&] { return b->IsClosed(); }));
  EXPECT_EQ(b->GetCloseReason(), P2P_CLOSE_BAD_TCP_PACKET);
  EXPECT_FALSE(b->HasPacket());
  ASSERT_TRUE(PumpUntil([&] { return a->IsClosed(); }));
  EXPECT_EQ(a->GetCloseReason(), P2P_CLOSE_REMOTE);
}

TEST_F(P2PSocketNetTest, ReliableSendBeforeTheChannelIsUpIsQueuedAndDeliveredLater) {
  IP2PSocket* a = Make(2);
  IP2PSocket* b = Make(2);
  const std::string early = "sent before connecting";
  EXPECT_EQ(a->Send(early.data(), uint32_t(early.size()), true, true), int(early.size()));
  EXPECT_FALSE(a->CanSend());
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  ASSERT_TRUE(PumpUntil([&] { return b->HasPacket(); }));
  std::vector<uint8_t> got = Read(b);
  EXPECT_EQ(std::string(got.begin(), got.end()), early);
  ASSERT_TRUE(PumpUntil([&] { return a->CanSend(); }));
}

// A peer that vanishes (its game crashed) is noticed on an idle screen: the socket closes as timed
// out. Gone at once after the link came up (its first keep-alive may or may not have arrived),
// gone after its keep-alives were heard, and a peer that sends none (an earlier build), whose
// silence on an idle screen says nothing by itself.
TEST_F(P2PSocketNetTest, PeerThatVanishesClosesTheSocketByTimeout) {
  enum vanishing { WITHOUT_KEEPALIVES, AT_ONCE, AFTER_ITS_KEEPALIVES };
  for (const vanishing when : {WITHOUT_KEEPALIVES, AT_ONCE, AFTER_ITS_KEEPALIVES}) {
    SCOPED_TRACE(when == AT_ONCE ? "at once" : when == AFTER_ITS_KEEPALIVES ? "after its keep-alives" : "without keep-alives");
    ClearCapturedLog();
    IP2PSocket* a = Make(2);
    IP2PSocket* b = Make(2);
    if (when == WITHOUT_KEEPALIVES) {
      Client(b)->SetSendHookForTesting([](const uint8_t* packet, size_t n) {
        return !(n == 1 && packet[0] == P2P_KEEPALIVE_SELECTOR);
      });
      sent_.Attach(Client(a));
    }
    ASSERT_TRUE(ConnectPair(notify_, a, b));
    a->SetTimeout(200);
    if (when == AFTER_ITS_KEEPALIVES) {
      // Each side says once that it hears the other's.
      ASSERT_TRUE(PumpUntil([&] {
        const std::string log = CapturedLog();
        const std::string line = "P2P the peer sends keep-alives";
        const size_t first = log.find(line);
        return first != std::string::npos && log.find(line, first + 1) != std::string::npos;
      }));
    }
    IP2PSocket* keeps_open = Make(2);  // a socket with the time-out off never closes by it
    keeps_open->SetTimeout(0);
    Destroy(b, false);
    ASSERT_TRUE(PumpUntil([&] { return a->IsClosed(); }, 120)) << CapturedLog();
    EXPECT_EQ(a->GetCloseReason(), P2P_CLOSE_TIMEOUT);
    EXPECT_STREQ(a->GetCloseReasonText(), "Timeout");
    EXPECT_FALSE(keeps_open->IsClosed());
    Destroy(a, false);
    Destroy(keeps_open, false);
    if (when != WITHOUT_KEEPALIVES) continue;
    // What asked the vanished peer, last on the stream: a bare segment one sequence number behind
    // the end of a's stream (its connect request, as nothing followed), no flags, no time stamps;
    // the acknowledgement and window as a's stream has them.
    std::lock_guard<std::mutex> hold(sent_.lock);
    auto connect = std::find_if(sent_.packets.begin(), sent_.packets.end(),
                                [](const std::vector<uint8_t>& p) { return p.size() > 25 && p[0] == 1 && (p[14] & 0x02); });
    auto probe = std::find_if(sent_.packets.rbegin(), sent_.packets.rend(),
                              [](const std::vector<uint8_t>& p) { return !p.empty() && p[0] == 1; });
    ASSERT_NE(connect, sent_.packets.end());
    ASSERT_NE(probe, sent_.packets.rend());
    const uint32_t end = SegmentSeq(*connect) + uint32_t(connect->size() - 25);
    const uint32_t seq = end - 1;
    const std::vector<uint8_t>& c = *connect;
    const std::vector<uint8_t>& p = *probe;
    ASSERT_EQ(p.size(), 25u);
    const std::vector<uint8_t> expected = {1,    c[1], c[2], c[3], c[4],  // conversation
                                           uint8_t(seq >> 24), uint8_t(seq >> 16), uint8_t(seq >> 8), uint8_t(seq),
                                           p[9], p[10], p[11], p[12], 0, 0, p[15], p[16], 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(p, expected);
  }
}

// A peer whose packets no longer arrive counts as gone after the time-out, however connected the
// transport below still looks: the side that hears nothing closes as timed out and tells the
// peer, so both leave. Killed: everything the peer sends is lost. Stream only: its keep-alives
// and datagrams pass, but its stream (the acknowledgements of ours among it) does not.
TEST_F(P2PSocketNetTest, SilentPeerOrDeadStreamClosesBothSides) {
  for (const bool stream_only : {false, true}) {
    SCOPED_TRACE(stream_only ? "stream only" : "killed");
    IP2PSocket* a = Make(2);
    IP2PSocket* b = Make(2);
    ASSERT_TRUE(ConnectPair(notify_, a, b));
    a->SetTimeout(1500);
    b->SetTimeout(60000);
    // A working link stays up past the time-out when nothing else is sent: the keep-alives.
    const auto quiet_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    PumpUntil([&] { return std::chrono::steady_clock::now() > quiet_until; });
    ASSERT_FALSE(a->IsClosed());
    ASSERT_FALSE(b->IsClosed());
    Client(b)->SetSendHookForTesting([stream_only](const uint8_t* p, size_t n) {
      return stream_only && !(n > 1 && p[0] == 1);
    });
    if (stream_only) a->Send("unanswered", 10, true, true);
    ASSERT_TRUE(PumpUntil([&] { return a->IsClosed() && b->IsClosed(); }, 30))
        << "a closed " << a->IsClosed() << ", b closed " << b->IsClosed();
    EXPECT_EQ(a->GetCloseReason(), P2P_CLOSE_TIMEOUT);
    EXPECT_EQ(b->GetCloseReason(), P2P_CLOSE_REMOTE);
    Destroy(a, false);
    Destroy(b, false);
  }
}

// A peer that sends no keep-alives (an earlier build, or one that drops our selector 2 as unknown)
// says nothing on an idle screen, and that silence is no connection problem: the link stays
// readable past the silence that would show the box and open past the time-out. Its stream still
// has a time-out of its own: once it stops acknowledging, the link closes as timed out.
TEST_F(P2PSocketNetTest, APeerThatSendsNoKeepAlivesStaysConnectedWhileIdle) {
  struct pair {
    IP2PSocket *us, *peer;
    uint32_t timeout;
  };
  // A time-out far shorter than the idle time, and none at all (only the silence box then).
  std::vector<pair> pairs{{Make(2), Make(2), 1500}, {Make(2), Make(2), 0}};
  for (pair& p : pairs) {
    Client(p.peer)->SetSendHookForTesting([](const uint8_t* packet, size_t n) {
      return !(n == 1 && packet[0] == P2P_KEEPALIVE_SELECTOR);
    });
    ASSERT_TRUE(ConnectPair(notify_, p.us, p.peer));
    p.us->SetTimeout(p.timeout);
  }
  const auto idle_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(P2P_SILENCE_MS + 1500);
  bool all_connected = true;
  PumpUntil([&] {
    for (pair& p : pairs) all_connected = all_connected && Connected(p.us) && Connected(p.peer);
    return !all_connected || std::chrono::steady_clock::now() > idle_until;
  });
  for (pair& p : pairs) {
    SCOPED_TRACE("time-out " + std::to_string(p.timeout));
    EXPECT_FALSE(p.us->IsClosed()) << p.us->GetCloseReasonText();
    EXPECT_TRUE(Connected(p.us));
    EXPECT_TRUE(Connected(p.peer));
    p.us->Send("still here", 10, true, true);
    ASSERT_TRUE(PumpUntil([&] { return p.peer->HasPacket(); }));
    EXPECT_EQ(Read(p.peer), std::vector<uint8_t>({'s', 't', 'i', 'l', 'l', ' ', 'h', 'e', 'r', 'e'}));
  }
  EXPECT_EQ(CapturedLog().find("nothing heard from the peer"), std::string::npos) << CapturedLog();
  // The peer vanishes: what is sent to it goes unacknowledged, and the time-out still ends the link.
  Client(pairs[0].peer)->SetSendHookForTesting([](const uint8_t*, size_t) { return false; });
  pairs[0].us->Send("unanswered", 10, true, true);
  ASSERT_TRUE(PumpUntil([&] { return pairs[0].us->IsClosed(); }, 30));
  EXPECT_EQ(pairs[0].us->GetCloseReason(), P2P_CLOSE_TIMEOUT);
}

// A side whose frames stop for longer than the silence (one long frame of a loaded machine) is
// silent to its peer until its next frame, and only to its peer: its own network thread heard the
// peer all along. The peer's line says that the peer itself went on checking meanwhile, so the
// stall was the other side's; once the stopped side runs again, the peer hears it at once.
TEST_F(P2PSocketNetTest, ASideWhoseFramesStopIsSilentToItsPeerOnlyUntilItRunsAgain) {
  IP2PSocket* stopped = Make(2);
  IP2PSocket* peer = Make(2);
  ASSERT_TRUE(ConnectPair(notify_, stopped, peer));
  ASSERT_TRUE(PumpUntil([&] {
    const std::string log = CapturedLog();
    const std::string line = "P2P the peer sends keep-alives";
    const size_t first = log.find(line);
    return first != std::string::npos && log.find(line, first + 1) != std::string::npos;
  }));
  ClearCapturedLog();
  // Only the peer's frames go on.
  auto peer_frames_until = [&](const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      Client(peer)->Think();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  };
  const std::string silent_line = "P2P nothing heard from the peer for a while";
  ASSERT_TRUE(peer_frames_until([&] { return CapturedLog().find(silent_line) != std::string::npos; }))
      << CapturedLog();
  EXPECT_FALSE(peer->IsReadable());
  EXPECT_TRUE(Connected(stopped)) << "the stopped side counts its own stall as the peer's silence";
  const std::string log = CapturedLog();
  const size_t line = log.find(silent_line);
  int silent_ms = 0, sent_ms = 0, checked_ms = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + line + silent_line.size(), ": %d ms; sent last %d ms ago, checked last %d ms ago",
                        &silent_ms, &sent_ms, &checked_ms), 3)
      << log.substr(line);
  EXPECT_GE(silent_ms, int(P2P_SILENCE_MS));
  EXPECT_LT(sent_ms, int(P2P_KEEPALIVE_MS) + 500);
  EXPECT_LT(checked_ms, 1000);
  // The stopped side's next frame sends its keep-alive.
  Client(stopped)->Think();
  const std::string heard_line = "P2P the peer is heard again after ";
  EXPECT_TRUE(peer_frames_until([&] { return CapturedLog().find(heard_line) != std::string::npos; })) << CapturedLog();
  EXPECT_TRUE(Connected(peer));
  EXPECT_EQ(CapturedLog().find(silent_line, line + 1), std::string::npos) << CapturedLog();
}

// A network thread held up past a second on a lock that another thread holds (here a socket's
// stream lock, as a frame holds it) is named in the log with the lock it waits for and what the
// lock is held for, and again with how long it stood once it runs on; the packet it was taking
// reaches the game then. The frames stand still meanwhile, so that the lock is held for one thing.
TEST_F(P2PSocketNetTest, ANetworkThreadHeldUpIsNamedWithTheLockItWaitsFor) {
  IP2PSocket* a = Make(2);
  IP2PSocket* b = Make(2);
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  ClearCapturedLog();
  auto log_shows = [](const std::string& text) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (CapturedLog().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  };
  const std::string standing = "P2P network thread has not run for ";
  {
    std::shared_ptr<void> hold = Client(b)->HoldStreamForTesting("the test");
    a->Send("held up", 7, true, false);
    ASSERT_TRUE(log_shows(standing)) << CapturedLog();
    const std::string log = CapturedLog();
    const size_t at = log.find(standing);
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_TRUE(MatchesPattern(line, standing + "*: waiting for a peer socket's stream lock, held by the test; "
                                                 "the system has it sleeping*"))
        << line;
    EXPECT_FALSE(b->HasPacket());
  }
  ASSERT_TRUE(log_shows("P2P network thread runs again after ")) << CapturedLog();
  ASSERT_TRUE(PumpUntil([&] { return b->HasPacket(); }));
  EXPECT_EQ(Read(b), std::vector<uint8_t>({'h', 'e', 'l', 'd', ' ', 'u', 'p'}));
}

// A log whose every write waits while its gate is shut, as a write to a helper that has stopped
// reading its pipe waits.
struct log_gate {
  std::mutex lock;
  std::condition_variable changed;
  bool shut = false;
  int waiting = 0;
};
log_gate the_log_gate;

void GatedLog(int, const char*, ...) {
  std::unique_lock<std::mutex> hold(the_log_gate.lock);
  ++the_log_gate.waiting;
  the_log_gate.changed.notify_all();
  the_log_gate.changed.wait(hold, [] { return !the_log_gate.shut; });
  --the_log_gate.waiting;
}

// A write to the log that waits holds up only the frame that makes it: the trace line of the
// frame's reliable send waits at the gate, and meanwhile the peer's message reaches the network
// thread, which takes it into the stream and queues it for the game. (The frame is parked in its
// write; the peer's side of the test is played by another thread meanwhile.)
TEST_F(P2PSocketNetTest, AWriteToTheLogThatWaitsHoldsUpOnlyTheFrameThatMakesIt) {
  IP2PSocket* a = Make(2);
  IP2PSocket* b = Make(2);
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  Client(b)->SetLogCallback(&GatedLog);
  {
    std::lock_guard<std::mutex> hold(the_log_gate.lock);
    the_log_gate.shut = true;
  }
  bool taken = false;
  std::thread peer([&] {
    auto wait_until = [](const std::function<bool()>& done) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!done() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return done();
    };
    const bool frame_waits = wait_until([] {
      std::lock_guard<std::mutex> hold(the_log_gate.lock);
      return the_log_gate.waiting > 0;
    });
    if (frame_waits) {
      a->Send("from a", 6, true, false);
      taken = wait_until([&] { return b->HasPacket(); });
    }
    std::lock_guard<std::mutex> hold(the_log_gate.lock);
    the_log_gate.shut = false;
    the_log_gate.changed.notify_all();
  });
  b->Send("from b", 6, true, false);
  peer.join();
  Client(b)->SetLogCallback(nullptr);
  EXPECT_TRUE(taken) << "the peer's message waited for the frame's write to the log\n" << CapturedLog();
  ASSERT_TRUE(PumpUntil([&] { return a->HasPacket() && b->HasPacket(); }));
  EXPECT_EQ(Read(a), std::vector<uint8_t>({'f', 'r', 'o', 'm', ' ', 'b'}));
  EXPECT_EQ(Read(b), std::vector<uint8_t>({'f', 'r', 'o', 'm', ' ', 'a'}));
}

// The log's wall clock and frame number as a test sets them, until the hold goes.
std::atomic<int64_t> the_log_clock{0};
int64_t TestLogClock() { return the_log_clock.load(); }
struct log_time_hold {
  log_time_hold() { SetLogClockForTesting(&TestLogClock); }
  ~log_time_hold() {
    SetLogClockForTesting(nullptr);
    FrameCount = saved_frame;
  }
  const uint32_t saved_frame = FrameCount;
};

// A log line's prefix at that time and frame.
std::string LinePrefix(int64_t seconds, uint32_t frame) {
  const time_t when = time_t(seconds);
  tm local;
  localtime_r(&when, &local);
  char stamp[64];
  strftime(stamp, sizeof stamp, "%Y/%m/%d-%H:%M:%S", &local);
  return std::string(stamp) + "-" + std::to_string(frame) + ": ";
}

// While no frame runs, the peer's datagrams come, more than a socket keeps lines for, and then the
// channel's reports: the network thread's trace of each packet and its notices wait. When a frame
// runs (seconds and frames later), each line is written with the time and the frame it was made
// in; every notice is there, a trace having given way to it, and the log says how many of each
// kind were dropped. (Mode 0, so that the only packets are the datagrams; the channel's own reports
// of its set-up may come late, and wait too.)
TEST_F(P2PSocketNetTest, LinesThatWaitForTheFrameKeepTheirTimeAndNoticesGoBeforeTraces) {
  IP2PSocket* a = Make(0);
  IP2PSocket* b = Make(0);
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  const int64_t made = 1700000000, written = made + 7;
  const uint32_t made_frame = 5000, written_frame = 5090;
  const log_time_hold hold;
  the_log_clock = made;
  FrameCount = made_frame;
  Client(b)->SetLogCallback(&LogPrintf);

  // No frame runs from here: only the network threads.
  const int datagrams = int(P2P_QUEUED_LINE_LIMIT) + 200, notices = 20;
  for (int sent = 0; sent < datagrams;) {
    // A few at a time, each batch in before the next goes, so that none is lost in the kernel.
    for (int n = 0; n < 32 && sent < datagrams; ++n, ++sent) {
      const uint32_t text = uint32_t(sent);
      ASSERT_EQ(a->Send(&text, sizeof text, false, false), int(sizeof text));
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (b->GetByteCount(1) < uint64_t(sent) * sizeof(uint32_t) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(b->GetByteCount(1), uint64_t(sent) * sizeof(uint32_t));
  }
  for (int n = 0; n < notices; ++n) Client(b)->ReportChannelStateForTesting(NICE_COMPONENT_STATE_READY);

  ClearCapturedLog();
  the_log_clock = written;
  FrameCount = written_frame;
  Client(b)->Think();
  const std::string log = CapturedLog();
  Client(b)->SetLogCallback(nullptr);

  const std::string at_made = LinePrefix(made, made_frame), at_written = LinePrefix(written, written_frame);
  int traces = 0, reports = 0, reports_made_held = 0, dropped_lines = 0;
  unsigned dropped_notices = 0, dropped_traces = 0;
  for (size_t from = 0, end; from < log.size(); from = end + 1) {
    end = log.find('\n', from);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(from, end - from);
    if (line.find(": RecvPacket: ") != std::string::npos) {
      ++traces;
      EXPECT_EQ(line.rfind(at_made, 0), 0u) << line;
    } else if (line.find(": P2P channel ") != std::string::npos) {
      ++reports;
      if (line.rfind(at_made, 0) == 0) ++reports_made_held;
    } else if (line.find(" for the log dropped") != std::string::npos) {
      ++dropped_lines;
      EXPECT_EQ(line.rfind(at_written, 0), 0u) << line;
      EXPECT_EQ(sscanf(line.c_str() + std::min(line.size(), at_written.size()),
                       "P2P %u notices and %u packet traces for the log dropped: no frame wrote them", &dropped_notices,
                       &dropped_traces),
                2)
          << line;
    }
  }
  EXPECT_GE(reports_made_held, notices);
  EXPECT_EQ(traces + reports, int(P2P_QUEUED_LINE_LIMIT));
  EXPECT_EQ(dropped_lines, 1);
  EXPECT_EQ(dropped_notices, 0u);
  EXPECT_EQ(dropped_traces, unsigned(datagrams - traces));
}

// A message sent just before a notified close reaches the peer ahead of the close, even when its
// first copy is lost, and the peer can still read it once closed: the word that the player left.
TEST_F(P2PSocketNetTest, LastMessageBeforeANotifiedCloseIsStillRead) {
  IP2PSocket* a = Make(2);
  IP2PSocket* b = Make(2);
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  // Shared with the hook: the socket closes on after Destroy returns.
  auto lost = std::make_shared<std::atomic<int>>(0);
  Client(a)->SetSendHookForTesting([lost](const uint8_t* p, size_t n) {
    // The first stream segment that carries data is lost on the way.
    if (n > 25 && p[0] == 1 && lost->load() == 0) {
      *lost = 1;
      return false;
    }
    return true;
  });
  const uint8_t farewell = 22;
  a->Send(&farewell, 1, true, false);
  Destroy(a, true);
  EXPECT_EQ(lost->load(), 1);
  ASSERT_TRUE(PumpUntil([&] { return b->IsClosed(); }));
  EXPECT_EQ(b->GetCloseReason(), P2P_CLOSE_REMOTE);
  ASSERT_TRUE(b->HasPacket());
  EXPECT_EQ(Read(b), std::vector<uint8_t>{22});
  EXPECT_FALSE(b->HasPacket());
  EXPECT_EQ(b->Send("x", 1, true, true), 0);
}

// Destroying a socket whose last message the peer has not acknowledged yet returns at once: the
// wait for the acknowledgement happens off the frame, and the close marker still follows it. The
// peer here acknowledges nothing until the destroying frame has gone on; the wait's limit is made
// long, so that only the order of events decides.
TEST_F(P2PSocketNetTest, DestroyingReturnsAtOnceAndTheCloseStillWaitsForTheLastMessage) {
  static_cast<CP2PJingleWrapper*>(g_pJingleWrapper)->SetCloseLingerForTesting(60000);
  IP2PSocket* a = Make(2);
  IP2PSocket* b = Make(2);
  ASSERT_TRUE(ConnectPair(notify_, a, b));
  auto peer_answers = std::make_shared<std::atomic<bool>>(false);
  Client(b)->SetSendHookForTesting([peer_answers](const uint8_t*, size_t) { return peer_answers->load(); });
  sent_.Attach(Client(a), std::chrono::milliseconds(300));
  const uint8_t farewell = 22;
  a->Send(&farewell, 1, true, true);
  Destroy(a, true);
  // The frame goes on while the close waits.
  EXPECT_EQ(sent_.CountMarkers(), 0);
  EXPECT_EQ(g_pJingleWrapper->ClosingSockets(), 1u);
  EXPECT_EQ(g_pJingleWrapper->Think(), 1);
  EXPECT_FALSE(b->IsClosed());
  *peer_answers = true;
  ASSERT_TRUE(PumpUntil([&] { return b->IsClosed(); }));
  EXPECT_EQ(b->GetCloseReason(), P2P_CLOSE_REMOTE);
  ASSERT_TRUE(b->HasPacket());
  EXPECT_EQ(Read(b), std::vector<uint8_t>{22});
  // The peer closes at the first marker; the closer sends the other two after it.
  ASSERT_TRUE(PumpUntil([&] { return g_pJingleWrapper->ClosingSockets() == 0; }));
  EXPECT_EQ(sent_.CountMarkers(), 3);
}

TEST_F(P2PSocketNetTest, RelayedThroughTurnWhenOnlyRelayCandidatesAreExchanged) {
  TurnServer turn;
  ASSERT_TRUE(turn.Start(DataDir())) << turn.error();
  p2p::relay_username_ = turn.username();
  p2p::relay_password_ = turn.password();
  talk_base::SocketAddress server("127.0.0.1", turn.port());
  IP2PSocket* a = Make(2, &server, &server, P2P_ALLOCATOR_FORCE_RELAY);
  IP2PSocket* b = Make(2, &server, &server, P2P_ALLOCATOR_FORCE_RELAY);
  ASSERT_TRUE(ConnectPair(notify_, a, b, [](const p2p_candidate& c) { return c.type == "relay"; }))
      << turn.Log();
  ASSERT_TRUE(PumpUntil([&] { return a->GetP2PState() == 2 && b->GetP2PState() == 2; }));
  EXPECT_TRUE(a->IsRelayed());
  EXPECT_TRUE(b->IsRelayed());
  const std::string ab = "through the relay";
  a->Send(ab.data(), uint32_t(ab.size()), true, true);
  b->Send(ab.data(), uint32_t(ab.size()), false, true);
  ASSERT_TRUE(PumpUntil([&] { return a->HasPacket() && b->HasPacket(); }));
  std::vector<uint8_t> got = Read(b);
  EXPECT_EQ(std::string(got.begin(), got.end()), ab);
  got = Read(a);
  EXPECT_EQ(std::string(got.begin(), got.end()), ab);
}

// A socket that goes gives its relay address back: a relay has only so many to give (the one
// scripts/lobby starts twenty), and every match and every return to the lobby makes a new socket.
// The relay here has three: each socket's allocation is gone from the relay soon after the socket
// (not when its ten minutes run out), and more sockets than it has addresses, one after the other,
// each get one. The relay deletes an allocation given back at its next turn of the clock (about a
// second after it answered), which the next socket waits for here; a player's come minutes apart.
TEST_F(P2PSocketNetTest, EachSocketGivesItsRelayAddressBackForTheNext) {
  TurnServer turn(3);
  ASSERT_TRUE(turn.Start(DataDir())) << turn.error();
  p2p::relay_username_ = turn.username();
  p2p::relay_password_ = turn.password();
  const talk_base::SocketAddress server("127.0.0.1", turn.port());
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("socket " + std::to_string(i + 1));
    ClearCapturedLog();
    IP2PSocket* s = Make(2, nullptr, &server);
    bool relayed = false;
    ASSERT_TRUE(PumpUntil([&] {
      for (const p2p_candidate& c : notify_.Take(s)) relayed = relayed || c.type == "relay";
      return relayed || CapturedLog().find("gave no relay address") != std::string::npos;
    })) << turn.Log();
    ASSERT_TRUE(relayed) << CapturedLog() << turn.Log();
    EXPECT_EQ(turn.OpenAllocations(), 1) << turn.Log();
    Destroy(s, false);
    ASSERT_TRUE(PumpUntil([&] { return g_pJingleWrapper->ClosingSockets() == 0; }));
    ASSERT_TRUE(PumpUntil([&] { return turn.OpenAllocations() == 0; }, 20)) << "still held by the relay\n" << turn.Log();
  }
}

// A relay that refuses the user name and password gives no relay address: the log says so (without
// either secret), and two machines that reach each other directly still connect. With the right
// password the same sockets get their relay addresses and nothing is said.
TEST_F(P2PSocketNetTest, RelayRefusingTheCredentialsIsNamedAndTheDirectPathStillConnects) {
  TurnServer turn;
  ASSERT_TRUE(turn.Start(DataDir())) << turn.error();
  const talk_base::SocketAddress server("127.0.0.1", turn.port());
  const std::string refusal = "P2P relay " + server.ToString() +
                              " gave no relay address: it refused the relay user name or password "
                              "(p2p|relay_username, p2p|relay_password)";
  for (const bool right : {false, true}) {
    SCOPED_TRACE(right ? "right password" : "wrong password");
    ClearCapturedLog();
    p2p::relay_username_ = turn.username();
    p2p::relay_password_ = right ? turn.password() : "not-" + turn.password();
    IP2PSocket* a = Make(2, &server, &server);
    IP2PSocket* b = Make(2, &server, &server);
    std::vector<p2p_candidate> gathered;
    ASSERT_TRUE(ConnectPair(notify_, a, b, [&](const p2p_candidate& c) {
      gathered.push_back(c);
      return true;
    }));
    ASSERT_TRUE(PumpUntil([&] { return a->GetP2PState() != 0; }));
    EXPECT_EQ(a->GetP2PState(), 1);
    EXPECT_FALSE(a->IsRelayed());
    a->Send("direct", 6, true, true);
    ASSERT_TRUE(PumpUntil([&] { return b->HasPacket(); }));
    auto relays = [&] {
      ExchangeCandidates(notify_, a, b, [&](const p2p_candidate& c) {
        gathered.push_back(c);
        return true;
      });
      return std::count_if(gathered.begin(), gathered.end(), [](const p2p_candidate& c) { return c.type == "relay"; });
    };
    if (right) {
      ASSERT_TRUE(PumpUntil([&] { return relays() == 2; })) << turn.Log();
    } else {
      ASSERT_TRUE(PumpUntil([&] {
        const std::string log = CapturedLog();
        size_t n = 0;
        for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1)) ++n;
        return n == 2;
      })) << CapturedLog();
      EXPECT_EQ(relays(), 0);
    }
    EXPECT_EQ(CapturedLog().find(refusal) != std::string::npos, !right);
    EXPECT_EQ(CapturedLog().find(turn.password()), std::string::npos);
    Destroy(a, false);
    Destroy(b, false);
  }
}

// A relay of the test's own on 127.0.0.1 that never gives an address: one that reads and never
// answers, or one that answers every request with the error answer written out by hand below.
class fake_relay {
 public:
  enum kind { SILENT, NO_CAPACITY };
  ~fake_relay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  // The port on 127.0.0.1; 0 when no socket could be had.
  int Start(kind k) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return 0;
    thread_ = std::thread([this, k] { Serve(k); });
    return ntohs(a.sin_port);
  }

 private:
  void Serve(kind k) {
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      uint8_t request[2048];
      sockaddr_in from = {};
      socklen_t len = sizeof from;
      const ssize_t n = recvfrom(fd_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 20 || k == SILENT) continue;
      // An allocate error answer: error 508 "Insufficient Capacity" (25 bytes, padded to 28).
      std::vector<uint8_t> answer = {0x01, 0x13, 0x00, 0x20, 0x21, 0x12, 0xA4, 0x42};
      answer.insert(answer.end(), request + 8, request + 20);
      const uint8_t error[] = {0x00, 0x09, 0x00, 0x19, 0x00, 0x00, 0x05, 0x08};
      answer.insert(answer.end(), error, error + sizeof error);
      const std::string reason = "Insufficient Capacity";
      answer.insert(answer.end(), reason.begin(), reason.end());
      answer.resize(answer.size() + 3, 0);
      sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A port of 127.0.0.1 where nothing listens for UDP (one the system just handed out and took back).
int ClosedUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) close(fd);
  return port;
}

// A relay that gives no address is named in the log by what it did: never answered, was not there
// at all, or answered with an error of its own (refused credentials: the test above).
TEST_F(P2PSocketNetTest, ARelayThatGivesNoAddressIsNamedByWhatItDid) {
  p2p::relay_username_ = "velquist-test";
  p2p::relay_password_ = "not-checked-here";
  fake_relay silent, full;
  const struct {
    int port;
    std::string said;
  } cases[] = {
      {silent.Start(fake_relay::SILENT), "it did not answer"},
      {ClosedUdpPort(), "it could not be reached (nothing listens on its port)"},
      {full.Start(fake_relay::NO_CAPACITY), "it answered with error 508 \"Insufficient Capacity\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    ASSERT_NE(c.port, 0);
    ClearCapturedLog();
    const talk_base::SocketAddress server("127.0.0.1", c.port);
    IP2PSocket* s = Make(2, nullptr, &server);
    const std::string prefix = "P2P relay " + server.ToString() + " gave no relay address: ";
    ASSERT_TRUE(PumpUntil([&] { return CapturedLog().find(prefix) != std::string::npos; })) << CapturedLog();
    const std::string log = CapturedLog();
    const size_t at = log.find(prefix) + prefix.size();
    EXPECT_EQ(log.substr(at, log.find('\n', at) - at), c.said);
    EXPECT_EQ(log.find(p2p::relay_password_), std::string::npos);
    Destroy(s, false);
  }
}

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// One whole life of the wrapper: start, two connected sockets with traffic, teardown.
void OneWrapperLife() {
  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* a = g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", nullptr, nullptr, 0);
  IP2PSocket* b = g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", nullptr, nullptr, 0);
  EXPECT_TRUE(ConnectPair(notify, a, b));
  a->Send("bye", 3, true, true);
  EXPECT_TRUE(PumpUntil([&] { return b->HasPacket(); }));
  g_pJingleWrapper->DestroySocket(a, true);
  g_pJingleWrapper->DestroySocket(b, false);
  g_pJingleWrapper->Shutdown();
}

// Every thread the wrapper starts is gone after its shutdown (the sanitizer build also checks
// that nothing is left allocated).
TEST_F(VqTest, PeerWrapperTeardownLeavesNoThreadBehind) {
  std::vector<std::string> saved = p2p::local_addresses_;
  p2p::local_addresses_ = {"127.0.0.1"};
  OneWrapperLife();  // the libraries' own lasting helpers start here, once
  size_t before = ThreadCount();
  OneWrapperLife();
  // Fewer is fine: an idle helper of GLib's own may end meanwhile; none of ours may remain.
  EXPECT_LE(ThreadCount(), before);
  p2p::local_addresses_ = saved;
}

}  // namespace
