// A whole round on the spy's machine, headless at a fixed step, against a scripted sniper on the
// other end of a loopback wire: the acceptance starts play; the round ends by time, by a shot at a
// civilian or at the spy, or by the missions; the sniper's marks and events lead to the results.
// Also the checks on what the sniper sends: the shot's target, a second shot, overtime queries.
#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "base/arithmetic_coder.h"
#include "base/audio/zsound.h"
#include "base/log.h"
#include "match/character_state.h"
#include "match/effects_packet.h"
#include "match/match_packets.h"
#include "match/match_play.h"
#include "match/journal.h"
#include "match/match_test_support.h"
#include "match/player_control.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "match/spy_server.h"
#include "party_fixture.h"
#include "shell/dispatch.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/world_services.h"

namespace {

using network::decode_result;

std::vector<std::string> Codes(const std::vector<round_event>& events) {
  std::vector<std::string> out;
  for (const round_event& e : events) {
    const char c[4] = {char(e.Event3CC & 0xFF), char((e.Event3CC >> 8) & 0xFF), char((e.Event3CC >> 16) & 0xFF), 0};
    out.push_back(c);
  }
  return out;
}
bool Has(const std::vector<std::string>& v, const char* s) { return std::find(v.begin(), v.end(), s) != v.end(); }

struct round_result_check {
  bool present = false, decoded = false;
  uint8_t spy = 0;
  bool spy_hit = false;
};

class SpyRound : public PartyTest {
 protected:
  static constexpr uint16_t PLAY = 0x0102;

  void SetUp() override {
    PartyTest::SetUp();
    match_test::Now = 100.0;
    network::Clock = &match_test::TestClock;
    network::World = {};
    network::World.LevelBounds = [](vector_3* lo, vector_3* hi) {
      *lo = vector_3(-1, -1, 0);
      *hi = vector_3(20, 20, 4);
      return true;
    };
    nettest_mode = LocalOnlyMode = false;
    network::FakeNetwork = false;
    match_test::OpenLoopbackLink(PLAY, wire_, lobby_);
    FrontEnd = {};
    FrontEnd.ConfirmGameIDToLobby = [](uint16_t, const uint8_t*) { return true; };
    InitializeRoundEvents();
    saved_max_ = MaxNumCharacters;
    MaxNumCharacters = 12;
    JournalServices.LastGameResult = [] { return LastGameResult; };
    spy_server::ResetRound();
    RoundTimeline.clear();
    LastGameResult = 0;
    for (uint32_t& c : SessionResultCounts) c = 0;
    PairingSpyWins = PairingSniperWins = 0;

    // A level of one known mission that nobody can accomplish by itself.
    level_.GameTypes = {game_type_entry{game_types::KNOWN, 1, 1, "Complete 1 Known Mission"}};
    level_.ActiveGameTypeIndex = 0;
    level_.MatchDuration = 5.0f;
    GameType = game_types::KNOWN;
    for (situations::situation* s : situations::AllSituations)
      if (s->IsMission) s->available = s->selected = s->enabled = s->achieved = s->pending_achieved = 0;
    saved_num_missions_ = situations::NumMissions;
    situations::NumMissions = 0;
    for (situations::situation* s : situations::AllSituations)
      if (s->IsMission) situations::Missions[situations::NumMissions++] = s;
    mission_ = &situations::BugAmbassador;
    mission_->available = mission_->selected = mission_->enabled = 1;

    AddGroup(30, 30);
    const int spots[][2] = {{10, 10}, {50, 20}, {20, 90}, {60, 60}};
    for (const auto& s : spots) guests_.push_back(AddCharacter(character::PARTYGOER, s[0], s[1]));
    for (character_data* c : guests_) {
      const uint8_t id = network::AllocateNetID();
      network::ObjectIDToByte[c->Object->ID] = id;
      network::ByteToObjectID[id] = c->Object->ID;
    }
    network::SetActiveCharacterCount(uint32_t(guests_.size()));
    spy_server::ScheduleHooks.GatherCharacters = [](character_data** out, uint32_t max) {
      uint32_t n = 0;
      for (character_data* c : *party_test::Cast)
        if (n < max) out[n++] = c;
      return n;
    };
    character::core_dies = {anim_test_clip(anim_test::CLIP_B)};
    character::core_deads = {anim_test_clip(anim_test::CLIP_REACH)};
    SpyID = guests_[0]->Object->ID;
    party_test::SpyObject = SpyID;
    situations::Services.SpyID = [] { return SpyID; };
    GameMode = MODE_SPY;
    GameState = SPY_SERVER_SYNCING;
    init_genrand(5);
    TakeAsserts();
  }
  void TearDown() override {
    FinishJournalWriter();  // the round's journal, before its services and folder go
    situations::ReleaseSpyWatch();
    character::core_dies.clear();
    character::core_deads.clear();
    MaxNumCharacters = saved_max_;
    situations::NumMissions = saved_num_missions_;
    JournalServices = {};
    network::SetLobbyConnection(nullptr);
    network::Link = network::PeerLink();
    network::World = {};
    network::Clock = &GetTimeSeconds;
    network::ResetState();
    network::DiscardOpenCommandsPacket();
    FrontEnd = {};
    spy_server::ResetRound();
    SpyID = 0;
    GameState = MAIN_MENU;
    GameMode = MODE_NONE;
    mission_->available = mission_->selected = mission_->enabled = mission_->achieved = 0;
    mission_->pending_achieved = 0;
    player_control::PlayerControl.Reset();
    PartyTest::TearDown();
  }
  RigCoreAnimation* anim_test_clip(int i) { return Clip(i); }

