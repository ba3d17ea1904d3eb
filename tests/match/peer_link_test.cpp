// The peer link: connection states, sending and receiving, counters, fake mode, the time-out, and
// two links exchanging every packet type through the loopback wire with delay and loss.
#include <cmath>
#include <cstring>
#include <deque>

#include "match_test_support.h"

using namespace network;

namespace {

// A socket whose every answer the test sets.
class scripted_socket final : public PeerTransport {
 public:
  // The defaults describe a working socket, so a test changes only the answer it is about.
  bool closed = false, writable = true, readable = true, can_send = true;
  std::deque<std::vector<uint8_t>> inbox;
  uint32_t timeout = 0;
  bool IsClosed() override { return closed; }
  bool IsWritable() override { return writable; }
  bool IsReadable() override { return readable; }
  bool CanSend() override { return can_send; }
  // Reports the whole length as sent and keeps nothing; it does not look at can_send, so a refusal
  // has to come from the link asking CanSend first.
  int Send(const void*, uint32_t length, bool, bool) override { return int(length); }
  bool HasPacket() override { return !inbox.empty(); }
  uint32_t GetPacketSize() override { return inbox.empty() ? 0 : uint32_t(inbox.front().size()); }
  // Takes the whole message off the queue even when size is smaller, so the rest of a longer one
  // is lost.
  bool ReadPacket(void* buffer, uint32_t size) override {
    if (inbox.empty()) return false;
    std::memcpy(buffer, inbox.front().data(), std::min<size_t>(size, inbox.front().size()));
    inbox.pop_front();
    return true;
  }
  void SetTimeout(uint32_t ms) override { timeout = ms; }
  const char* GetConnectionText() override { return "direct udp"; }
};

// By default a match with an authenticated peer and a working socket, which the link reports as
// state 5. The socket is a member, so it lives exactly as long as the lobby.
class scripted_lobby final : public LobbyConnection {
 public:
  int state = LOBBY_IN_MATCH;
  bool has_socket = true, authenticated = true;
  scripted_socket socket;
  int State() override { return state; }
  PeerTransport* Socket() override { return has_socket ? &socket : nullptr; }
  bool PeerAuthenticated() override { return authenticated; }
  bool ConnectionNames(std::string* us, std::string* them, uint32_t wins[4]) override {
    *us = "alice";
    *them = "bob-the-sniper";
    // Fourteen characters, longer than the 8-byte buffers used below, so that the cut can be
    // tested.
    wins[0] = 1, wins[1] = 2, wins[2] = 3, wins[3] = 4;
    return true;
  }
};

}  // namespace

class PeerLinkTest : public MatchTest {};

