// The hello and the escapes between two ends of the in-memory peer link, the role choice, the
// match menu's rows and tally, and the debugger check.
#include "frontend/invitations.h"

#include <gtest/gtest.h>

#include "base/arithmetic_coder.h"
#include "frontend/chat_window.h"
#include "frontend/front_end_switches.h"
#include "frontend/game_states.h"
#include "frontend/match_menu.h"
#include "frontend/modal_stack.h"
#include "frontend/ping.h"
#include "frontend/practice.h"
#include "frontend/ui_trace.h"
#include "match/game_packets.h"
#include "match/loopback_transport.h"
#include "match/match_packets.h"
#include "match/peer_link.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "shell/startup.h"
#include "support/test_fixture.h"

namespace {

struct fake_match_lobby : frontend::match_lobby {
  int state = network::LOBBY_INVITING;
  uint32_t peer = 6, room = 1;
  bool HasClient() override { return true; }
  int State() override { return state; }
  uint32_t PeerClientID() override { return peer; }
  uint32_t InviteRoomID() override { return room; }
  std::string PeerClientName() override { return "bob"; }
  std::vector<std::string> calls;
  bool Invite(uint32_t peer, uint32_t room) override {
    calls.push_back("invite " + std::to_string(peer) + " " + std::to_string(room));
    state = network::LOBBY_INVITED;
    return true;
  }
  void ReturnToLobby(bool) override { calls.push_back("return to lobby"); }
  void ReturnToMatch() override { calls.push_back("return to match"); }
  void Reset() override { calls.push_back("reset"); }
  bool told = false;
  bool SetUpEndTold() override { return told; }
};

std::vector<std::string> Waiting;
void RecordWaiting(const char* text, bool) { Waiting.push_back(text); }

class HelloTest : public VqAssertTest {
 protected:
  network::LoopbackWire wire;
  network::LoopbackLobby a{&wire.End(0)}, b{&wire.End(1)};
  fake_match_lobby lobby;

