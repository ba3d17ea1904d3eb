// The sniper's machine against a scripted spy on the other end of a loopback wire: the deferred
// shot, overtime, the end of a round in every order the packets can come in, the camera's rate,
// and packets of other plays or damaged ones.
#include <cfloat>

#include "base/arithmetic_coder.h"

#include "match/match_packets.h"
#include "match/round_timeline.h"
#include "match/sniper_client.h"
#include "match/spy_server.h"
#include "match_test_support.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "situation/registry.h"
#include "world/cameras.h"
#include "world/level.h"
#include "world/world_services.h"

namespace {

int SetupForSpyCalls = 0;
bool Fire = false;
bool TimeRunsOut = false;

class SniperClientTest : public MatchTest {
 protected:
  static void SetUpTestSuite() {
    InitializeRoundEvents();
    situations::InitAllSituations();
  }
  void SetUp() override {
    MatchTest::SetUp();
    saved_data_ = AppDataDirectory;
    AppDataDirectory = DataDir();
    property* tree = CreateProperty(SubGroupProp, "level", nullptr, false, nullptr);
    SetSubPropertyString(tree, "Name", "Test Level");
    level_ = new level(tree);
    game_type_entry known;
    known.Type = game_types::KNOWN;
    known.Parameter1 = 3;
    known.Text = "Known 3";
    level_->GameTypes.push_back(known);
    level_->ActiveGameTypeIndex = 0;
    Level = level_;
    saved_clock_[0] = MatchTime;
    saved_clock_[1] = CurrentMatchDuration;
    saved_game_type_ = GameType;
    GameType = game_types::KNOWN;
    CurrentMatchDuration = 120;
    saved_max_characters_ = MaxNumCharacters;
    MaxNumCharacters = 2;
    MatchTime = 10;
    spy_ = MakeCharacter();
    civilian_ = MakeCharacter();
    MapStatic({spy_->Object, civilian_->Object});
    // The roster and the wire's names for it, as the program installs them: a cast packet names
    // these two.
    saved_level_hooks_ = LevelHooks;
    saved_character_services_ = character::Services;
    Roster = {spy_->Object, civilian_->Object};
    LevelHooks.LoadedCharacters = [] { return &Roster; };
    LevelHooks.NetIDToObjectID = [](uint8_t id) { return network::NetIDToObjectID(id, true); };
    character::Services.ObjectIDToNetID = [](uint32_t id) { return network::ObjectIDToNetID(id); };

    RoundTimeline.clear();
    PeerRoundTimeline.clear();
    RoundEventServices.MatchTime = [] { return MatchTime; };
    RoundEventServices.SpyID = [] { return SpyID; };
    RoundEventServices.CameraMode = [] { return 2u; };
    RoundEventServices.HasLevel = [] { return Level != nullptr; };
    RoundEventServices.WallClock = [] { return match_test::Now; };
    LastLaserEventTime = match_test::Now;  // a laser sample is not due in these short scripts
    saved_game_mode_ = GameMode;
    GameMode = MODE_SNIPER;
    SniperClientServices = {};
    FrontEnd = {};
    FrontEnd.SetupForSpy = [] { ++SetupForSpyCalls; };
    SniperClientServices.FireDown = [] { return Fire; };
    FrontEnd.TickCountdownBeep = [](float dt) {
      MatchTime += dt;
      return TimeRunsOut;
    };
    SetupForSpyCalls = 0;
    Fire = false;
    TimeRunsOut = false;
    SpyID = 0;
    LastGameResult = 0;
    Overtime = OvertimeQueried = false;
    CharacterSniped = nullptr;
    HoveredCharacter = nullptr;
    LastCameraSendTime = 0;
    for (uint32_t& c : SniperSessionResultCounts) c = 0;
    PairingOwnSniperWins = PairingPeerSpyWins = 0;
    SniperClientStartPlaying();
    Received();  // nothing of the start is under test
    TakeAsserts();
  }
  void TearDown() override {
    LevelHooks = saved_level_hooks_;
    character::Services = saved_character_services_;
    Roster.clear();
    SniperClientServices = {};
    FrontEnd = {};
    RoundEventServices = {};
    RoundTimeline.clear();
    PeerRoundTimeline.clear();
    HoveredCharacter = nullptr;
    CharacterSniped = nullptr;
    // The acceptance's chooser closes with the match (the front end's game reset): left open it
    // would keep the next test's clicks from the trigger.
    ChooserType = CHOOSER_NONE;
    ChooserIndex = 0;
    ChooserChosen = 0;
    ChooserStep = 0;
    SpyID = 0;
    Level = nullptr;
    delete level_;
    GameState = MAIN_MENU;
    MaxNumCharacters = saved_max_characters_;
    GameMode = saved_game_mode_;
    MatchTime = saved_clock_[0];
    CurrentMatchDuration = saved_clock_[1];
    GameType = saved_game_type_;
    Overtime = OvertimeQueried = false;
    SniperAiming = 0;
    LastGameResult = 0;
    AppDataDirectory = saved_data_;
    MatchTest::TearDown();
  }

