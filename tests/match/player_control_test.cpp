// Player control: the action test's zones on an injected clock, time-out and cancel, the
// selection kept across frames (lingering, cycling), linking of the two lists and their order.
#include <cmath>
#include <algorithm>
#include <functional>

#include "match/player_control.h"
#include "match/round_events.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "situation/registry.h"
#include "support/test_fixture.h"

using namespace player_control;
using situations::situation;

namespace {

// Plays scripted frames against the global PlayerControl and checks what the action test and the
// two action lists make of them. A frame ticks the test, collects the offers of a callback and
// then updates the lists; activation is a separate call made after a frame. It either starts a
// timed test or gives a white result at once, and presses are written straight into the global
// buttons. Results are read from the control sets, the cached ATP values and the events in
// RoundTimeline. All of this is global, so it has to be cleared between cases.
situation* const Bug = &situations::BugAmbassador;
situation* const Drinks = &situations::Drinks;
situation* const Bookcase = &situations::Bookcase;

// Runs in PRACTICE_SPY, one of the states in which action-test events are recorded; in a state
// outside play LastEvent would find nothing. The earlier GameState is put back afterwards.
class PlayerControlTest : public VqAssertTest {
 protected:
  state& pc = PlayerControl;

  void SetUp() override {
    VqAssertTest::SetUp();
    saved_state_ = GameState;
    GameState = PRACTICE_SPY;
    InitializeRoundEvents();
    Fresh();
  }
  void TearDown() override {
    Fresh();
    GameState = saved_state_;
    VqAssertTest::TearDown();
  }
  // The ATP values, the buttons and the timeline are globals beside pc, so they are cleared along
  // with it. Tests with a table call this once per case, so that no result, press or selection
  // carries over.
  void Fresh() {
    pc.Reset();
    ATPTime = ATPResultsTime = 0;
    ATPCachedActionTestResult = 0;
    ATPCachedFocus = nullptr;
    ATPCachedDescription = nullptr;
    ActionButton1 = action_button();
    ActionButton2 = action_button();
    RoundTimeline.clear();
  }
  // One frame after the presses: the test tick, the situations' offers, the list update.
  void Frame(float dt, const std::function<void()>& offer) {
    // The order matters: a test that is still showing after the tick refuses the offers, and
    // UpdateActions sorts and links only what has been offered by then.
    pc.Tick(dt);
    // Calling an empty std::function throws, so a frame without offers is allowed for here.
    if (offer) offer();
    pc.UpdateActions(dt);
  }
  // Unpacks the newest event's code with the first letter in the lowest byte: 0x625441 gives 0x41,
  // 0x54, 0x62, which is "ATb".
  static std::string LastEvent() {
    if (RoundTimeline.empty()) return "";
    std::string s;
    for (int i = 0; i < 3; ++i) s += char(RoundTimeline.back().Event3CC >> (8 * i) & 0xFF);
    return s;
  }
  // Consumed is cleared as well, so that a later value of 1 proves that the tick took this very
  // press.
  static void Press(action_button& b) {
    b.Pressed = 1;
    b.Consumed = 0;
  }
  // A Spy action that needs the test, triggered, with the zones fixed.
  void StartTest(float window_start, float green_start) {
    // The true argument asks for the action test; with false the activation below would end in a
    // white result at once.
    Frame(0, [&] { pc.AddSpyAction(Bug, "Plant bug", true, 3); });
    pc.ActivatePlayerAction(&pc.Spy, pc.Spy.ActionIndex);
    // A failed ASSERT leaves only this helper, not the calling test, which would then go on with
    // the zones that the activation placed.
    ASSERT_EQ(pc.Spy.ActionTestResult, TESTING);
    ASSERT_EQ(pc.Focus, &pc.Spy);
    // Set after the activation, because starting a test places both zones anew and would overwrite
    // them.
    ATPWindowStart = window_start;
    ATPGreenStart = green_start;
  }
  // Turns a list into comparable text: a busy entry shows as "<busy>" whatever its label, a null
  // label as nothing, and an expired entry gets a trailing "~".
  static std::vector<std::string> Labels(const control_data& set) {
    std::vector<std::string> v;
    for (const action& a : set.Actions)
      v.push_back(std::string(a.InProgress ? "<busy>" : a.Label ? a.Label : "") + (a.Expired ? "~" : ""));
    return v;
  }