  // One frame of the spy's machine: the state's tick, then the level's update while playing.
  void Frame() {
    match_test::Now += Dt;
    wire_->now += Dt;
    Tick_MATCH_STATE(Dt);
    if (Level && IsPlaying()) level::Update(Dt);
    ++party_test::Frame;
    Drain();
  }
  // This machine stands still (a box over the game, a stalled process) while the wall clock and
  // the sniper's go on.
  void StandStill(double seconds) {
    match_test::Now += seconds;
    wire_->now += seconds;
  }
  // Frames until the state changes or the time is up; false on time-out.
  bool RunUntilState(uint32_t state, float seconds) {
    for (int i = 0, n = int(seconds / Dt); i < n && GameState != state; ++i) Frame();
    return GameState == state;
  }
  // The sniper's side: what it received, by type.
  void Drain() {
    network::LoopbackTransport& far = wire_->End(1);
    while (far.HasPacket()) {
      std::vector<uint8_t> m(far.GetPacketSize());
      far.ReadPacket(m.data(), uint32_t(m.size()));
      if (!m.empty()) received_.push_back(std::move(m));
    }
  }
  std::vector<uint8_t> Types() const {
    std::vector<uint8_t> t;
    for (const auto& m : received_) t.push_back(m[0]);
    return t;
  }
  const std::vector<uint8_t>* Last(uint8_t type) const {
    for (auto it = received_.rbegin(); it != received_.rend(); ++it)
      if ((*it)[0] == type) return &*it;
    return nullptr;
  }
  void Send(const uint8_t* p, uint32_t n, bool reliable = true) { wire_->End(1).Send(p, n, reliable, false); }
  void SendAccept(uint16_t play = PLAY) {
    uint8_t b[256];
    Send(b, network::EncodeAcceptPacket(b, sizeof b, play, network::LocalContentDigest()));
  }
  void SendShot(uint8_t net_id, bool deferred = false) {
    uint8_t b[256];
    Send(b, network::EncodeShotPacket(b, sizeof b, PLAY, net_id, deferred));
  }
  // The sniper's answer at the end of a round: its marks, then its events (none by default).
  void SendMarksAndEvents(std::vector<round_event> sniper_events = {}) {
    uint8_t b[1024];
    Send(b, network::EncodeSuspectsPacket(b, sizeof b, PLAY));
    std::vector<round_event> ours = std::move(sniper_events);
    ours.swap(RoundTimeline);
    auto buffer = std::make_unique<round_events_buffer>();
    PackRoundEvents(*buffer);
    ours.swap(RoundTimeline);
    Send(reinterpret_cast<const uint8_t*>(&buffer->Packet), buffer->Size);
  }
  uint8_t NetID(character_data* c) { return network::ObjectIDToNetID(c->Object->ID); }
  void StartRound() {
    SendAccept();
    Frame();
    ASSERT_EQ(GameState, uint32_t(SPY_SERVER_PLAYING));
  }
  round_result_check Result(uint8_t type) {
    round_result_check r;
    const std::vector<uint8_t>* p = Last(type);
    if (!p) return r;
    r.present = true;
    network::round_result rr;
    r.decoded = network::DecodeRoundResultPacket(p->data(), uint32_t(p->size()), PLAY, &rr) == decode_result::OK;
    r.spy = rr.spy;
    r.spy_hit = rr.spy_hit;
    return r;
  }

