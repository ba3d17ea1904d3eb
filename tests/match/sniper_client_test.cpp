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
std::string Modal;  // the title of the last box shown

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
    Levels.push_back(level_);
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
    FrontEnd.TickCountdownBeep = [](float dt, float) {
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
    std::erase(Levels, level_);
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
  void SnapshotFromSpy(uint16_t play, float time = 0) {
    uint8_t packet[1024];
    network::character_state_packet snapshot;
    snapshot.PlayID = play;
    snapshot.Time = time;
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
    match_test::Now += dt;
    Tick_SNIPER_CLIENT_STATE(dt);
  }
  // The Spy's settings of a play as its set-up codes them, all but the cast: the level (this
  // fixture's, with the two characters' net ids and the level's own length unless another is
  // given), its one game type, and the missions that fit it (none: the level offers none).
  std::vector<std::vector<uint8_t>> Settings(uint16_t play, uint32_t seconds = 180,
                                             const network::content_digest& digest = network::LocalContentDigest()) {
    network::ResetState();
    std::vector<std::vector<uint8_t>> out;
    uint8_t packet[256];
    arithmetic_encoder e(packet, sizeof packet);
    e.encode_bits(network::TYPE_LEVEL, 8);
    e.encode_bits(play, 16);
    e.encode_bits(seconds, 32);
    e.encode(1, 256);
    e.encode_bits(spy_->Object->ID, 32);
    e.encode(2, 256);
    e.encode_bits(civilian_->Object->ID, 32);
    e.encode(0, 256);
    e.encode(10, 256);
    e.encode_bytes(reinterpret_cast<const uint8_t*>("Test Level"), 10);
    e.encode(1, 256);
    e.encode_bytes(digest.data(), uint32_t(digest.size()));
    out.emplace_back(packet, packet + e.get_bytes(nullptr));
    out.emplace_back(packet, packet + network::EncodeGameTypePacket(packet, sizeof packet, play, 0, 1));
    for (uint32_t i = 0; i < situations::NumMissions; ++i)
      situations::Missions[i]->available = situations::Missions[i]->selected = situations::Missions[i]->enabled = 0;
    out.emplace_back(packet, packet + network::EncodeMissionsPacket(packet, sizeof packet, play));
    return out;
  }
  void SettingsFromSpy(uint16_t play, uint32_t seconds = 180, bool with_missions = true) {
    std::vector<std::vector<uint8_t>> settings = Settings(play, seconds);
    if (!with_missions) settings.pop_back();
    for (const std::vector<uint8_t>& m : settings) FromSpy(m.data(), uint32_t(m.size()));
  }
  // The cast of a play as the Spy codes it: taken before SettingsFromSpy, which leaves the net ids
  // to the level packet.
  std::vector<uint8_t> CastOf(uint16_t play) {
    network::ResetState();
    MapStatic({spy_->Object, civilian_->Object});
    std::vector<uint8_t> packet(1024);
    packet.resize(network::EncodeCastPacket(packet.data(), uint32_t(packet.size()), play));
    return packet;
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

  // The guests the fire tests name.
  enum who { NOBODY, SPY, CIVILIAN };
  character::character_data* Guest(who w) const { return w == SPY ? spy_ : w == CIVILIAN ? civilian_ : nullptr; }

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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GameState = SNIPER_CLIENT_PLAYING;
    CharacterSniped = nullptr;
    Received();
    SniperAiming = c.aiming ? 1 : 0;
    LeftButtonPressed = c.pressed_on != NOBODY || c.held ? 1 : 0;
    ClickedCharacter = Guest(c.pressed_on);
    Fire = c.held;
    HoveredCharacter = Guest(c.hovered);
    IsTypingString = c.typing ? 1 : 0;
    Tick_SNIPER_CLIENT_PLAYING(0);
    EXPECT_EQ(CharacterSniped, Guest(c.shot));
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
    EXPECT_EQ(network::NetIDToObjectID(target, false), Guest(c.shot)->Object->ID);
  }
  LeftButtonPressed = 0;
  ClickedCharacter = nullptr;
  IsTypingString = 0;
  SniperAiming = 0;
}