 private:
  uint32_t saved_state_ = 0;
};

}  // namespace

// ATPGreenStart is a fraction of the window, not of the bar. At 0.45 s the marker is (0.212 - 0.2)
// / 0.2 = 0.06 into the window, below the green size of 0.125; at 0.48 s it is 0.15 in, so white.
TEST_F(PlayerControlTest, PressesLandInTheZonesOfTheBar) {
  // Window from 0.2 to 0.4 of the bar, the green zone its first eighth (0.2 to 0.225).
  const struct {
    float t;
    int32_t result;
    const char* event;
  } cases[] = {
      {0.40f, RESULT_RED, "ATb"},   // q 0.184: before the window
      {0.45f, RESULT_GREEN, "ATg"}, // q 0.212
      {0.48f, RESULT_WHITE, "ATn"}, // q 0.230
      {0.70f, RESULT_WHITE, "ATn"}, // q 0.375
      {0.80f, RESULT_RED, "ATb"},   // q 0.449: past the window
      {0.00f, RESULT_RED, "ATb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    Fresh();
    StartTest(0.2f, 0);
    if (c.t > 0) pc.Tick(c.t);  // no press yet
    EXPECT_EQ(pc.Spy.ActionTestResult, TESTING);
    EXPECT_FLOAT_EQ(pc.Spy.ActionTestTime, ATPTotalTime - c.t);
    // ActionButton1 belongs to the Normal set. The tick of 0 gives it the chance to act without
    // moving the marker.
    Press(ActionButton1);  // the other set's button does nothing
    pc.Tick(0);
    EXPECT_EQ(pc.Spy.ActionTestResult, TESTING);
    Press(ActionButton2);
    // The press is judged before the frame's time is counted: after 0.45 s the remaining time
    // stays at 1.4 - 0.45 = 0.95 and the 0.01 is not taken off, as the time check below shows.
    pc.Tick(0.01f);
    EXPECT_EQ(pc.Spy.ActionTestResult, c.result);
    EXPECT_FLOAT_EQ(pc.Spy.ActionTestTime, ATPTotalTime - c.t);
    EXPECT_EQ(ActionButton2.Consumed, 1);
    EXPECT_EQ(ATPCachedActionTestResult, c.result);
    EXPECT_EQ(ATPCachedFocus, &pc.Spy);
    EXPECT_EQ(LastEvent(), c.event);
    EXPECT_EQ(RoundTimeline.back().Situation, Bug);
    EXPECT_EQ(pc.GetActionTestResult(pc.Spy, Bug), c.result);
    EXPECT_TRUE(pc.IsActionTestShowing());
  }
}

TEST_F(PlayerControlTest, ZoneEdges) {
  // The window's end belongs to the red zone, the green zone's end to white.
  const float t = 0.7f;
  const float q = MarkerPosition(t);
  // Subtracting and adding back in floats can miss q by a rounding step. The loops move ws one
  // representable value at a time until the window ends exactly on the marker, since an edge can
  // only be tested with an exact hit.
  float ws = q - ATPWindowSize;
  while (ws + ATPWindowSize < q) ws = std::nextafter(ws, 1.0f);
  while (ws + ATPWindowSize > q) ws = std::nextafter(ws, 0.0f);
  ASSERT_EQ(ws + ATPWindowSize, q);
  ATPWindowStart = ws;
  ATPGreenStart = 0;
  // With the window ending at q and green at its start, the four probes are the end itself, the
  // last value inside, the first value inside and the last value before it.
  EXPECT_EQ(ZoneAt(q), RESULT_RED);
  EXPECT_EQ(ZoneAt(std::nextafter(q, 0.0f)), RESULT_WHITE);
  EXPECT_EQ(ZoneAt(ws), RESULT_GREEN);
  EXPECT_EQ(ZoneAt(std::nextafter(ws, 0.0f)), RESULT_RED);

  ATPWindowStart = 0.2f;
  // How far q lies into the window, from 0 to 1: with q at 0.375 this is 0.175 / 0.2 = 0.875, so
  // the green zone has to start near 0.75 to end there.
  const float r = (q - ATPWindowStart) / ATPWindowSize;
  float gs = r - ATPGreenSize;
  while (gs + ATPGreenSize < r) gs = std::nextafter(gs, 1.0f);
  while (gs + ATPGreenSize > r) gs = std::nextafter(gs, 0.0f);
  ASSERT_EQ(gs + ATPGreenSize, r);
  ATPGreenStart = gs;
  EXPECT_EQ(ZoneAt(q), RESULT_WHITE);
  // One float step later the zone's end lies just past the marker, and the same marker turns from
  // white to green.
  ATPGreenStart = std::nextafter(gs, 1.0f);
  EXPECT_EQ(ZoneAt(q), RESULT_GREEN);
}

TEST_F(PlayerControlTest, WithoutPressTheTestEndsWhiteAfterItsTime) {
  // The zones do not matter here, as no button is pressed.
  StartTest(0.5f, 0.5f);
  // Two equal steps bring the float remainder to exactly 0. The test ends only when a tick goes
  // beyond that, and the time is then held at 0 instead of going negative.
  pc.Tick(0.7f);
  pc.Tick(0.7f);  // exactly 1.4 s: still running
  EXPECT_EQ(pc.Spy.ActionTestResult, TESTING);
  EXPECT_EQ(pc.Spy.ActionTestTime, 0);
  EXPECT_TRUE(RoundTimeline.empty());
  pc.Tick(0.01f);
  EXPECT_EQ(pc.Spy.ActionTestResult, RESULT_WHITE);
  EXPECT_EQ(pc.Spy.ActionTestTime, 0);
  EXPECT_EQ(LastEvent(), "ATi");
  // The result is cleared by the next frame's activation pass; the display lasts 0.5 s.
  pc.ActivatePlayerAction(&pc.Spy, -1);
  EXPECT_EQ(pc.Spy.ActionTestResult, OFF);
  EXPECT_EQ(pc.Focus, nullptr);
  EXPECT_TRUE(pc.IsActionTestShowing());
  // 0.49 s is just inside the display time and 0.51 s just past it. The display outlives the set's
  // own result, which is already OFF.
  pc.Tick(0.49f);
  EXPECT_TRUE(pc.IsActionTestShowing());
  pc.Tick(0.02f);
  EXPECT_FALSE(pc.IsActionTestShowing());
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(PlayerControlTest, ActionWithoutTestIsWhiteAtOnceWithoutEvent) {
  Frame(0, [&] { pc.AddNormalAction(Drinks, "Sip", false, 1); });
  pc.ActivatePlayerAction(&pc.Normal, 0);
  EXPECT_EQ(pc.Normal.ActionTestResult, RESULT_WHITE);
  EXPECT_EQ(pc.Normal.ActionID, 1);
  EXPECT_STREQ(pc.Normal.Description, "Sip");
  EXPECT_TRUE(pc.HasActionTestResult(pc.Normal, Drinks));
  EXPECT_TRUE(pc.IsActionOwner(Drinks));
  // Another situation asking learns nothing.
  int32_t id = 9;
  // The result is withheld from a situation that does not own the action, but the id is still
  // written: 9 becomes 1.
  EXPECT_EQ(pc.GetActionTestResult(pc.Normal, Bookcase, &id), OFF);
  EXPECT_EQ(id, 1);
  EXPECT_FALSE(pc.IsActionTested(pc.Normal, Bookcase));
  EXPECT_TRUE(pc.IsActionTested(pc.Normal, Drinks));
  EXPECT_TRUE(RoundTimeline.empty());
  EXPECT_FALSE(pc.IsActionTestShowing());

  // Pressing the Spy button the next frame moves the focus without complaint.
  Frame(0, [&] { pc.AddSpyAction(Bug, "Bug", false, 2); });
  pc.ActivatePlayerAction(&pc.Spy, 0);
  // The Normal set's pass with -1 clears its old result. It must leave Focus alone, because the
  // Spy set took it one call earlier.
  pc.ActivatePlayerAction(&pc.Normal, -1);
  EXPECT_EQ(pc.Focus, &pc.Spy);
  EXPECT_EQ(pc.Spy.ActionTestResult, RESULT_WHITE);
  EXPECT_EQ(pc.Normal.ActionTestResult, OFF);
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(PlayerControlTest, CancelAndTheBlockedOffers) {
  StartTest(0.3f, 0.2f);
  pc.Tick(0.2f);
  // While the test shows, offers are refused.
  EXPECT_TRUE(pc.AddSpyAction(Bug, "Again", false, 1));
  pc.AddNormalAction(Drinks, "Sip", false, 1);
  pc.AddBusyNormalAction(Drinks, 3);
  // The true answer from AddSpyAction above does not mean that an entry was added: both lists stay
  // empty.
  EXPECT_TRUE(pc.Normal.Actions.empty());
  EXPECT_TRUE(pc.Spy.Actions.empty());

  pc.CancelActionTest(Drinks);  // not the owner: nothing
  EXPECT_EQ(pc.Spy.ActionTestResult, TESTING);
  pc.SetActionDescription("Planting...");
  EXPECT_STREQ(ATPCachedDescription, "Planting...");
  // Cancelling turns the set's own result OFF at once, while the cached result becomes white so
  // that the display can run out as after a normal end.
  pc.CancelActionTest(Bug);
  EXPECT_EQ(pc.Spy.ActionTestResult, OFF);
  EXPECT_EQ(pc.Spy.ActionTestTime, 0);
  EXPECT_EQ(ATPCachedActionTestResult, RESULT_WHITE);
  EXPECT_EQ(LastEvent(), "ATc");
  EXPECT_TRUE(pc.IsActionTestShowing());
  EXPECT_TRUE(TakeAsserts().empty());
  // A description with no test and no result showing is a mistake of the caller.
  pc.Tick(0.6f);
  pc.SetActionDescription("Late");
  EXPECT_EQ(TakeAsserts().size(), 1u);
}

TEST_F(PlayerControlTest, ListsAreOrderedAndLinked) {
  // Order: busy first, linked first, the set's owner first, priority, registry index, sort key.
  Frame(0, [&] {
    pc.CurrentActionPriority = 1;
    pc.AddNormalAction(Bookcase, "Book", false, 0);
    pc.AddNormalAction(Drinks, "Drink 2", false, 2);
    pc.AddNormalAction(Drinks, "Drink 1", false, 1);
    // The priority is taken from pc when an action is added, so this affects only the offer after
    // it. "High" leads with 5; the other three tie at 1, where Drinks precedes Bookcase in the
    // registry and keys 1 and 2 order the drinks.
    pc.CurrentActionPriority = 5;
    pc.AddNormalAction(Bookcase, "High", false, 9);
  });
  EXPECT_EQ(Labels(pc.Normal), (std::vector<std::string>{"High", "Drink 1", "Drink 2", "Book"}));

  const struct {
    const char* what;
    std::function<void()> offer;
    std::vector<std::string> normal, spy;
  } cases[] = {
      {"spy action linked by value, no normal partner",
       [&] {
         // Setting Value on an entry links it. No Normal action carries 7, so the Normal list is
         // replaced by a busy entry while "Bug" stays available.
         pc.AddNormalAction(Drinks, "Sip", false, 1);
         pc.AddSpyAction(Bug, "Bug", true, 1);
         pc.Spy.Actions.back().Value = 7;
       },
       {"<busy>"}, {"Bug"}},
      {"spy action linked, partner behind another linked action",
       [&] {
         // "Sip" sorts first by priority, but its 3 does not match the 7 of "Bug". The Normal list
         // is narrowed to the partner "Read", and the Spy list keeps both entries.
         pc.CurrentActionPriority = 2;
         pc.AddNormalAction(Drinks, "Sip", false, 1);
         pc.Normal.Actions.back().Value = 3;
         pc.CurrentActionPriority = 1;
         pc.AddNormalAction(Bookcase, "Read", false, 1);
         pc.Normal.Actions.back().Value = 7;
         pc.AddSpyAction(Bug, "Bug", true, 1);
         pc.AddSpyAction(Bug, "Other", true, 2);
         pc.Spy.Actions.front().Value = 7;
       },
       {"Read"}, {"Bug", "Other"}},
      {"normal action linked, no spy partner",
       [&] {
         pc.AddNormalAction(Drinks, "Sip", false, 1);
         pc.Normal.Actions.back().Value = 4;
         pc.AddSpyAction(Bug, "Bug", true, 1);
       },
       {"Sip"}, {"<busy>"}},
      {"both first actions share the value",
       [&] {
         // When the first entries already match, both lists shrink to that pair, unlike the case
         // above where only the Normal list was narrowed.
         pc.AddNormalAction(Drinks, "Sip", false, 1);
         pc.AddNormalAction(Drinks, "Gulp", false, 2);
         pc.Normal.Actions.front().Value = 2;
         pc.AddSpyAction(Bug, "Bug", true, 1);
         pc.AddSpyAction(Bug, "Other", true, 2);
         pc.Spy.Actions.front().Value = 2;
       },
       {"Sip"}, {"Bug"}},
      {"a busy normal action empties the spy list",
       [&] {
         pc.AddBusyNormalAction(Drinks, 0);
         pc.AddNormalAction(Drinks, "Sip", false, 1);
         pc.AddSpyAction(Bug, "Bug", true, 1);
       },
       {"<busy>"}, {}},
      {"a lone linked list keeps its first action",
       [&] {
         // "Other" overtakes "Bug" because linked actions sort first, and it is then the only one
         // kept. Nothing was offered for Normal, so no busy entry appears there.
         pc.AddSpyAction(Bug, "Bug", true, 1);
         pc.AddSpyAction(Bug, "Other", true, 2);
         pc.Spy.Actions.back().Value = 3;
       },
       {}, {"Other"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    Frame(0, c.offer);
    EXPECT_EQ(Labels(pc.Normal), c.normal);
    EXPECT_EQ(Labels(pc.Spy), c.spy);
  }
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(PlayerControlTest, SelectionFollowsItsActionAndLingersWhenGone) {
  auto offer_all = [&] {
    pc.AddNormalAction(Drinks, "A", false, 1);
    pc.AddNormalAction(Drinks, "B", false, 2);
    pc.AddNormalAction(Drinks, "C", false, 3);
  };
  Frame(0.1f, offer_all);
  EXPECT_EQ(pc.Normal.ActionIndex, 0);
  pc.CycleSelectedAction(true);
  EXPECT_EQ(pc.Normal.ActionIndex, 1);
  Frame(0.1f, offer_all);
  Frame(0.1f, offer_all);
  EXPECT_EQ(pc.Normal.ActionIndex, 1);
  // A new action sorted in front: the selection stays on B.
  Frame(0.1f, [&] {
    pc.AddNormalAction(Drinks, "Z", false, 0);
    offer_all();
  });
  // "Z" pushes B from index 1 to 2, so the label is compared and not the index.
  EXPECT_EQ(Labels(pc.Normal)[size_t(pc.Normal.ActionIndex)], "B");

  // B is no longer offered: it stays, expired and selected, for 0.6 s.
  auto offer_ac = [&] {
    pc.AddNormalAction(Drinks, "A", false, 1);
    pc.AddNormalAction(Drinks, "C", false, 3);
  };
  Frame(0.1f, offer_ac);
  EXPECT_EQ(Labels(pc.Normal), (std::vector<std::string>{"B~", "A", "C"}));
  EXPECT_EQ(pc.Normal.ActionIndex, 0);
  EXPECT_FLOAT_EQ(pc.Normal.Actions[0].Linger, 0.6f);
  // It cannot be triggered ...
  pc.ActivatePlayerAction(&pc.Normal, 0);
  EXPECT_EQ(pc.Normal.ActionTestResult, OFF);
  EXPECT_EQ(pc.Focus, nullptr);
  // Four steps of 0.125 leave 0.6 - 0.5 = 0.1 s. The fifth goes below 0 but still shows the entry,
  // and the sixth frame drops it.
  for (int i = 0; i < 4; ++i) Frame(0.125f, offer_ac);  // 0.1 s left
  EXPECT_EQ(Labels(pc.Normal), (std::vector<std::string>{"B~", "A", "C"}));
  Frame(0.125f, offer_ac);  // the frame it runs out: still shown
  EXPECT_EQ(Labels(pc.Normal), (std::vector<std::string>{"B~", "A", "C"}));
  Frame(0.125f, offer_ac);
  EXPECT_EQ(Labels(pc.Normal), (std::vector<std::string>{"A", "C"}));

  // ... nor reached by cycling.
  Fresh();
  Frame(0.1f, offer_all);
  pc.CycleSelectedAction(true);
  Frame(0.1f, offer_all);
  Frame(0.1f, offer_ac);
  ASSERT_EQ(Labels(pc.Normal), (std::vector<std::string>{"B~", "A", "C"}));
  // Starting on the expired B at 0, the selection goes to 1, then 2, and wraps to 1 past the
  // expired entry; backwards from 1 it wraps to 2.
  pc.CycleSelectedAction(true);
  EXPECT_EQ(pc.Normal.ActionIndex, 1);
  pc.CycleSelectedAction(true);
  EXPECT_EQ(pc.Normal.ActionIndex, 2);
  pc.CycleSelectedAction(true);
  EXPECT_EQ(pc.Normal.ActionIndex, 1);
  pc.CycleSelectedAction(false);
  EXPECT_EQ(pc.Normal.ActionIndex, 2);
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(PlayerControlTest, CyclingWithABusyNormalSelectionChangesNeither) {
  auto offer = [&] {
    pc.AddSpyAction(Bug, "One", false, 1);
    pc.AddSpyAction(Bug, "Two", false, 2);
  };
  Frame(0, offer);
  ASSERT_EQ(pc.Spy.ActionIndex, 0);
  // Pushed straight into the list, because UpdateActions would empty the Spy list on seeing a busy
  // Normal action and leave nothing to cycle.
  pc.Normal.Actions.push_back(action{});
  pc.Normal.Actions.back().InProgress = 1;
  pc.Normal.ActionIndex = 0;
  pc.CycleSelectedAction(true);
  EXPECT_EQ(pc.Normal.ActionIndex, 0);
  EXPECT_EQ(pc.Spy.ActionIndex, 0);
  pc.Normal.Actions.clear();
  pc.CycleSelectedAction(true);  // an empty Normal list only loses its selection
  EXPECT_EQ(pc.Normal.ActionIndex, -1);
  EXPECT_EQ(pc.Spy.ActionIndex, 1);
  // A list with entries returns to its first one, and an empty list gets -1 for no selection.
  pc.ResetActionIndices();
  EXPECT_EQ(pc.Spy.ActionIndex, 0);
  EXPECT_EQ(pc.Normal.ActionIndex, -1);
  EXPECT_TRUE(pc.Changed);
}

TEST_F(PlayerControlTest, EachTestPlacesItsWindowAndGreenZoneAfresh) {
  // Each extreme starts at the opposite end of the range, so the first sample replaces it.
  float lowest = 1, highest = 0, green_high = 0;
  for (int i = 0; i < 200; ++i) {
    Fresh();
    Frame(0, [&] { pc.AddSpyAction(Bug, "Plant bug", true, 3); });
    pc.ActivatePlayerAction(&pc.Spy, 0);
    EXPECT_STREQ(ATPCachedDescription, "Plant bug");
    EXPECT_EQ(ATPTime, 0);
    EXPECT_EQ(pc.Spy.ActionTestTime, ATPTotalTime);
    ASSERT_GE(ATPWindowStart, 0.2f);
    // The upper limits keep the zones whole: a window of 0.2 from 0.8 ends at 1, as does a green
    // zone of 0.125 from 0.875.
    ASSERT_LE(ATPWindowStart, 0.8f);
    ASSERT_GE(ATPGreenStart, 0.0f);
    ASSERT_LE(ATPGreenStart, 0.875f);
    lowest = std::min(lowest, ATPWindowStart);
    highest = std::max(highest, ATPWindowStart);
    green_high = std::max(green_high, ATPGreenStart);
  }
  // Spread over the allowed range, not fixed.
  EXPECT_LT(lowest, 0.3f);
  EXPECT_GT(highest, 0.7f);
  EXPECT_GT(green_high, 0.7f);
}
