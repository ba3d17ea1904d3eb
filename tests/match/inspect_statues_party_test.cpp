// Inspecting statues: the count the level asks for (half the pedestals when it gives none or 0),
// the duration table with its streak, and the spy inspecting the held statue and its neighbours
// under the action test, with interruptions.
#include <algorithm>

#include "object_party_fixture.h"
#include "situation/inspect_statues.h"
#include "situation/pedestal.h"

namespace {

using situations::mission_inspect_statues;
using situations::pedestal_data;

class InspectParty : public ObjectParty {
 protected:
  void TearDown() override {
    Inspect().SetParams(nullptr);
    ObjectParty::TearDown();
  }
  mission_inspect_statues& Inspect() { return static_cast<mission_inspect_statues&>(situations::InspectStatues); }
  pedestal_data* Statues(character_data* cd) { return Record<pedestal_data>(situations::Pedestal, cd); }
  // Three pedestals in a row 0.5 m apart with narrow look areas; returns their statues.
  std::vector<object_system::object*> Row() {
    std::vector<object_system::object*> statues;
    for (int i = -1; i <= 1; ++i) {
      object_system::object* s = nullptr;
      PedestalWithStatue(At(60, 60) + vector_3(0.5f * float(i), 0, 0), &s, 1, 0.3f);
      statues.push_back(s);
    }
    return statues;
  }
  character_data* Lift() {
    character_data* spy = HumanSpy(60, 55);
    Frames(0.1f);
    EXPECT_TRUE(Choose("Pick Up Statue"));
    EXPECT_TRUE(FramesUntil(3, [&] { return Statues(spy)->State == pedestal_data::HOLDING_STATUE; }));
    Frame();
    return spy;
  }
  // Starts the offered inspection and presses at the marker time; the frame of the result.
  uint32_t InspectWithPress(const char* label, float press) {
    EXPECT_TRUE(FramesUntil(2, [&] { return Offered(label); })) << label;
    EXPECT_TRUE(Choose(label));
    Frame();
    player_control::ATPWindowStart = 0.2f;
    player_control::ATPGreenStart = 0.0f;
    for (int i = 0; i < 200 && player_control::ATPTime + 1e-4f < press; ++i) Frame();
    ActionButton2.Pressed = 1;
    ActionButton2.Consumed = 0;
    Frame();
    return party_test::Frame;
  }
  uint32_t FrameOf(const std::string& code) const {
    for (const std::string& e : events_)
      if (e.substr(e.find(' ') + 1) == code) return uint32_t(std::stoul(e));
    return 0;
  }
};

TEST(InspectStatuesTables, DurationsShortenWithTheStreak) {
  const float expected[3][3] = {{7.0f, 5.5f, 4.0f}, {5.0f, 4.0f, 3.0f}, {3.5f, 2.5f, 2.0f}};
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s < 3; ++s) EXPECT_EQ(situations::InspectionDurations[r][s], expected[r][s]) << r << s;
}

TEST_F(InspectParty, TheRequiredCountIsTheLevelsOrHalfThePedestals) {
  for (int i = 0; i < 5; ++i) PedestalWithStatue(At(20 + 15 * i, 20));
  struct {
    const char* params;
    uint32_t required;
    const char* name;
  } const rows[] = {{"inspect_statues, 3", 3, "Inspect 3 Statues"},
                    {"inspect_statues, 1", 1, "Inspect 1 Statue"},
                    {"inspect_statues, 0", 2, "Inspect 2 Statues"},
                    {"inspect_statues", 2, "Inspect 2 Statues"},
                    {"inspect_statues, many", 2, "Inspect 2 Statues"}};
  for (const auto& r : rows) {
    Inspect().SetParams(r.params);
    EXPECT_EQ(Inspect().NumRequiredInspections, r.required) << r.params;
    EXPECT_TRUE(Inspect().available && Inspect().enabled) << r.params;
    EXPECT_STREQ(Inspect().GetName(true), r.name) << r.params;
  }
  property* entry = ParseProperties("group mission =\n{\n}\n", nullptr);
  EXPECT_TRUE(Inspect().WriteJournal(entry));
  EXPECT_EQ(GetSubPropertyInt(entry, "NumRequiredInspections", -1), 2);
  EXPECT_EQ(GetSubPropertyInt(entry, "NumInspections", -1), 0);
  DestroyProperty(entry);
}