  // The scripted spy's side of the wire.
  void FromSpy(const uint8_t* data, uint32_t size) { wire_->End(1).Send(data, size, true, false); }
  // The spy's snapshot of two characters (net ids 1 and 2) in the play given.
  void SnapshotFromSpy(uint16_t play) {
    uint8_t packet[1024];
    network::character_state_packet snapshot;
    snapshot.PlayID = play;
    snapshot.NumCharacters = 2;
    snapshot.States.resize(2);
    snapshot.States[0].net_id = 1;
    snapshot.States[1].net_id = 2;
    FromSpy(packet, network::EncodeCharacterStatePacket(snapshot, packet, sizeof packet));
  }
  void SendResult(uint8_t type, bool spy_hit, uint16_t play = network::CurrentPlayID) {
    uint8_t packet[1024];
    const uint32_t n = network::EncodeRoundResultPacket(packet, sizeof packet, type, play,
                                                        network::ObjectIDToNetID(spy_->Object->ID), spy_hit);
    ASSERT_GT(n, 0u);
    FromSpy(packet, n);
  }
  void SendSpyEvents(std::vector<round_event> events) {
    std::vector<round_event> ours = std::move(RoundTimeline);
    RoundTimeline = std::move(events);
    round_events_buffer buffer;
    PackRoundEvents(buffer);
    RoundTimeline = std::move(ours);
    FromSpy(reinterpret_cast<const uint8_t*>(&buffer.Packet), buffer.Size);
  }
  void Tick(float dt = 1.0f / 60) {
    SetPlayTime(network::GetPlayTime() + dt);
    Tick_SNIPER_CLIENT_STATE(dt);
  }
  // The types of what the sniper sent, in order.
  std::vector<int> SentTypes() {
    std::vector<int> types;
    for (const std::vector<uint8_t>& m : Received()) types.push_back(m[0]);
    return types;
  }
  std::vector<std::string> Codes(const std::vector<round_event>& timeline) {
    std::vector<std::string> out;
    for (const round_event& e : timeline) {
      std::string s;
      for (int i = 0; i < 3; ++i) s += char(e.Event3CC >> (8 * i) & 0xFF);
      out.push_back(s);
    }
    return out;
  }

  static inline std::vector<object_system::object*> Roster;
  level_hooks saved_level_hooks_;
  character::character_services saved_character_services_;
  level* level_ = nullptr;
  character::character_data* spy_ = nullptr;
  character::character_data* civilian_ = nullptr;
  std::string saved_data_;
  uint32_t saved_max_characters_ = 0;
  float saved_clock_[2] = {0, 0};
  uint32_t saved_game_type_ = 0;
  uint32_t saved_game_mode_ = 0;
};

TEST_F(SniperClientTest, ShotsNearAnEndAreDeferred) {
  const struct {
    float deadline, t;
    bool deferred;
  } cases[] = {
      {FLT_MAX, 118.5f, true}, {FLT_MAX, 117.9f, false},  // 120 s match
      {95, 93.5f, true},       {95, 92.9f, false},         // missions won at 95 s
  };
  for (const auto& c : cases) {
    MissionWinDeadline = c.deadline;
    EXPECT_EQ(IsShotDeferred(c.t), c.deferred) << c.deadline << " " << c.t;
  }
}

TEST_F(SniperClientTest, TheShotGoesOutOnceWithItsDeferredFlag) {
  for (const float t : {117.9f, 118.5f}) {
    SCOPED_TRACE(t);
    GameState = SNIPER_CLIENT_PLAYING;
    MatchTime = t;
    HoveredCharacter = civilian_;
    SniperAiming = 1;
    Fire = true;
    Tick_SNIPER_CLIENT_PLAYING(0);  // no clock step: the shot is judged at t
    EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_WAITING_FOR_RESULTS));
    EXPECT_EQ(CharacterSniped, civilian_);
    std::vector<std::vector<uint8_t>> sent = Received();
    ASSERT_FALSE(sent.empty());
    const std::vector<uint8_t>& shot = sent.back();
    uint8_t target = 0;
    bool deferred = false;
    ASSERT_EQ(network::DecodeShotPacket(shot.data(), uint32_t(shot.size()), network::CurrentPlayID, &target, &deferred),
              network::decode_result::OK);
    EXPECT_EQ(network::NetIDToObjectID(target, false), civilian_->Object->ID);
    EXPECT_EQ(deferred, t > 118.0f);
  }
  SniperAiming = 0;
}

