// The practice screens driven frame by frame in a real GL context: the type menu's rows and its
// way out to whichever screen opened practice, the peer's role packets while practising, and a
// sniper round to its results and its countdown's beeps.
#include <GL/glew.h>

#include <string>
#include <vector>

#include "frontend/hud.h"
#include "frontend/invitations.h"
#include "frontend/match_menu.h"
#include "frontend/practice.h"
#include "frontend_fixture.h"
#include "lobby_fixture.h"
#include "match/game_packets.h"
#include "match/journal.h"
#include "match/loopback_transport.h"
#include "match/match_play.h"
#include "match/peer_link.h"
#include "match/round_events.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "property/property.h"
#include "situation/registry.h"
#include "world/cameras.h"
#include "world/level.h"

namespace {

std::vector<std::string> Traced;
void Record(const std::string& line) { Traced.push_back(line); }

class PracticeMenuTest : public LobbyClientFixtureT<FrontEndTest> {
 protected:
  void SetUp() override {
    LobbyClientFixtureT<FrontEndTest>::SetUp();
    frontend::InstallPractice();
    frontend::PracticeReturnGameState = MAIN_MENU;
    frontend::PracticeTrace = &Record;
    Traced.clear();
    DeferredGameStartPending = 0;
    GameState = PRACTICE_CHOOSE_TYPE;
  }
  void TearDown() override {
    frontend::PracticeTrace = nullptr;
    JournalServices.PracticeMode = nullptr;
    frontend::PracticeReturnGameState = MAIN_MENU;
    DeferredGameStartPending = 0;
    LobbyClientFixtureT<FrontEndTest>::TearDown();
  }
};

TEST_F(PracticeMenuTest, LeavingTheTypeMenuGoesBackToTheScreenThatOpenedIt) {
  InLobby();
  for (bool quit_row : {false, true}) {
    for (uint32_t back : {MAIN_MENU, IN_LOBBY, LOBBY_ESCAPE_MENU, MATCH_MENU}) {
      SCOPED_TRACE(std::string(GameStateInfo(back).name) + (quit_row ? " by Quit Practice" : " by Escape"));
      c_->State = lobby::IN_LOBBY;
      frontend::PracticeReturnGameState = back;
      GameState = PRACTICE_CHOOSE_TYPE;
      ChooserIndex = 0;
      if (quit_row)
        Pick(3);
      else
        Escape();
      Tick();
      EXPECT_EQ(GameState, back);
      EXPECT_EQ(EscapePressed[0], 0);
    }
  }
}

TEST_F(PracticeMenuTest, TheRowsChooseWhatToPractise) {
  Tick();
  EXPECT_EQ(ChooserType, uint32_t(CHOOSER_LIST));
  EXPECT_EQ(GameState, uint32_t(PRACTICE_CHOOSE_TYPE));
  const struct {
    uint32_t row, mode;
  } cases[] = {{0, MODE_SPY}, {1, MODE_SNIPER}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    GameState = PRACTICE_CHOOSE_TYPE;
    GameMode = MODE_NONE;
    frontend::PracticeMode = 0;
    Pick(c.row);
    Tick();
    EXPECT_EQ(GameState, uint32_t(PRACTICE_CHOOSE_LEVEL));
    EXPECT_EQ(GameMode, c.mode);
    EXPECT_EQ(frontend::PracticeMode, 1);
    EXPECT_EQ(ChooserIndex, 0u);
    EXPECT_EQ(ChooserChosen, 0);
  }
  // The selection steps round the four rows.
  GameState = PRACTICE_CHOOSE_TYPE;
  ChooserIndex = 3;
  ChooserStep = 1;
  Tick();
  EXPECT_EQ(ChooserIndex, 0u);
}

class PracticePeerTest : public PracticeMenuTest {
 protected:
  network::LoopbackWire wire;
  network::LoopbackLobby us{&wire.End(0)}, them{&wire.End(1)};
  void SetUp() override {
    PracticeMenuTest::SetUp();
    network::SetLobbyConnection(&us);
  }
  void TearDown() override {
    network::SetLobbyConnection(nullptr);
    PracticeMenuTest::TearDown();
  }
  void FromPeer(uint8_t type) {
    network::SetLobbyConnection(&them);
    ASSERT_TRUE(network::SendPacket(&type, 1, true));
    network::SetLobbyConnection(&us);
  }
  std::vector<uint8_t> AtPeer() {
    network::SetLobbyConnection(&them);
    std::vector<uint8_t> types;
    uint8_t buffer[256];
    while (network::ReceivePacket(buffer, sizeof buffer)) types.push_back(buffer[0]);
    network::SetLobbyConnection(&us);
    return types;
  }
  // Answers the question on top: row 0 "No", row 1 "Yes".
  static void Answer(uint32_t row) {
    ASSERT_EQ(GameState, uint32_t(MODAL_YESNO));
    Pick(row);
    Tick();
  }
};

TEST_F(PracticePeerTest, ARolePacketAsksOnceAndTheAnswerDecides) {
  FromPeer(frontend::PACKET_BE_SPY);
  Tick();
  ASSERT_EQ(GameState, uint32_t(MODAL_YESNO));
  ASSERT_EQ(frontend::ModalStack.size(), 1u);
  EXPECT_EQ(frontend::ModalStack.back().Message, "Other player started game as Sniper, play as Spy now?");
  EXPECT_EQ(DeferredGameStartPending, 1);
  EXPECT_EQ(DeferredGameStartType, uint32_t(frontend::PACKET_BE_SPY));
  Tick();
  Tick();
  EXPECT_EQ(frontend::ModalStack.size(), 1u);

  // No: the practice menu stays and the peer goes back to its match menu.
  Answer(0);
  EXPECT_EQ(GameState, uint32_t(PRACTICE_CHOOSE_TYPE));
  Tick();
  EXPECT_EQ(GameState, uint32_t(PRACTICE_CHOOSE_TYPE));
  EXPECT_EQ(DeferredGameStartPending, 0);
  EXPECT_EQ(AtPeer(), std::vector<uint8_t>{frontend::PACKET_ESCAPE_TO_MATCH_MENU});

  // Yes to the other role: straight into the sniper's set-up.
  FromPeer(frontend::PACKET_BE_SNIPER);
  Tick();
  EXPECT_EQ(frontend::ModalStack.back().Message, "Other player started game as Spy, play as Sniper now?");
  Answer(1);
  Tick();
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_SYNCING));
  EXPECT_EQ(DeferredGameStartPending, 0);
  EXPECT_TRUE(frontend::ModalStack.empty());
}