  void SetUp() override {
    VqAssertTest::SetUp();
    frontend::SetMatchLobby(&lobby);
    frontend::DrawWaitingText = &RecordWaiting;
    Waiting.clear();
    frontend::ModalStack.clear();
    GameMode = MODE_NONE;
    EscapePressed[0] = EscapePressed[1] = 0;
    PeerTimeoutSeconds = network::PEER_TIMEOUT_SECONDS;
    frontend::PendingPings.clear();
    As(a);
  }
  void TearDown() override {
    network::SetLobbyConnection(nullptr);
    frontend::SetMatchLobby(nullptr);
    frontend::ModalStack.clear();
    GameMode = MODE_NONE;
    VqAssertTest::TearDown();
  }
  static void As(network::LoopbackLobby& side) { network::SetLobbyConnection(&side); }
  static void Send(std::initializer_list<uint8_t> bytes) {
    std::vector<uint8_t> v(bytes);
    ASSERT_TRUE(network::SendPacket(v.data(), int(v.size()), true));
  }
};

TEST_F(HelloTest, BothSidesGreetAndReachTheMatchMenu) {
  a.state = network::LOBBY_CONNECTING_MATCH;  // no peer connection yet
  GameState = INVITING;
  frontend::Tick_INVITING(0);
  EXPECT_EQ(GameState, uint32_t(INVITING));
  EXPECT_EQ(Waiting.back(), "Inviting bob...");
  lobby.state = network::LOBBY_CONNECTING_MATCH;
  frontend::Tick_INVITING(0);
  EXPECT_EQ(Waiting.back(), "Connecting to bob...");

  a.state = network::LOBBY_IN_MATCH;
  frontend::Tick_INVITING(0);
  EXPECT_EQ(GameState, uint32_t(HELLO));

  // The other side, already greeting, reads the hello.
  As(b);
  GameState = HELLO;
  frontend::Tick_HELLO(0);
  EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
  EXPECT_EQ(PeerTimeoutSeconds, network::PEER_TIMEOUT_SECONDS);
  EXPECT_EQ(network::NextPlayID, 1);
}

TEST_F(HelloTest, ADebuggedPeerRaisesOurTimeOutAndPingsAreAnsweredMeanwhile) {
  As(b);
  // A ping before the hello: answered, still greeting.
  arithmetic_encoder e;
  e.encode_bits(frontend::PACKET_PING, 8);
  e.encode(1, 2);
  e.encode(0, 2);
  e.encode_bits(3, 32);
  const double t = 1.5;
  e.encode_bytes(reinterpret_cast<const uint8_t*>(&t), 8);
  const uint8_t* ping = nullptr;
  const uint32_t ping_len = e.get_bytes(&ping);
  As(a);
  ASSERT_TRUE(network::SendPacket(ping, int(ping_len), true));
  Send({frontend::PACKET_HELLO, 1});
  As(b);
  GameState = HELLO;
  frontend::Tick_HELLO(0);
  EXPECT_EQ(GameState, uint32_t(HELLO));
  EXPECT_EQ(Waiting.back(), "Greeting...");
  frontend::Tick_HELLO(0);
  EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
  EXPECT_EQ(PeerTimeoutSeconds, network::DEBUG_PEER_TIMEOUT_SECONDS);
  As(a);
  uint8_t reply[256];
  EXPECT_GT(network::ReceivePacket(reply, sizeof reply), 0u);
  EXPECT_EQ(reply[0], frontend::PACKET_PING);
}

TEST_F(HelloTest, AHelloThatCannotGoOutIsTriedAgain) {
  lobby.state = network::LOBBY_IN_MATCH;
  GameState = INVITED;
  a.authenticated = false;  // connection state 4: not connected for packets
  frontend::Tick_INVITED(0);
  EXPECT_EQ(GameState, uint32_t(INVITED));
  EXPECT_EQ(Waiting.back(), "Connecting to bob...");
  a.authenticated = true;
  // The send fails: the state stays and the next frame tries again.
  wire.SetUp(false);
  EXPECT_FALSE(frontend::SayHello());
  EXPECT_EQ(TakeAsserts().size(), 1u);
  EXPECT_EQ(GameState, uint32_t(INVITED));
  wire.SetUp(true);
  frontend::Tick_INVITED(0);
  EXPECT_EQ(GameState, uint32_t(HELLO));
}

TEST_F(HelloTest, RefusedAndFailedInvitations) {
  const uintptr_t room_chooser = 0x1234;
  frontend::InvitationQuestioners[1].questioner = room_chooser;
  a.state = network::LOBBY_INVITED;  // no peer connection yet
  GameState = INVITED;
  lobby.state = network::LOBBY_INVITED;
  frontend::NoteAskedInvitation();
  frontend::AskYesNo("You have been invited", room_chooser, false, false, false);
  frontend::ModalStack.clear();
  GameMode = MODE_NONE;
  PoppedYesNoQuestioner = room_chooser;
  PoppedYesNoAnswer = 2;
  frontend::Tick_INVITED(0);
  EXPECT_EQ(GameState, uint32_t(CHOOSE_ROOM));
  EXPECT_EQ(lobby.calls.back(), "return to lobby");

  GameState = INVITED;
  PoppedYesNoQuestioner = room_chooser;
  PoppedYesNoAnswer = 1;
  frontend::Tick_INVITED(0);
  EXPECT_EQ(lobby.calls.back(), "invite 6 1");
  ASSERT_FALSE(Waiting.empty());
  EXPECT_EQ(Waiting.back(), "Accepting bob...");
  frontend::InvitationQuestioners[1].questioner = 0;

}

// The lobby client back in the lobby ends the wait on either side with one box: the screen's own
// when the invitation was declined or withdrawn; none when the set-up failed, as the lobby client
// has told why in its notice ("Problem connecting to bob.").
TEST_F(HelloTest, AnInvitationThatEndsIsToldInOneBox) {
  const struct {
    const char* what;
    uint32_t screen;
    bool told;
    const char* box;  // nullptr: none of the screen's own
  } cases[] = {
      {"declined", INVITING, false, "Invite Failed"},
      {"the inviter's set-up failed", INVITING, true, nullptr},
      {"withdrawn", INVITED, false, "Connection Failed"},
      {"the invited side's set-up failed", INVITED, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    frontend::ModalStack.clear();
    GameMode = MODE_NONE;
    lobby.state = network::LOBBY_IN_LOBBY;
    lobby.told = c.told;
    GameState = c.screen;
    if (c.screen == INVITING) frontend::Tick_INVITING(0);
    else frontend::Tick_INVITED(0);
    if (c.box) {
      ASSERT_EQ(frontend::ModalStack.size(), 1u);
      EXPECT_EQ(frontend::ModalStack.back().Title, c.box);
      EXPECT_EQ(frontend::LastNonModalGameState(), uint32_t(IN_LOBBY));
    } else {
      EXPECT_TRUE(frontend::ModalStack.empty());
      EXPECT_EQ(GameState, uint32_t(IN_LOBBY));
    }
  }
  frontend::ModalStack.clear();
  GameMode = MODE_NONE;
}

// alice invites bob and withdraws: whenever her withdrawal reaches bob's lobby client (while his
// question is open, in the frame of his click, or between his answer and the invited screen's next
// frame), the question closes and he is told "Connection Failed" in the players list. No answer
// of his reaches the lobby client (nor an invitation another player sent meanwhile), and nothing
// is reported as a fault of the game. A refusal goes back to the asking screen as ever.
TEST_F(HelloTest, AWithdrawnInvitationClosesTheQuestionWhateverItsMoment) {
  const uintptr_t players_list = 0x4321;
  frontend::InvitationQuestioners[0].questioner = players_list;
  enum moment { WHILE_OPEN, AS_HE_CLICKS_YES, AFTER_HIS_YES, AFTER_HIS_NO, OTHER_INVITES_BEFORE_HIS_YES };
  const struct {
    const char* what;
    moment when;
    uint32_t state_after;
    const char* box;
  } cases[] = {
      {"withdrawn while the question is open", WHILE_OPEN, IN_LOBBY, "Connection Failed"},
      {"withdrawn in the frame of his Yes", AS_HE_CLICKS_YES, IN_LOBBY, "Connection Failed"},
      {"withdrawn between his Yes and the next frame", AFTER_HIS_YES, IN_LOBBY, "Connection Failed"},
      {"withdrawn between his No and the next frame", AFTER_HIS_NO, IN_LOBBY, nullptr},
      {"another player invites before his Yes is taken", OTHER_INVITES_BEFORE_HIS_YES, IN_LOBBY,
       "Connection Failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    frontend::ModalStack.clear();
    lobby.calls.clear();
    lobby.state = network::LOBBY_INVITED;
    lobby.peer = 6;
    lobby.room = 1;
    PoppedYesNoQuestioner = 0;
    ChooserChosen = 0;
    GameMode = MODE_NONE;
    GameState = INVITED;
    frontend::NoteAskedInvitation();
    frontend::AskYesNo("You have been invited to play by alice", players_list, false, false, false,
                       &frontend::InvitationQuestionTicker);
    ASSERT_EQ(GameState, uint32_t(MODAL_YESNO));
    auto withdraw = [&] {
      lobby.state = network::LOBBY_IN_LOBBY;
      lobby.peer = lobby.room = 0;
    };
    switch (c.when) {
      case WHILE_OPEN:
        withdraw();
        frontend::Tick_MODAL_YESNO(0);
        break;
      case AS_HE_CLICKS_YES:
        ChooserIndex = 1;
        ChooserChosen = 1;
        withdraw();
        frontend::Tick_MODAL_YESNO(0);
        break;
      case AFTER_HIS_YES:
      case AFTER_HIS_NO:
        ChooserIndex = c.when == AFTER_HIS_YES ? 1 : 0;
        ChooserChosen = 1;
        frontend::Tick_MODAL_YESNO(0);
        withdraw();
        break;
      case OTHER_INVITES_BEFORE_HIS_YES:
        ChooserIndex = 1;
        ChooserChosen = 1;
        frontend::Tick_MODAL_YESNO(0);
        lobby.peer = 7;  // carol's invitation, in the same room
        break;
    }
    ASSERT_EQ(GameState, uint32_t(INVITED)) << "the question is still open";
    EXPECT_TRUE(frontend::ModalStack.empty());
    EXPECT_EQ(ChooserChosen, 0);
    frontend::Tick_INVITED(0);
    EXPECT_EQ(lobby.calls, std::vector<std::string>{}) << "an answer went to the lobby client";
    if (c.box) {
      ASSERT_EQ(frontend::ModalStack.size(), 1u);
      EXPECT_EQ(frontend::ModalStack.back().Title, c.box);
      EXPECT_EQ(frontend::LastNonModalGameState(), c.state_after);
    } else {
      EXPECT_TRUE(frontend::ModalStack.empty());
      EXPECT_EQ(GameState, c.state_after);
    }
    EXPECT_EQ(PoppedYesNoQuestioner, 0u) << "the answer was not taken";
    EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  }
  frontend::ModalStack.clear();
  frontend::InvitationQuestioners[0].questioner = 0;
}

// The same invitation asked over practice: withdrawn while asked or as he says Yes, he is told
// "Connection Failed" over his practice, which goes on; nothing reaches the lobby client.
TEST_F(HelloTest, AnInvitationWithdrawnDuringPracticeIsToldAndPracticeGoesOn) {
  const uint32_t saved_return = frontend::PracticeReturnGameState;
  frontend::PracticeReturnGameState = MAIN_MENU;
  for (const bool answered_yes : {false, true}) {
    SCOPED_TRACE(answered_yes ? "withdrawn as he says Yes" : "withdrawn while asked");
    frontend::ModalStack.clear();
    lobby.calls.clear();
    lobby.state = network::LOBBY_INVITED;
    lobby.peer = 6;
    PoppedYesNoQuestioner = 0;
    GameMode = MODE_SPY;
    GameState = PRACTICE_SPY;
    frontend::NoteAskedInvitation();
    frontend::AskYesNo("You have been invited to play by alice", frontend::PracticeInvitationQuestioner(), false,
                       false, false, &frontend::InvitationQuestionTicker);
    if (answered_yes) {
      ChooserIndex = 1;
      ChooserChosen = 1;
      frontend::Tick_MODAL_YESNO(0);
    }
    lobby.state = network::LOBBY_IN_LOBBY;
    lobby.peer = 0;
    if (!answered_yes) frontend::Tick_MODAL_YESNO(0);
    ASSERT_EQ(GameState, uint32_t(PRACTICE_SPY));
    EXPECT_FALSE(frontend::HandlePracticeNetworking(0));
    ASSERT_EQ(frontend::ModalStack.size(), 1u);
    EXPECT_EQ(frontend::ModalStack.back().Title, "Connection Failed");
    EXPECT_EQ(frontend::LastNonModalGameState(), uint32_t(PRACTICE_SPY));
    EXPECT_EQ(lobby.calls, std::vector<std::string>{});
    EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  }
  frontend::ModalStack.clear();
  GameMode = MODE_NONE;
  lobby.peer = 6;
  frontend::PracticeReturnGameState = saved_return;
}

TEST_F(HelloTest, EscapesHappenInStepOnBothMachines) {
  struct {
    uint8_t packet;
    uint32_t state;
  } const cases[] = {
      {frontend::PACKET_ESCAPE_TO_MAIN_MENU, MAIN_MENU},
      {frontend::PACKET_ESCAPE_TO_LOBBY, IN_LOBBY},
      {frontend::PACKET_ESCAPE_TO_LOBBY_CHOOSER, CHOOSE_LOBBY},
      {frontend::PACKET_ESCAPE_TO_MATCH_MENU, MATCH_MENU},  // ignored by the menu
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.packet));
    As(a);
    Send({c.packet});
    As(b);
    GameState = MATCH_MENU;
    frontend::MatchMenuReceive();
    EXPECT_EQ(GameState, c.state);
    // Drain what the escape sent back.
    As(a);
    uint8_t buf[64];
    while (network::ReceivePacket(buf, sizeof buf)) {
    }
  }
  // Our own escape tells the peer.
  As(a);
  GameState = MATCH_MENU;
  frontend::EscapeToMainMenuFromMatch(false);
  EXPECT_EQ(GameState, uint32_t(MAIN_MENU));
  As(b);
  uint8_t buf[8];
  ASSERT_EQ(network::ReceivePacket(buf, sizeof buf), 1u);
  EXPECT_EQ(buf[0], frontend::PACKET_ESCAPE_TO_MAIN_MENU);
  // From a results screen the match menu escape sends nothing.
  As(a);
  GameState = SPY_SERVER_RESULTS;
  frontend::EscapeToMatchMenuFromMatch(false);
  EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
  As(b);
  EXPECT_EQ(network::ReceivePacket(buf, sizeof buf), 0u);
}

// The peer escaped from the set-up (packet 24): this side is back in the match menu under the box
// "Returned to Match Menu", from the sniper's waiting screen as from the spy's choosers.
TEST_F(HelloTest, ThePeersEscapeBringsThisSideToTheMatchMenu) {
  for (uint32_t from : {uint32_t(SNIPER_CLIENT_SYNCING), uint32_t(SPY_SERVER_CHOOSE_GAME_TYPE)}) {
    frontend::ModalStack.clear();
    GameState = from;
    GameMode = from == SNIPER_CLIENT_SYNCING ? MODE_SNIPER : MODE_SPY;
    frontend::EscapeToMatchMenuFromMatch(true);
    ASSERT_EQ(frontend::ModalStack.size(), 1u) << from;
    EXPECT_EQ(frontend::ModalStack.back().Title, "Returned to Match Menu");
    EXPECT_EQ(frontend::LastNonModalGameState(), uint32_t(MATCH_MENU)) << from;
  }
  frontend::ModalStack.clear();
}

// Each round's result counts once into the match's tally; a new round counts again, and a new
// match connection starts from nothing.
TEST_F(HelloTest, TheTallyCountsEachRoundOnce) {
  frontend::MatchTally = {};
  frontend::MatchTallyCounted = 0;
  const uint32_t results[] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (uint32_t r : results) {
    frontend::CountMatchResultOnce(r);
    frontend::CountMatchResultOnce(r);  // the results screen's next frames
    frontend::MatchTallyCounted = 0;    // the next round's set-up
  }
  const frontend::match_tally& t = frontend::MatchTally;
  const uint32_t got[] = {t.SniperShotSpy,  t.SniperSpyTimeouts, t.SniperShotCivilian, t.SniperSpyMissionWins,
                          t.SpyShotBySniper, t.SpyTimeouts,       t.SpyCivilianShot,    t.SpyMissionWins};
  for (uint32_t n : got) EXPECT_EQ(n, 1u);
  std::string lines[3];
  ASSERT_TRUE(frontend::MatchTallyLines(t, lines));
  EXPECT_EQ(lines[0], "Match results for 8 games...");
  // The set-up of a round clears the mark, so that its result counts.
  frontend::MatchTallyCounted = 1;
  frontend::SetupForSniper();
  EXPECT_EQ(frontend::MatchTallyCounted, 0);
  // Saying hello on a new match connection clears the tally.
  GameState = MATCH_MENU;
  frontend::SayHello();
  std::string none[3];
  EXPECT_FALSE(frontend::MatchTallyLines(frontend::MatchTally, none));
}

// What the peer sends to the match menu is checked before anything is taken: a type the menu
// does not know, a play id of 0 (which no play has), a play id or role packet that does not end
// where it should. Each is counted as the peer's error and dropped, never a failed check of ours,
// and the menu and the play id stay as they were.
TEST_F(HelloTest, BadPeerPacketsInTheMatchMenuAreDroppedAndChangeNothing) {
  // Raw fields of the range coder come out as the bytes themselves: type, then the play id.
  const struct {
    const char* name;
    std::vector<uint8_t> packet;
  } cases[] = {
      {"an unknown type", {99, 1, 2}},
      {"play id 0", {network::TYPE_NEW_PLAY_ID, 0x00, 0x00}},
      {"a play id with a byte too many", {network::TYPE_NEW_PLAY_ID, 0x07, 0x77, 0x5A}},
      {"a play id cut short", {network::TYPE_NEW_PLAY_ID, 0x07}},
      {"be_sniper with a byte too many", {frontend::PACKET_BE_SNIPER, 0x07, 0x77, 0x5A}},
  };
  lobby.state = network::LOBBY_IN_MATCH;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    network::CurrentPlayID = 0x0345;
    const uint32_t errors = network::ProtocolErrors;
    As(a);
    ASSERT_TRUE(network::SendPacket(c.packet.data(), int(c.packet.size()), true));
    As(b);
    GameState = MATCH_MENU;
    frontend::MatchMenuReceive();
    EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
    EXPECT_EQ(network::CurrentPlayID, 0x0345);
    EXPECT_EQ(network::ProtocolErrors, errors + 1);
    EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  }
  // A sound play id is still taken.
  As(a);
  const std::vector<uint8_t> good = {network::TYPE_NEW_PLAY_ID, 0x07, 0x77};
  ASSERT_TRUE(network::SendPacket(good.data(), int(good.size()), true));
  As(b);
  frontend::MatchMenuReceive();
  EXPECT_EQ(network::CurrentPlayID, 0x0777);
}