// The fire input as frames see it. A click that goes down and up between two frames (a slow
// frame rate) leaves only its press behind: it fires at the guest that was under the crosshair
// when it went down, though another has walked under it since. A held press fires at whoever is
// under the crosshair, on the first frame and while it is held. Nothing fires with the scope
// lowered, with the press over nobody, or while the player types.
TEST_F(SniperClientTest, AClickBetweenTwoFramesFiresAtWhatWasUnderTheCrosshair) {
  enum who { NOBODY, SPY, CIVILIAN };
  const struct {
    const char* what;
    bool aiming;
    who pressed_on;  // the press came since the last frame, over this guest
    bool held;       // the button is down now
    who hovered;     // under the crosshair now
    bool typing;
    who shot;
  } cases[] = {
      {"click between frames", true, CIVILIAN, false, SPY, false, CIVILIAN},
      {"click, the guest walked on", true, CIVILIAN, false, NOBODY, false, CIVILIAN},
      {"first frame of a held press", true, CIVILIAN, true, CIVILIAN, false, CIVILIAN},
      {"a press held on", true, NOBODY, true, SPY, false, SPY},
      {"click over nobody", true, NOBODY, false, CIVILIAN, false, NOBODY},
      {"scope lowered", false, CIVILIAN, true, CIVILIAN, false, NOBODY},
      {"typing", true, CIVILIAN, false, CIVILIAN, true, NOBODY},
  };
  auto guest = [&](who w) { return w == SPY ? spy_ : w == CIVILIAN ? civilian_ : nullptr; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GameState = SNIPER_CLIENT_PLAYING;
    CharacterSniped = nullptr;
    Received();
    SniperAiming = c.aiming ? 1 : 0;
    LeftButtonPressed = c.pressed_on != NOBODY || c.held ? 1 : 0;
    ClickedCharacter = guest(c.pressed_on);
    Fire = c.held;
    HoveredCharacter = guest(c.hovered);
    IsTypingString = c.typing ? 1 : 0;
    Tick_SNIPER_CLIENT_PLAYING(0);
    EXPECT_EQ(CharacterSniped, guest(c.shot));
    std::vector<std::vector<uint8_t>> sent = Received();
    if (c.shot == NOBODY) {
      EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_PLAYING));
      for (const auto& m : sent) EXPECT_NE(m[0], network::TYPE_SHOT);
      continue;
    }
    EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_WAITING_FOR_RESULTS));
    ASSERT_FALSE(sent.empty());
    uint8_t target = 0;
    bool deferred = false;
    ASSERT_EQ(network::DecodeShotPacket(sent.back().data(), uint32_t(sent.back().size()), network::CurrentPlayID,
                                        &target, &deferred),
              network::decode_result::OK);
    EXPECT_EQ(network::NetIDToObjectID(target, false), guest(c.shot)->Object->ID);
  }
  LeftButtonPressed = 0;
  ClickedCharacter = nullptr;
  IsTypingString = 0;
  SniperAiming = 0;
}

TEST_F(SniperClientTest, OvertimeStartsOnce) {
  uint8_t packet[256];
  TimeRunsOut = true;
  Tick();
  TimeRunsOut = false;
  EXPECT_TRUE(OvertimeQueried);
  const std::vector<int> sent = SentTypes();
  EXPECT_NE(std::find(sent.begin(), sent.end(), int(network::TYPE_OVERTIME)), sent.end());

  // The countdown after the query turns overtime on; a later yes does not repeat it.
  FromSpy(packet, network::EncodeMissionWinCountdownPacket(packet, sizeof packet, network::CurrentPlayID, 140));
  Tick();
  FromSpy(packet, network::EncodeOvertimeReplyPacket(packet, sizeof packet, network::CurrentPlayID, true));
  Tick();
  EXPECT_TRUE(Overtime);
  EXPECT_EQ(MissionWinDeadline, 140.0f);
  EXPECT_EQ(Codes(RoundTimeline), std::vector<std::string>{"OT "});
}