// A flick: the scope turns onto a guest and the click comes in the same frame. The turn is
// applied when that frame is drawn, and only then is it known who stands under the crosshair: the
// click fires at him in the next frame, not at whoever stood there before the turn, nor at nobody.
TEST_F(SniperClientTest, AClickInTheFrameThatTurnsTheScopeFiresAtWhatTheTurnBroughtUnder) {
  const struct {
    const char* what;
    who before, after;  // under the crosshair before the turn, and after it
    who shot;
  } cases[] = {
      {"snapped onto the civilian from nobody", NOBODY, CIVILIAN, CIVILIAN},
      {"snapped from the spy onto the civilian", SPY, CIVILIAN, CIVILIAN},
      {"swung off the civilian onto nobody", CIVILIAN, NOBODY, NOBODY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GameState = SNIPER_CLIENT_PLAYING;
    CharacterSniped = nullptr;
    Received();
    SniperAiming = 1;
    Fire = false;  // down and up again since the last frame
    MouseDelta = morricklib::vector_2(-300, 40);
    LeftButtonPressed = 1;
    ClickedCharacter = HoveredCharacter = Guest(c.before);
    Tick_SNIPER_CLIENT_PLAYING(0);
    EXPECT_EQ(CharacterSniped, nullptr);
    ASSERT_EQ(GameState, uint32_t(SNIPER_CLIENT_PLAYING));
    // The frame drawn with the turn found who is under the crosshair; no input since.
    MouseDelta = morricklib::vector_2(0, 0);
    LeftButtonPressed = 0;
    ClickedCharacter = nullptr;
    HoveredCharacter = Guest(c.after);
    Tick_SNIPER_CLIENT_PLAYING(0);
    EXPECT_EQ(CharacterSniped, Guest(c.shot));
    uint8_t target = 0;
    bool deferred = false;
    int shots = 0;
    for (const std::vector<uint8_t>& m : Received())
      if (m[0] == network::TYPE_SHOT &&
          network::DecodeShotPacket(m.data(), uint32_t(m.size()), network::CurrentPlayID, &target, &deferred) ==
              network::decode_result::OK)
        ++shots;
    EXPECT_EQ(shots, c.shot == NOBODY ? 0 : 1);
    if (c.shot != NOBODY) {
      EXPECT_EQ(network::NetIDToObjectID(target, false), Guest(c.shot)->Object->ID);
    }
    // A third frame with the button up fires nothing more.
    if (c.shot == NOBODY) {
      Tick_SNIPER_CLIENT_PLAYING(0);
      EXPECT_EQ(CharacterSniped, nullptr);
    }
  }
  HoveredCharacter = nullptr;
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
  // Not counted, not answered before the spy's events confirm it.
  EXPECT_EQ(LastGameResult, 0u);
  EXPECT_EQ(SniperSessionResultCounts[3], 0u);
  EXPECT_TRUE(SentTypes().empty());

  Tick();
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_WAITING_FOR_RESULTS));
  SendSpyEvents({round_event(0, StringToFourCC("BAs"), 0, 0), round_event(120, StringToFourCC("MDl"), 0, 0)});
  Tick();
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_RESULTS));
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
  EXPECT_EQ(Codes(RoundTimeline), (std::vector<std::string>{"BAs", "MDl"}));
  EXPECT_STREQ(SniperResultText(LastGameResult), "The spy ran out of time!");
}

