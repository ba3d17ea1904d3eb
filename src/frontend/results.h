// The results screen shared by both sides and practice: the outcome, who played on which level,
// the spy's and the shot character's portraits, the characters the sniper marked most and least
// suspicious, the match's tally, and the round's timeline with the match clock and the portraits
// of the characters involved at each event, scrolled by the wheel, the keys and the pad.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct round_event;
struct joystick_state;

namespace morricklib {
struct simple_font;
}

namespace character {
struct character_data;
}

namespace frontend {

struct match_tally;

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
// "mm:ss.s", with a leading "-" below zero; the seconds never read 60.0.
std::string FormatTimelineClock(float seconds);

// Rows of row_h that fit between row_y and 5 % above the window's bottom; never less than one,
// so that a tiny window still scrolls through the events.
uint32_t TimelineRowsThatFit(float row_y, float window_h, float row_h);
// The scroll position after a step, kept within the events.
uint32_t ScrollTimeline(uint32_t scroll, int32_t step, uint32_t visible_events, uint32_t rows);

// What may scroll the timeline this frame.
struct timeline_scroll_input {
  uint32_t device = 0;  // ActiveInputDevice
  bool may_scroll = false;  // no Escape overlay and the window has the focus
  bool typing = false;  // text input takes the keys
  float timer = 0;      // seconds since the last step
  float wheel = 0;      // MouseWheelDelta
  bool down = false, up = false;  // Down arrow or the backward key; Up arrow or the forward key
  const joystick_state* pad = nullptr;
};
// +1 one row further down the list, -1 back up, 0 none. A key replaces the wheel's step; keys and
// pad repeat only after 0.15 s.
int32_t TimelineScrollStep(const timeline_scroll_input& in);

// The portrait's strip colour: the spy green (with spy_rule), another cast member the colour of the
// first situation highlighting it, else a flagged character grey; false for no strip.
bool PortraitStripColour(character::character_data* c, bool spy_rule, float rgb[3]);

// The characters the sniper marked: the first four of the display order that are highlighted and
// the last four that are lowlighted, the least suspicious first; null slots are not drawn.
struct results_marks {
  character::character_data* high[4] = {};
  character::character_data* low[4] = {};
  int high_count = 0, low_count = 0;
};
results_marks SelectMarks(std::vector<character::character_data*> characters);
// "Highlights" or "Highlights (n)" when more than four are marked.
std::string MarksLabel(const char* name, int count);

// The tally's lines: text and left edge; nothing before the first game of the match. The spy and
// sniper labels are right-aligned and each line's remainder continues under its parenthesis.
struct tally_line {
  std::string text;
  float x;
};
std::vector<tally_line> ResultsTallyLines(const match_tally& t, const morricklib::simple_font& font, float x0);

// A text at window fractions in the current pixel projection; a margin puts a panel behind it,
// centred on the window. Returns the drawn length.
int DrawScreenText(const char* text, float xf, float yf, const morricklib::simple_font& font, float margin,
                   bool highlighted, bool centred);
// A portrait whose top left corner is at the window fractions.
void DrawCharacterPortrait(character::character_data* c, float xf, float yf, float sf);

// The timeline's columns and its rows.
struct timeline_layout {
  const morricklib::simple_font& Font;
  float LabelX, TimeX, TextX;
  timeline_layout(const morricklib::simple_font& font, float label_x, float time_x, float text_x)
      : Font(font), LabelX(label_x), TimeX(time_x), TextX(text_x) {}
  void DrawRow(float y, const char* label, float seconds, const char* text, uint32_t object_id,
               uint32_t secondary_object_id, const float time_colour[3], const float text_colour[3],
               bool highlight) const;
};

// Draws the results screen for one frame; the caller owns the state and Escape.
void Tick_CommonResults(float dt, const char* title);

}  // namespace frontend