TEST_F(SniperClientTest, OutOfTimeEndsTheRoundOnceTheSpysEventsAreIn) {
  SendResult(network::TYPE_SPY_OUT_OF_TIME, false);
  Tick();
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_WAITING_FOR_RESULTS));
  EXPECT_EQ(LastGameResult, uint32_t(SPY_RAN_OUT_OF_TIME));
  EXPECT_EQ(SpyID, spy_->Object->ID);
  EXPECT_FALSE(spy_->is_ai_controlled);
  EXPECT_EQ(SniperSessionResultCounts[3], 1u);
  EXPECT_EQ(PairingOwnSniperWins, 1u);
  // The marks, then our round events.
  std::vector<int> sent = SentTypes();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2], network::TYPE_SUSPECTS);
  EXPECT_EQ(sent.back(), network::TYPE_ROUND_EVENTS);

  Tick();
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_WAITING_FOR_RESULTS));
  SendSpyEvents({round_event(0, StringToFourCC("BAs"), 0, 0), round_event(120, StringToFourCC("MDl"), 0, 0)});
  Tick();
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_RESULTS));
  EXPECT_EQ(Codes(RoundTimeline), (std::vector<std::string>{"BAs", "MDl"}));
  EXPECT_STREQ(SniperResultText(LastGameResult), "The spy ran out of time!");
}

TEST_F(SniperClientTest, AfterTheShotResultAndEventsMayComeInEitherOrder) {
  for (const bool events_first : {true, false}) {
    SCOPED_TRACE(events_first);
    RoundTimeline.clear();
    SpyID = 0;
    GameState = SNIPER_CLIENT_PLAYING;
    SniperClientStartPlaying();
    MatchTime = 50;
    SniperClientTakeShot(spy_);
    Received();
    if (events_first) SendSpyEvents({round_event(50, StringToFourCC("SnS"), spy_->Object->ID, 0)});
    if (!events_first) SendResult(network::TYPE_SNIPE_RESULT, true);
    Tick();
    EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_WAITING_FOR_RESULTS));
    if (events_first) SendResult(network::TYPE_SNIPE_RESULT, true);
    if (!events_first) SendSpyEvents({round_event(50, StringToFourCC("SnS"), spy_->Object->ID, 0)});
    Tick();
    EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_RESULTS));
    EXPECT_EQ(LastGameResult, uint32_t(SNIPER_SHOT_SPY));
    // Our laser sample and shot, then the spy's verdict (ours first at the same time).
    EXPECT_EQ(Codes(RoundTimeline), (std::vector<std::string>{"LZR", "Snp", "SnS"}));
  }
  EXPECT_EQ(SniperSessionResultCounts[0], 2u);
}

TEST_F(SniperClientTest, ARoundThatEndedBeforeTheShotArrivedIsNotAShotResult) {
  MatchTime = 119;
  SniperClientTakeShot(civilian_);
  Received();
  SendResult(network::TYPE_SPY_MISSIONS_WIN, false);
  SendSpyEvents({});
  Tick();
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_RESULTS));
  EXPECT_EQ(LastGameResult, uint32_t(SPY_ACCOMPLISHED_MISSIONS));
  EXPECT_EQ(CharacterSniped, nullptr);
  const std::vector<std::string> codes = Codes(RoundTimeline);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), "Snl");
  EXPECT_EQ(RoundTimeline.back().ObjectID, civilian_->Object->ID);
  EXPECT_EQ(PairingPeerSpyWins, 1u);
}

TEST_F(SniperClientTest, TheCameraGoesOutAtMostTenTimesASecondUnreliably) {
  LastCameraSendTime = match_test::Now;
  int cameras = 0;
  for (int frame = 0; frame < 60; ++frame) {  // one second at 60 frames
    Tick();
    for (const std::vector<uint8_t>& m : Received())
      if (m[0] == network::TYPE_SNIPER_CAMERA) {
        ++cameras;
        EXPECT_EQ(m.size(), network::SNIPER_CAMERA_PACKET_SIZE);
      }
  }
  EXPECT_GE(cameras, 9);
  EXPECT_LE(cameras, 10);
}