TEST_F(PracticePeerTest, ThePeersEscapeLeavesPracticeAndOnlyOnePacketIsReadAFrame) {
  FromPeer(network::TYPE_COMMANDS);  // play traffic left over: dropped
  FromPeer(frontend::PACKET_ESCAPE_TO_MAIN_MENU);
  Tick();
  EXPECT_EQ(GameState, uint32_t(PRACTICE_CHOOSE_TYPE));
  Tick();
  EXPECT_EQ(GameState, uint32_t(MAIN_MENU));
}

TEST_F(PracticePeerTest, APlayIDIsTakenAndAnUnknownPacketDropped) {
  network::SetLobbyConnection(&them);
  network::CurrentPlayID = 0x0234;
  uint8_t packet[16];
  const uint32_t len = network::EncodeNewPlayIDPacket(packet, sizeof packet);
  ASSERT_GT(len, 0u);
  ASSERT_TRUE(network::SendPacket(packet, int(len), true));
  network::CurrentPlayID = 5;
  network::SetLobbyConnection(&us);
  Tick();
  EXPECT_EQ(network::CurrentPlayID, 0x0234);
  FromPeer(99);
  Tick();
  EXPECT_EQ(GameState, uint32_t(PRACTICE_CHOOSE_TYPE));
  Tick();
  EXPECT_EQ(GameState, uint32_t(PRACTICE_CHOOSE_TYPE));
  network::CurrentPlayID = 0;
}

// A sniper round on a level of nobody: the clock and its beeps, a shot without the scope, a shot
// with it.
class PracticeSniperTest : public PracticeMenuTest {
 protected:
  void SetUp() override {
    PracticeMenuTest::SetUp();
    property* tree = CreateProperty(SubGroupProp, "level", nullptr, false, nullptr);
    SetSubPropertyString(tree, "Name", "Practice Room");
    level_ = new level(tree);
    game_type_entry known;
    known.Type = game_types::KNOWN;
    known.Text = "Known 0";
    level_->GameTypes.push_back(known);
    level_->ActiveGameTypeIndex = 0;
    saved_level_ = Level;
    Level = level_;
    GameType = game_types::KNOWN;
    InitializeRoundEvents();
    network::InitializePackets();
    nettest_mode = true;
    IsPractice = 1;
    RoundEventServices.MatchTime = [] { return MatchTime; };
    RoundEventServices.CameraMode = [] { return 2u; };
    RoundEventServices.HasLevel = [] { return Level != nullptr; };
    // The spy, walking nowhere: not in the manager, so no behaviour picks it up.
    spy_object_ = object_system::CreateObject(false);
    spy_ = new character::character_data(spy_object_);
    SpyID = spy_object_->ID;
    situations::Services.SpyID = [] { return SpyID; };
    GameMode = MODE_SNIPER;
    GameState = PRACTICE_SNIPER;
    MatchTime = 0;
    CurrentMatchDuration = 100;
    LastGameResult = 0;
    RoundTimeline.clear();
  }
  void TearDown() override {
    FinishJournalWriter();
    HoveredCharacter = nullptr;
    CharacterSniped = nullptr;
    LeftButtonPressed = 0;
    SniperAiming = 0;
    IsPractice = 0;
    nettest_mode = false;
    network::ResetState();
    RoundEventServices = {};
    RoundTimeline.clear();
    Level = saved_level_;
    delete level_;
    GameType = 3;
    MatchTime = 0;
    SpyID = 0;
    situations::Services = {};
    object_system::DestroyObject(spy_object_);  // with its character record
    object_system::DestroyAllObjects(object_system::flags_filter());
    PracticeMenuTest::TearDown();
  }
  // Lit pixels in the top rows of the window, where the results put their title.
  static int TitlePixels() {
    const auto px = ReadPixelsRGBA(0, TEST_GL_HEIGHT - 60, TEST_GL_WIDTH, 60);
    int n = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) n += px[i] + px[i + 1] + px[i + 2] > 150;
    return n;
  }
  level* level_ = nullptr;
  level* saved_level_ = nullptr;
  object_system::object* spy_object_ = nullptr;
  character::character_data* spy_ = nullptr;
};

