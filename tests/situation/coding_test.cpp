// The situations' set-up and state bodies: what each side writes, what the other reads back, and
// damaged bodies that must end cleanly without changing what the reader knew.
#include "base/arithmetic_coder.h"
#include "situation/coding.h"
#include "situation_fixture.h"

using namespace situations;

namespace {

std::vector<uint8_t> Bytes(arithmetic_encoder& e) {
  const uint8_t* out = nullptr;
  const uint32_t n = e.get_bytes(&out);
  return std::vector<uint8_t>(out, out + n);
}

// A body written symbol by symbol: {value, limit} pairs.
std::vector<uint8_t> Symbols(const std::vector<std::pair<uint32_t, uint32_t>>& symbols) {
  arithmetic_encoder e;
  for (const auto& [value, limit] : symbols) e.encode(value, limit);
  return Bytes(e);
}

uint32_t TestGameType = KNOWN;

class CodingTest : public SituationTest {
 protected:
  void SetUp() override {
    SituationTest::SetUp();
    Services.GameType = [] { return TestGameType; };
  }
  // The spy's machine in play: SetParams in MODE_SPY, missions from the level's lines.
  static void SpySideLevel(const std::vector<situation*>& missions_on_level) {
    GameMode = MODE_SPY;
    for (situation* s : AllSituations) {
      bool listed = false;
      for (situation* m : missions_on_level) listed |= m == s;
      // A level's line for the double agent carries its number of suspects.
      s->SetParams(!listed ? nullptr : s == &DoubleAgent ? "double_agent, 2" : s->GetContentName());
    }
  }
  static std::vector<uint8_t> Flags(uint8_t situation::*field) {
    std::vector<uint8_t> v;
    for (situation* s : AllSituations) v.push_back(s->*field);
    return v;
  }
};

}  // namespace

