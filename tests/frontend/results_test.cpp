// The results screen's rules apart from drawing: the timeline's clock, scroll range and scroll
// input, the choice of the marked characters, the tally's lines and the portrait strips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gamepad.h"
#include "base/gl/simple_font.h"
#include "frontend/match_menu.h"
#include "frontend/results.h"
#include "match/match_play.h"
#include "match/round_events.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "shell/input_state.h"

namespace {

// Feeds hand-made inputs to the rules behind the results screen and compares what comes back with
// tables worked out by hand; nothing is drawn. The timeline tests build events from a time and a
// four-character code, then check the clock of the listed rows, its text, and how far input may
// scroll the list. The character tests share a fixture that owns the objects it creates and clears
// SpyID afterwards, because the portrait test sets that global. The tally test relies on a font
// without measured widths, so that line positions are known in advance.
round_event Event(float t, const char* code, bool hidden = false) {
  round_event e(t, StringToFourCC(code), 0, 0);
  // The flag is or-ed in, so whatever flags the constructor set are kept.
  if (hidden) e.Flags |= round_event::HIDDEN;
  return e;
}

// The clock is the current duration minus the event's time, and a time change counts from the row
// after it. ChT at 30 still shows 120 - 30 = 90, then the duration is 165. Cht at 176 shows 165 -
// 176 = -11, then the duration is 120 again. The two codes differ only in the case of the last
// letter.
TEST(TimelineClocks, FixedRound) {
  // A 120 s round: time added at 30 s, an event after it, the clock running out, overtime.
  const std::vector<round_event> timeline = {
      Event(10, "GSt"),            // 110 left
      Event(20, "Hid", true),      // not listed
      Event(30, "ChT"),            // the row itself still on the old duration: 90
      Event(40, "Foo"),            // 165 - 40 = 125
      Event(170, "Foo"),           // past the end before overtime: 0
      Event(171, "OT "),           // overtime listed: -6
      Event(175, "Foo"),           // -10
      Event(176, "Cht"),           // -11, then 45 taken
      Event(177, "Foo"),           // 120 - 177 = -57
  };
  const std::vector<frontend::timeline_clock> clocks = frontend::TimelineClocks(timeline, 120);
  struct {
    // Index into the timeline, not into the result: the hidden event 1 yields no row, so the
    // second row refers to event 2.
    uint32_t event;
    float clock;
    // Expected time_event: set for the two time changes and for overtime, clear for the ordinary
    // events.
    bool cyan;
  } const expected[] = {{0, 110, false}, {2, 90, true},  {3, 125, false}, {4, 0, false},
                        {5, -6, true},   {6, -10, false}, {7, -11, true},  {8, -57, false}};
  // A wrong count has to stop the test here, since the loop indexes expected by the size of
  // clocks.
  ASSERT_EQ(clocks.size(), std::size(expected));
  for (size_t i = 0; i < clocks.size(); ++i) {
    EXPECT_EQ(clocks[i].event, expected[i].event) << i;
    EXPECT_FLOAT_EQ(clocks[i].clock, expected[i].clock) << i;
    EXPECT_EQ(clocks[i].time_event, expected[i].cyan) << i;
  }
}

TEST(TimelineScroll, RowsAndClamp) {
  EXPECT_EQ(frontend::TimelineRowsThatFit(330, 600, 20), 15u);
  // A window too small for one row still shows one, so the scroll range never passes the events.
  EXPECT_EQ(frontend::TimelineRowsThatFit(10, 600, 20), 1u);
  // A negative first argument also gives one row, not zero or a wrapped unsigned count.
  EXPECT_EQ(frontend::TimelineRowsThatFit(-50, 100, 20), 1u);
  // The furthest scroll is events - rows, or 0 when everything fits. With 20 events and 15 rows it
  // is 5, so 5 + 3 stays at 5, and a stale 9 is pulled back to 5 even by a step of 0. Because the
  // scroll is unsigned and the step signed, 1 - 3 must end at 0 and not wrap; the same goes for 10
  // events in 15 rows.
  struct {
    uint32_t scroll;
    int32_t step;
    uint32_t events, rows, expected;
  } const cases[] = {
      {0, 1, 20, 15, 1},  {5, 3, 20, 15, 5},  {4, -2, 20, 15, 2}, {1, -3, 20, 15, 0},
      {0, 5, 3, 1, 2},    {9, 0, 20, 15, 5},  {0, 1, 10, 15, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(frontend::ScrollTimeline(c.scroll, c.step, c.events, c.rows), c.expected)
        << c.scroll << " " << c.step << " " << c.events << " " << c.rows;
}

// The sign is taken off first and the rest split into minutes, seconds and tenths: -75.5 becomes 1
// minute and 15.5 seconds behind a minus. Rounding to tenths precedes the split, so 59.96 turns
// into 60.0 and carries into the minutes as 01:00.0.
TEST(TimelineClocks, Text) {
  struct {
    float seconds;
    const char* text;
  } const cases[] = {
      {110, "01:50.0"}, {0, "00:00.0"},   {65.44f, "01:05.4"},  {-6, "-00:06.0"},
      {-75.5f, "-01:15.5"},
      // Rounded before splitting: never "00:60.0".
      {59.96f, "01:00.0"}, {-119.97f, "-02:00.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(frontend::FormatTimelineClock(c.seconds), c.text) << c.seconds;
}

// A positive step moves down the list, a negative one up. The active device decides which inputs
// count: wheel and keys for the keyboard, d-pad and stick for the pad.
TEST(TimelineScroll, StepFromInput) {
  joystick_state idle, dpad_up, dpad_down_right_left, stick_down, stick_left_dpad_down;
  dpad_up.dpad_y = 1;
  dpad_down_right_left.dpad_y = -1;  // +1, then the x axis overrides it
  // With y alone this state would give +1, so the -1 expected below shows that x had the last
  // word.
  dpad_down_right_left.dpad_x = -1;
  stick_down.left_y = -0.8f;
  stick_left_dpad_down.left_x = -0.7f;  // the stick is looked at last
  stick_left_dpad_down.dpad_y = -1;
  const uint32_t KB = MOUSEKEYBOARD_ACTIVE, PAD = GAMEPAD_ACTIVE;
  struct {
    const char* what;
    uint32_t device;
    // may blocks every source, the wheel included; typing blocks only the keys, because they
    // belong to the text being entered.
    bool may, typing;
    // Keys and pad wait until the timer has passed 0.15: exactly 0.15 gives no step, 0.16 does.
    // The wheel does not wait, and its fraction is cut off, so 1.7 notches give -1.
    float timer, wheel;
    bool down, up;
    const joystick_state* pad;
    int32_t step;
  } const cases[] = {
      {"wheel towards the user scrolls down", KB, true, false, 0, -2, false, false, &idle, 2},
      {"wheel away scrolls up, whole notches only", KB, true, false, 0, 1.7f, false, false, &idle, -1},
      {"Down before the repeat time: the wheel only", KB, true, false, 0.15f, 0, true, false, &idle, 0},
      {"Down after it", KB, true, false, 0.16f, 0, true, false, &idle, 1},
      {"a key replaces the wheel", KB, true, false, 0.2f, 3, true, false, &idle, 1},
      {"Up", KB, true, false, 0.2f, 0, false, true, &idle, -1},
      {"Down wins over Up", KB, true, false, 0.2f, 0, true, true, &idle, 1},
      {"typing keeps the keys, the wheel still works", KB, true, true, 0.2f, -1, false, true, &idle, 1},
      {"overlay open or no focus", KB, false, false, 0.2f, -1, true, false, &idle, 0},
      {"keyboard active: the pad is not read", KB, true, false, 0.2f, 0, false, false, &dpad_up, 0},
      {"pad: d-pad up", PAD, true, false, 0.2f, 0, false, false, &dpad_up, -1},
      {"pad: d-pad x overrides y", PAD, true, false, 0.2f, 0, false, false, &dpad_down_right_left, -1},
      {"pad: stick down", PAD, true, false, 0.2f, 0, false, false, &stick_down, 1},
      {"pad: stick overrides the d-pad", PAD, true, false, 0.2f, 0, false, false, &stick_left_dpad_down, -1},
      {"pad: before the repeat time", PAD, true, false, 0.1f, 0, false, false, &dpad_up, 0},
      {"pad: the wheel and keys are not read", PAD, true, false, 0.2f, -3, true, false, &idle, 0},
      {"pad: overlay open", PAD, false, false, 0.2f, 0, false, false, &dpad_up, 0},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so no field carries over from the one before.
    frontend::timeline_scroll_input in;
    in.device = c.device;
    in.may_scroll = c.may;
    in.typing = c.typing;
    in.timer = c.timer;
    in.wheel = c.wheel;
    in.down = c.down;
    in.up = c.up;
    in.pad = c.pad;
    EXPECT_EQ(frontend::TimelineScrollStep(in), c.step) << c.what;
  }
}

// Characters owned by unmanaged objects, freed with them.
class ResultsCharacters : public ::testing::Test {
 protected:
  // The returned pointer is valid until TearDown, which destroys the owning object; tests must not
  // delete it themselves.
  character::character_data* Add(int marked_mode) {
    object_system::object* o = object_system::CreateObject(false);
    objects.push_back(o);
    auto* c = new character::character_data(o);
    c->marked_mode = marked_mode;
    return c;
  }
  void TearDown() override {
    for (object_system::object* o : objects) object_system::DestroyObject(o);
    // The spy's object has just been destroyed, and its ID must not stay behind for later tests.
    SpyID = 0;
  }
  std::vector<object_system::object*> objects;
};

// Positive modes are highlights, negative ones lowlights, 0 is unmarked. Sorted from high to low
// the list reads 6 5 4 3 2 1 0 0 -1 -2. The high row takes 6 5 4 3 from the front; the low row
// reads -2 -1 0 0 from the back, and the two zeros give null.
TEST_F(ResultsCharacters, MarksShowTheFirstFourHighlightsAndTheLastFourLowlights) {
  // Six highlighted, two lowlighted and two unmarked, in a shuffled order.
  const int modes[] = {0, 3, -1, 6, 1, 5, -2, 0, 4, 2};
  std::vector<character::character_data*> all;
  for (int m : modes) all.push_back(Add(m));
  const frontend::results_marks marks = frontend::SelectMarks(all);
  // The counts cover the whole list, not just the four that get a slot; the label shows the number
  // only when it exceeds those four.
  EXPECT_EQ(marks.high_count, 6);
  EXPECT_EQ(marks.low_count, 2);
  EXPECT_EQ(frontend::MarksLabel("Highlights", marks.high_count), "Highlights (6)");
  EXPECT_EQ(frontend::MarksLabel("Lowlights", marks.low_count), "Lowlights");
  const int high[] = {6, 5, 4, 3};
  for (int i = 0; i < 4; ++i) {
    // Stops before the next line would dereference a null slot.
    ASSERT_NE(marks.high[i], nullptr) << i;
    EXPECT_EQ(marks.high[i]->marked_mode, high[i]) << i;
  }
  // The least suspicious leftmost; the unmarked among the last four leave their slots empty.
  ASSERT_NE(marks.low[0], nullptr);
  ASSERT_NE(marks.low[1], nullptr);
  EXPECT_EQ(marks.low[0]->marked_mode, -2);
  EXPECT_EQ(marks.low[1]->marked_mode, -1);
  EXPECT_EQ(marks.low[2], nullptr);
  EXPECT_EQ(marks.low[3], nullptr);
}

TEST_F(ResultsCharacters, MarksOfFewOrUnmarkedCharacters) {
  // Nobody marked: "None!" under both.
  std::vector<character::character_data*> plain = {Add(0), Add(0), Add(0)};
  frontend::results_marks marks = frontend::SelectMarks(plain);
  EXPECT_EQ(marks.high_count + marks.low_count, 0);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(!marks.high[i] && !marks.low[i]) << i;
  // The boundary: four marks fit the four slots, so the number is left out; the fifth brings it
  // in.
  EXPECT_EQ(frontend::MarksLabel("Highlights", 4), "Highlights");
  EXPECT_EQ(frontend::MarksLabel("Highlights", 5), "Highlights (5)");

  // Two characters: each stands only in its own row.
  character::character_data* suspect = Add(1);
  character::character_data* cleared = Add(-1);
  // With fewer than four characters the front four and the back four are the same people, so the
  // sign of the mode has to keep cleared out of high[1] and suspect out of low[1].
  marks = frontend::SelectMarks({cleared, suspect});
  EXPECT_EQ(marks.high[0], suspect);
  EXPECT_EQ(marks.low[0], cleared);
  EXPECT_TRUE(!marks.high[1] && !marks.low[1] && !marks.high[2] && !marks.low[2]);
  // An empty list must yield empty slots without reading a first or last element.
  EXPECT_TRUE(frontend::SelectMarks({}).high[0] == nullptr);
}

TEST_F(ResultsCharacters, PortraitStrips) {
  character::character_data* spy = Add(0);
  character::character_data* flagged = Add(0);
  character::character_data* plain = Add(0);
  character::character_data* flagged_guest_of_no_cast = Add(0);
  spy->is_cast = true;
  flagged->is_cast = true;
  flagged->is_flagged = true;
  flagged_guest_of_no_cast->is_flagged = true;
  // The spy is recognised by the ID of the owning object, not by anything in the character data.
  SpyID = spy->Object->ID;
  // Starts outside the colour range, so a component left unwritten would show in the comparison.
  float rgb[3] = {-1, -1, -1};
  ASSERT_TRUE(frontend::PortraitStripColour(spy, true, rgb));
  EXPECT_EQ(std::vector<float>(rgb, rgb + 3), (std::vector<float>{0, 1, 0}));
  // The timeline's icons know no spy: a cast member nothing highlights has no strip.
  EXPECT_FALSE(frontend::PortraitStripColour(spy, false, rgb));
  ASSERT_TRUE(frontend::PortraitStripColour(flagged, true, rgb));
  EXPECT_EQ(std::vector<float>(rgb, rgb + 3), (std::vector<float>{0.5f, 0.5f, 0.5f}));
  // Being flagged is enough for a strip; membership of the cast is not required.
  EXPECT_TRUE(frontend::PortraitStripColour(flagged_guest_of_no_cast, false, rgb));
  EXPECT_FALSE(frontend::PortraitStripColour(plain, true, rgb));
  EXPECT_FALSE(frontend::PortraitStripColour(nullptr, true, rgb));
}

TEST(ResultsTally, Lines) {
  morricklib::simple_font unmeasured;  // widths 0: every line starts at x0
  // A tally of zeros gives no lines at all, not a heading for 0 games.
  EXPECT_TRUE(frontend::ResultsTallyLines(frontend::match_tally{}, unmeasured, 5).empty());

  frontend::match_tally first;
  // One game is enough for the full five lines, and the heading then uses the singular.
  first.SniperShotSpy = 1;
  std::vector<frontend::tally_line> lines = frontend::ResultsTallyLines(first, unmeasured, 5);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].text, "Match results for 1 game...");

  frontend::match_tally t;
  // Eight different counts, so a swapped pair shows in the text. The heading adds them all up:
  // 2+1+3+4+5+6+7+8 = 36. The number after a role is not the sum of its four counts, which would
  // be 10 and 26; the 6 and 13 fit the rounds won in that role, 2 + 4 and 5 + 8.
  t.SpyMissionWins = 2;
  t.SpyTimeouts = 1;
  t.SpyShotBySniper = 3;
  t.SpyCivilianShot = 4;
  t.SniperShotSpy = 5;
  t.SniperShotCivilian = 6;
  t.SniperSpyMissionWins = 7;
  t.SniperSpyTimeouts = 8;
  lines = frontend::ResultsTallyLines(t, unmeasured, 5);
  const char* const expected[] = {
      "Match results for 36 games...",
      "As Spy: 6 (Mission Wins 2, Timeouts 1,",
      "Sniper Shot Spy 3, Shot Civilian 4)",
      "As Sniper: 13 (Shot Spy 5, Shot Civilian 6,",
      " Spy Mission Wins 7, Timeouts 8)",
  };
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].text, expected[i]) << i;
    EXPECT_EQ(lines[i].x, 5) << i;
  }
}

}  // namespace
