// The results screen shared by both sides and practice: the outcome, who played on which level,
// the spy's and the shot character's portraits, and the round's timeline with the match clock at
// each event, scrolled by the wheel and the arrow keys.
#pragma once

#include <cstdint>
#include <vector>

struct round_event;

namespace frontend {

extern uint32_t TimelineScroll;
extern float TimelineScrollTimer;

// The clock shown beside each listed (not hidden) event: the time left when it happened, counted
// from the round's first duration with the 45 seconds each time change added or taken (from the
// row after it); below zero it reads 0 until an overtime or mission-win event was listed.
struct timeline_clock {
  uint32_t event;  // index into the events
  float clock;
  bool time_event;  // drawn in cyan
};
std::vector<timeline_clock> TimelineClocks(const std::vector<round_event>& events, float original_duration);

// Rows of row_h that fit between row_y and 5 % above the window's bottom; never less than one,
// so that a tiny window still scrolls through the events.
uint32_t TimelineRowsThatFit(float row_y, float window_h, float row_h);
// The scroll position after a step, kept within the events.
uint32_t ScrollTimeline(uint32_t scroll, int32_t step, uint32_t visible_events, uint32_t rows);

// Draws the results screen for one frame; the caller owns the state and Escape.
void Tick_CommonResults(float dt, const char* title);

}  // namespace frontend
