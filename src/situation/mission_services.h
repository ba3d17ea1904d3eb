// What the missions share: the services of the layers above them (the character chooser, sounds heard by both
// players, character markers), the flat quads their HUD lines are made of, and small queries about
// the spy and its target characters.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "situation/behaviour_animations.h"
#include "situation/object_commands.h"
#include "situation/situation.h"

class RigCoreAnimation;

namespace situations {

struct mission_services {
  // The character chooser: prepares its list (the number of characters offered, 0 none), then
  // one frame of it, which answers the chosen character once the player picked one.
  uint32_t (*SetupChooseCharacters)() = nullptr;
  character_data* (*ChooseCharacter)(float dt, const char* title, const float rgba[4]) = nullptr;
};
extern mission_services MissionServices;

// A sound heard on this machine only, with its caption when captions are on.
void PlayLocalSound(const char* file, float caption_seconds);
// A ring of the colour on the floor under the character (marker kind 1, radius 1).
void DrawMarker(character_data* c, int ring_style, const float rgba[4]);

// The type a single animation is played with; 0 for none.
uint32_t AnimationType(RigCoreAnimation* anim);
bool PlaysType(animation::animated_model* am, RigCoreAnimation* typed_as);

// The animation event of that name came this frame.
bool HasAnimationEvent(animation::animated_model* am, const char* name);

uint32_t SpyObjectID();
bool IsSpy(const character_data* cd);
character_data* CharacterByID(uint32_t id);
float Distance2(const character_data* a, const character_data* b);
// Standing: the path state reports success.
bool IsStanding(character_data* cd);
// A random uncast guest, made part of the cast (added to the manager, is_cast set); null when
// none is left.
character_data* CastRandomCharacter();

// The value that links a situation's busy entries on the two action lists.
uint32_t ActionValue(situation* s);

// One flat rectangle of a HUD line, pixels, y up.
struct hud_quad {
  float x0, y0, x1, y1;
  float r, g, b, a;
  bool operator==(const hud_quad&) const = default;
};
inline hud_quad Quad(float x0, float y0, float x1, float y1, float r, float g, float b, float a = 1.0f) {
  return {x0, y0, x1, y1, r, g, b, a};
}
void DrawQuads(const std::vector<hud_quad>& quads);

}  // namespace situations
