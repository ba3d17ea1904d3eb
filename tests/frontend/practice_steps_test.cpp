// Practice's steps apart from drawing: the emulated laser's sweep, the spy's missions against the
// clock, the sniper's shot, the round's end through the round-events codec, the results fade,
// titles and the preview's step between missions.
#include "frontend/practice.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "base/audio/zsound.h"
#include "match/effects_packet.h"
#include "match/game_packets.h"
#include "match/journal.h"
#include "match/match_play.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "match/spy_server.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "situation/registry.h"
#include "support/test_fixture.h"
#include "property/property.h"
#include "world/level.h"
#include "world/world_services.h"

namespace {

// Unpacks the three low bytes, lowest first, so that a recorded event can be compared with text:
// 'S' in bits 0-7, 'n' in 8-15 and 'p' in 16-23 give "Snp". The top byte is dropped.
std::string Code(uint32_t event3cc) {
  std::string s;
  for (int i = 0; i < 3; ++i) s += char(event3cc >> (8 * i) & 0xFF);
  return s;
}

// Puts two known missions, a 100 second round and an empty timeline into the globals that the
// mission step reads and writes, and puts the mission table and game state back afterwards. Each
// test then only sets mission flags and the clock, calls the step and looks at its return value,
// the globals and the recorded events.
class PracticeStepsTest : public VqAssertTest {
 protected:
  // Runs once per suite, before the first test's SetUp; the suite derived from this fixture
  // inherits it and runs it again for itself.
  static void SetUpTestSuite() { InitializeRoundEvents(); }
  void SetUp() override {
    VqAssertTest::SetUp();
    saved_state_ = GameState;
    saved_num_ = situations::NumMissions;
    // The whole table is copied, not just the two slots replaced below, so TearDown can restore it
    // without knowing which slots a test touched.
    for (uint32_t i = 0; i < situations::MaxNumMissions; ++i) saved_missions_[i] = situations::Missions[i];
    GameState = PRACTICE_SPY;
    RoundTimeline.clear();
    RoundEventServices = {};
    // The lambda reads the global when it is called, so an event recorded after a test moves
    // MatchTime carries the new time.
    RoundEventServices.MatchTime = [] { return MatchTime; };
    RoundEventServices.SpyID = [] { return SpyID; };
    MatchTime = 0;
    CurrentMatchDuration = 100;
    MissionWinCountdown = MissionWinPending = 0;
    Overtime = 0;
    LastGameResult = 0;
    situations::Missions[0] = &situations::BugAmbassador;
    situations::Missions[1] = &situations::DoubleAgent;
    situations::NumMissions = 2;
    // Must follow the table assignments above, because Set writes through Missions[i].
    for (uint32_t i = 0; i < 2; ++i) Set(i, true, false, false);
  }
  void TearDown() override {
    // Done before the table is restored: afterwards the same call would clear the flags of
    // whichever missions stood there before the test.
    for (uint32_t i = 0; i < 2; ++i) Set(i, false, false, false);
    for (uint32_t i = 0; i < situations::MaxNumMissions; ++i) situations::Missions[i] = saved_missions_[i];
    situations::NumMissions = saved_num_;
    RoundEventServices = {};
    RoundTimeline.clear();
    // Cleared before the objects are destroyed below, so the global does not outlast the character
    // it points to.
    CharacterSniped = nullptr;
    SpyID = 0;
    MatchTime = 0;
    Overtime = 0;
    MissionWinCountdown = MissionWinPending = 0;
    GameState = saved_state_;
    object_system::DestroyAllObjects(object_system::flags_filter());
    VqAssertTest::TearDown();
  }
  static void Set(uint32_t i, bool enabled, bool achieved, bool pending) {
    situations::situation* m = situations::Missions[i];
    m->enabled = enabled;
    m->achieved = achieved;
    m->pending_achieved = pending;
  }
  // Tests use this to tell an event recorded once from one repeated on every tick.
  static int Count(const char* code) {
    int n = 0;
    for (const round_event& e : RoundTimeline) n += Code(e.Event3CC) == code;
    return n;
  }