// A set-up that this side ended (the Spy's level refused as of other content, or an escape) leaves
// the Spy's packets of that play on their way: the match menu drops them without a word and takes
// what follows, the Spy's next play. Set-up packets of another play, or too short to name one, are
// still the peer's error.
TEST_F(HelloTest, TheEndedSetUpsLastPacketsAreDroppedQuietlyInTheMatchMenu) {
  lobby.state = network::LOBBY_IN_MATCH;
  const uint16_t ended = 0x0345, next = 0x0777;
  network::content_digest theirs;
  theirs.fill(0x5A);
  uint8_t buf[256];
  auto coded = [&](uint32_t n) { return std::vector<uint8_t>(buf, buf + n); };
  // Raw fields of the range coder come out as the bytes themselves: type, then the play id.
  auto raw = [](uint8_t type, uint16_t play) {
    return std::vector<uint8_t>{type, uint8_t(play >> 8), uint8_t(play), 0x12, 0x34, 0x56};
  };
  auto run = [&](const std::vector<std::vector<uint8_t>>& packets, uint32_t errors_added) {
    const uint32_t errors = network::ProtocolErrors;
    As(a);
    for (const auto& p : packets) ASSERT_TRUE(network::SendPacket(p.data(), int(p.size()), true));
    As(b);
    for (size_t i = 0; i < packets.size(); ++i) {
      GameState = MATCH_MENU;
      frontend::MatchMenuReceive();
      EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
      EXPECT_EQ(network::CurrentPlayID, ended);
    }
    EXPECT_EQ(network::ProtocolErrors, errors + errors_added);
    EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  };
  network::CurrentPlayID = ended;
  {
    SCOPED_TRACE("the ended play's");
    run({coded(network::EncodeGameStatePacket(buf, sizeof buf, ended, SPY_SERVER_CHOOSE_GAME_TYPE)),
         raw(network::TYPE_LEVEL, ended), coded(network::EncodeGameTypePacket(buf, sizeof buf, ended, 0, 1)),
         raw(network::TYPE_MISSIONS, ended), raw(network::TYPE_CAST, ended),
         coded(network::EncodeGameStatePacket(buf, sizeof buf, ended, SPY_SERVER_SYNCING)),
         coded(network::EncodeAcceptPacket(buf, sizeof buf, ended, theirs))},
        0);
  }
  for (uint8_t type = network::TYPE_GAME_STATE; type <= network::TYPE_ACCEPT; ++type) {
    SCOPED_TRACE(int(type));
    run({raw(type, ended + 1)}, 1);
    run({{type, uint8_t(ended >> 8)}}, 1);
  }
  // The Spy's next play is taken as ever.
  As(a);
  const std::vector<uint8_t> play_id = {network::TYPE_NEW_PLAY_ID, uint8_t(next >> 8), uint8_t(next)};
  ASSERT_TRUE(network::SendPacket(play_id.data(), int(play_id.size()), true));
  const std::vector<uint8_t> be_sniper = coded(network::EncodeBeSniperPacket(buf, sizeof buf, next));
  ASSERT_TRUE(network::SendPacket(be_sniper.data(), int(be_sniper.size()), true));
  As(b);
  GameState = MATCH_MENU;
  for (int i = 0; i < 2 && GameState == MATCH_MENU; ++i) frontend::MatchMenuReceive();
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_SYNCING));
  EXPECT_EQ(network::CurrentPlayID, next);
}