// (A damaged result of this play ends the round: ADamagedResultEndsTheRoundOnBothSides.)
TEST_F(SniperClientTest, PacketsOfAnotherPlayOrDamagedOnesChangeNothing) {
  SendResult(network::TYPE_SPY_OUT_OF_TIME, false, uint16_t(network::CurrentPlayID + 1));
  uint8_t packet[1024];
  uint32_t n = network::EncodeRoundResultPacket(packet, sizeof packet, network::TYPE_SPY_MISSIONS_WIN,
                                                uint16_t(network::CurrentPlayID + 1), 1, false);
  packet[n++] = 0x77;  // a byte too many, in a packet of another play
  FromSpy(packet, n);
  const uint8_t short_events[3] = {network::TYPE_ROUND_EVENTS, 1, 0};
  FromSpy(short_events, sizeof short_events);
  const uint32_t errors = network::ProtocolErrors;
  Tick();
  Tick();
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_PLAYING));
  EXPECT_EQ(LastGameResult, 0u);
  EXPECT_EQ(SpyID, 0u);
  EXPECT_TRUE(ClientWaitingForResult);
  EXPECT_TRUE(ClientWaitingForRoundEvents);
  EXPECT_EQ(network::ProtocolErrors, errors);  // another play is not read; the short packet has no play
}

TEST_F(SniperClientTest, BothChoseSniperAndTheSideFirstByTheTieBreakSwitchesToSpy) {
  // Both lobby client ids are 0 here, so the nonces of the hello decide.
  const struct {
    uint32_t ours, theirs;
    int switches;
  } cases[] = {{1, 2, 1}, {2, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ours);
    GameState = SNIPER_CLIENT_SYNCING;
    SetupForSpyCalls = 0;
    network::LocalRoleNonce = c.ours;
    network::PeerRoleNonce = c.theirs;
    const uint8_t be_spy = network::TYPE_BE_SPY;
    FromSpy(&be_spy, 1);
    Tick();
    EXPECT_EQ(SetupForSpyCalls, c.switches);
  }
  network::LocalRoleNonce = network::PeerRoleNonce = 0;
}

bool GameIDIssued = false;
int GameIDConfirmations = 0;
std::string Asked;
int MatchMenuEscapes = 0;

TEST_F(SniperClientTest, SetUpFollowsTheSpyAcceptsAndWaitsForTheGameID) {
  FrontEnd.SendPlayIDToLobby = [](uint16_t, uint8_t id[16], bool request) {
    EXPECT_FALSE(request);
    if (GameIDIssued) memset(id, 0x5A, 16);
    return GameIDIssued;
  };
  FrontEnd.ConfirmGameIDToLobby = [](uint16_t play, const uint8_t id[16]) {
    EXPECT_EQ(play, 0x0700);
    EXPECT_EQ(id[0], 0x5A);
    ++GameIDConfirmations;
    return true;
  };
  GameIDIssued = false;
  GameIDConfirmations = 0;
  network::PlayClockStopped = true;
  GameState = SNIPER_CLIENT_SYNCING;
  network::SetActiveCharacterCount(2);
  uint8_t packet[1024];
  // A new play, ...
  network::CurrentPlayID = 0x0700;
  FromSpy(packet, network::EncodeNewPlayIDPacket(packet, sizeof packet));
  // Its cast, then its first snapshot: the settings are offered for acceptance.
  FromSpy(packet, network::EncodeCastPacket(packet, sizeof packet, 0x0700));
  network::CurrentPlayID = 0x0102;
  SnapshotFromSpy(0x0700);
  Tick();
  EXPECT_EQ(network::CurrentPlayID, 0x0700);
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_ACCEPTING));
  EXPECT_EQ(ChooserIndex, 1u);

  // "Yes" before the lobby has issued the game id: wait for it, then accept and play.
  ChooserStep = 2;  // wraps back to "Yes"
  ChooserChosen = 1;
  Tick();
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_WAITING_FOR_GAME_ID));
  // The question is closed: in play, clicks go to the scope, not to a chooser.
  EXPECT_EQ(ChooserType, uint32_t(CHOOSER_NONE));
  EXPECT_TRUE(SentTypes().empty());
  Tick();
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_WAITING_FOR_GAME_ID));
  EXPECT_EQ(GameIDConfirmations, 0);
  GameIDIssued = true;
  Tick();
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_PLAYING));
  // The acceptance is the sniper's start of the game, which the lobby hears of once.
  EXPECT_EQ(GameIDConfirmations, 1);
  EXPECT_EQ(CurrentGameID[0], 0x5A);
  EXPECT_FALSE(network::PlayClockStopped);
  const std::vector<std::vector<uint8_t>> sent = Received();
  ASSERT_FALSE(sent.empty());
  network::content_digest digest{};
  EXPECT_EQ(network::DecodeAcceptPacket(sent[0].data(), uint32_t(sent[0].size()), 0x0700, &digest),
            network::decode_result::OK);
  EXPECT_EQ(digest, network::LocalContentDigest());
  EXPECT_TRUE(ClientWaitingForResult && ClientWaitingForRoundEvents);
  memset(CurrentGameID, 0, sizeof CurrentGameID);
}

