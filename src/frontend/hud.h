// The match clock's step with its countdown beeps, and the button prompts of the play screens.
#pragma once

#include <cstdint>

namespace morricklib {
class simple_font;
}

namespace frontend {

// The volume of the countdown beep for a clock step from match_time to match_time + dt in a match
// of duration seconds; 0 when the step beeps nothing. At most one beep a step: a whole minute of
// the remaining time crossed beeps at 1; in the last 30 seconds each whole second crossed beeps
// louder from 0.15 to 1 at 10 seconds; in overtime four beeps a second of match time.
float CountdownBeepVolume(float match_time, float dt, float duration, bool overtime);

// Advances the match clock by dt with its beeps (none while the frame is paused); true in the
// step in which the remaining time reaches zero.
bool TickCountdownBeep(float dt);
// Plays one beep (a local sound, never sent to the peer); tests swap it.
extern void (*PlayCountdownBeep)(float volume);

// The width DrawButtonPrompt uses: the plain text "prefix key suffix" when the mouse and keyboard
// are active, a key text is given and there is no mouse icon; else the prefix, a font-high icon,
// " or key" (keyboard with a key text only) and the suffix.
float MeasureButtonPrompt(const char* prefix, const char* suffix, const char* key_text, uint32_t mouse_texture,
                          uint32_t pad_texture, const morricklib::simple_font& font);
// The prompt centred on x, its baseline at y, in the current colour.
void DrawButtonPrompt(float x, float y, const char* prefix, const char* suffix, const char* key_text,
                      uint32_t mouse_texture, uint32_t pad_texture, const morricklib::simple_font& font);

}  // namespace frontend