TEST_F(HelloTest, PickingARoleTellsThePeerTheOtherOne) {
  lobby.state = network::LOBBY_IN_MATCH;
  GameState = MATCH_MENU;
  frontend::MatchMenuPick(0);
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_LEVEL));
  const uint16_t play_id = network::CurrentPlayID;
  As(b);
  GameState = MATCH_MENU;
  for (int i = 0; i < 4 && GameState == MATCH_MENU; ++i) frontend::MatchMenuReceive();
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_SYNCING));
  EXPECT_EQ(network::CurrentPlayID, play_id);

  As(b);
  GameState = MATCH_MENU;
  frontend::MatchMenuPick(1);
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_SYNCING));
  As(a);
  GameState = MATCH_MENU;
  for (int i = 0; i < 4 && GameState == MATCH_MENU; ++i) frontend::MatchMenuReceive();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_LEVEL));

  // While the peer finishes its game the role rows are disabled and do nothing.
  lobby.state = network::LOBBY_IN_GAME;
  GameState = MATCH_MENU;
  const char* labels[6];
  const char* descriptions[6];
  uint8_t flags[6];
  EXPECT_EQ(frontend::MatchMenuRows(labels, descriptions, flags), 5u);
  EXPECT_EQ(flags[0], 0);
  EXPECT_STREQ(descriptions[1], "Server is waiting for other player's game results.");
  frontend::MatchMenuPick(0);
  EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
}