TEST_F(PeerLinkTest, ConnectionStateTable) {
  struct row {
    const char* what;
    bool fake, lobby;
    int state;
    bool socket, closed, writable, readable, authenticated;
    // As the rows show: 0 is no lobby or not yet logged in, 1 logged in, 2 in the lobby or without
    // an open socket, 3 a socket that works in one direction only, 4 a working socket with an
    // unproven peer, 5 connected.
    int expected;
  } rows[] = {
      {"fake network", true, false, 0, false, false, false, false, false, 5},
      {"no lobby client", false, false, 0, false, false, false, false, false, 0},
      {"waiting", false, true, LOBBY_WAITING, true, false, true, true, true, 0},
      {"choosing", false, true, LOBBY_CHOOSING, true, false, true, true, true, 0},
      {"logged in", false, true, LOBBY_CONNECTED, true, false, true, true, true, 1},
      {"in the lobby with an open socket", false, true, LOBBY_IN_LOBBY, true, false, true, true, true, 2},
      {"in a match without a socket", false, true, LOBBY_IN_MATCH, false, false, true, true, true, 2},
      {"in a match, socket closed", false, true, LOBBY_IN_MATCH, true, true, true, true, true, 2},
      {"in a match, writable not readable", false, true, LOBBY_IN_MATCH, true, false, true, false, true, 3},
      {"in a match, readable not writable", false, true, LOBBY_IN_MATCH, true, false, false, true, true, 3},
      {"working socket, peer not authenticated", false, true, LOBBY_IN_MATCH, true, false, true, true, false, 4},
      {"working socket, peer authenticated", false, true, LOBBY_IN_MATCH, true, false, true, true, true, 5},
      {"in game", false, true, LOBBY_IN_GAME, true, false, true, true, true, 5},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scripted_lobby lobby;
    lobby.state = r.state;
    lobby.has_socket = r.socket;
    lobby.socket.closed = r.closed;
    lobby.socket.writable = r.writable;
    lobby.socket.readable = r.readable;
    lobby.authenticated = r.authenticated;
    FakeNetwork = r.fake;
    SetLobbyConnection(r.lobby ? &lobby : nullptr);
    EXPECT_EQ(GetConnectionState(), r.expected);
    EXPECT_EQ(IsPeerConnected(), r.expected == 5);
    // Being logged in, state 1, does not yet count as being in the lobby.
    EXPECT_EQ(IsConnectedToLobby(), r.expected > 1);
    const uint8_t packet[1] = {TYPE_HELLO};
    // Only state 5 lets a packet out, and fake mode counts as state 5 without any lobby.
    EXPECT_EQ(SendPacket(packet, 1, true), r.expected == 5);
  }
  // The flag is global and would carry over into the next test.
  FakeNetwork = false;
}

TEST_F(PeerLinkTest, FakeNetworkSendsNothingAndNamesUsAndThem) {
  FakeNetwork = true;
  const uint8_t packet[3] = {TYPE_ESCAPE_TO_LOBBY, 0, 0};
  EXPECT_TRUE(SendPacket(packet, 3, true));
  // The send above reported success, yet no byte reached the wire.
  EXPECT_EQ(wire_->End(0).bytes_sent, 0u);
  uint8_t buffer[16];
  EXPECT_EQ(ReceivePacket(buffer, sizeof buffer), 0u);
  EXPECT_STREQ(GetConnectionStatusText(), "fake");
  char us[8], them[8];
  uint32_t a, b, c, d;
  EXPECT_TRUE(GetConnectionNames(us, sizeof us, them, sizeof them, &a, &b, &c, &d));
  EXPECT_STREQ(us, "us");
  EXPECT_STREQ(them, "them");
  EXPECT_EQ(std::vector<uint32_t>({a, b, c, d}), std::vector<uint32_t>({5, 10, 345, 4257}));
  FakeNetwork = false;
  // With the flag off the fixture's own connection answers again: fake mode hides the lobby and
  // does not replace it.
  EXPECT_STREQ(GetConnectionStatusText(), "loopback");
}

