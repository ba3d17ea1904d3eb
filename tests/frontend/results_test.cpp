// The results timeline: the clock beside each event and the scroll range.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/results.h"
#include "match/round_events.h"

namespace {

round_event Event(float t, const char* code, bool hidden = false) {
  round_event e(t, StringToFourCC(code), 0, 0);
  if (hidden) e.Flags |= round_event::HIDDEN;
  return e;
}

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
    uint32_t event;
    float clock;
    bool cyan;
  } const expected[] = {{0, 110, false}, {2, 90, true},  {3, 125, false}, {4, 0, false},
                        {5, -6, true},   {6, -10, false}, {7, -11, true},  {8, -57, false}};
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
  EXPECT_EQ(frontend::TimelineRowsThatFit(-50, 100, 20), 1u);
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

}  // namespace