// Started unattended without a lobby chooser, inviting and playing, the match menu's last row
// quits the program; any one of the three switches missing leaves it the way back to the lobby.
TEST_F(HelloTest, QuitModeOfTheMatchMenuEndsTheProgram) {
  const struct {
    bool hidden, invite, play;
  } rows[] = {{true, true, true}, {false, true, true}, {true, false, true}, {true, true, false}};
  lobby.state = network::LOBBY_IN_MATCH;
  for (const auto& r : rows) {
    const bool quit_mode = r.hidden && r.invite && r.play;
    SCOPED_TRACE(quit_mode);
    frontend::LobbyChooserHidden = r.hidden;
    frontend::AutoInvite = r.invite;
    frontend::AutoPlay = r.play;
    frontend::AutoAcceptInvites = true;  // not one of the three
    frontend::ModalStack.clear();
    QuitRequested = false;
    GameState = MATCH_MENU;
    const char* labels[6];
    const char* descriptions[6];
    uint8_t flags[6];
    frontend::MatchMenuRows(labels, descriptions, flags);
    EXPECT_STREQ(labels[4], quit_mode ? "Quit" : "End Match");
    EXPECT_STREQ(descriptions[4], quit_mode ? "Quit the game." : "Exit to the lobby.");

    frontend::MatchMenuPick(4);
    ASSERT_EQ(frontend::ModalStack.size(), 1u);
    EXPECT_EQ(frontend::ModalStack[0].Message, quit_mode ? "Quit Velquist?" : "Quit to Lobby?");
    PoppedYesNoQuestioner = frontend::ModalStack[0].Questioner;
    PoppedYesNoAnswer = 1;
    GameState = frontend::ModalStack[0].SavedGameState;
    frontend::ModalStack.clear();
    frontend::Tick_MATCH_MENU(0);
    EXPECT_EQ(QuitRequested, quit_mode);
    EXPECT_EQ(GameState, uint32_t(quit_mode ? MATCH_MENU : IN_LOBBY));
  }
  frontend::LobbyChooserHidden = frontend::AutoInvite = frontend::AutoPlay = frontend::AutoAcceptInvites = false;
  QuitRequested = false;
}

