// The sniper's own drawing on top of the world: the strip of guest portraits along the bottom of
// the window (hovered portraits framed, marked guests brightened or darkened through the
// highlight shader, marking by mouse, keys, triggers and shoulders) and the scope or binoculars
// overlay of the sniper camera with the safety indicator.
#pragma once

#include <cstdint>

// x of the first of n portraits of side h centred in a window width wide (2-pixel gaps).
float PortraitStripX0(int width, float h, int n);
// The marked mode after one frame of input over a hovered portrait.
struct mark_input {
  bool down = false, up = false;        // a press that marks down or up
  bool control = false;                 // Control held: straight to the end
  bool left_shoulder = false, right_shoulder = false;  // the pad's shoulders also go straight
};
int NextMarkedMode(int mode, const mark_input& in);
// The highlight shader's constant for a scale s: (s, s, s, 1), a quarter of it on the ATI path.
void HighlightConstant(float s, bool ati, float out[4]);

// Which highlight path the driver offers (set by game initialisation).
enum class highlight_path { None, ARB, ATI };
extern highlight_path HighlightPath;

void DrawPortraitStrip();
void DrawScopeOverlay();