TEST_F(InspectParty, OnePedestalIsNotEnoughForTheMission) {
  PedestalWithStatue(At(20, 20));
  Inspect().SetParams("inspect_statues");
  EXPECT_FALSE(Inspect().available);
  Inspect().Activate();
  EXPECT_FALSE(Inspect().available || Inspect().selected || Inspect().enabled);
}

TEST_F(InspectParty, TheSpyInspectsTheHeldStatueThenANeighbourAndIsDone) {
  const std::vector<object_system::object*> statues = Row();
  Inspect().SetParams("inspect_statues, 2");
  character_data* spy = Lift();
  EXPECT_EQ(Inspect().InspectableStatueIDs[2], statues[1]->ID);
  EXPECT_EQ(Inspect().InspectableStatueIDs[0], statues[0]->ID);  // on the spy's left
  EXPECT_EQ(Inspect().InspectableStatueIDs[1], statues[2]->ID);
  EXPECT_TRUE(Offered("Inspect Left Neighboring Statue"));
  EXPECT_TRUE(Offered("Inspect Right Neighboring Statue"));
  // White on a first inspection: 5 s, of which the 0.7 s of the test have passed.
  const uint32_t white = InspectWithPress("Inspect Held Statue", 0.70f);
  ASSERT_TRUE(FramesUntil(6, [&] { return FrameOf("ISi") != 0; }));
  EXPECT_NEAR(float(FrameOf("ISi") - white) * Dt, 4.3f, 3 * Dt);
  EXPECT_FALSE(Offered("Inspect Held Statue"));  // inspected once is enough
  // Green on the second in a row: 2.5 s less the test's 0.45 s.
  const uint32_t green = InspectWithPress("Inspect Left Neighboring Statue", 0.45f);
  ASSERT_TRUE(FramesUntil(4, [&] { return FrameOf("ISl") != 0; }));
  EXPECT_NEAR(float(FrameOf("ISl") - green) * Dt, 2.05f, 3 * Dt);
  Frame();
  EXPECT_EQ(Codes(), (std::vector<std::string>{"SSg", "ISi", "ISl", "ISI"}));
  EXPECT_TRUE(Inspect().achieved);
  EXPECT_EQ(Inspect().InspectedStatueIDs, (std::vector<uint32_t>{statues[1]->ID, statues[0]->ID}));
  (void)spy;
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(InspectParty, ALostTargetInterruptsWalkingAwayEndsQuietly) {
  const std::vector<object_system::object*> statues = Row();
  Inspect().SetParams("inspect_statues, 3");
  character_data* spy = Lift();
  InspectWithPress("Inspect Right Neighboring Statue", 0.70f);
  ASSERT_EQ(Inspect().InspectingStatueID, statues[2]->ID);
  // Someone takes the right neighbour's statue: no longer a target.
  character_data* other = AddCharacter(character::PARTYGOER, 20, 20);
  attachment::GetSubsystem(statues[2])->ParentID = other->Object->ID;
  Frame();
  EXPECT_EQ(Inspect().InspectingStatueID, 0u);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"SSg", "ISc"}));
  // An inspection under way ends without an event when the spy walks off.
  InspectWithPress("Inspect Held Statue", 0.70f);
  ASSERT_EQ(Inspect().InspectingStatueID, statues[1]->ID);
  EXPECT_EQ(Inspect().InspectionStreak, 0u);
  pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
  pathing::pathTo(ps, At(30, 30), 0, &ps->walk_cycle, -1.0f, 0.0f, pathing::PATH_KEEP_FACING);
  Frames(1);
  EXPECT_EQ(Inspect().InspectingStatueID, 0u);
  EXPECT_EQ(Codes(), (std::vector<std::string>{"SSg", "ISc", "SSd"}));
  EXPECT_FALSE(Inspect().achieved);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