TEST_F(CodingTest, SetupBitsFollowTheGameType) {
  const struct {
    uint32_t type;
    uint32_t bug, agent;
  } cases[] = {{KNOWN, 1, 0}, {PICK, 0, 1}, {ANY, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    TestGameType = c.type;
    // Missions: bug_ambassador enabled only, double_agent selected only.
    ClearFlags();
    BugAmbassador.enabled = 1;
    DoubleAgent.selected = 1;
    std::vector<std::pair<uint32_t, uint32_t>> expected, full;
    for (uint32_t i = 0; i < NumAllSituations; ++i) {
      uint32_t bit = AllSituations[i]->IsMission ? 0 : 1;
      if (i == BUG_AMBASSADOR_INDEX) bit = c.bug;
      if (i == DOUBLE_AGENT_INDEX) bit = c.agent;
      expected.push_back({bit, 2});
      full.push_back({bit, 2});
      // Nobody is cast: the ambassador's net id 0, no suspected agents.
      if (i == BUG_AMBASSADOR_INDEX) full.push_back({0, 256});
      if (i == DOUBLE_AGENT_INDEX) full.push_back({0, 11});
    }
    for (bool flags_only : {true, false}) {
      arithmetic_encoder e;
      WriteSetup(e, flags_only);
      EXPECT_EQ(Bytes(e), Symbols(flags_only ? expected : full));
    }

    // The sniper's side stores the bits in selected.
    arithmetic_encoder e;
    WriteSetup(e, true);
    const std::vector<uint8_t> body = Bytes(e);
    ClearFlags();
    arithmetic_decoder d(body.data(), uint32_t(body.size()));
    ASSERT_TRUE(ReadSetup(d, true));
    EXPECT_TRUE(d.on_last_byte());
    for (uint32_t i = 0; i < NumAllSituations; ++i) {
      const uint32_t bit = expected[i].first;
      EXPECT_EQ(AllSituations[i]->selected, bit) << AllSituations[i]->GetContentName();
      EXPECT_EQ(AllSituations[i]->enabled, 0);
    }
  }
}

TEST_F(CodingTest, StateListsTheEnabledSituationsInOrderAndRoundTrips) {
  SpySideLevel({&DoubleAgent, &Seduction});
  Seduction.achieved = 1;
  arithmetic_encoder e;
  WriteState(e);
  const std::vector<uint8_t> body = Bytes(e);

  // Briefcase (3) and serving (9) never take part; enabled missions do.
  std::vector<std::pair<uint32_t, uint32_t>> expected;
  for (uint32_t i : {0, 1, 2, 4, 5, 6, 7, 8, 11, 15, 17}) {
    expected.push_back({i, 19});
    expected.push_back({i == SEDUCTION_INDEX ? 1u : 0u, 2});
    // The missions' own states: their character (none cast here: net id 0) and achieved again.
    if (i == DOUBLE_AGENT_INDEX || i == SEDUCTION_INDEX) {
      expected.push_back({0, 256});
      expected.push_back({i == SEDUCTION_INDEX ? 1u : 0u, 2});
    }
  }
  expected.push_back({18, 19});
  EXPECT_EQ(body, Symbols(expected));

  // The sniper's picture: enabled replaced, achieved taken from the body.
  const std::vector<uint8_t> enabled = Flags(&situation::enabled);
  ClearFlags();
  Briefcase.enabled = 1;     // not in the body: cleared
  Guarding.achieved = 1;     // in the body with 0
  BugAmbassador.achieved = 1;  // not in the body: kept
  arithmetic_decoder d(body.data(), uint32_t(body.size()));
  ASSERT_TRUE(ReadState(d));
  EXPECT_TRUE(d.on_last_byte());
  EXPECT_EQ(Flags(&situation::enabled), enabled);
  EXPECT_EQ(Seduction.achieved, 1);
  EXPECT_EQ(Guarding.achieved, 0);
  EXPECT_EQ(BugAmbassador.achieved, 1);
}

TEST_F(CodingTest, EmptyStateIsTheEndMarkerAloneAndClearsEnabled) {
  arithmetic_encoder e;
  WriteState(e);
  const std::vector<uint8_t> body = Bytes(e);
  EXPECT_EQ(body, Symbols({{18, 19}}));
  for (situation* s : AllSituations) s->enabled = s->achieved = 1;
  arithmetic_decoder d(body.data(), uint32_t(body.size()));
  EXPECT_TRUE(ReadState(d));
  for (situation* s : AllSituations) {
    EXPECT_EQ(s->enabled, 0);
    EXPECT_EQ(s->achieved, 1);
  }
}

TEST_F(CodingTest, DamagedStateEndsAndLeavesThePictureAsItWas) {
  SpySideLevel({&BugAmbassador});
  arithmetic_encoder e;
  WriteState(e);
  const std::vector<uint8_t> good = Bytes(e);

  const struct {
    const char* what;
    std::vector<uint8_t> body;
  } cases[] = {
      {"no bytes", {}},
      {"cut after one byte", {good.begin(), good.begin() + 1}},
      {"cut before the end marker", {good.begin(), good.end() - 1}},
      // Zeros decode as index 0, achieved 0 for ever: the second 0 is a repeat.
      {"all zero", std::vector<uint8_t>(64, 0)},
      {"repeated index", Symbols({{2, 19}, {0, 2}, {2, 19}, {0, 2}, {18, 19}})},
      {"out of order", Symbols({{7, 19}, {0, 2}, {4, 19}, {0, 2}, {18, 19}})},
      {"all ones", std::vector<uint8_t>(64, 0xFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // What the sniper knew before: a previous good state.
    arithmetic_decoder first(good.data(), uint32_t(good.size()));
    ASSERT_TRUE(ReadState(first));
    Pedestal.achieved = 1;
    const std::vector<uint8_t> enabled = Flags(&situation::enabled), achieved = Flags(&situation::achieved);
    ClearCapturedLog();
    arithmetic_decoder d(c.body.data(), uint32_t(c.body.size()));
    EXPECT_FALSE(ReadState(d));
    EXPECT_EQ(Flags(&situation::enabled), enabled);
    EXPECT_EQ(Flags(&situation::achieved), achieved);
    EXPECT_NE(CapturedLog().find("Situation state damaged"), std::string::npos);
  }
}

TEST_F(CodingTest, TruncatedSetupLeavesTheSelectionAsItWas) {
  TestGameType = PICK;
  SpySideLevel({&SwapStatue, &Seduction});
  arithmetic_encoder e;
  WriteSetup(e, true);
  std::vector<uint8_t> body = Bytes(e);
  for (situation* s : AllSituations) s->selected = 0;
  Looking.selected = 1;
  const std::vector<uint8_t> before = Flags(&situation::selected);
  for (size_t keep : {size_t(0), size_t(1)}) {
    SCOPED_TRACE(keep);
    arithmetic_decoder d(body.data(), uint32_t(keep));
    EXPECT_FALSE(ReadSetup(d, false));
    EXPECT_EQ(Flags(&situation::selected), before);
  }
}

namespace {
uint32_t CharacterObjectID = 0;
}

TEST_F(CodingTest, CharacterReferencesAlwaysTakeEightBitsAndUnknownIdsAreSkipped) {
  character_data* cd = MakeCharacter();
  object_system::object* prop = object_system::CreateObject(true);  // an object without a character
  CharacterObjectID = cd->Object->ID;
  static uint32_t PropID;
  PropID = prop->ID;
  Services.ObjectIDToNetID = [](uint32_t id) -> uint8_t { return id == CharacterObjectID ? 5 : 0; };
  Services.NetIDToObjectID = [](uint8_t net) -> uint32_t {
    return net == 5 ? CharacterObjectID : net == 6 ? PropID : 0;
  };

  arithmetic_encoder e;
  WriteCharacterRef(e, cd);
  WriteCharacterRef(e, nullptr);
  e.encode_bits(6, 8);   // an object that is no character
  e.encode_bits(77, 8);  // no object at all
  e.encode(1, 2);        // a field after them stays in step
  const std::vector<uint8_t> body = Bytes(e);

  ClearCapturedLog();
  arithmetic_decoder d(body.data(), uint32_t(body.size()));
  EXPECT_EQ(ReadCharacterRef(d, "first"), cd);
  EXPECT_EQ(ReadCharacterRef(d, "none"), nullptr);
  EXPECT_EQ(ReadCharacterRef(d, "prop"), nullptr);
  EXPECT_EQ(ReadCharacterRef(d, "stranger"), nullptr);
  EXPECT_EQ(d.decode(2), 1u);
  EXPECT_TRUE(d.on_last_byte());
  const std::string log = CapturedLog();
  EXPECT_NE(log.find("prop names net id 6"), std::string::npos);
  EXPECT_NE(log.find("stranger names net id 77"), std::string::npos);
  EXPECT_EQ(log.find("none names"), std::string::npos);
}