  uint32_t saved_state_ = 0, saved_num_ = 0;
  situations::situation* saved_missions_[situations::MaxNumMissions] = {};
};

// --- the emulated laser ---

std::vector<SniperCameraWaypoint> Track() {
  // An L-shaped track of two legs, each 10 long. Distance is the running length from the start, so
  // the last waypoint's value, 20, is also the length of the track.
  std::vector<SniperCameraWaypoint> t(3);
  t[0].Position = vector_3(0, 0, 2);
  t[1].Position = vector_3(10, 0, 2);
  t[2].Position = vector_3(10, 10, 2);
  t[0].Distance = 0;
  t[1].Distance = 10;
  t[2].Distance = 20;
  // Every target has the same offset, of length sqrt(29), so the expected direction is the same
  // along the whole track.
  for (SniperCameraWaypoint& w : t) w.Target = w.Position + vector_3(0, 5, -2);
  return t;
}

TEST(PracticeLaser, SweepsToTheEndInTenSecondsAndBackInTheNextTen) {
  const float L = 20;
  // One full cycle is 20 seconds, so clock 30 is the far end again (30 - 20 = 10). The factor
  // keeps the position just short of the waypoint; it takes only 0.00002 off 20, far less than the
  // tolerance here, so the strict bound is left to the next test.
  const struct {
    float clock, s;
  } cases[] = {
      {0, 0}, {5, 10 * 0.999999f}, {10, L * 0.999999f}, {15, 10 * 0.999999f}, {20, 0}, {30, L * 0.999999f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clock);
    EXPECT_NEAR(frontend::PracticeLaserTrackPosition(c.clock, L), c.s, 1e-3f);
  }
  // Eased at the ends: a tenth of the way in time is much less than a tenth of the way along.
  EXPECT_LT(frontend::PracticeLaserTrackPosition(1, L), 0.05f * L);
}

TEST(PracticeLaser, NeverPassesTheLastWaypoint) {
  const auto track = Track();
  const float L = track.back().Distance;
  // 45 seconds is two full cycles of 20 plus a quarter of a third, so both turning points are
  // crossed more than once, at clock values that the repeated float addition keeps from being
  // round.
  for (float clock = 0; clock < 45; clock += 0.01f) {
    const float s = frontend::PracticeLaserTrackPosition(clock, L);
    ASSERT_GE(s, 0);
    // Strictly less: a position equal to the track's length already counts as passing the end.
    ASSERT_LT(s, L);
    vector_3 origin, direction;
    ASSERT_TRUE(frontend::PracticeLaserAt(track, s, &origin, &direction));
    // On the two legs of the track, never beyond (10, 10).
    ASSERT_GE(origin.x, -1e-4f);
    ASSERT_LE(origin.x, 10 + 1e-4f);
    ASSERT_GE(origin.y, -1e-4f);
    ASSERT_LE(origin.y, 10 + 1e-4f);
    ASSERT_NEAR(direction.Length(), 1, 1e-4f);
  }
  // At the end of a sweep the laser stands on the last waypoint, looking at its target.
  vector_3 origin, direction;
  frontend::PracticeLaserAt(track, frontend::PracticeLaserTrackPosition(10, L), &origin, &direction);
  EXPECT_NEAR(origin.x, 10, 1e-3f);
  EXPECT_NEAR(origin.y, 10, 1e-3f);
  // Target minus position is (0, 5, -2); divided by its length, sqrt(29), its y is about 0.928.
  EXPECT_NEAR(direction.y, 5 / std::sqrt(29.0f), 1e-3f);
  // Halfway along the length is the middle waypoint.
  frontend::PracticeLaserAt(track, 10, &origin, &direction);
  EXPECT_NEAR(origin.x, 10, 1e-3f);
  EXPECT_NEAR(origin.y, 0, 1e-3f);
}

TEST(PracticeLaser, ShortTracks) {
  vector_3 origin, direction;
  // An empty track has nowhere to put the laser, so the call reports false and the outputs are not
  // looked at.
  EXPECT_FALSE(frontend::PracticeLaserAt({}, 0, &origin, &direction));
  auto one = Track();
  // Only the waypoint at distance 0 is left: there is no second one to interpolate towards, yet a
  // position and a unit direction are still expected.
  one.resize(1);
  ASSERT_TRUE(frontend::PracticeLaserAt(one, 0, &origin, &direction));
  EXPECT_EQ(origin.x, 0);
  EXPECT_NEAR(direction.Length(), 1, 1e-4f);
}

// --- the spy's missions ---

TEST_F(PracticeStepsTest, EveryMissionDoneCountsDownTenSecondsAndWinsOnTheTickItReachesZero) {
  // The call that starts the countdown takes no time off it: 10 is left although a second was
  // passed in. Nine more calls bring it to 1, and the eleventh reaches zero and wins.
  Set(0, true, true, false);
  Set(1, true, true, false);
  EXPECT_EQ(frontend::PracticeMissionStep(1.0f), frontend::practice_missions::COUNTDOWN);
  EXPECT_EQ(MissionWinCountdownLeft, 10.0f);
  for (int i = 1; i <= 9; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frontend::PracticeMissionStep(1.0f), frontend::practice_missions::COUNTDOWN);
    EXPECT_NEAR(MissionWinCountdownLeft, 10.0f - float(i), 1e-5f);
  }
  // Ten calls have returned COUNTDOWN by now, but the event marks only its start.
  EXPECT_EQ(Count("MWc"), 1);
  EXPECT_EQ(LastGameResult, 0u);
  EXPECT_EQ(frontend::PracticeMissionStep(1.0f), frontend::practice_missions::WON);
  EXPECT_EQ(LastGameResult, 8u);
  EXPECT_EQ(Count("MWw"), 1);
  EXPECT_EQ(Count("MWc"), 1);
}