  std::unique_ptr<network::LoopbackWire> wire_;
  std::unique_ptr<network::LoopbackLobby> lobby_;
  std::vector<character_data*> guests_;
  std::vector<std::vector<uint8_t>> received_;
  situations::situation* mission_ = nullptr;
  uint32_t saved_max_ = 0;
  uint32_t saved_num_missions_ = 0;
};

// Nobody accomplishes the mission: the clock runs out, the spy's machine sends 19 and its events,
// and the results come once the sniper's marks and events are in.
TEST_F(SpyRound, TimeOut) {
  // An acceptance of another play leaves the spy waiting.
  SendAccept(0x0999);
  Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_SYNCING));
  StartRound();
  uint32_t state = 0;
  const std::vector<uint8_t>* announced = Last(network::TYPE_GAME_STATE);
  ASSERT_TRUE(announced);
  ASSERT_EQ(network::DecodeGameStatePacket(announced->data(), uint32_t(announced->size()), PLAY, &state),
            decode_result::OK);
  EXPECT_EQ(state, uint32_t(SPY_SERVER_PLAYING));
  EXPECT_TRUE(guests_[0]->is_ai_controlled);

  ASSERT_TRUE(RunUntilState(SPY_SERVER_WAITING_FOR_RESULTS, 6.0f));
  EXPECT_GE(MatchTime, 5.0f);
  EXPECT_EQ(LastGameResult, 6u);
  EXPECT_EQ(SessionResultCounts[1], 1u);
  EXPECT_EQ(PairingSniperWins, 1u);
  const round_result_check r = Result(network::TYPE_SPY_OUT_OF_TIME);
  EXPECT_TRUE(r.present && r.decoded);
  EXPECT_EQ(r.spy, NetID(guests_[0]));
  // The result first, then the events.
  const std::vector<uint8_t> types = Types();
  const auto result_at = std::find(types.begin(), types.end(), network::TYPE_SPY_OUT_OF_TIME);
  ASSERT_NE(result_at, types.end());
  EXPECT_NE(std::find(result_at, types.end(), network::TYPE_ROUND_EVENTS), types.end());

  // Waiting: one half of the sniper's answer is not enough.
  uint8_t b[1024];
  Send(b, network::EncodeSuspectsPacket(b, sizeof b, PLAY));
  Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_WAITING_FOR_RESULTS));
  EXPECT_FALSE(ServerWaitingForSuspects);
  std::vector<round_event> ours;
  ours.swap(RoundTimeline);
  auto buffer = std::make_unique<round_events_buffer>();
  PackRoundEvents(*buffer);
  ours.swap(RoundTimeline);
  Send(reinterpret_cast<const uint8_t*>(&buffer->Packet), buffer->Size);
  Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_RESULTS));
  const std::vector<std::string> codes = Codes(RoundTimeline);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), "New");
  EXPECT_TRUE(Has(codes, "MDl"));
  FrontEnd.CommonResults = [](float, const char* text) { LogPrintf(0, "results: %s\n", text); };
  Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_RESULTS));
  EXPECT_EQ(network::ProtocolErrors, 0u);
}

// A shot at a civilian: the result is decided only when the victim's dying is over, and it is a
// spy win (7) with the spy-hit field clear.
TEST_F(SpyRound, CivilianShot) {
  StartRound();
  for (int i = 0; i < 30; ++i) Frame();
  SendShot(NetID(guests_[2]));
  Frame();
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_SNIPED));
  EXPECT_EQ(CharacterSniped, guests_[2]);
  EXPECT_TRUE(guests_[2]->is_sniped);
  EXPECT_EQ(LastGameResult, 0u);
  EXPECT_EQ(CrowdWallaSound, 0u);
  // A second shot changes nothing.
  SendShot(NetID(guests_[1]));
  Frame();
  EXPECT_EQ(CharacterSniped, guests_[2]);
  const std::vector<std::string> raised = TakeAsserts();
  EXPECT_EQ(std::count_if(raised.begin(), raised.end(),
                          [](const std::string& a) { return a.find("two sniped") != std::string::npos; }),
            1);
  ASSERT_TRUE(RunUntilState(SPY_SERVER_WAITING_FOR_RESULTS, 20.0f));
  EXPECT_EQ(LastGameResult, 7u);
  EXPECT_EQ(SessionResultCounts[3], 1u);
  EXPECT_EQ(PairingSpyWins, 1u);
  const round_result_check r = Result(network::TYPE_SNIPE_RESULT);
  EXPECT_TRUE(r.present && r.decoded);
  EXPECT_FALSE(r.spy_hit);
  EXPECT_TRUE(Has(Codes(RoundTimeline), "Sns"));
  SendMarksAndEvents();
  Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_RESULTS));
}