// The round's last commands and effects can be lost and sent again: they then come just ahead of
// the result on the ordered stream, already past their replay time. The frame that takes the
// result and leaves play still plays them, as every frame of play does.
TEST_F(SniperClientTest, TheFrameThatTakesTheResultPlaysTheBatchesThatCameLateWithIt) {
  for (const uint8_t result : {network::TYPE_SPY_OUT_OF_TIME, network::TYPE_SPY_MISSIONS_WIN}) {
    SCOPED_TRACE(int(result));
    network::SetActiveCharacterCount(2);
    GameState = SNIPER_CLIENT_PLAYING;
    SniperClientStartPlaying();
    spy_->object_of_interest = 0;
    SnapshotFromSpy(network::CurrentPlayID, 0.0f);
    for (int i = 0; i < 4; ++i) Tick(0.5f);
    ASSERT_FALSE(network::WaitingForPeerPlayTime());
    // A second behind the play clock: due in this frame's replay, 0.75 s behind it.
    const float stamp = float(network::GetPlayTime()) - 1.0f;
    ASSERT_GT(stamp, 0.0f);
    uint8_t packet[network::NumBytesEffectsPacket];
    network::wire_command look;
    look.id = network::COMMAND_SET_OOI;
    look.net_id = 1;
    look.net_id2 = 2;
    FromSpy(packet, network::EncodeCommandsPacket({network::TYPE_COMMANDS, network::CurrentPlayID, stamp}, {look},
                                                  packet, sizeof packet));
    network::effects_packet effects;
    effects.PlayID = network::CurrentPlayID;
    effects.Time = stamp;
    effects.Records.resize(1);
    effects.Records[0].type = network::TYPE_OBJECT_ORIENTATION;
    effects.Records[0].net_id = 2;
    FromSpy(packet, network::EncodeEffectsPacket(effects, packet, sizeof packet));
    SendResult(result, false);
    Tick();
    EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_WAITING_FOR_RESULTS));
    EXPECT_EQ(spy_->object_of_interest, civilian_->Object->ID);
    EXPECT_TRUE(network::CommandsHistory.empty());
    EXPECT_TRUE(network::EffectsHistory.empty());
  }
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// A result whose type came damaged into another valid one (out of time read as missions won, a
// shot result read as a round that ended before the shot): the spy's round events name another
// end of the round, and neither machine counts it.
TEST_F(SniperClientTest, AResultTheSpysEventsContradictIsNotCounted) {
  FrontEnd.EscapeToMatchMenu = [](bool) { GameState = MATCH_MENU; };
  FrontEnd.ShowModalMessage = [](const char*, const char* title) { Modal = title; };
  const struct {
    const char* name;
    bool shot;
    uint8_t type;
    const char* spy_event;
    bool counted;
  } cases[] = {
      {"out of time read as missions won", false, network::TYPE_SPY_MISSIONS_WIN, "MDl", false},
      {"missions won read as out of time", false, network::TYPE_SPY_OUT_OF_TIME, "MWw", false},
      {"the spy shot read as out of time", true, network::TYPE_SPY_OUT_OF_TIME, "SnS", false},
      {"no end named at all", false, network::TYPE_SPY_OUT_OF_TIME, "BAs", false},
      {"missions won, so named", false, network::TYPE_SPY_MISSIONS_WIN, "MWw", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Modal.clear();
    RoundTimeline.clear();
    for (uint32_t& n : SniperSessionResultCounts) n = 0;
    PairingOwnSniperWins = PairingPeerSpyWins = 0;
    LastGameResult = 0;
    GameState = SNIPER_CLIENT_PLAYING;
    SniperClientStartPlaying();
    if (c.shot) SniperClientTakeShot(spy_);
    Received();
    SendResult(c.type, false);
    SendSpyEvents({round_event(50, StringToFourCC(c.spy_event), 0, 0)});
    Tick();
    Tick();
    const std::vector<int> sent = SentTypes();
    if (c.counted) {
      EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_RESULTS));
      EXPECT_EQ(LastGameResult, uint32_t(SPY_ACCOMPLISHED_MISSIONS));
      EXPECT_EQ(PairingPeerSpyWins, 1u);
      EXPECT_EQ(Modal, "");
      continue;
    }
    EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
    EXPECT_EQ(Modal, "Round Ended");
    EXPECT_EQ(sent, std::vector<int>{network::TYPE_ESCAPE_TO_MATCH_MENU});
    EXPECT_EQ(LastGameResult, 0u);
    for (uint32_t n : SniperSessionResultCounts) EXPECT_EQ(n, 0u);
    EXPECT_EQ(PairingOwnSniperWins + PairingPeerSpyWins, 0u);
  }
  TakeAsserts();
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
  SendSpyEvents({round_event(119, StringToFourCC("MWw"), 0, 0)});
  Tick();
  Tick();
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_RESULTS));
  EXPECT_EQ(LastGameResult, uint32_t(SPY_ACCOMPLISHED_MISSIONS));
  EXPECT_EQ(CharacterSniped, nullptr);
  // Our shot came too late, then the spy's verdict (ours first at the same time).
  const std::vector<std::string> codes = Codes(RoundTimeline);
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(codes[codes.size() - 2], "Snl");
  EXPECT_EQ(RoundTimeline[codes.size() - 2].ObjectID, civilian_->Object->ID);
  EXPECT_EQ(codes.back(), "MWw");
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
  // Its settings and cast, then its first snapshot: the settings are offered for acceptance.
  const std::vector<uint8_t> cast = CastOf(0x0700);
  SettingsFromSpy(0x0700);
  FromSpy(cast.data(), uint32_t(cast.size()));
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