TEST_F(PracticeStepsTest, AMissionStillPendingShowsPendingAndRecordsItOnce) {
  Set(0, true, true, false);
  Set(1, true, false, true);
  // The state is returned on every tick, while its event is recorded on the first one only.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(frontend::PracticeMissionStep(1.0f), frontend::practice_missions::PENDING);
  EXPECT_EQ(Count("MWp"), 1);
  EXPECT_EQ(Count("MWc"), 0);
  EXPECT_EQ(MissionWinCountdown, 0);
}

TEST_F(PracticeStepsTest, TheClockRunningOutEndsTheRoundOnlyWhenAMissionIsNeitherDoneNorPending) {
  // The first mission is done in every case, so the second alone decides. Pending or achieved
  // turns the expired clock into overtime with no result yet; neither one ends the round with
  // result 6.
  const struct {
    bool achieved1, pending1;
    frontend::practice_missions step;
    uint8_t overtime;
    uint32_t result;
  } cases[] = {
      {false, true, frontend::practice_missions::PENDING, 1, 0},
      {true, false, frontend::practice_missions::COUNTDOWN, 1, 0},
      {false, false, frontend::practice_missions::TIMED_OUT, 0, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(&c - cases));
    // The cases share one fixture, so whatever the step leaves behind is cleared before the next.
    RoundTimeline.clear();
    Overtime = 0;
    MissionWinCountdown = MissionWinPending = 0;
    LastGameResult = 0;
    Set(0, true, true, false);
    Set(1, true, c.achieved1, c.pending1);
    // Equal to CurrentMatchDuration, the earliest moment at which the clock counts as run out.
    MatchTime = 100;
    EXPECT_EQ(frontend::PracticeMissionStep(0.1f), c.step);
    EXPECT_EQ(Overtime, c.overtime);
    EXPECT_EQ(LastGameResult, c.result);
    EXPECT_EQ(Count("MDl"), c.result == 6 ? 1 : 0);
  }
}

TEST_F(PracticeStepsTest, DisabledMissionsAreNotWaitedFor) {
  Set(0, true, true, false);
  Set(1, false, false, false);
  EXPECT_EQ(frontend::PracticeMissionStep(0.1f), frontend::practice_missions::COUNTDOWN);
  Set(1, true, false, false);
  // The first call started the countdown; it is cleared so that the second call is judged by the
  // missions alone.
  MissionWinCountdown = 0;
  EXPECT_EQ(frontend::PracticeMissionStep(0.1f), frontend::practice_missions::PLAYING);
}

// --- the shot and the round's end ---