// The results fade steps down the loops that still play and no others: a round run out of time
// never started the scream, a shot stopped the crowd's murmur. Every record that changes or stops a
// sound must name one a play record started (the sniper's machine logs each other one as a bad
// handle), and the loop still playing is faded.
class SpyRoundSounds : public SpyRound {
 protected:
  void SetUp() override {
    SpyRound::SetUp();
    zsoundInit(nullptr, true);  // muted: sounds get handles without a device
    network::LoadSounds();
    // The clock starts again at 100 s for each test; a flush time of an earlier test's would hold
    // this test's effects back.
    network::LastEffectsFlushTime = 0;
  }
  void TearDown() override {
    zsoundShutdown();
    SpyRound::TearDown();
  }
  // The sound records the sniper received that name no sound started before them, and how many
  // volume steps each started loop got.
  void SoundRecords(std::vector<std::string>* stray, std::map<uint32_t, int>* volume_steps) {
    std::set<uint32_t> started;
    for (const auto& m : received_) {
      network::effects_packet p;
      if (m[0] != network::TYPE_EFFECTS || !network::DecodeEffectsPacket(m.data(), uint32_t(m.size()), &p)) continue;
      for (const network::effect_record& r : p.Records) {
        if (r.type == network::TYPE_SOUND_PLAY || r.type == network::TYPE_SOUND_PLAY_LOOPED) started.insert(r.handle);
        if (r.type < network::TYPE_SOUND_STOP || r.type > network::TYPE_SOUND_FREQ) continue;
        if (!started.count(r.handle))
          stray->push_back("type " + std::to_string(r.type) + " for handle " + std::to_string(r.handle));
        if (r.type == network::TYPE_SOUND_SET_VOLUME) ++(*volume_steps)[r.handle];
      }
    }
  }
  // The sniper's answer, then the results screen until its fade is over.
  void Results() {
    SendMarksAndEvents();
    Frame();
    ASSERT_EQ(GameState, uint32_t(SPY_SERVER_RESULTS));
    for (int i = 0; i < int(11.0f / Dt); ++i) Frame();
  }
  // After the results and their fade: no sound record names a sound not started, and the fade
  // steps the volume of `sound`'s loop alone, eight times at least.
  void ExpectTheFadeStepsAlone(uint32_t sound) {
    Results();
    std::vector<std::string> stray;
    std::map<uint32_t, int> steps;
    SoundRecords(&stray, &steps);
    EXPECT_EQ(stray, std::vector<std::string>{});
    EXPECT_GE(steps[sound & 0xFFFF], 8);
    EXPECT_EQ(steps.size(), 1u);
  }
};

TEST_F(SpyRoundSounds, TheFadeAfterATimeOutStepsTheCrowdAlone) {
  StartRound();
  const uint32_t crowd = CrowdWallaSound;
  ASSERT_NE(crowd, 0u);
  ASSERT_TRUE(RunUntilState(SPY_SERVER_WAITING_FOR_RESULTS, 6.0f));
  ExpectTheFadeStepsAlone(crowd);
}

TEST_F(SpyRoundSounds, TheFadeAfterAShotStepsTheScreamAlone) {
  StartRound();
  for (int i = 0; i < 30; ++i) Frame();
  SendShot(NetID(guests_[2]));
  ASSERT_TRUE(RunUntilState(SPY_SERVER_WAITING_FOR_RESULTS, 20.0f));
  const uint32_t scream = ScreamSound;
  ASSERT_NE(scream, 0u);
  ExpectTheFadeStepsAlone(scream);
}

TEST_F(SpyRound, SpyShot) {
  StartRound();
  for (int i = 0; i < 10; ++i) Frame();
  SendShot(NetID(guests_[0]), true);
  Frame();
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_SNIPED));
  ASSERT_TRUE(RunUntilState(SPY_SERVER_WAITING_FOR_RESULTS, 20.0f));
  EXPECT_EQ(LastGameResult, 5u);
  EXPECT_EQ(SessionResultCounts[2], 1u);
  const round_result_check r = Result(network::TYPE_SNIPE_RESULT);
  EXPECT_TRUE(r.present && r.decoded);
  EXPECT_TRUE(r.spy_hit);
  EXPECT_TRUE(Has(Codes(RoundTimeline), "SnS"));
  SendMarksAndEvents();
  Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_RESULTS));
}

// The spy's last action of a round got its result just before the round ended (a shot came
// at once): the next round starts without that result on the screen, and its first offers are
// taken, not refused as if a test were still showing.
TEST_F(SpyRound, AnActionResultOfTheLastRoundIsNotShownInTheNext) {
  player_control::state& pc = player_control::PlayerControl;
  pc.Tick(0);
  pc.AddSpyAction(mission_, "Plant Bug", true, 0);
  pc.UpdateActions(0);
  pc.ActivatePlayerAction(&pc.Spy, pc.Spy.ActionIndex);
  ASSERT_EQ(pc.Spy.ActionTestResult, player_control::TESTING);
  pc.Tick(player_control::ATPTotalTime + 0.01f);  // no press: white
  ASSERT_EQ(pc.Spy.ActionTestResult, player_control::RESULT_WHITE);
  ASSERT_TRUE(pc.IsActionTestShowing());

  StartRound();
  EXPECT_FALSE(pc.IsActionTestShowing());
  EXPECT_EQ(player_control::ATPCachedActionTestResult, 0);
  pc.AddNormalAction(mission_, "Pick Up Statue", false, -1);
  EXPECT_EQ(pc.Normal.Actions.size(), 1u);
  TakeAsserts();
}