// The spy's machine refuses a shot it cannot act on and leaves the match; its escape is all that
// comes back. With the shot unanswered the player is told that the shot was refused and the match
// has ended, not just that the game went back to the match menu; an escape while no shot is on its
// way says nothing more.
TEST_F(SniperClientTest, AShotTheSpyRefusedIsSaidToBeRefused) {
  FrontEnd.EscapeToMatchMenu = [](bool told) {
    EscapesTold += told ? 1 : 0;
    GameState = MATCH_MENU;
  };
  static std::string text;
  FrontEnd.ShowModalMessage = [](const char* message, const char* title) {
    Modal = title;
    text = message ? message : "";
  };
  for (const bool shot : {true, false}) {
    SCOPED_TRACE(shot ? "the shot unanswered" : "no shot");
    Modal.clear();
    text.clear();
    EscapesTold = 0;
    GameState = SNIPER_CLIENT_PLAYING;
    SniperClientStartPlaying();
    if (shot) SniperClientTakeShot(civilian_);
    Received();
    const uint8_t escape = network::TYPE_ESCAPE_TO_MATCH_MENU;
    FromSpy(&escape, 1);
    Tick();
    EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
    EXPECT_EQ(EscapesTold, 1) << "the lobby client goes back to the match as after any escape of the peer";
    EXPECT_EQ(Modal, shot ? "Shot Refused" : "");
    if (shot) {
      EXPECT_NE(text.find("refused your shot"), std::string::npos) << text;
    }
    EXPECT_TRUE(SentTypes().empty()) << "the spy's machine has left: nothing goes back";
  }
  TakeAsserts();
}

// The spy's round events follow its result at once; when they are lost on the way (here damaged
// in their play id) the result cannot be checked against them, and the results come after the
// wait with this side's events only.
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
  EXPECT_EQ(LastGameResult, 0u);
  for (float waited = 1.0f / 60; waited < spy_server::RESULT_ANSWER_WAIT - 0.5f; waited += 0.5f) Tick(0.5f);
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_WAITING_FOR_RESULTS));
  Tick(0.5f);
  Tick(0.5f);
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_RESULTS));
  EXPECT_EQ(LastGameResult, uint32_t(SPY_RAN_OUT_OF_TIME));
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
    const std::vector<uint8_t> cast = CastOf(uint16_t(c.cast_play));
    SettingsFromSpy(uint16_t(play));
    if (c.cast_play >= 0) FromSpy(cast.data(), uint32_t(cast.size()));
    SnapshotFromSpy(network::CurrentPlayID);
    Tick();
    EXPECT_EQ(GameState, c.state);
    EXPECT_EQ(Modal, c.state == MATCH_MENU ? "Round Ended" : "");
  }
  TakeAsserts();
}

