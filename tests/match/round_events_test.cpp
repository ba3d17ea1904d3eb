// Round events: the type table's wire order, the recording gates, timestamps and positions, the
// laser events' two-second rule, and the sentences and colours of the results timeline.
#include <cmath>
#include <cstring>

#include "match/round_events.h"
#include "object/object_manager.h"
#include "shell/dispatch.h"
#include "situation/registry.h"
#include "support/test_fixture.h"

namespace {

// Feeds the round-event code with controlled values and checks what lands in RoundTimeline and how
// it reads. The services are replaced by functions that read the globals here, so a test moves the
// clock, the spy or the camera by assigning a variable. The push functions let an event through or
// drop it by GameState, then stamp it and add positions or camera data. The type table gives each
// code its wire number, and the last tests pass hand-made events to the formatting and hiding
// functions.
float TestMatchTime = 0;
uint32_t TestSpyID = 0;
double TestWallClock = 0;
uint32_t TestCameraMode = 2, TestSniperMode = 0;
bool TestHasLevel = true;

class RoundEventsTest : public VqAssertTest {
 protected:
  // Runs once before the first test of the suite; the lookups by code need the type table to be
  // ready.
  static void SetUpTestSuite() { InitializeRoundEvents(); }
  void SetUp() override {
    VqAssertTest::SetUp();
    saved_state_ = GameState;
    // A state in which all push functions record, so a test about something else is not stopped by
    // the gates.
    GameState = SPY_SERVER_PLAYING;
    RoundTimeline.clear();
    TestMatchTime = 0;
    TestSpyID = 0;
    TestWallClock = 100;
    TestCameraMode = 2;
    TestSniperMode = 0;
    TestHasLevel = true;
    // A global that outlasts a test: a later time left behind by another one would hold back the
    // first laser event at 100.
    LastLaserEventTime = 0;
    // The functions capture nothing and read the globals when called, so a change made in the
    // middle of a test takes effect on the next event.
    RoundEventServices.MatchTime = [] { return TestMatchTime; };
    RoundEventServices.SpyID = [] { return TestSpyID; };
    RoundEventServices.WallClock = [] { return TestWallClock; };
    RoundEventServices.CameraMode = [] { return TestCameraMode; };
    RoundEventServices.SniperCameraMode = [] { return TestSniperMode; };
    RoundEventServices.HasLevel = [] { return TestHasLevel; };
    // The answers differ from the mode numbers 0 and 1, so an event that stored the mode itself
    // would be noticed.
    RoundEventServices.SniperModeIndex = [](uint32_t mode) { return mode == 0 ? 3u : 5u; };
    // Three different values, so that swapped distance, pitch and yaw would show.
    RoundEventServices.GetNormalizedSniperCamera = [](float* d, float* p, float* y) {
      *d = 0.25f;
      *p = 0.5f;
      *y = 0.75f;
    };
  }
  void TearDown() override {
    RoundEventServices = {};
    RoundTimeline.clear();
    // Removes the objects that the position and sentence tests create, so that they do not reach
    // the next test.
    object_system::DestroyAllObjects(object_system::flags_filter());
    GameState = saved_state_;
    VqAssertTest::TearDown();
  }
  // Reads the letters back from the lowest byte up and keeps a trailing space: 0x20544F is "OT ".
  static std::string Code(uint32_t event3cc) {
    std::string s;
    for (int i = 0; i < 3; ++i) s += char(event3cc >> (8 * i) & 0xFF);
    return s;
  }

 private:
  uint32_t saved_state_ = 0;
};

// The wire numbers of the event types: the table sorted by the packed code.
const char* const WireOrder[NumRoundEventTypes] = {
    "OT ", "BAB", "DAC", "DRC", "SSC", "DRG", "BTH", "MkH", "DAI", "SAI",
    "ISI", "BAL", "MkL", "BAP", "DAP", "GLP", "BrP", "GLR", "DRR", "LZR",
    "DRS", "SSS", "STS", "SnS", "DAT", "ChT", "CnV", "ChW", "DAX", "GLX",
    "BAb", "ATb", "STb", "Mkb", "BAc", "DAc", "ISc", "SSc", "ATc", "STc",
    "MWc", "SSd", "BAe", "DAe", "GLe", "ISe", "SSe", "BTe", "STe", "DAf",
    "STf", "DRg", "SSg", "ATg", "BTg", "BTh", "Mkh", "ISi", "ATi", "Sai",
    "MDl", "ISl", "Mkl", "Snl", "ATn", "STn", "Mkn", "Lpn", "Lwn", "DRo",
    "BAp", "DAp", "GLp", "SSp", "BTp", "MWp", "Snp", "Brp", "DAr", "GLr",
    "DRr", "ISr", "BTr", "Brr", "BAs", "DAs", "GLs", "DRs", "ISs", "SSs",
    "BTs", "STs", "Sns", "DAt", "BTt", "Cht", "Cnv", "MWw", "New", "Chw",
    "DAx", "GLx",
};

}  // namespace