// A dying character whose dead pose never comes still ends the round.
TEST_F(SpyRound, ShotWithoutADeadPoseStillEnds) {
  character::core_deads.clear();
  StartRound();
  SendShot(NetID(guests_[1]));
  Frame();
  TakeAsserts();  // the missing dead pose is reported
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_SNIPED));
  ASSERT_TRUE(RunUntilState(SPY_SERVER_WAITING_FOR_RESULTS, 20.0f));
  EXPECT_EQ(LastGameResult, 7u);
}

// A shot the spy's machine cannot act on (damaged, or naming nobody of the party) ends the match
// with a box that says the shot was refused, never a crash; the sniper is told by the escape.
TEST_F(SpyRound, ShotAtSomethingNotInTheCastEndsTheMatch) {
  static std::string title, text;
  FrontEnd.ShowModalMessage = [](const char* message, const char* t) {
    title = t ? t : "";
    text = message ? message : "";
  };
  struct row {
    const char* name;
    uint8_t net_id;
    bool damaged;
  };
  object_system::object* prop = MakeObject();
  const uint8_t prop_id = network::AllocateNetID();
  network::ObjectIDToByte[prop->ID] = prop_id;
  network::ByteToObjectID[prop_id] = prop->ID;
  for (const row& r : {row{"unknown net id", 200, false}, row{"no object", 0, false},
                       row{"not a character", prop_id, false}, row{"damaged", NetID(guests_[1]), true}}) {
    SCOPED_TRACE(r.name);
    GameState = SPY_SERVER_SYNCING;
    spy_server::ResetRound();
    StartRound();
    received_.clear();
    title.clear();
    const uint32_t errors = network::ProtocolErrors;
    uint8_t b[256];
    uint32_t n = network::EncodeShotPacket(b, sizeof b, PLAY, r.net_id, false);
    if (r.damaged) b[n++] = 0x5A;  // a byte past the shot's end
    Send(b, n);
    Frame();
    EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
    EXPECT_EQ(CharacterSniped, nullptr);
    EXPECT_GT(network::ProtocolErrors, errors);
    EXPECT_EQ(Last(network::TYPE_ESCAPE_TO_MATCH_MENU) != nullptr, true);
    EXPECT_EQ(title, "Shot Refused");
    EXPECT_NE(text.find(r.damaged ? "damaged" : "nobody"), std::string::npos) << text;
  }
  TakeAsserts();
}

