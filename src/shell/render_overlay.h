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

// Whether this frame ends under the raised scope, whose picture hides the window outside its lens.
bool ScopeRaised();
// The window pixels (x, y, width, height, from the lower left) of the raised scope's lens: outside
// them the scope's picture covers the window in one opaque colour, so what is drawn there before
// it never shows. False when the picture has no such frame.
bool ScopeLensArea(int area[4]);

// A picture's frame: the colour of its edge, which clamping repeats outside the picture, and the
// part that differs from it, in texture coordinates (u0, v0, u1, v1) grown by the reach of linear
// filtering. texture is 0 when the picture has no frame (an edge that is not one opaque colour).
struct picture_frame {
  uint32_t texture = 0;
  uint8_t colour[4] = {};
  float inside[4] = {};
};
// The frame of an RGBA picture w x h (rows of texture t from 0 up); false when it has none.
bool FindPictureFrame(const uint8_t* rgba, int w, int h, picture_frame* out);
// Reads a texture back and finds its frame.
picture_frame ReadPictureFrame(uint32_t texture);
// The frame of SniperScopeTexId, read when the picture is loaded; without it the scope's picture
// is drawn over the whole window.
extern picture_frame ScopePictureFrame;
