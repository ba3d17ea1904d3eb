// /ping over the in-memory peer link: latency lines, time-outs, late and malformed packets, and
// the logging hold.
#include "frontend/ping.h"

#include <gtest/gtest.h>

#include "base/arithmetic_coder.h"
#include "frontend/chat_window.h"
#include "match/loopback_transport.h"
#include "match/peer_link.h"
#include "shell/chat_display.h"
#include "support/test_fixture.h"

namespace {

bool Logging = false;
int LoggingSwitches = 0;
// Returns the previous setting and counts real changes only: switching on what is already on adds
// nothing to LoggingSwitches.
bool FakeSetLogging(bool on) {
  const bool was = Logging;
  if (was != on) ++LoggingSwitches;
  Logging = on;
  return was;
}

// Both ends of the wire live in one process and share the ping and chat globals. The lobby
// connection set at the moment decides which side sends and receives.
class PingTest : public VqAssertTest {
 protected:
  network::LoopbackWire wire;
  network::LoopbackLobby us{&wire.End(0)}, them{&wire.End(1)};

  void SetUp() override {
    VqAssertTest::SetUp();
    ChatState = chat_state();
    frontend::PendingPings.clear();
    frontend::PingLoggingHold = 0;
    // One test uses this budget up, so it is refilled before each.
    frontend::PeerPingLoggingBudget = frontend::PEER_PING_LOGGING_BUDGET;
    frontend::SendRecvLogging = 0;
    frontend::SetP2PLogging = &FakeSetLogging;
    Logging = false;
    LoggingSwitches = 0;
    network::SetLobbyConnection(&us);
  }
  void TearDown() override {
    // The connection points at a member of this fixture and must be cleared before the fixture is
    // destroyed.
    network::SetLobbyConnection(nullptr);
    VqAssertTest::TearDown();
  }

  // One side reads every packet waiting and hands pings to the ping code; the count of pings.
  int Deliver(network::LoopbackLobby& side) {
    // Makes side the current connection so that replies sent by HandlePingPacket leave from its
    // end. It is set back to us afterwards, as the tests expect.
    network::SetLobbyConnection(&side);
    int n = 0;
    uint8_t buf[65536];
    while (unsigned size = network::ReceivePacket(buf, sizeof buf)) {
      arithmetic_decoder d(buf, size);
      // The type byte has to be decoded first, since HandlePingPacket continues from the field
      // after it.
      EXPECT_EQ(d.decode_bits(8), frontend::PACKET_PING);
      frontend::HandlePingPacket(d);
      ++n;
    }
    network::SetLobbyConnection(&us);
    return n;
  }
  static std::vector<std::string> Lines() {
    std::vector<std::string> out;
    for (const chat_message& m : ChatState.Messages) out.push_back(m.Text);
    return out;
  }
};

// Each round sends two pings, the peer answers both, and both replies return. Lines thus come in
// pairs: i = 3 is the reliable reply with sequence number 3 / 2 = 1.
TEST_F(PingTest, ThreeRoundsGiveSixLatencyLines) {
  for (uint32_t seq = 0; seq < 3; ++seq) {
    frontend::SendPings(seq);
    EXPECT_TRUE(Logging);
    EXPECT_EQ(Deliver(them), 2);
    EXPECT_EQ(Deliver(us), 2);
    frontend::TickPings(1.0f);
  }
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const std::string prefix = std::string("Received ") + (i % 2 ? "reliable" : "unreliable") +
                               " /ping reply, sequence number " + std::to_string(i / 2) + ", ";
    EXPECT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(" ms latency."), std::string::npos);
  }
  EXPECT_TRUE(frontend::PendingPings.empty());
  frontend::TickPings(1.5f);
  EXPECT_FALSE(Logging);
}

// After 1.0 second nothing has expired; at 2.01 seconds in all both pings have. The late replies
// are still received, but add no chat lines to the two already there.
TEST_F(PingTest, UnansweredPingsTimeOutAndALateReplyOnlyGoesToTheLog) {
  frontend::SendPings(7);
  EXPECT_EQ(Deliver(them), 2);
  frontend::TickPings(1.0f);
  EXPECT_TRUE(Lines().empty());
  frontend::TickPings(1.01f);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Timed out unreliable /ping, sequence number 7.",
                                               "Timed out reliable /ping, sequence number 7."}));
  EXPECT_EQ(Deliver(us), 2);
  EXPECT_EQ(Lines().size(), 2u);
}

// The packet ends before the sequence number and time, so the handler must give up before it
// replies or switches logging on.
TEST_F(PingTest, MalformedPingsAreDroppedWithoutAReply) {
  const uint8_t short_packet[] = {27, 1};
  arithmetic_decoder d(short_packet, sizeof short_packet);
  d.decode_bits(8);
  frontend::HandlePingPacket(d);
  EXPECT_EQ(Deliver(them), 0);
  EXPECT_FALSE(Logging);
}

// Five seconds is long enough for the pings to expire, yet logging that the setting turned on is
// switched neither on again nor off.
TEST_F(PingTest, TheSettingsSwitchIsLeftAlone) {
  frontend::SendRecvLogging = 1;
  frontend::SendPings(1);
  Deliver(them);
  Deliver(us);
  frontend::TickPings(5.0f);
  EXPECT_EQ(LoggingSwitches, 0);
}

// One ping arrives per second, for at most 120 seconds, and logging must go off while they keep
// coming.
TEST_F(PingTest, APeerThatPingsWithoutEndCannotKeepTheLoggingOn) {
  bool switched_off = false;
  for (uint32_t second = 0; second < 120 && !switched_off; ++second) {
    // The peer's ping, as its SendPings codes it.
    arithmetic_encoder e;
    e.encode_bits(frontend::PACKET_PING, 8);
    e.encode(0, 2);
    e.encode(0, 2);
    e.encode_bits(second, 32);
    const double t = 1.0 * second;
    e.encode_bytes(reinterpret_cast<const uint8_t*>(&t), 8);
    const uint8_t* bytes = nullptr;
    const uint32_t len = e.get_bytes(&bytes);
    arithmetic_decoder d(bytes, len);
    d.decode_bits(8);
    frontend::HandlePingPacket(d);
    // Only the first ping is required to find logging on; by a later one the peer's budget may be
    // spent.
    EXPECT_TRUE(second > 0 || Logging);
    frontend::TickPings(1.0f);
    switched_off = !Logging;
  }
  EXPECT_TRUE(switched_off);
  // Our own /ping switches it on again.
  frontend::SendPings(1);
  EXPECT_TRUE(Logging);
}

}  // namespace
