// Player control: how the human spy acts. Every frame the spy's situations offer actions into two
// lists, Normal (the cover behaviour) and Spy (the missions); each list has its own button and
// its own selection, which the player cycles. Pressing a list's button triggers its selected
// action; an action that needs the test starts the 1.4 s action-test bar, on which a second press
// lands in a red, white or green zone (no press: white when the time runs out). The offering
// situation reads the result in its next tick; every result is a round event.
//
// One frame: the frame updates the two buttons and offers the presses to ActivatePlayerAction
// (Spy set first), then Tick runs the test and forgets the lists; the situations read results and
// offer afresh; UpdateActions sorts the lists, links matching actions of the two lists and keeps
// the selection on the same action from frame to frame. A selection that stops being offered stays
// listed, greyed and fading, for 0.6 s, and cannot be triggered. Draw shows the panel.
//
// The records and what the situations call are in situation/player_actions.h; this is the frame's
// side. Ties between offered actions are broken by the owner's registry index, never by
// addresses, so the order is the same on every run.
#pragma once

#include <cstdint>

#include "situation/player_actions.h"

namespace player_control {

// The human player's controls.
extern state PlayerControl;

// Where the marker stands after t seconds of the test, as a fraction of the bar (easing in).
float MarkerPosition(float t);
// RESULT_RED, RESULT_WHITE or RESULT_GREEN for a press with the marker at q.
int32_t ZoneAt(float q);

// The tick pass (draw false) or the draw pass (draw true) of the test and the panel.
void DrawTickATPIM(state& s, float dt, bool draw);

// Panel layout, in pixels from the bottom of the viewport: the bar's lower edge.
constexpr float BAR_BOTTOM = 40.0f;
constexpr float BAR_WIDTH = 200.0f, BAR_HEIGHT = 5.0f;

}  // namespace player_control