TEST_F(SniperClientTest, RejectingTheSettingsAsksAndLeavesForTheMatchMenu) {
  FrontEnd.AskYesNo = [](const char* question, uintptr_t) { Asked = question; };
  FrontEnd.EscapeToMatchMenu = [](bool) { ++MatchMenuEscapes; };
  Asked.clear();
  MatchMenuEscapes = 0;
  GameState = SNIPER_CLIENT_ACCEPTING;
  ChooserIndex = 1;
  ChooserStep = -1;  // to "No"
  ChooserChosen = 1;
  Tick();
  EXPECT_EQ(Asked, "Reject Game?");
  EXPECT_EQ(MatchMenuEscapes, 0);
  PoppedYesNoQuestioner = reinterpret_cast<uintptr_t>(&Tick_SNIPER_CLIENT_ACCEPTING);
  PoppedYesNoAnswer = 1;
  Tick();
  EXPECT_EQ(MatchMenuEscapes, 1);
  EXPECT_EQ(PoppedYesNoQuestioner, 0u);
}

// Escape asks "Go to Match Menu?" wherever the player waits on the spy, also for the server's game
// id and for results that do not come; when the prompt handles the frame, the tick ends there.
int Prompts = 0;

TEST_F(SniperClientTest, EscapeCanLeaveEveryWait) {
  FrontEnd.PromptQuitToMatchMenu = [] {
    ++Prompts;
    return 1u;  // Escape was pressed: the question is now asked
  };
  for (uint32_t state : {SNIPER_CLIENT_SYNCING, SNIPER_CLIENT_ACCEPTING, SNIPER_CLIENT_WAITING_FOR_GAME_ID,
                         SNIPER_CLIENT_WAITING_FOR_RESULTS, SNIPER_CLIENT_RESULTS}) {
    SCOPED_TRACE(state);
    GameState = state;
    ClientWaitingForResult = ClientWaitingForRoundEvents = false;
    Prompts = 0;
    const uint8_t ping = network::TYPE_PING;  // left unread: the tick ended at the prompt
    FromSpy(&ping, 1);
    Tick();
    EXPECT_EQ(Prompts, 1);
    EXPECT_EQ(GameState, state);
    uint8_t rest[16];
    EXPECT_EQ(network::ReceivePacket(rest, sizeof rest), 1u);
  }
  TakeAsserts();
}

// The peer's escapes in every state of this side, answered by one rule (the spy's machine follows
// the same): the three that leave the match say so in turn, the match menu does not.
using match_test::Escapes;

TEST_F(SniperClientTest, PeerEscapesFromEveryStateFollowOneRule) {
  match_test::RecordEscapes();
  for (uint32_t state = SNIPER_CLIENT_SYNCING; state <= SNIPER_CLIENT_RESULTS; ++state)
    for (const auto& e : match_test::PEER_ESCAPES) {
      SCOPED_TRACE(std::to_string(state) + " " + std::to_string(e.type));
      GameState = state;
      LastGameResult = SNIPER_SHOT_SPY;
      Escapes.clear();
      FromSpy(&e.type, 1);
      const uint8_t ping = network::TYPE_PING;  // behind the escape: never read, the tick has ended
      FromSpy(&ping, 1);
      Tick();
      EXPECT_EQ(Escapes, std::vector<std::string>{e.answer});
      uint8_t rest[16];
      EXPECT_EQ(network::ReceivePacket(rest, sizeof rest), 1u);
    }
  TakeAsserts();
}

// A result this machine cannot read, damaged or a shot result while it took no shot, is not
// counted, and instead of the marks and round events that tell the spy's machine the result was
// read, the escape to the match menu tells it the round ended without one: neither side counts
// it, and the player is told why.
std::string Modal;
int EscapesTold = 0;

