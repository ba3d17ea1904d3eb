// The small drawing and timing services of the play screens: the scene's lights, the match
// clock's step with its countdown beeps, the headline naming the two players, the button prompts,
// the marks on the floor and above characters, the floor arcs and the labels over characters.
// Immediate-mode GL from the main thread; each leaves the state it changes as it found it unless
// said otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/math3d.h"

namespace morricklib {
struct simple_font;
}
namespace character {
struct character_data;
}

namespace frontend {

// The volume of the countdown beep for a clock step from match_time to match_time + dt, the match
// lasting start_duration seconds at its start and end_duration at its end (added time eases in);
// 0 when the step beeps nothing. At most one beep a step: a whole minute of the remaining time
// crossed beeps at 1; in the last 30 seconds each whole second crossed beeps louder from 0.15 to 1
// at 10 seconds; in overtime four beeps a second of match time.
float CountdownBeepVolume(float match_time, float dt, float start_duration, float end_duration, bool overtime);

// Advances the match clock by dt with its beeps (none while the frame is paused), the duration
// start_duration at the step's start and CurrentMatchDuration at its end; true in the step in
// which the remaining time reaches zero.
bool TickCountdownBeep(float dt, float start_duration);
// Plays one beep (a local sound, never sent to the peer); tests swap it.
extern void (*PlayCountdownBeep)(float volume);

// The width DrawButtonPrompt uses: the plain text "prefix key suffix" when the mouse and keyboard
// are active, a key text is given and there is no mouse icon; else the prefix, a font-high icon,
// " or key" (keyboard with a key text only) and the suffix.
float MeasureButtonPrompt(const char* prefix, const char* suffix, const char* key_text, uint32_t mouse_texture,
                          uint32_t pad_texture, const morricklib::simple_font& font);
// The prompt centred on x, its baseline at y, in the current colour; its text outlined where it
// must read over anything (see match/overlay_text.h).
void DrawButtonPrompt(float x, float y, const char* prefix, const char* suffix, const char* key_text,
                      uint32_t mouse_texture, uint32_t pad_texture, const morricklib::simple_font& font,
                      bool outlined = false);

// The five fixed lights of the party scene with white material under colour tracking; the
// positions pass through the modelview matrix in force. GL_LIGHTING is left to the caller.
void SetupSceneLighting();

// The headline's left and right texts: own name (after the prefix) and the peer's, each with its
// (spy wins, sniper wins) when stats are shown.
std::string HeadlineLeftText(const char* prefix, const char* own_name, uint32_t spy_wins, uint32_t sniper_wins,
                             bool stats);
std::string HeadlineRightText(const char* peer_name, uint32_t spy_wins, uint32_t sniper_wins, bool stats);
// One line at the top left: own name, the middle text, the peer's name (empty names when there is
// no peer connection). Outlined over the party (see match/overlay_text.h).
void DrawHeadline(const morricklib::simple_font& font, const float name_colour[3], const float middle_colour[3],
                  const char* prefix, const char* middle, bool outlined = false);

// A ring of 20 segments on the plane of frame's third column, starting on its second column.
// Style 0 fills a pie of the fraction, 1 a thin outline, 3 adds an inner ring of 0.24, 4 an arrow
// towards the second column, 5 a cross; others the outline only. Colour and blending are the
// caller's.
void DrawGroundMarker(const morricklib::vector_3& position, const morricklib::matrix_3x3& frame, uint32_t style,
                      float fraction, float radius);
// Green arrow where the spy can walk to, red cross where it cannot, nothing off the map; the spy's
// own footprint does not count.
void DrawWalkableMarker(character::character_data* c, const morricklib::vector_3& position, float facing);
// The ground marker under a character (in the current colour) and, for kind 1, a downward
// triangle or, for kind 2, a square above its head.
void DrawCharacterMarker(character::character_data* c, uint32_t style, uint32_t kind, float fraction);
// An arc of span radians on the floor about centre, from start_angle (about z, from the x axis);
// closed draws the two radii to the centre; a positive marked_angle starts the strip at that
// angle in marked_colour.
void DrawHighlightArc(const morricklib::vector_3& centre, float radius, float start_angle, const float colour[4],
                      float marked_angle, const float marked_colour[4], bool closed, float span);
// Text over a character's head, wrapped to 100 pixels and centred, its last line on the point
// 0.3 (raised: 0.45) above the head.
void DrawObjectLabel(character::character_data* c, const char* text, float alpha, const float colour[3],
                     bool raised);

// One line of a label as drawn: where DrawString put it (window pixels from the bottom left) and
// its text.
struct drawn_label_line {
  float x = 0, y = 0;
  std::string text;
};
// Told of each label drawn, with its lines (the test trace listens); null: nobody is told.
extern void (*ObjectLabelDrawn)(character::character_data* c, const std::vector<drawn_label_line>& lines);

// Where a character's head is; tests swap it for characters without a skeleton.
extern morricklib::vector_3 (*CharacterHeadPosition)(character::character_data* c);

// Hands match play the headline and the sound captions.
void InstallHud();

}  // namespace frontend