// The settings are offered for acceptance only when this play's level, game type, missions and
// cast have all arrived whole and agree with each other and with the level: one dropped for another
// play's or another type's, damaged, or misread into another valid value ends the set-up with a
// word (the escape tells the Spy) instead of a round played on settings the Spy did not choose.
TEST_F(SniperClientTest, SettingsAreOfferedOnlyWhenAllOfThisPlaysArriveAndAgree) {
  FrontEnd.EscapeToMatchMenu = [](bool) { GameState = MATCH_MENU; };
  FrontEnd.ShowModalMessage = [](const char*, const char* title) { Modal = title; };
  network::SetActiveCharacterCount(2);
  enum part { NONE = -1, LEVEL, TYPE, MISSIONS };
  const uint16_t play = network::CurrentPlayID;
  const struct {
    const char* name;
    int part;            // the settings packet damaged
    uint32_t at, flip;   // its byte and the bits flipped (0: a byte too many)
    uint32_t seconds;    // the round length the level packet gives
    int flagged;         // a mission flagged: 1 in the missions packet, 2 in the cast only
    bool snapshot;
    bool offered;
  } cases[] = {
      {"all of this play", NONE, 0, 0, 180, 0, true, true},
      {"the level of another play", LEVEL, 2, 0x40, 180, 0, true, false},
      {"a round length the level does not have", NONE, 0, 0, 84, 0, true, false},
      {"the game type of another play", TYPE, 2, 0x40, 180, 0, true, false},
      {"the game type as another type", TYPE, 0, 0x20, 180, 0, true, false},
      {"the game type damaged", TYPE, 0, 0, 180, 0, true, false},
      {"the missions of another play", MISSIONS, 2, 0x40, 180, 0, true, false},
      {"the missions as another type", MISSIONS, 0, 0x20, 180, 0, true, false},
      {"missions the level does not offer", NONE, 0, 0, 180, 1, true, false},
      {"a cast with missions the missions packet had not", NONE, 0, 0, 180, 2, true, false},
      {"the cast without its snapshot", NONE, 0, 0, 180, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Modal.clear();
    // What an earlier case left on the wire goes unread, as a new match starts on a new link.
    uint8_t rest[65536];
    while (network::ReceivePacket(rest, sizeof rest)) {
    }
    GameState = SNIPER_CLIENT_SYNCING;
    situations::situation* mission = situations::Missions[0];
    for (uint32_t i = 0; i < situations::NumMissions; ++i)
      situations::Missions[i]->available = situations::Missions[i]->selected = situations::Missions[i]->enabled = 0;
    mission->enabled = c.flagged == 2;  // the known game type flags the enabled missions
    const std::vector<uint8_t> cast = CastOf(play);
    std::vector<std::vector<uint8_t>> settings = Settings(play, c.seconds);
    if (c.flagged == 1) {
      mission->enabled = 1;
      uint8_t packet[256];
      settings[MISSIONS].assign(packet, packet + network::EncodeMissionsPacket(packet, sizeof packet, play));
      mission->enabled = 0;
    }
    if (c.part != NONE) {
      std::vector<uint8_t>& m = settings[size_t(c.part)];
      if (c.flip)
        m[c.at] ^= uint8_t(c.flip);
      else
        m.push_back(0x5A);
    }
    for (const std::vector<uint8_t>& m : settings) FromSpy(m.data(), uint32_t(m.size()));
    FromSpy(cast.data(), uint32_t(cast.size()));
    if (c.snapshot) SnapshotFromSpy(play);
    Tick();
    for (float waited = 0; !c.snapshot && waited <= spy_server::RESULT_ANSWER_WAIT; waited += 0.5f) Tick(0.5f);
    EXPECT_EQ(GameState, uint32_t(c.offered ? SNIPER_CLIENT_ACCEPTING : MATCH_MENU));
    EXPECT_EQ(Modal, c.offered ? "" : "Round Ended");
    mission->enabled = mission->selected = 0;
  }
  TakeAsserts();
}

// The sniper's play clock stands still until the spy's first snapshot of the play, then follows the
// spy's: behind it by the quickest passage a snapshot has had and never ahead, however long the
// acceptance took to reach the spy. The match clock runs on it.
TEST_F(SniperClientTest, ThePlayClockFollowsTheSpysStamps) {
  network::SetActiveCharacterCount(2);
  GameState = SNIPER_CLIENT_PLAYING;
  SniperClientStartPlaying();
  MatchTime = 0;
  const double accepted = match_test::Now;
  Tick(0.5f);
  EXPECT_EQ(network::GetPlayTime(), 0.0);
  EXPECT_EQ(MatchTime, 0.0f);
  // The acceptance took 1.2 s to arrive: the spy's play began then. Its snapshots take 0.3 s, one
  // of them 1 s, and one 0.2 s.
  const double spy_start = accepted + 1.2;
  const struct {
    float stamp, passage;
    double behind;  // how far this clock is behind the spy's after it
  } snapshots[] = {{0.1f, 0.3, 0.3}, {1.0f, 1.0, 0.3}, {2.0f, 0.2, 0.2}, {3.0f, 0.3, 0.2}};
  for (const auto& k : snapshots) {
    SCOPED_TRACE(k.stamp);
    match_test::Now = spy_start + k.stamp + k.passage - 1.0 / 60;
    SnapshotFromSpy(network::CurrentPlayID, k.stamp);
    Tick();
    EXPECT_NEAR(network::GetPlayTime(), (match_test::Now - spy_start) - k.behind, 1e-4);
    // The frame's first step brings the match clock to the play clock.
    Tick();
    EXPECT_NEAR(MatchTime, float(network::GetPlayTime()), 1e-4);
  }
  // A stamp from beyond what can have passed since the acceptance does not move it past that.
  SnapshotFromSpy(network::CurrentPlayID, 500.0f);
  Tick();
  EXPECT_NEAR(network::GetPlayTime(), match_test::Now - accepted, 1e-4);
}

// Time the spy added eases in on this machine's match clock from the spy's time of the add, though
// its effect is replayed three quarters of a second later, and through a stall of this game too:
// the duration is the spy's at every match time, so the two see the time run out together.
TEST_F(SniperClientTest, AddedTimeEasesInFromTheSpysTimeOfTheAddThroughAStall) {
  network::World.AddMatchTime = [](bool eased, float at) { level::AddMatchTime(eased, at); };
  network::SetActiveCharacterCount(2);
  GameState = SNIPER_CLIENT_PLAYING;
  SniperClientStartPlaying();
  level::ResetMatchClock(60);
  const double spy_start = match_test::Now;
  SnapshotFromSpy(network::CurrentPlayID, 0);
  // The program's frame: the state's tick, then the level's update while playing.
  auto frame = [this](float dt) {
    Tick(dt);
    if (IsPlaying()) level::Update(dt);
  };
  while (MatchTime < 10.05f) frame(1.0f / 60);
  network::effects_packet effects;
  effects.PlayID = network::CurrentPlayID;
  effects.Time = 10.05f;
  network::effect_record added;
  added.type = network::TYPE_ADD_MATCH_TIME;
  added.flag1 = true;  // eased
  added.time = 10.0f;  // the spy's match time of the add
  effects.Records.push_back(added);
  uint8_t packet[256];
  FromSpy(packet, network::EncodeEffectsPacket(effects, packet, sizeof packet));
  while (MatchTime < 12) frame(1.0f / 60);
  EXPECT_GT(PendingAddedTime, 0.0f) << "replayed";
  // This game stood still 10 s: its frame's step is cut to a quarter of a second.
  match_test::Now += 10.0;
  frame(0.25f);
  while (MatchTime < 20) frame(1.0f / 60);
  ASSERT_EQ(GameState, uint32_t(SNIPER_CLIENT_PLAYING));
  EXPECT_NEAR(MatchTime, float(match_test::Now - spy_start), 0.05f);
  // 45 s from 10 s, the rate climbing to half a second a second over 7.5 s.
  const float t = MatchTime - 10.0f;
  EXPECT_NEAR(CurrentMatchDuration, 60.0f + (t <= 7.5f ? t * t / 30 : 1.875f + 0.5f * (t - 7.5f)), 0.01f);
  EXPECT_NEAR(CurrentMatchDuration + PendingAddedTime, 105.0f, 1e-3f);
  TakeAsserts();
}

// A round of both machines through the real effect packets: the spy's frames add time with its
// writer and flush it, the sniper's take the packets in, replay them three quarters of a second
// late and run the match clock. Wherever the spy's second add fell about the end of the first's easing
// (while it still came in, in the frame it ran out, after it, with a third after that), and with
// either side standing still between, both rounds last alike, and the sniper asks once whether it
// is overtime, when its time runs out: the round ends while added time eases in, and the frame
// after the one that ran out asked again.
TEST_F(SniperClientTest, BothMachinesRoundsLastAlikeWhenTimeIsAddedTwice) {
  network::World.AddMatchTime = [](bool eased, float at) { level::AddMatchTime(eased, at); };
  network::World.MatchTime = [] { return MatchTime; };
  FrontEnd.TickCountdownBeep = nullptr;  // the clock's own end of the time
  network::SetActiveCharacterCount(2);
  // When 45 s added at 5 s to a round of 60 s have all come in (here, in frames of a sixtieth).
  level::ResetMatchClock(60);
  MatchTime = 5;
  level::AddMatchTime(true);
  while (PendingAddedTime > 0) {
    MatchTime += 1.0f / 60;
    level::EaseAddedTime(MatchTime);
  }
  const float ran_out = MatchTime;
  const struct {
    const char* name;
    std::vector<float> adds;          // the spy's, in its first frame at or after each
    double spy_stall, sniper_stall;   // seconds, after the second add
  } rows[] = {
      {"5 s before the first ran out", {5, ran_out - 5}, 0, 0},
      {"half a second before", {5, ran_out - 0.5f}, 0, 0},
      {"a frame before", {5, ran_out - 0.02f}, 0, 0},
      {"as it ran out", {5, ran_out}, 0, 0},
      {"a frame after", {5, ran_out + 0.02f}, 0, 0},
      {"2 s after", {5, ran_out + 2}, 0, 0},
      {"and a third 3 s later", {5, ran_out - 0.3f, ran_out + 2.7f}, 0, 0},
      {"the spy stood still 3 s", {5, ran_out - 0.5f}, 3, 0},
      {"the sniper stood still 3 s", {5, ran_out - 0.5f}, 0, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The spy's machine, on its play clock: what it sent and when, and its end of the time.
    std::vector<std::pair<double, std::vector<uint8_t>>> sent;
    GameMode = MODE_SPY;
    network::StartPlayClock();
    const double spy_start = match_test::Now;
    level::ResetMatchClock(60);
    size_t next = 0;
    float spy_end = 0, spy_duration = 0;
    while (!spy_end) {
      const float dt = 1.0f / 60;
      match_test::Now += dt;
      if (next == 2 && r.spy_stall > 0 && MatchTime < r.adds[1] + 1) match_test::Now += r.spy_stall;
      const float play = float(network::GetPlayTime());
      TickMatchClock(std::max(play - MatchTime, dt));
      for (; next < r.adds.size() && MatchTime >= r.adds[next]; ++next) network::AddMatchTime(true);
      network::FlushEffectsPacket(false);
      level::Update(dt);
      for (std::vector<uint8_t>& m : Received()) sent.emplace_back(match_test::Now - spy_start, std::move(m));
      if (MatchTime >= CurrentMatchDuration) {
        spy_end = MatchTime;
        spy_duration = CurrentMatchDuration;
      }
    }
    ASSERT_EQ(next, r.adds.size());
    ASSERT_GT(spy_end, ran_out);

    // The sniper's machine, the spy's packets reaching it 50 ms after they left.
    GameMode = MODE_SNIPER;
    level::ResetMatchClock(60);
    Overtime = OvertimeQueried = false;
    GameState = SNIPER_CLIENT_PLAYING;
    SniperClientStartPlaying();
    const double sniper_start = match_test::Now;
    SnapshotFromSpy(network::CurrentPlayID, 0);
    size_t arrived = 0;
    std::vector<float> asked;  // the match times of its overtime queries
    float sniper_duration = 0;
    bool stood_still = false;
    while (MatchTime < spy_end + 2) {
      float dt = 1.0f / 45;
      if (!stood_still && r.sniper_stall > 0 && MatchTime > r.adds[1] + 0.5f) {
        stood_still = true;
        match_test::Now += r.sniper_stall;
        dt = 0.25f;  // the frame's step is cut to a quarter of a second
      }
      for (; arrived < sent.size() && sent[arrived].first + 0.05 <= match_test::Now + dt - sniper_start; ++arrived)
        FromSpy(sent[arrived].second.data(), uint32_t(sent[arrived].second.size()));
      Tick(dt);
      if (IsPlaying()) level::Update(dt);
      ASSERT_EQ(GameState, uint32_t(SNIPER_CLIENT_PLAYING));
      for (const std::vector<uint8_t>& m : Received())
        if (m[0] == network::TYPE_OVERTIME) {
          asked.push_back(MatchTime);
          if (asked.size() == 1) sniper_duration = CurrentMatchDuration;
        }
    }
    EXPECT_EQ(arrived, sent.size());
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.size(), 1u) << "asked at " << ::testing::PrintToString(asked);
    EXPECT_NEAR(asked[0], spy_end, 0.05f);
    EXPECT_NEAR(sniper_duration, spy_duration, 0.05f);
  }
  level::ResetMatchClock(0);
  TakeAsserts();
}

// The spy's machine starts the round on our acceptance and sends snapshots of it at once. When
// none comes (the acceptance reached it as another play's, and it still waits for one) the round
// ends on both machines without results instead of leaving both waiting.
TEST_F(SniperClientTest, ARoundThatNeverStartsEndsWithAWord) {
  FrontEnd.EscapeToMatchMenu = [](bool) { GameState = MATCH_MENU; };
  FrontEnd.ShowModalMessage = [](const char*, const char* title) { Modal = title; };
  network::SetActiveCharacterCount(2);
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started);
    Modal.clear();
    GameState = SNIPER_CLIENT_PLAYING;
    SniperClientStartPlaying();
    if (started) SnapshotFromSpy(network::CurrentPlayID, 0.1f);
    for (float waited = 0; waited <= spy_server::RESULT_ANSWER_WAIT; waited += 0.5f) Tick(0.5f);
    const std::vector<int> sent = SentTypes();
    const bool told = std::find(sent.begin(), sent.end(), int(network::TYPE_ESCAPE_TO_MATCH_MENU)) != sent.end();
    EXPECT_EQ(GameState, uint32_t(started ? SNIPER_CLIENT_PLAYING : MATCH_MENU));
    EXPECT_EQ(Modal, started ? "" : "Round Ended");
    EXPECT_EQ(told, !started);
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

// The Spy's level with a digest that is not ours: nothing of it is taken, nor anything after it
// (the game type, the missions, the cast are coded against the Spy's content), and the match ends
// with a plain word. Our acceptance, the one packet that carries our digest, goes back before the
// escape, so that the Spy's machine can say the same.
TEST_F(SniperClientTest, ALevelOfOtherContentIsRefusedWithAPlainWordAndOurDigestGoesBack) {
  FrontEnd.ShowModalMessage = [](const char*, const char* title) { Modal = title; };
  Modal.clear();
  network::SetActiveCharacterCount(2);
  const uint16_t play = network::CurrentPlayID;
  network::content_digest other = network::LocalContentDigest();
  other[7] ^= 0x10;
  GameState = SNIPER_CLIENT_SYNCING;
  level_->ActiveGameTypeIndex = -1;
  const std::vector<uint8_t> cast = CastOf(play);
  for (const std::vector<uint8_t>& m : Settings(play, 180, other)) FromSpy(m.data(), uint32_t(m.size()));
  FromSpy(cast.data(), uint32_t(cast.size()));
  SnapshotFromSpy(play);
  Tick();
  EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
  EXPECT_EQ(Modal, "Content Mismatch");
  EXPECT_TRUE(network::ObjectIDToByte.empty());
  EXPECT_EQ(level_->ActiveGameTypeIndex, -1);
  const std::vector<std::vector<uint8_t>> sent = Received();
  ASSERT_EQ(sent.size(), 2u);
  network::content_digest digest{};
  EXPECT_EQ(network::DecodeAcceptPacket(sent[0].data(), uint32_t(sent[0].size()), play, &digest),
            network::decode_result::OK);
  EXPECT_EQ(digest, network::LocalContentDigest());
  EXPECT_EQ(sent[1], std::vector<uint8_t>{network::TYPE_ESCAPE_TO_MATCH_MENU});
  TakeAsserts();
}

// Commands and effects are coded against the content too: those of this play that come before its
// level (no spy sends any: nothing has a net id yet) are not run.
int AddedTimes = 0;

TEST_F(SniperClientTest, CommandsAndEffectsOfAPlayBeforeItsLevelAreNotRun) {
  const auto saved = network::World.AddMatchTime;
  network::World.AddMatchTime = [](bool, float) { ++AddedTimes; };
  AddedTimes = 0;
  GameState = SNIPER_CLIENT_SYNCING;
  network::CurrentPlayID = 0x0A0B;  // a new play: none of its settings has come
  network::effects_packet effects;
  effects.PlayID = network::CurrentPlayID;
  network::effect_record added;
  added.type = network::TYPE_ADD_MATCH_TIME;
  effects.Records.push_back(added);
  uint8_t packet[1024];
  const uint32_t errors = network::ProtocolErrors;
  FromSpy(packet, network::EncodeEffectsPacket(effects, packet, sizeof packet));
  Tick();
  EXPECT_EQ(AddedTimes, 0);
  EXPECT_EQ(network::ProtocolErrors, errors + 1);
  // Once the level has come, the same packet runs.
  SettingsFromSpy(network::CurrentPlayID);
  FromSpy(packet, network::EncodeEffectsPacket(effects, packet, sizeof packet));
  Tick();
  EXPECT_EQ(AddedTimes, 1);
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_SYNCING));
  network::World.AddMatchTime = saved;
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
    // The settings before it arrived whole (the missions' own packet is the damaged one).
    uint8_t packet[1024];
    uint32_t n = cast ? network::EncodeCastPacket(packet, sizeof packet, network::CurrentPlayID)
                      : network::EncodeMissionsPacket(packet, sizeof packet, network::CurrentPlayID);
    SettingsFromSpy(network::CurrentPlayID, 180, cast);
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