TEST_F(SniperClientTest, AResultThisSideCannotReadEndsTheRoundUncountedOnBothSides) {
  FrontEnd.EscapeToMatchMenu = [](bool told) {
    EscapesTold += told ? 1 : 0;
    GameState = MATCH_MENU;
  };
  FrontEnd.ShowModalMessage = [](const char*, const char* title) { Modal = title; };
  struct Case {
    const char* name;
    bool shot;
    uint8_t type;
    bool damaged;
  };
  const Case cases[] = {
      {"a damaged shot result", true, network::TYPE_SNIPE_RESULT, true},
      {"a damaged out of time", false, network::TYPE_SPY_OUT_OF_TIME, true},
      {"a shot result without a shot", false, network::TYPE_SNIPE_RESULT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Modal.clear();
    EscapesTold = 0;
    RoundTimeline.clear();
    GameState = SNIPER_CLIENT_PLAYING;
    SniperClientStartPlaying();
    if (c.shot) SniperClientTakeShot(civilian_);
    Received();
    uint8_t packet[1024];
    uint32_t n = network::EncodeRoundResultPacket(packet, sizeof packet, c.type, network::CurrentPlayID,
                                                  network::ObjectIDToNetID(spy_->Object->ID), false);
    if (c.damaged) packet[n++] = 0x5A;  // a byte too many
    const uint32_t errors = network::ProtocolErrors;
    FromSpy(packet, n);
    Tick();
    EXPECT_EQ(SentTypes(), std::vector<int>{network::TYPE_ESCAPE_TO_MATCH_MENU});
    EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
    EXPECT_EQ(EscapesTold, 1) << "the lobby client goes back to the match as after the peer's escape";
    EXPECT_EQ(Modal, "Round Ended");
    EXPECT_EQ(LastGameResult, 0u);
    EXPECT_EQ(SpyID, 0u);
    EXPECT_FALSE(ClientWaitingForResult);
    EXPECT_GT(network::ProtocolErrors, errors);
    for (uint32_t count : SniperSessionResultCounts) EXPECT_EQ(count, 0u);
    EXPECT_EQ(PairingOwnSniperWins + PairingPeerSpyWins, 0u);
  }
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// The spy's round events follow its result at once; when they are lost on the way (here damaged
// in their play id) the results come after the wait with this side's events only.
TEST_F(SniperClientTest, ResultsDoNotWaitForEverForTheSpysEvents) {
  SendResult(network::TYPE_SPY_OUT_OF_TIME, false);
  round_events_buffer buffer;
  std::vector<round_event> ours = std::move(RoundTimeline);
  RoundTimeline = {round_event(120, StringToFourCC("MDl"), 0, 0)};
  PackRoundEvents(buffer);
  RoundTimeline = std::move(ours);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&buffer.Packet);
  bytes[4] ^= 0x40;  // the play id's low byte
  FromSpy(bytes, buffer.Size);
  Tick();
  ASSERT_EQ(GameState, uint32_t(SNIPER_CLIENT_WAITING_FOR_RESULTS));
  EXPECT_EQ(LastGameResult, uint32_t(SPY_RAN_OUT_OF_TIME));
  for (float waited = 1.0f / 60; waited < spy_server::RESULT_ANSWER_WAIT - 0.5f; waited += 0.5f) Tick(0.5f);
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_WAITING_FOR_RESULTS));
  Tick(0.5f);
  Tick(0.5f);
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_RESULTS));
  EXPECT_EQ(SniperSessionResultCounts[3], 1u);
}