// The practice party's round as the shot meets it: a level, the loop-back codec, the cast's net
// ids, the sniper's camera, a practice journal.
class PracticeRoundTest : public PracticeStepsTest {
 protected:
  void SetUp() override {
    PracticeStepsTest::SetUp();
    property* tree = CreateProperty(SubGroupProp, "level", nullptr, false, nullptr);
    SetSubPropertyString(tree, "Name", "Practice Room");
    level_ = new level(tree);
    game_type_entry known;
    known.Type = game_types::KNOWN;
    known.Text = "Known 2";
    level_->GameTypes.push_back(known);
    // Index 0 is valid only because the entry was pushed just above.
    level_->ActiveGameTypeIndex = 0;
    saved_level_ = Level;
    Level = level_;
    GameType = game_types::KNOWN;
    nettest_mode = true;
    network::InitializePackets();
    IsPractice = 1;
    JournalServices.PracticeMode = [] { return IsPractice != 0; };
    RoundEventServices.CameraMode = [] { return 2u; };
    RoundEventServices.HasLevel = [] { return Level != nullptr; };
  }
  void TearDown() override {
    JournalServices.PracticeMode = nullptr;
    FinishJournalWriter();
    IsPractice = 0;
    nettest_mode = false;
    network::ResetState();
    // The global is put back before the level is deleted, so it never points at a freed level.
    Level = saved_level_;
    delete level_;
    GameType = 3;
    PracticeStepsTest::TearDown();
  }
  // Makes a character the codec can carry: an event's object travels as a one-byte net id, so the
  // id is entered in both directions, object to byte for writing and byte to object for reading.
  character::character_data* Guest() {
    object_system::object* o = object_system::CreateObject(true);
    const uint8_t id = network::AllocateNetID();
    network::ObjectIDToByte[o->ID] = id;
    network::ByteToObjectID[id] = o->ID;
    // What the static table's loop-back leaves for the cast.
    network::NetTestByteMap[id] = id;
    return new character::character_data(o);
  }
  level* level_ = nullptr;
  level* saved_level_ = nullptr;
};

