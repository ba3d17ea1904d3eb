// What a situation does with player control, linked without match play: offering into the two
// lists, reading a result back by owner, and a cancel recorded through the installed recorder.
#include "situation/player_actions.h"
#include "situation_fixture.h"

using namespace player_control;

namespace {

std::vector<std::pair<std::string, situations::situation*>> Recorded;

class PlayerActionsTest : public SituationTest {
 protected:
  void SetUp() override {
    SituationTest::SetUp();
    Recorded.clear();
    situations::Services.PushActionTestEvent = [](const char* code, situations::situation* s) {
      Recorded.push_back({code, s});
    };
    ATPCachedActionTestResult = 0;
    ATPResultsTime = 0;
  }
  void TearDown() override {
    ATPCachedActionTestResult = 0;
    ATPCachedFocus = nullptr;
    ATPCachedDescription = nullptr;
    SituationTest::TearDown();
  }
  state control;
};

}  // namespace

TEST_F(PlayerActionsTest, OffersCarryThePriorityAndStopWhileTheTestShows) {
  control.CurrentActionPriority = 0.75f;
  control.AddNormalAction(&situations::Drinks, "Sip", false, 4);
  EXPECT_FALSE(control.AddSpyAction(&situations::BugAmbassador, "Bug", true, 2));
  control.AddBusySpyAction(&situations::BugAmbassador, 9);
  ASSERT_EQ(control.Normal.Actions.size(), 1u);
  ASSERT_EQ(control.Spy.Actions.size(), 2u);
  const action& sip = control.Normal.Actions[0];
  EXPECT_EQ(sip.Priority, 0.75f);
  EXPECT_EQ(sip.SortKey, 4);
  EXPECT_EQ(sip.Linger, 1.0f);
  EXPECT_FALSE(sip.InProgress || sip.NeedsTest || sip.Expired);
  const action& busy = control.Spy.Actions[1];
  EXPECT_TRUE(busy.InProgress);
  EXPECT_EQ(busy.Label, nullptr);
  EXPECT_EQ(busy.SortKey, -1);
  EXPECT_EQ(busy.Value, 9u);

  // A test running on the Spy set: every offer is refused and the Spy form says so.
  control.Focus = &control.Spy;
  control.Spy.Owner = &situations::BugAmbassador;
  control.Spy.ActionID = 2;
  control.Spy.ActionTestResult = TESTING;
  control.Spy.ActionTestTime = 0.9f;
  EXPECT_TRUE(control.AddSpyAction(&situations::BugAmbassador, "Bug", true, 2));
  control.AddNormalAction(&situations::Drinks, "Sip", false, 4);
  control.AddBusyNormalAction(&situations::Drinks, 1);
  EXPECT_EQ(control.Normal.Actions.size(), 1u);
  EXPECT_EQ(control.Spy.Actions.size(), 2u);

  int32_t id = 0;
  EXPECT_EQ(control.GetActionTestResult(control.Spy, &situations::BugAmbassador, &id), TESTING);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(control.GetActionTestTime(control.Spy, &situations::BugAmbassador), 0.9f);
  EXPECT_EQ(control.GetActionTestTime(control.Spy, &situations::Seduction), 0.0f);
  EXPECT_FALSE(control.HasActionTestResult(control.Spy, &situations::BugAmbassador));

  control.CancelActionTest(&situations::Seduction);  // not its test
  EXPECT_TRUE(Recorded.empty());
  control.CancelActionTest(&situations::BugAmbassador);
  ASSERT_EQ(Recorded.size(), 1u);
  EXPECT_EQ(Recorded[0].first, "ATc");
  EXPECT_EQ(Recorded[0].second, &situations::BugAmbassador);
  EXPECT_EQ(control.Spy.ActionTestResult, OFF);
  EXPECT_TRUE(control.IsActionTestShowing());  // the white result shows for half a second
  ATPResultsTime = ATPResultsTotalTime;
  EXPECT_FALSE(control.IsActionTestShowing());
}