// The Spy's settings are offered for acceptance only with their cast: a snapshot of the play that
// comes without it (the cast lost, or damaged in its play id so that it read as another play's)
// ends the set-up with a word instead of a round played without a cast.
TEST_F(SniperClientTest, SettingsWithoutTheirCastAreNotOffered) {
  FrontEnd.EscapeToMatchMenu = [](bool) { GameState = MATCH_MENU; };
  FrontEnd.ShowModalMessage = [](const char*, const char* title) { Modal = title; };
  network::SetActiveCharacterCount(2);
  struct Case {
    const char* name;
    int cast_play;  // -1 none
    uint32_t state;
  };
  const int play = network::CurrentPlayID;
  const Case cases[] = {
      {"no cast", -1, MATCH_MENU},
      {"the cast damaged in its play id", play ^ 0x0100, MATCH_MENU},
      {"the cast of this play", play, SNIPER_CLIENT_ACCEPTING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Modal.clear();
    GameState = SNIPER_CLIENT_SYNCING;
    uint8_t packet[1024];
    if (c.cast_play >= 0) FromSpy(packet, network::EncodeCastPacket(packet, sizeof packet, uint16_t(c.cast_play)));
    SnapshotFromSpy(network::CurrentPlayID);
    Tick();
    EXPECT_EQ(GameState, c.state);
    EXPECT_EQ(Modal, c.state == MATCH_MENU ? "Round Ended" : "");
  }
  TakeAsserts();
}

// A damaged level is refused before anything of it is taken, and the match cannot go on without one.
TEST_F(SniperClientTest, ADamagedLevelIsRefusedWhole) {
  FrontEnd.EscapeToMatchMenu = [](bool) { GameState = MATCH_MENU; };
  FrontEnd.ShowModalMessage = [](const char*, const char* title) { Modal = title; };
  Modal.clear();
  network::ResetState();
  GameState = SNIPER_CLIENT_SYNCING;
  // The play id, a static table of one object, a level nobody has, the digest.
  uint8_t packet[256];
  arithmetic_encoder e(packet, sizeof packet);
  e.encode_bits(network::TYPE_LEVEL, 8);
  e.encode_bits(network::CurrentPlayID, 16);
  e.encode_bits(120, 32);
  e.encode(1, 256);
  e.encode_bits(spy_->Object->ID, 32);
  e.encode(0, 256);
  e.encode(5, 256);
  e.encode_bytes(reinterpret_cast<const uint8_t*>("Attic"), 5);
  e.encode(6, 256);
  const network::content_digest digest = network::LocalContentDigest();
  e.encode_bytes(digest.data(), uint32_t(digest.size()));
  const uint32_t n = e.get_bytes(nullptr);
  FromSpy(packet, n);
  Tick();
  EXPECT_TRUE(network::ObjectIDToByte.empty());
  EXPECT_EQ(Level, level_);
  EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
  EXPECT_EQ(Modal, "Round Ended");
  TakeAsserts();
}

// A damaged missions or cast packet is refused whole (nothing of it taken), and the set-up cannot
// go on without it: the match ends with a word rather than offering settings that are not the Spy's.
TEST_F(SniperClientTest, ADamagedMissionsOrCastPacketEndsTheSetUp) {
  FrontEnd.EscapeToMatchMenu = [](bool) { GameState = MATCH_MENU; };
  FrontEnd.ShowModalMessage = [](const char*, const char* title) { Modal = title; };
  for (const bool cast : {false, true}) {
    SCOPED_TRACE(cast ? "cast" : "missions");
    Modal.clear();
    GameState = SNIPER_CLIENT_SYNCING;
    uint8_t packet[1024];
    uint32_t n = cast ? network::EncodeCastPacket(packet, sizeof packet, network::CurrentPlayID)
                      : network::EncodeMissionsPacket(packet, sizeof packet, network::CurrentPlayID);
    ASSERT_GT(n, 3u);
    packet[n++] = 0x5A;  // a byte too many
    FromSpy(packet, n);
    Tick();
    EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
    EXPECT_EQ(Modal, "Round Ended");
  }
  TakeAsserts();
}

std::vector<std::string> Drawn;

TEST_F(SniperClientTest, GameSettingsPanelNamesTheMissionsByGameTypeAndStep) {
  FrontEnd.DrawTitleText = [](const char* text, float, const float*) { Drawn.push_back(text); };
  situations::situation* missions[3] = {situations::Missions[0], situations::Missions[1], situations::Missions[2]};
  for (situations::situation* m : missions) ASSERT_NE(m, nullptr);
  missions[0]->available = missions[0]->selected = missions[0]->enabled = 1;
  missions[1]->available = missions[1]->selected = 1;  // selected, not enabled
  missions[2]->available = 1;                          // offered, not selected
  const std::string a = missions[0]->GetName(true), b = missions[1]->GetName(true), c = missions[2]->GetName(true);
  const struct {
    uint32_t type, peer_state;
    bool final;
    std::vector<std::string> lines;
  } cases[] = {
      {game_types::KNOWN, SPY_SERVER_CHOOSE_SELECTED_MISSIONS, false, {"Potential Spy Missions:", a, b, c}},
      {game_types::KNOWN, SPY_SERVER_CHOOSE_SPY, false, {"Spy Missions:", a, b, c}},
      {game_types::KNOWN, SPY_SERVER_CHOOSE_SPY, true, {"Spy Missions:", a, c}},
      {game_types::PICK, SPY_SERVER_CHOOSE_SPY, false, {"Potential Spy Missions:", a, b, c}},
      {game_types::PICK, SPY_SERVER_CHOOSE_SPY, true, {"Spy Missions:", a, b, c}},
      {game_types::ANY, SPY_SERVER_CHOOSE_SPY, true, {"Potential Spy Missions:", a, b, c}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.type) + " " + std::to_string(k.peer_state) + " " + std::to_string(k.final));
    GameType = k.type;
    PeerGameState = k.peer_state;
    Drawn.clear();
    DisplaySelectedGameInfo(0, 500, k.final);
    std::vector<std::string> want = {"Test Level, 1 Partygoers", "Game type: Known 3"};
    want.insert(want.end(), k.lines.begin(), k.lines.end());
    EXPECT_EQ(Drawn, want);
  }
  for (situations::situation* m : missions) m->available = m->selected = m->enabled = 0;
  PeerGameState = 0;
}

}  // namespace