TEST_F(PracticeRoundTest, TheShotDecidesByWhoWasHitAndItsEventTravelsThroughTheCodec) {
  character::character_data* spy = Guest();
  character::character_data* guest = Guest();
  // Set before any shot, since the same call must give result 1 for this character and 3 for the
  // other.
  SpyID = spy->Object->ID;
  const struct {
    character::character_data* target;
    uint32_t result;
    const char* title;
  } cases[] = {{spy, 1, "You shot the spy!"}, {guest, 3, "You killed a civilian!"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Ending the round leaves PRACTICE_RESULTS behind, so each case has to enter the sniper's
    // state again.
    GameState = PRACTICE_SNIPER;
    RoundTimeline.clear();
    // 12.5 is exact in binary, so the timestamp can be compared for equality after its trip
    // through the packet.
    MatchTime = 12.5f;
    c.target->is_sniped = false;
    frontend::PracticeShoot(c.target);
    EXPECT_EQ(LastGameResult, c.result);
    EXPECT_TRUE(c.target->is_sniped);
    EXPECT_EQ(CharacterSniped, c.target);
    frontend::EndPracticeRound();
    EXPECT_EQ(GameState, uint32_t(PRACTICE_RESULTS));
    EXPECT_EQ(ResultsFadeTimer, 10.0f);
    EXPECT_STREQ(frontend::PracticeResultTitle(LastGameResult), c.title);
    // What the results list came back out of the round-events packet.
    int shots = 0;
    for (const round_event& e : RoundTimeline)
      if (Code(e.Event3CC) == "Snp") {
        ++shots;
        EXPECT_EQ(e.ObjectID, c.target->Object->ID);
        EXPECT_EQ(e.MatchTimestamp, 12.5f);
      }
    // Exactly one: the shot is neither lost on the way nor listed both when fired and when
    // received.
    EXPECT_EQ(shots, 1);
  }
}

TEST(PracticeResults, TitlesByResult) {
  const char* const titles[] = {"You shot the spy!",          "The spy ran out of time.",
                                "You killed a civilian!",     "You failed to stop the spy!",
                                "You were killed!",           "You ran out of time.",
                                "You avoided detection!",     "You accomplished your missions!"};
  // Results count from 1 and the array from 0, so result 8 is titles[7].
  for (uint32_t r = 1; r <= 8; ++r) EXPECT_STREQ(frontend::PracticeResultTitle(r), titles[r - 1]) << r;
}

TEST_F(PracticeStepsTest, AnUnknownResultIsReportedAndTitledAsSuch) {
  // The values just outside the valid range 1 to 8, one on each side.
  for (uint32_t r : {0u, 9u}) {
    EXPECT_STREQ(frontend::PracticeResultTitle(r), "bad LastGameResult");
    // Taking the asserts also empties the list, so the second pass again expects one, not two.
    EXPECT_EQ(TakeAsserts().size(), 1u);
  }
}

TEST(PracticeResults, TheAmbienceStepsDownOnceASecondFromAboutOneToAboutATenth) {
  ResultsFadeTimer = 10;
  // Larger than any timer value, which makes the very first frame count as a step.
  ResultsFadeLastStep = FLT_MAX;
  const float dt = 1.0f / 60;
  std::vector<std::pair<float, float>> steps;  // time, volume
  // 14 seconds of frames against a 10 second fade: the extra four show that no steps follow its
  // end.
  for (int frame = 0; frame < 60 * 14; ++frame) {
    // A volume that was never written would stay at -1 and fail the checks below.
    float v = -1;
    if (frontend::PracticeResultsFadeStep(dt, &v)) steps.emplace_back(float(frame) * dt, v);
  }
  ASSERT_EQ(steps.size(), 10u);
  EXPECT_EQ(steps.front().first, 0.0f);  // the first in the first frame
  EXPECT_GT(steps.front().second, 0.99f);
  EXPECT_NEAR(steps.back().second, 0.1f, 0.03f);
  for (size_t i = 1; i < steps.size(); ++i) {
    EXPECT_GE(steps[i].first - steps[i - 1].first, 1.0f - 1e-4f);
    EXPECT_LT(steps[i].second, steps[i - 1].second);
  }
}

// Practice plays its effects through the loopback on this machine: a step for a loop that does
// not play (no scream without a shot) would come back as a bad sound handle.
TEST_F(PracticeStepsTest, TheFadeStepsOnlyTheLoopThatPlays) {
  zsoundInit(nullptr, true);
  network::LoadSounds();
  nettest_mode = true;
  CrowdWallaSound = network::PlaySound("content/sounds/SmallCrowdWallaLoop.ogg", true, 1.0f, 0.0f, 1.0f, true);
  ScreamSound = 0;
  // Delivers the request to play the loop before the first fade step refers to it.
  network::FlushEffectsPacket(true);
  ResultsFadeTimer = 10;
  ResultsFadeLastStep = FLT_MAX;
  // Drops what the setup logged, so the search below sees only the fade's own messages.
  ClearCapturedLog();
  int steps = 0;
  for (int frame = 0; frame < 60 * 11; ++frame) {
    // The volume output is optional; here only the number of steps matters.
    steps += frontend::PracticeResultsFadeStep(1.0f / 60, nullptr) ? 1 : 0;
    network::FlushEffectsPacket(true);
  }
  // Shows that the fade really stepped; without it a clean log would prove nothing.
  EXPECT_EQ(steps, 10);
  EXPECT_EQ(CapturedLog().find("Bad sound handle"), std::string::npos) << CapturedLog();
  nettest_mode = false;
  CrowdWallaSound = 0;
  network::ResetState();
  zsoundShutdown();
}

// --- the preview ---

TEST(PracticePreview, StepsToTheNextOrPreviousMissionWithTheCharacter) {
  // Indices run from 0 to 6. The plain difference fails at the wrap: 6 to 0 would give -6, but the
  // character must step forward by one, and 0 to 6 must step back by one.
  const struct {
    uint32_t prev, index;
    int step;
  } cases[] = {
      {1, 0, -1},  // back to the first character
      {6, 0, +1},  // a wrap from the last
      {0, 1, +1},
      {0, 6, -1},  // a wrap to the last
      {2, 3, +1},
      {3, 2, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(frontend::PreviewMissionStep(c.prev, c.index), c.step) << c.prev << " -> " << c.index;
}

}  // namespace
