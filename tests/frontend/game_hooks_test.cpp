// The front end's answers behind the frame's services: a ping answered in the match's own states,
// the chat's room label and the hello screen's counters.
#include "frontend/game_hooks.h"

#include "base/arithmetic_coder.h"
#include "chat_fixture.h"
#include "frontend/lobby_screens.h"
#include "frontend/ping.h"
#include "match/loopback_transport.h"
#include "match/match_play.h"
#include "match/peer_link.h"

namespace {

// Runs both ends of a ping exchange in one process. The network code works on a single current
// lobby connection, so the fixture switches it between the two ends of a loopback wire: packets
// sent as us are read as them, and the answers are read as us again. The later fixtures check the
// chat's room label and the lobby width through the frame's services, and the last test the
// connection counters without a peer.
class MatchPingTest : public VqAssertTest {
 protected:
  network::LoopbackWire wire;
  // Declared after the wire, because members are built in order and these take the addresses of
  // its ends.
  network::LoopbackLobby us{&wire.End(0)}, them{&wire.End(1)};

  void SetUp() override {
    VqAssertTest::SetUp();
    ChatState = chat_state();
    frontend::PendingPings.clear();
    // Replaces the logging switch with one that does nothing and reports false.
    frontend::SetP2PLogging = [](bool) { return false; };
    saved_ = FrontEnd.HandlePingPacket;
    network::SetLobbyConnection(&us);
  }
  void TearDown() override {
    network::SetLobbyConnection(nullptr);
    FrontEnd.HandlePingPacket = saved_;
    frontend::PendingPings.clear();
    VqAssertTest::TearDown();
  }
  // The peer's side in play: its packets go the way the match states route them.
  int PeerInPlay() {
    // While this is set, an answer sent by the ping handler also leaves from the peer's end. The
    // connection must be switched back before returning, or Replies would read the wrong end.
    network::SetLobbyConnection(&them);
    int n = 0;
    uint8_t buf[65536];
    while (unsigned size = network::ReceivePacket(buf, sizeof buf)) {
      // This passes the packet to FrontEnd.HandlePingPacket, which drops it when that hook is
      // null.
      match_ui::HandlePingPacket(buf, size);
      ++n;
    }
    network::SetLobbyConnection(&us);
    return n;
  }
  int Replies() {
    int n = 0;
    uint8_t buf[65536];
    while (unsigned size = network::ReceivePacket(buf, sizeof buf)) {
      // The type byte must be taken off first, since the handler carries on from wherever the
      // decoder stands.
      arithmetic_decoder d(buf, size);
      EXPECT_EQ(d.decode_bits(8), frontend::PACKET_PING);
      frontend::HandlePingPacket(d);
      ++n;
    }
    return n;
  }
  void (*saved_)(const uint8_t*, uint32_t) = nullptr;
};

TEST_F(MatchPingTest, APingDuringPlayIsAnswered) {
  FrontEnd.HandlePingPacket = nullptr;
  // The argument is not a packet count: SendPings(1) and SendPings(2) both put two packets on the
  // wire. The number comes back as the sequence number in the reply's text.
  frontend::SendPings(1);
  EXPECT_EQ(PeerInPlay(), 2);
  EXPECT_EQ(Replies(), 0);  // dropped without the hook
  // Drops the unanswered pings of the first half, so that the check for an empty list at the end
  // speaks only for the second.
  frontend::PendingPings.clear();

  frontend::InstallMatchPings();
  frontend::SendPings(2);
  EXPECT_EQ(PeerInPlay(), 2);
  EXPECT_EQ(Replies(), 2);
  ASSERT_EQ(ChatState.Messages.size(), 2u);
  EXPECT_NE(ChatState.Messages[0].Text.find("/ping reply, sequence number 2"), std::string::npos);
  EXPECT_TRUE(frontend::PendingPings.empty());
}

TEST_F(MatchPingTest, AnEmptyPacketIsIgnored) {
  frontend::HandleMatchPingPacket(nullptr, 0);
  const uint8_t type_only[1] = {uint8_t(frontend::PACKET_PING)};
  frontend::HandleMatchPingPacket(type_only, 1);  // logged as bad, nothing sent
  // A reply would arrive at the peer's end, so that is where its absence is checked.
  network::SetLobbyConnection(&them);
  uint8_t buf[256];
  EXPECT_EQ(network::ReceivePacket(buf, sizeof buf), 0u);
}

// The chat's typing line names the room through the frame's services.
class room_services : public game_services {
 public:
  bool GetSessionID() override { return frontend::ChatHasSession(); }
  bool GetMatchID() override { return frontend::ChatInMatch(); }
  std::string CurrentRoomName() override { return frontend::ChatCurrentRoomName(); }
  float LobbyListWidth() override { return frontend::LobbyListWidth(); }
};

class RoomLabelTest : public ChatTest {
 protected:
  void SetUp() override {
    ChatTest::SetUp();
    SetGameServices(&services_);
  }
  void TearDown() override {
    SetGameServices(nullptr);
    ChatTest::TearDown();
  }
  room_services services_;
};

TEST_F(RoomLabelTest, SessionMatchAndRoom) {
  // The rows fix which state wins: without a session the room is ignored, and a match hides the
  // room, so room 2 reads "<match>" and not "(Tavern)". A room number with no name, 9, gives empty
  // brackets.
  const struct {
    bool session, match;
    uint32_t room;
    const char* want;
  } rows[] = {{false, false, 1, "<unknown>"},
              {true, false, 1, "(Lobby)"},
              {true, false, 2, "(Tavern)"},
              {true, true, 2, "<match>"},
              {true, false, 9, "()"}};
  for (auto r : rows) {
    lobby.session = r.session;
    lobby.match = r.match;
    lobby.current_room = r.room;
    EXPECT_EQ(ChatRoomLabel(), r.want) << r.session << r.match << r.room;
  }
}

TEST_F(RoomLabelTest, LobbyLayoutLeavesThePanelsWidth) {
  const float saved = frontend::LobbyPanelWidth;
  frontend::LobbyPanelWidth = 640;
  EXPECT_FLOAT_EQ(GameServices->LobbyListWidth(), 640);
  // The check above is an EXPECT, so a failure still reaches this line and the width is put back.
  frontend::LobbyPanelWidth = saved;
}

TEST(ConnectionCounters, ZeroWithoutAPeer) {
  // Filled with 9 so that the zeros below must have been written by the call, even though it
  // returns false.
  uint32_t counters[4] = {9, 9, 9, 9};
  network::SetLobbyConnection(nullptr);
  EXPECT_FALSE(frontend::ConnectionCounters(counters));
  for (uint32_t c : counters) EXPECT_EQ(c, 0u);
}

}  // namespace
