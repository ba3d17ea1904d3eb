// What the frame asks of the characters, the world and the match: the answers behind the shell's
// game services for the spy player's control, the sniper's marks and portraits, the spy's floor
// overlays, the reset routine and the practice clock keys. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "shell/frame_services.h"

namespace game_hooks {

// Hands the AI's spy to the player: its path following stops, the AI lets go of it and of its
// goal. False when the character has no path finding (nothing changes then).
bool TakeOverCharacter(character_data* c);
// The four movement keys as the spy's tick reads them.
void SetMovementFlags(character_data* c, bool forward, bool back, bool left, bool right);

// The sniper's mark of a character, -1, 0 or 1; a value outside is clamped.
int MarkedMode(const character_data* c);
void SetMarkedMode(character_data* c, int mode);
uint32_t ObjectID(const character_data* c);
// The portrait strip's order: higher marks first, then the character record's display rules.
bool CompareForPortraits(const character_data* a, const character_data* b);
// The character's portrait, or the unknown-portrait image before portraits were made.
uint32_t PortraitTexture(const character_data* c);
// The mark highlights of the character drawing (the mission preview turns them off); the strip
// asks the situations for a highlight bar only while they are on.
bool HighlightFlag(const character_data* c);
void SetMarkHighlights(bool on);

// The sniper camera: aiming (safety off) and the binoculars' zoom step.
bool SniperSafetyOff();
uint32_t BinocularsZoomIndex();

// The reset routine: no spy; the crowd and scream sounds forgotten (the reset then stops all).
void ClearSpy();
void StopAllGameSounds();

// The spy's floor overlays: the level's conversation circles (the spy's own group marked) and
// every live object's look areas.
void GetConversationCircles(std::vector<conversation_circle>* out);
void GetLookAreas(std::vector<look_area_view>* out);

// The practice clock keys: 45 s more or less at once.
void AddMatchTime(bool eased);
void RemoveMatchTime();

// The spy marker's progress pie: time, duration, state and weight of the animation that performs
// the spy's current action. False when there is no spy or that animation is gone (a plain ring).
bool SpyActionAnimationInfo(float* time, float* duration, int* state, float* weight);

}  // namespace game_hooks