// The sniper's camera travels as datagrams that may be lost, at most ten a second, and its view
// runs 0.75 s and the link's delay behind this machine's play: what its last samples said is no
// measure of where the shot was aimed. A shot at anybody of the party is taken whatever they said,
// and they still place the laser.
TEST_F(SpyRound, AShotIsTakenWhateverTheSnipersCameraLastSaid) {
  level_.MatchDuration = 60;
  enum samples { AWAY, NONE, STALE, BEHIND };
  const struct {
    const char* name;
    samples sent;
    int guest;  // 0 is the spy
    uint32_t result;
  } rows[] = {
      {"a flick: the last sample points well away", AWAY, 1, 7},
      {"every sample lost", NONE, 2, 7},
      {"the link was silent: the last sample on him is seconds old", STALE, 3, 7},
      {"the view behind: he has walked on since", BEHIND, 0, 5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    GameState = SPY_SERVER_SYNCING;
    spy_server::ResetRound();
    StartRound();
    for (int i = 0; i < 30; ++i) Frame();
    character_data* target = guests_[size_t(r.guest)];
    // A track on which the scope's middle pose (0.5, 0.5, 0.5) looks through his chest from 10 m.
    const vector_3 p = target->Object->Position;
    level_.Waypoints = {SniperCameraWaypoint{p + vector_3(-5, 0, 1), p + vector_3(-5, -10, 3), 0},
                        SniperCameraWaypoint{p + vector_3(5, 0, 1), p + vector_3(5, -10, 3), 10}};
    uint8_t b[network::SNIPER_CAMERA_PACKET_SIZE];
    const float now = float(network::GetPlayTime());
    if (r.sent == AWAY) network::EncodeSniperCameraPacket(b, {now, 0.5f, 0.5f, 0.0f});
    if (r.sent == STALE || r.sent == BEHIND) network::EncodeSniperCameraPacket(b, {now, 0.5f, 0.5f, 0.5f});
    if (r.sent != NONE) Send(b, sizeof b, false);
    Frame();
    if (r.sent != NONE) {
      EXPECT_EQ(SniperCameraTime, now) << "the laser's sample";
    }
    if (r.sent == STALE)
      for (int i = 0; i < int(5.0f / Dt); ++i) Frame();
    if (r.sent == BEHIND) target->Object->Position = target->Object->Position + vector_3(5, 0, 0);
    SendShot(NetID(target));
    Frame();
    ASSERT_EQ(GameState, uint32_t(SPY_SERVER_SNIPED));
    EXPECT_EQ(CharacterSniped, target);
    ASSERT_TRUE(RunUntilState(SPY_SERVER_WAITING_FOR_RESULTS, 20.0f));
    EXPECT_EQ(LastGameResult, r.result);
    level_.Waypoints.clear();
  }
  EXPECT_EQ(network::ProtocolErrors, 0u);
  TakeAsserts();
}

// The round's timeline lists every event at the play time it happened, whichever machine
// recorded it. This machine stood still for seconds (a box over the game, a stalled process): its
// match clock still reads the play time the sniper's follows, so the sniper's shot, stamped on the
// sniper's clock when it fired, comes before the result it led to.
TEST_F(SpyRound, TheShotStandsBeforeItsResultAfterThisMachineStoodStill) {
  struct restore {
    ~restore() { RoundEventServices = {}; }
  } restore_services;
  RoundEventServices.MatchTime = [] { return MatchTime; };
  RoundEventServices.SpyID = [] { return SpyID; };
  level_.MatchDuration = 60;
  StartRound();
  for (int i = 0; i < 60; ++i) Frame();
  match_test::Now += 10.0;
  wire_->now += 10.0;
  Frame();
  // The sniper's clock never runs ahead of this machine's play clock.
  const float fired = float(network::GetPlayTime());
  EXPECT_GE(MatchTime, fired - 0.1f) << "the match clock stood still with the game";
  SendShot(NetID(guests_[2]));
  ASSERT_TRUE(RunUntilState(SPY_SERVER_WAITING_FOR_RESULTS, 20.0f));
  round_event shot(fired, StringToFourCC("Snp"), guests_[2]->Object->ID, 0);
  SendMarksAndEvents({shot});
  Frame();
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_RESULTS));
  const std::vector<std::string> codes = Codes(RoundTimeline);
  const auto took = std::find(codes.begin(), codes.end(), "Snp"), result = std::find(codes.begin(), codes.end(), "Sns");
  ASSERT_NE(took, codes.end());
  ASSERT_NE(result, codes.end());
  EXPECT_LT(took - codes.begin(), result - codes.begin()) << "\"Took shot\" after \"Sniper shot civilian\"";
  TakeAsserts();
}

// The missions done: a ten-second countdown (packet 14), then the spy wins (18). An overtime query
// answered before the countdown gets 0; the countdown starting later makes it overtime.
TEST_F(SpyRound, MissionsCountdownAndOvertime) {
  StartRound();
  uint8_t b[256];
  Send(b, network::EncodeOvertimeQueryPacket(b, sizeof b, PLAY));
  Frame();
  const std::vector<uint8_t>* reply = Last(network::TYPE_OVERTIME);
  ASSERT_TRUE(reply);
  bool overtime = true;
  ASSERT_EQ(network::DecodeOvertimeReplyPacket(reply->data(), uint32_t(reply->size()), PLAY, &overtime),
            decode_result::OK);
  EXPECT_FALSE(overtime);
  EXPECT_TRUE(OvertimeQueried);

  // Pending only: the clock may pass the duration without ending the round.
  mission_->pending_achieved = 1;
  for (int i = 0; i < int(7.0f / Dt); ++i) Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_PLAYING));
  EXPECT_TRUE(MissionWinPendingAnnounced);
  EXPECT_TRUE(Has(Codes(RoundTimeline), "MWp"));

  mission_->achieved = 1;
  Frame();
  EXPECT_TRUE(MissionWinCountdownActive);
  EXPECT_TRUE(Overtime);
  const std::vector<uint8_t>* countdown = Last(network::TYPE_MISSION_WIN_COUNTDOWN);
  ASSERT_TRUE(countdown);
  uint32_t win = 0;
  ASSERT_EQ(network::DecodeMissionWinCountdownPacket(countdown->data(), uint32_t(countdown->size()), PLAY, &win),
            decode_result::OK);
  EXPECT_EQ(win, uint32_t(MatchTime + 10.0f));
  for (int i = 0; i < int(9.5f / Dt); ++i) Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_PLAYING));
  ASSERT_TRUE(RunUntilState(SPY_SERVER_WAITING_FOR_RESULTS, 1.0f));
  EXPECT_EQ(LastGameResult, 8u);
  const round_result_check r = Result(network::TYPE_SPY_MISSIONS_WIN);
  EXPECT_TRUE(r.present && r.decoded);
  const std::vector<std::string> codes = Codes(RoundTimeline);
  EXPECT_TRUE(Has(codes, "MWc"));
  EXPECT_TRUE(Has(codes, "MWw"));
}

