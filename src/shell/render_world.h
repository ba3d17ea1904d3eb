// Every frame draws the whole picture from scratch in immediate mode: the clear colour of the
// kind of screen (menu or party), the camera, the terrain and the objects, the picking of what
// the mouse points at, the spy's floor overlays, the match clock, markers and the situations'
// drawing, the roles' overlays, the portrait strip and scope, labels, the sound caption, the
// results dimming, the chat window and the in-play menu.
#pragma once

#include <cstdint>
#include <string>

#include "base/math3d.h"
#include "shell/frame_services.h"

extern float ClearColor[3];
extern const float MenuBackgroundColor[3];   // (0.85, 0.85, 0.75)
extern const float PartyBackgroundColor[3];  // (0.25, 0.25, 0.25)
extern float PortraitStripHeight;
extern character_data* LabelCharacter;
extern float LabelFade;
extern uint8_t SkipWorldThisFrame;
extern uint8_t ShowWorld;
extern std::string VisibleSfxText;
extern float VisibleSfxTimer;

// Shows an on-screen caption for the given seconds.
void SetVisibleSfxText(const char* text, float seconds);

// The clear colour for a state under the modals; false for a state without one.
bool ClearColorForState(uint32_t state, float rgb[3]);
// The sniper's strip height: min(height x 0.12, (width - 2) / n - 2); 0 outside the sniper states.
float ComputePortraitStripHeight(uint32_t state, int width, int height, size_t characters);
// The match clock's colour and text for the remaining seconds at clock time now.
void MatchClockColor(float remaining, double now, float rgb[3]);
std::string MatchClockText(float remaining);

// The character portraits are made when a screen first needs them, not at start-up: the menus,
// the lobby and the practice choosers show none. The renderer is kept with the camera start-up
// had (the portraits are framed for it) and run before the clear of the first frame whose state
// under the modals is a round's, a match set-up's or a results screen's, once.
void DeferPortraits(void (*render)());
bool PortraitsPending();

// Zone "ClearFramebuffer": colour, clear, projection and view.
void ClearFramebuffer();
// The render phase after the tick phase.
void RenderPhase(float elapsed, float dt);