TEST_F(PeerLinkTest, ConnectionNamesComeFromTheLobbyAndAreBounded) {
  scripted_lobby lobby;
  SetLobbyConnection(&lobby);
  char us[8], them[8];
  uint32_t wins[4] = {};
  // False because the second name does not fit, though both names and the wins are still written.
  EXPECT_FALSE(GetConnectionNames(us, sizeof us, them, sizeof them, &wins[0], &wins[1], &wins[2], &wins[3]));
  EXPECT_STREQ(us, "alice");
  EXPECT_STREQ(them, "bob-the");  // cut to the buffer, and reported as not fitting
  EXPECT_EQ(wins[3], 4u);
  // Outputs passed as null are skipped, and a name nobody asked for cannot make the call fail.
  EXPECT_TRUE(GetConnectionNames(us, sizeof us, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
  lobby.authenticated = false;
  // The same call succeeded just before, so the refusal comes from the missing authentication
  // alone.
  EXPECT_FALSE(GetConnectionNames(us, sizeof us, nullptr, 0, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(PeerLinkTest, OversizeMessagesAreDroppedWithoutTouchingTheBuffer) {
  scripted_lobby lobby;
  SetLobbyConnection(&lobby);
  lobby.socket.inbox.push_back(std::vector<uint8_t>(40, 0xAB));
  lobby.socket.inbox.push_back({TYPE_PING, 1, 2});
  // Four bytes more than the link is told about, to show a write past the 16 it was given.
  uint8_t buffer[16 + 4];
  std::memset(buffer, 0x11, sizeof buffer);
  // One call drops the 40-byte message and goes on to the next, so 0 still means that nothing is
  // waiting.
  EXPECT_EQ(ReceivePacket(buffer, 16), 3u);
  EXPECT_EQ(buffer[0], TYPE_PING);
  // Covers the unused part of the buffer as well as the four bytes behind it.
  for (size_t i = 3; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x11) << i;
  EXPECT_EQ(ProtocolErrors, 1u);
  // The dropped message counts as a protocol error and not as received bytes.
  EXPECT_EQ(Link.BytesReceived, 3u);
  EXPECT_EQ(ReceivePacket(buffer, 16), 0u);
}

TEST_F(PeerLinkTest, SocketThatCannotSendNowRefusesWithoutQueueing) {
  scripted_lobby lobby;
  SetLobbyConnection(&lobby);
  // The socket stays readable and writable, so the link is still in state 5 and only CanSend
  // stands in the way.
  lobby.socket.can_send = false;
  const uint8_t packet[2] = {TYPE_BE_SPY, 0};
  EXPECT_FALSE(SendPacket(packet, 2, true));
  EXPECT_EQ(Link.BytesSent, 0u);
  SetPeerTimeout(PEER_TIMEOUT_SECONDS);
  // The link takes seconds, the socket milliseconds.
  EXPECT_EQ(lobby.socket.timeout, 20000u);
}

TEST_F(PeerLinkTest, BandwidthSmoothing) {
  Link.BytesSent = 5000;
  network_Tick(0);
  // A frame of no length gives no rate, so the bytes are kept for the next tick instead of being
  // cleared.
  EXPECT_EQ(Link.BytesSent, 5000u);
  EXPECT_EQ(Link.SmoothedSendRate, 0.0f);
  network_Tick(2.0f);  // 2500 B/s over the frame; after 2 s the old estimate keeps a tenth
  EXPECT_EQ(Link.BytesSent, 0u);
  EXPECT_FLOAT_EQ(Link.SendRate, 2500.0f);
  EXPECT_NEAR(Link.SmoothedSendRate, 2250.0f, 0.01f);
  Link.BytesReceived = 100;
  network_Tick(0.5f);
  // The old estimate's weight is 0.1 to the power dt / 2, here about 0.562. Receiving 100 bytes in
  // half a second is 200 B/s, which moves the estimate from 0 to about 87.5; nothing was sent, so
  // the send estimate only decays, to about 1265.
  const float k = std::pow(0.1f, 0.25f);
  EXPECT_NEAR(Link.SmoothedReceiveRate, 200.0f * (1 - k), 1e-3f);
  EXPECT_NEAR(Link.SmoothedSendRate, 2250.0f * k, 1e-2f);
}

TEST_F(PeerLinkTest, LinkDownAndTheTwentySecondTimeout) {
  SetPeerTimeout(PEER_TIMEOUT_SECONDS);
  wire_->End(1).SetTimeout(20000);
  const uint8_t packet[2] = {TYPE_OVERTIME, 1};
  ASSERT_TRUE(SendPacket(packet, 2, true));
  wire_->SetUp(false);
  EXPECT_EQ(GetConnectionState(), 3);
  EXPECT_FALSE(SendPacket(packet, 2, true));
  // The wire's clock is moved by hand, so no real time passes; this stops just short of the limit.
  wire_->now += 19.9;
  EXPECT_EQ(GetConnectionState(), 3);
  wire_->SetUp(true);  // back in time: the message sent before the outage is there
  EXPECT_EQ(GetConnectionState(), 5);
  // One message and not two: the send refused during the outage was not kept for later.
  EXPECT_EQ(Received().size(), 1u);
  wire_->SetUp(false);
  wire_->now += 20.0;
  // At exactly 20 seconds the socket already counts as closed, which turns state 3 into 2.
  EXPECT_EQ(GetConnectionState(), 2);
  EXPECT_STREQ(GetConnectionStatusText(), "not connected");
}

// Two links, one per machine, over one wire: every packet type crosses, reliable ones complete and
// in order whatever the delay, unreliable ones subject to loss.
TEST_F(PeerLinkTest, TwoLinksExchangeEveryPacketTypeWithDelayAndLoss) {
  // Separate objects instead of the global Link, so both machines can run in one process, each
  // with its own lobby and counters.
  PeerLink spy, sniper;
  LoopbackLobby spy_lobby(&wire_->End(0)), sniper_lobby(&wire_->End(1));
  spy.lobby = &spy_lobby;
  sniper.lobby = &sniper_lobby;
  wire_->delay = 0.15;
  wire_->lose_every = 3;
  // What each side sent reliably, in order, as (type, round) pairs.
  std::vector<std::pair<int, int>> to_sniper, to_spy;
  size_t unreliable_sent = 0;
  for (int round = 0; round < 4; ++round) {
    for (uint8_t t = FIRST_PACKET_TYPE; t <= LAST_PACKET_TYPE; ++t) {
      const packet_info* info = GetPacketInfo(t);
      // The length follows from the type and the other bytes carry the round, so the receiver can
      // check both: type 5 in round 2 is six bytes, a 5 and then five 2s.
      std::vector<uint8_t> bytes(1 + t, uint8_t(round));
      bytes[0] = t;
      const bool from_sniper = info->direction == SNIPER_TO_SPY;
      PeerLink& from = from_sniper ? sniper : spy;
      from.SendPacket(bytes.data(), int(bytes.size()), info->reliable);
      if (!info->reliable) ++unreliable_sent;
      else (from_sniper ? to_spy : to_sniper).emplace_back(t, round);
    }
    // Rounds leave at 0, 0.05, 0.10 and 0.15 s, and the clock stands at 0.20 after the loop, while
    // the last round is due at 0.30.
    wire_->now += 0.05;
  }
  // Reads until the link returns 0 and appends to the lists, so a second call continues where the
  // first stopped.
  auto drain = [](PeerLink& link, std::vector<std::pair<int, int>>* reliable, size_t* unreliable) {
    uint8_t buffer[65536];
    while (unsigned n = link.ReceivePacket(buffer, sizeof buffer)) {
      ASSERT_EQ(n, 1u + buffer[0]);  // whole messages, as sent
      if (GetPacketInfo(buffer[0])->reliable) reliable->emplace_back(buffer[0], buffer[1]);
      else ++*unreliable;
    }
  };
  std::vector<std::pair<int, int>> at_spy, at_sniper;
  size_t unreliable_got = 0;
  drain(sniper, &at_sniper, &unreliable_got);
  // Nothing of the last round is due yet: the wire holds each message 0.15 s.
  EXPECT_LT(at_sniper.size(), to_sniper.size());
  wire_->now += 1.0;
  drain(sniper, &at_sniper, &unreliable_got);
  drain(spy, &at_spy, &unreliable_got);
  // Comparing the lists in order catches a lost, doubled or overtaken reliable message.
  EXPECT_EQ(at_sniper, to_sniper);
  EXPECT_EQ(at_spy, to_spy);
  EXPECT_LT(unreliable_got, unreliable_sent);
  // Together with the line above: some unreliable packets were lost, but not all.
  EXPECT_GT(unreliable_got, 0u);
  EXPECT_EQ(spy.BytesSent + sniper.BytesSent, wire_->End(0).bytes_sent + wire_->End(1).bytes_sent);
}