// Time added to the round eases in on the match clock: a game that stood still 10 s while it came
// in ends the round at the time and with the duration of one that ran its frames, where the frames'
// short steps left the duration 4 s short and the round ended at once.
TEST_F(SpyRound, AddedTimeEasesInOnTheMatchClockThroughAStall) {
  struct ending {
    float time, duration;
    uint32_t result;
  };
  std::map<bool, ending> ended;
  for (const bool stall : {false, true}) {
    SCOPED_TRACE(stall ? "stood still" : "ran its frames");
    GameState = SPY_SERVER_SYNCING;
    spy_server::ResetRound();
    LastGameResult = 0;
    level_.MatchDuration = 20;
    StartRound();
    while (MatchTime < 10) Frame();
    level::AddMatchTime(true);  // a green watch check
    while (MatchTime < 12) Frame();
    if (stall) StandStill(10.0);
    ASSERT_TRUE(RunUntilState(SPY_SERVER_WAITING_FOR_RESULTS, 30.0f));
    ended[stall] = {MatchTime, CurrentMatchDuration, LastGameResult};
  }
  // 45 s from 10 s, the rate climbing to half a second a second over 7.5 s: 20 + 0.5 t - 1.875 at
  // 10 + t, which the clock meets at 26.25 s.
  EXPECT_NEAR(ended[false].duration, 26.25f, 0.02f);
  EXPECT_EQ(ended[false].result, 6u);
  EXPECT_EQ(ended[true].result, 6u);
  EXPECT_NEAR(ended[true].time, ended[false].time, 1e-3f);
  EXPECT_NEAR(ended[true].duration, ended[false].duration, 1e-3f);
  TakeAsserts();
}

// The mission-win countdown runs on the match clock: a game that stood still in it ends the round
// when its ten seconds are up on that clock, the time the sniper was told (packet 14, in whole
// seconds), or in its first frame after a stall longer than that, never the stall's length later.
TEST_F(SpyRound, TheWinCountdownEndsOnTheMatchClockAfterAStall) {
  level_.MatchDuration = 60;
  for (const double stall : {5.0, 12.0}) {
    SCOPED_TRACE(stall);
    GameState = SPY_SERVER_SYNCING;
    spy_server::ResetRound();
    mission_->achieved = 0;
    StartRound();
    for (int i = 0; i < 60; ++i) Frame();
    mission_->achieved = 1;
    Frame();
    ASSERT_TRUE(MissionWinCountdownActive);
    const float started = MatchTime;
    const std::vector<uint8_t>* countdown = Last(network::TYPE_MISSION_WIN_COUNTDOWN);
    ASSERT_TRUE(countdown);
    uint32_t told = 0;
    ASSERT_EQ(network::DecodeMissionWinCountdownPacket(countdown->data(), uint32_t(countdown->size()), PLAY, &told),
              decode_result::OK);
    for (int i = 0; i < 120; ++i) Frame();
    StandStill(stall);
    ASSERT_TRUE(RunUntilState(SPY_SERVER_WAITING_FOR_RESULTS, 10.0f));
    EXPECT_EQ(LastGameResult, 8u);
    const float end = std::max(started + 10.0f, started + 2.0f + float(stall));
    EXPECT_GE(MatchTime, end - 1e-3f);
    EXPECT_LE(MatchTime, end + Dt + 1e-3f);
    if (stall < 8) {
      EXPECT_LT(MatchTime, float(told) + 1.0f) << "after the time the sniper was told";
    }
  }
  TakeAsserts();
}

// A shot and the completed missions in the same frame: the shot is read first and wins.
TEST_F(SpyRound, ShotBeatsMissionsInTheSameFrame) {
  StartRound();
  mission_->achieved = 1;
  SendShot(NetID(guests_[3]));
  Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_SNIPED));
  EXPECT_FALSE(MissionWinCountdownActive);
}

// Damaged marks and events from the sniper are dropped, but the results still come.
TEST_F(SpyRound, DamagedAnswersStillLeadToTheResults) {
  StartRound();
  ASSERT_TRUE(RunUntilState(SPY_SERVER_WAITING_FOR_RESULTS, 6.0f));
  uint8_t b[1024];
  uint32_t n = network::EncodeSuspectsPacket(b, sizeof b, PLAY);
  Send(b, n - 1);
  const uint8_t events[8] = {network::TYPE_ROUND_EVENTS, 9, 0, 0, uint8_t(PLAY & 0xFF), uint8_t(PLAY >> 8), 0, 0};
  Send(events, sizeof events);
  Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_RESULTS));
  EXPECT_GE(network::ProtocolErrors, 2u);
  EXPECT_TRUE(Has(Codes(RoundTimeline), "MDl"));
}