TEST(MatchMenu, TallyLines) {
  std::string lines[3];
  frontend::match_tally t;
  EXPECT_FALSE(frontend::MatchTallyLines(t, lines));
  t.SpyMissionWins = 1;
  ASSERT_TRUE(frontend::MatchTallyLines(t, lines));
  EXPECT_EQ(lines[0], "Match results for 1 game...");
  t.SniperShotSpy = 2;
  t.SpyCivilianShot = 1;
  frontend::MatchTallyLines(t, lines);
  EXPECT_EQ(lines[0], "Match results for 4 games...");
  EXPECT_EQ(lines[1], "As Spy: 2 (Mission Wins 1, Timeouts 0, Sniper Shot Spy 0, Shot Civilian 1)");
  EXPECT_EQ(lines[2], "As Sniper: 2 (Shot Spy 2, Shot Civilian 0, Spy Mission Wins 0, Timeouts 0)");
}

TEST(Debugger, TracerPidOfProcStatus) {
  EXPECT_FALSE(frontend::ParseTracerPid("Name:\tvelquist\nTracerPid:\t0\nUid:\t1000\n"));
  EXPECT_TRUE(frontend::ParseTracerPid("Name:\tvelquist\nTracerPid:\t4242\n"));
  EXPECT_FALSE(frontend::ParseTracerPid(""));
}

}  // namespace

namespace {

class UiTraceTest : public VqTest {};

TEST_F(UiTraceTest, ChatLinesAndWaitingTextsAreTraced) {
  frontend::DrawWaitingText = &RecordWaiting;
  Waiting.clear();
  const std::string path = DataPath("trace.txt");
  ASSERT_TRUE(frontend::OpenUiTrace(path.c_str(), -1));
  GameState = INVITING;
  frontend::PrintChatLine("hello there", false, 0);
  frontend::DrawWaitingText("Inviting bob...", true);
  frontend::DrawWaitingText("Inviting bob...", true);
  frontend::CloseUiTrace();
  EXPECT_EQ(frontend::DrawWaitingText, &RecordWaiting);
  EXPECT_EQ(Waiting.size(), 2u);
  // Under a waiting text, as under a chooser, the trace tells whether the chat is up (Escape
  // hides it first); the chat line just printed shows it.
  EXPECT_EQ(ReadFile(path), "chat type=3 text=hello there\nwaiting state=" + std::to_string(INVITING) +
                                " text=Inviting bob...\nchatview shown=1\n");
}

}  // namespace