TEST_F(RoundEventsTest, TypeTableWireOrderIsFixed) {
  // The index is the number sent on the wire, so any change in the table renumbers the types after
  // it. The third letter sits in the highest byte and decides first: "OT " leads because a space
  // sorts before letters, and "DAC", "DRC", "SSC" share C and go by the second letter.
  for (uint32_t i = 0; i < NumRoundEventTypes; ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(RoundEventTypes[i].Name, WireOrder[i]);
    const uint32_t code = StringToFourCC(WireOrder[i]);
    EXPECT_EQ(RoundEventTypes[i].Event3CC, code);
    EXPECT_EQ(GetRoundEventTypeIndex(code), i);
    EXPECT_EQ(FindRoundEventType(code), &RoundEventTypes[i]);
    EXPECT_LT(RoundEventTypes[i].Class, 10u);
    EXPECT_NE(RoundEventTypes[i].Message, nullptr);
    // "LZR" alone uses packer 1, as it carries camera data where the others carry positions.
    EXPECT_EQ(RoundEventTypes[i].Packer, std::strcmp(WireOrder[i], "LZR") == 0 ? 1u : 0u);
  }
  EXPECT_EQ(FindRoundEventType(StringToFourCC("XYZ")), nullptr);
  EXPECT_EQ(FindRoundEventType(0), nullptr);
  // An unknown code gives all bits set as its index, since 0 is a valid one, while
  // FindRoundEventType answers with null.
  EXPECT_EQ(GetRoundEventTypeIndex(0xFFFFFF), 0xFFFFFFFFu);
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(RoundEventsTest, FourCharacterCodes) {
  // The first character goes into the lowest byte, short texts leave the upper bytes 0 and a fifth
  // character is ignored. The "\xFFz" case guards against sign extension: a signed char of 0xFF
  // would fill the bytes above it and destroy the 0x7A.
  const struct {
    const char* text;
    uint32_t code;
  } cases[] = {{nullptr, 0},          {"", 0},
               {"O", 0x4F},           {"OT", 0x544F},
               {"OT ", 0x20544F},     {"ATb", 0x625441},
               {"New!", 0x2177654E},  {"Newer", 0x6577654E},
               {"\xFFz", 0x7AFF}};
  for (const auto& c : cases) EXPECT_EQ(StringToFourCC(c.text), c.code) << (c.text ? c.text : "null");
  // Events keep the low 24 bits: "New!" is "New".
  PushRoundEvent("New!", 0, 0, 0, 101);
  ASSERT_EQ(RoundTimeline.size(), 1u);
  // The "!" in the top byte, 0x21, is masked off, which leaves 0x77654E.
  EXPECT_EQ(RoundTimeline[0].Event3CC, StringToFourCC("New"));
}

TEST_F(RoundEventsTest, GatesByGameState) {
  situations::situation* s = &situations::BugAmbassador;
  for (uint32_t state = 0; state < NUM_GAME_STATES; ++state) {
    SCOPED_TRACE(GameStateInfo(state).name);
    // Action-test and laser events need actual play. Plain and loadout events are also taken in
    // the setup states before it and while results are pending.
    const bool play = state == PRACTICE_SPY || state == PRACTICE_SNIPER || state == SPY_SERVER_PLAYING ||
                      state == SNIPER_CLIENT_PLAYING || state == NETTEST_PLAYING;
    // The setup states are tested as a range, so this depends on their order in the enumeration.
    const bool round = play || (state >= SPY_SERVER_CHOOSE_LEVEL && state <= SPY_SERVER_SYNCING) ||
                       state == SPY_SERVER_SNIPED || state == SPY_SERVER_WAITING_FOR_RESULTS ||
                       state == SNIPER_CLIENT_WAITING_FOR_RESULTS;
    GameState = state;
    RoundTimeline.clear();
    ClearCapturedLog();
    // Ten seconds per state keeps the two-second rule for laser events out of the way, so a
    // missing "LZR" can only come from the gate.
    TestWallClock += 10;
    PushRoundEvent("Sai", 0, 0, 0, 101);
    PushLoadoutEvent("BAs", s);
    PushActionTestEvent("ATg", s);
    PushLaserEvent(false);
    std::vector<std::string> codes;
    for (const round_event& e : RoundTimeline) codes.push_back(Code(e.Event3CC));
    std::vector<std::string> expected;
    if (round) expected = {"Sai", "BAs"};
    if (play) expected.insert(expected.end(), {"ATg", "LZR"});
    EXPECT_EQ(codes, expected);
    // Outside a round the events are dropped silently, without a line in the log.
    if (!round) {
      EXPECT_EQ(CapturedLog(), "");
    }
  }
}

// What the party does once this machine's events of the round have gone to the peer is left out
// of the round (it reached the spy's timeline alone); the round's own end events still go in.
TEST_F(RoundEventsTest, ThePartysEventsAfterTheRoundsEventsWereSentAreLeftOut) {
  const struct {
    uint32_t state;
    bool party_kept;
  } cases[] = {{SPY_SERVER_PLAYING, true}, {SPY_SERVER_SNIPED, true}, {SNIPER_CLIENT_PLAYING, true},
               {SPY_SERVER_WAITING_FOR_RESULTS, false}, {SNIPER_CLIENT_WAITING_FOR_RESULTS, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(GameStateInfo(c.state).name);
    GameState = c.state;
    RoundTimeline.clear();
    // The party records through this function, which is stricter than PushRoundEvent: in the two
    // waiting states it drops the event, while the direct push on the next line still goes in.
    situations::RecordRoundEvent("DRr", 0, 0, 0, 101);
    PushRoundEvent("SnS", 0, 0, 0, round_event::NO_VALUE);
    std::vector<std::string> codes;
    for (const round_event& e : RoundTimeline) codes.push_back(Code(e.Event3CC));
    const std::vector<std::string> expected =
        c.party_kept ? std::vector<std::string>{"DRr", "SnS"} : std::vector<std::string>{"SnS"};
    EXPECT_EQ(codes, expected);
  }
}

TEST_F(RoundEventsTest, TimestampsArePlainSixteenths) {
  // Times are cut down to whole sixteenths, not rounded: 10.99 * 16 = 175.84 becomes 175, which is
  // 10.9375. The top is 65535 / 16 = 4095.9375, the most that 16 bits hold, so 5000 stops there.
  const struct {
    float t, stamp;
  } cases[] = {{10.99f, 10.9375f}, {0, 0}, {0.0624f, 0}, {0.0625f, 0.0625f}, {100.5f, 100.5f}, {5000, 4095.9375f}};
  for (const auto& c : cases) {
    TestMatchTime = c.t;
    RoundTimeline.clear();
    PushRoundEvent("MDl", 0, 0, 0, 101);
    ASSERT_EQ(RoundTimeline.size(), 1u);
    EXPECT_EQ(RoundTimeline[0].MatchTimestamp, c.stamp) << c.t;
  }
  EXPECT_TRUE(TakeAsserts().empty());
  // A negative time is reported; the event keeps time 0 so that it can still be sent.
  TestMatchTime = -1;
  PushRoundEvent("MDl", 0, 0, 0, 101);
  EXPECT_EQ(RoundTimeline.back().MatchTimestamp, 0);
  EXPECT_EQ(TakeAsserts(), (std::vector<std::string>{"t >= 0"}));
}

TEST_F(RoundEventsTest, PositionsOfExistingObjectsOnly) {
  object_system::object* spy = object_system::CreateObject(true);
  object_system::object* guest = object_system::CreateObject(true);
  spy->Position = morricklib::vector_3(1, 2, 0);
  guest->Position = morricklib::vector_3(4, 5, 0);
  // An id that no object has, as only two objects were made and this lies 100 beyond the newer
  // one.
  const uint32_t missing = guest->ID + 100;
  TestSpyID = spy->ID;
  // The flags add up from 1 for the spy's position, 2 for the object's and 4 for the secondary
  // object's; the clear mask removes bits afterwards. A guest with mask 1 keeps 2, and a missing
  // object loses its position but not its id.
  const struct {
    uint32_t object, secondary, clear;
    uint32_t flags;
  } cases[] = {
      {guest->ID, spy->ID, 0, 7},   {missing, missing, 0, 1}, {guest->ID, 0, 1, 2},
      {0, 0, 0, 1},                 {guest->ID, 0, 0xFF, 0},
  };
  for (const auto& c : cases) {
    RoundTimeline.clear();
    PushRoundEvent("CnV", c.object, c.secondary, c.clear, 42);
    ASSERT_EQ(RoundTimeline.size(), 1u);
    const round_event& e = RoundTimeline[0];
    EXPECT_EQ(e.Flags, c.flags);
    EXPECT_EQ(e.ObjectID, c.object);
    EXPECT_EQ(e.SecondaryObjectID, c.secondary);
    EXPECT_EQ(e.Value, 42u);
    EXPECT_EQ(e.Situation, nullptr);
    // A position means something only when its flag is set, so each is checked under its own flag.
    if (e.Flags & round_event::SPY_POSITION) {
      EXPECT_EQ(e.SpyPosition.x, 1);
    }
    if (e.Flags & round_event::OBJECT_POSITION) {
      EXPECT_EQ(e.ObjectPosition.y, 5);
    }
    if (e.Flags & round_event::SECONDARY_POSITION) {
      EXPECT_EQ(e.SecondaryObjectPosition.x, 1);
    }
  }
  // With no spy known the spy's bit is missing, and only the object's 2 remains.
  TestSpyID = 0;
  RoundTimeline.clear();
  PushRoundEvent("CnV", guest->ID, 0, 0, 101);
  EXPECT_EQ(RoundTimeline[0].Flags, 2u);
}

TEST_F(RoundEventsTest, LaserEventsTwoSecondsApartUnlessForced) {
  // Exactly two seconds is enough: 102.0 follows 100.0. A forced event also restarts the wait, so
  // 104.4 is refused although it is 2.4 s after 102.0, being only 1.9 s after the forced one at
  // 102.5.
  const struct {
    double now;
    bool force, recorded;
  } steps[] = {{100.0, false, true}, {101.9, false, false}, {102.0, false, true},
               {102.5, true, true},  {104.4, false, false}, {104.5, false, true}};
  for (const auto& s : steps) {
    const size_t before = RoundTimeline.size();
    TestWallClock = s.now;
    PushLaserEvent(s.force);
    EXPECT_EQ(RoundTimeline.size() - before, s.recorded ? 1u : 0u) << s.now;
  }
  // This reference is read only before the next push, because a growing timeline may move its
  // events.
  const round_event& e = RoundTimeline.back();
  EXPECT_EQ(e.Flags, uint32_t(round_event::IS_LASER_EVENT));
  EXPECT_EQ(e.TDistance, 0.25f);
  EXPECT_EQ(e.TPitch, 0.5f);
  EXPECT_EQ(e.TYaw, 0.75f);
  EXPECT_EQ(e.CameraMode, 0u);
  EXPECT_EQ(e.ModeIndex, 3u);
  TestSniperMode = 1;
  PushLaserEvent(true);
  EXPECT_EQ(RoundTimeline.back().ModeIndex, 5u);
  EXPECT_TRUE(TakeAsserts().empty());

  // Outside the sniper camera: reported; without a level nothing is recorded.
  TestCameraMode = 1;
  PushLaserEvent(true);
  EXPECT_EQ(TakeAsserts(), (std::vector<std::string>{"(camera == 2) && level"}));
  // Counted after the push from the wrong camera, so the check below concerns the missing level
  // alone.
  const size_t n = RoundTimeline.size();
  TestHasLevel = false;
  PushLaserEvent(true);
  EXPECT_EQ(RoundTimeline.size(), n);
  TakeAsserts();
}

TEST_F(RoundEventsTest, SentencesCategoriesAndColours) {
  object_system::object* spy = object_system::CreateObject(true);
  TestSpyID = spy->ID;
  const uint32_t other = spy->ID + 1;
  // Builds events directly, past the gates, the clock and the position lookup, so that only the
  // formatting is under test.
  auto event = [](const char* code, uint32_t object, uint32_t value, situations::situation* s) {
    round_event e(0, StringToFourCC(code), object, 0);
    e.Value = value;
    e.Situation = s;
    return e;
  };
  situations::situation* bug = &situations::BugAmbassador;
  const std::string bug_name = bug->GetName(false);
  // A mark on the spy names him and uses the brighter colour. The value shows up only where the
  // sentence has room for it: "STf" prints its 40 as a percentage, while "ChT" with 3 and "Cht"
  // with 101 both speak of 45 seconds. "OT" without its space is a different code and unknown.
  const struct {
    round_event e;
    const char* type;
    std::string message;
    float colour[3];
  } cases[] = {
      {event("MkH", spy->ID, 101, nullptr), "Sniper", "Marked Spy most suspicious.", {0.47f, 0.95f, 1.0f}},
      {event("MkH", other, 101, nullptr), "Sniper", "Marked most suspicious.", {0.47f, 0.53f, 0.98f}},
      {event("Mkl", spy->ID, 101, nullptr), "Sniper", "Marked Spy less suspicious.", {0.47f, 0.95f, 1.0f}},
      {event("MWc", 0, 55, nullptr), "Game", "Missions completed. 10 second countdown.", {0.4f, 0.85f, 0.4f}},
      {event("ChT", 0, 3, nullptr), "Spy", "45 seconds added to match.", {1.0f, 0.89f, 0.37f}},
      {event("Cht", 0, 101, nullptr), "Spy", "45 seconds subtracted from match.", {1.0f, 0.89f, 0.37f}},
      {event("STf", 0, 40, nullptr), "Spy", "Flirt with seduction target: 40%", {1.0f, 0.63f, 0.47f}},
      {event("ATb", 0, 101, bug), "Spy", "Action test red: " + bug_name, {1.0f, 0.5f, 0.47f}},
      {event("BAs", 0, 101, bug), "Spy", bug_name + " selected.", {0.8f, 0.8f, 0.6f}},
      {event("OT ", 0, 101, nullptr), "Game", "Overtime!", {0.4f, 0.85f, 0.4f}},
      {event("Snp", 0, 101, nullptr), "Sniper", "Took shot.", {0.47f, 0.95f, 1.0f}},
      {event("Mkb", 0, 101, nullptr), "Sniper", "Marked book.", {0.47f, 0.53f, 0.98f}},
      {event("OT", 0, 101, nullptr), "Unhandled", "Unhandled", {1.0f, 0.27f, 0.46f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Filled with values that no case expects, so an output left unwritten fails the comparison.
    char type[64] = "?", message[512] = "?";
    float colour[3] = {-1, -1, -1};
    FormatRoundEvent(c.e, type, message, sizeof message, colour);
    EXPECT_STREQ(type, c.type);
    EXPECT_EQ(std::string(message), c.message);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(colour[i], c.colour[i]);
  }
  std::vector<std::string> reported = TakeAsserts();
  // The unknown "OT" is the only case that may report anything; its absent third letter is printed
  // as a question mark.
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], "t && (t->Event3CC == e.Event3CC), \"Unknown round event 3CC: 0x00544f (OT?)\"");

  // A short message buffer is cut, never overrun.
  char type[64], small[8];
  // Eight bytes hold seven characters and the terminator, hence "Mission". The null colour shows
  // that a caller may leave that output out.
  FormatRoundEvent(event("MWw", 0, 101, nullptr), type, small, sizeof small, nullptr);
  EXPECT_STREQ(small, "Mission");
}

TEST_F(RoundEventsTest, HiddenFromTheTimeline) {
  object_system::object* spy = object_system::CreateObject(true);
  TestSpyID = spy->ID;
  const uint32_t other = spy->ID + 1;
  // Whether an event is hidden can depend on which role the spy has in it: "DRC" shows only with
  // him as the object, while "BAL" is hidden then and shows with him as the secondary object.
  // "LZR" is hidden even with him in both roles.
  const struct {
    const char* code;
    uint32_t object, secondary;
    bool hidden;
  } cases[] = {
      {"DRC", other, 0, true},        {"DRC", spy->ID, 0, false},   {"DRs", other, spy->ID, true},
      {"BAL", spy->ID, other, true},  {"BAL", other, spy->ID, false}, {"LZR", spy->ID, spy->ID, true},
      {"BAb", other, other, false},   {"XYZ", other, other, false},
  };
  for (const auto& c : cases) {
    round_event e(0, StringToFourCC(c.code), c.object, c.secondary);
    EXPECT_EQ(IsRoundEventHidden(e), c.hidden) << c.code << " " << c.object << " " << c.secondary;
  }
  // The unknown "XYZ" counts as visible and, unlike in FormatRoundEvent, raises no report here.
  EXPECT_TRUE(TakeAsserts().empty());
}