// After its result the spy's machine waits for the sniper's answer, its marks and round events,
// which the sniper sends as soon as it has read the result. When none of it comes (the result was
// lost or damaged on the way, or the sniper said it left without reading it) the round ends
// without results and uncounted, as on the sniper's machine, with a word and within the wait; half
// of the answer means the sniper read the result, and the results go on with what came.
std::string Box;

TEST_F(SpyRound, ARoundWhoseResultTheSniperNeverAnswersEndsUncounted) {
  FrontEnd.ShowModalMessage = [](const char*, const char* title) { Box = title; };
  enum answer { NOTHING, ESCAPE, MARKS_ONLY, MARKS_AND_EVENTS_OF_ANOTHER_PLAY };
  struct Case {
    const char* name;
    answer sent;
    uint32_t end;
    bool counted, told;
  };
  const Case cases[] = {
      {"nothing", NOTHING, MATCH_MENU, false, true},
      {"the sniper's escape", ESCAPE, MATCH_MENU, false, false},
      {"the marks only", MARKS_ONLY, SPY_SERVER_RESULTS, true, false},
      {"events damaged in their play id", MARKS_AND_EVENTS_OF_ANOTHER_PLAY, SPY_SERVER_RESULTS, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Box.clear();
    GameState = SPY_SERVER_SYNCING;
    spy_server::ResetRound();
    for (uint32_t& n : SessionResultCounts) n = 0;
    PairingSpyWins = PairingSniperWins = 0;
    StartRound();
    ASSERT_TRUE(RunUntilState(SPY_SERVER_WAITING_FOR_RESULTS, 6.0f));
    ASSERT_EQ(SessionResultCounts[1], 1u);
    received_.clear();
    uint8_t b[1024];
    if (c.sent == ESCAPE) {
      const uint8_t escape = network::TYPE_ESCAPE_TO_MATCH_MENU;
      Send(&escape, 1);
    }
    if (c.sent == MARKS_ONLY || c.sent == MARKS_AND_EVENTS_OF_ANOTHER_PLAY)
      Send(b, network::EncodeSuspectsPacket(b, sizeof b, PLAY));
    if (c.sent == MARKS_AND_EVENTS_OF_ANOTHER_PLAY) {
      const uint8_t events[8] = {network::TYPE_ROUND_EVENTS, 0, 0, 0, uint8_t(PLAY & 0xFF), uint8_t((PLAY >> 8) ^ 0x10), 0, 0};
      Send(events, sizeof events);
    }
    int frames = 0;
    while (GameState == SPY_SERVER_WAITING_FOR_RESULTS && frames < int(2 * spy_server::RESULT_ANSWER_WAIT / Dt)) {
      Frame();
      ++frames;
    }
    EXPECT_EQ(GameState, c.end);
    EXPECT_LE(frames, int(spy_server::RESULT_ANSWER_WAIT / Dt) + 2) << "the wait is bounded";
    if (c.sent == NOTHING) {
      EXPECT_GE(frames, int(spy_server::RESULT_ANSWER_WAIT / Dt) - 2);
    }
    EXPECT_EQ(Box, c.end == MATCH_MENU ? "Round Ended" : "");
    EXPECT_EQ(SessionResultCounts[1], c.counted ? 1u : 0u);
    EXPECT_EQ(PairingSniperWins, c.counted ? 1u : 0u);
    EXPECT_EQ(Last(network::TYPE_ESCAPE_TO_MATCH_MENU) != nullptr, c.told) << "the sniper is told the round ended";
  }
  TakeAsserts();
}

// Escape asks "Go to Match Menu?" while the results wait for the sniper's answer, too: the player
// need not wait it out. When the prompt handles the frame, the tick ends there.
TEST_F(SpyRound, EscapeCanLeaveTheWaitForResults) {
  static int prompts = 0;
  GameState = SPY_SERVER_SYNCING;
  spy_server::ResetRound();
  StartRound();
  ASSERT_TRUE(RunUntilState(SPY_SERVER_WAITING_FOR_RESULTS, 6.0f));
  FrontEnd.PromptQuitToMatchMenu = [] {
    ++prompts;
    return 1u;
  };
  prompts = 0;
  uint8_t b[1024];
  Send(b, network::EncodeSuspectsPacket(b, sizeof b, PLAY));
  Frame();
  EXPECT_EQ(prompts, 1);
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_WAITING_FOR_RESULTS));
  EXPECT_TRUE(ServerWaitingForSuspects) << "the tick ended at the prompt";
  TakeAsserts();
}

// A different content digest in the acceptance: no round is played on it.
TEST_F(SpyRound, AcceptanceWithOtherContentIsRefused) {
  uint8_t b[256];
  network::content_digest other = network::LocalContentDigest();
  other[0] ^= 0xFF;
  Send(b, network::EncodeAcceptPacket(b, sizeof b, PLAY, other));
  Frame();
  EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
  EXPECT_EQ(network::ProtocolErrors, 1u);
}

}  // namespace