TEST_F(PracticeSniperTest, TheClockRunsOutToItsResultsAndEscapeReturnsToTheMenu) {
  MatchTime = 99.99f;
  Tick();
  EXPECT_EQ(GameState, uint32_t(PRACTICE_SNIPER));
  Tick();  // a frame's step of 0 does not move the clock
  MatchTime = 100;
  Tick();
  ASSERT_EQ(GameState, uint32_t(PRACTICE_RESULTS));
  EXPECT_EQ(LastGameResult, 6u);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  Tick();
  frontend::DrawPracticeOverlay();
  EXPECT_EQ(Traced.back(), "practice results result=6 title=You ran out of time.");
  EXPECT_GT(TitlePixels(), 100);
  Escape();
  Tick();
  EXPECT_EQ(GameState, uint32_t(PRACTICE_CHOOSE_TYPE));
}

TEST_F(PracticeSniperTest, OnlyAShotThroughTheRaisedScopeEndsTheRound) {
  object_system::object* o = object_system::CreateObject(false);
  auto* guest = new character::character_data(o);
  HoveredCharacter = guest;
  LeftButtonPressed = 1;
  SniperAiming = 0;
  Tick();
  EXPECT_EQ(GameState, uint32_t(PRACTICE_SNIPER));
  SniperAiming = 1;
  Tick();
  ASSERT_EQ(GameState, uint32_t(PRACTICE_RESULTS));
  EXPECT_EQ(LastGameResult, 3u);
  EXPECT_TRUE(guest->is_sniped);
  Tick();
  EXPECT_EQ(Traced.back(), "practice results result=3 title=You killed a civilian!");
  object_system::DestroyObject(o);
}

int PracticeBeeps = 0;

// The last seconds of a round into which added time eases at its full rate of half a second a
// second, in frames of a sixtieth, the frame easing it in after the state's tick: each whole second
// of time left beeps once, where the frame after the one that crossed it, on the duration eased
// since, crossed it again.
TEST_F(PracticeSniperTest, EachCountdownSecondBeepsOnceWhileAddedTimeEasesIn) {
  auto* saved_play = frontend::PlayCountdownBeep;
  auto* saved_hook = FrontEnd.TickCountdownBeep;
  frontend::PlayCountdownBeep = [](float) { ++PracticeBeeps; };
  FrontEnd.TickCountdownBeep = &frontend::TickCountdownBeep;
  level::ResetMatchClock(100);
  MatchTime = 80;
  level::AddMatchTime(true);
  level::AddMatchTime(true);
  while (AddedTimeSpeed < 0.5f) {  // the rate's climb, with nothing to see
    MatchTime += 1.0f / 60;
    level::EaseAddedTime(MatchTime);
  }
  const float left = CurrentMatchDuration - MatchTime;
  ASSERT_GT(left, 6);
  PracticeBeeps = 0;
  for (int i = 0; i < 3600 && GameState == PRACTICE_SNIPER; ++i) {
    frontend::Tick_PRACTICE_SNIPER(1.0f / 60);
    level::Update(1.0f / 60);
  }
  EXPECT_EQ(GameState, uint32_t(PRACTICE_RESULTS));
  EXPECT_GT(PendingAddedTime, 0) << "the time ran out while added time still eased in";
  EXPECT_EQ(PracticeBeeps, int(left)) << "from " << left << " s left";
  level::ResetMatchClock(100);  // no added time left easing in for later tests
  frontend::PlayCountdownBeep = saved_play;
  FrontEnd.TickCountdownBeep = saved_hook;
}

}  // namespace
