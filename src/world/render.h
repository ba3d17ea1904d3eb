// Drawing the live objects and characters, portraits, and picking an object under a view ray.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "object/object_manager.h"

namespace character {
struct character_data;
}

// Character marks and outlines are drawn (both must be on).
extern uint8_t ShowCharacterMarks;
extern uint8_t CharacterMarkersOn;
// A held book can be picked in place of its holder.
constexpr uint32_t PICKABLE_WHEN_HELD = object_system::object::HITTEST_WHEN_HELD;

// Characters whose figure, outline and shadow all lie outside the view (its clip volume, narrowed
// to the scissor box while the scissor test is on) are skinned as ever but not drawn: the picture
// is the same, and the software renderer's vertex work for them is saved. Tests turn it off.
extern bool LeaveUnseenCharactersUndrawn;
// How many characters RenderObjects left undrawn since its last opaque pass began.
extern int CharactersLeftUndrawn;

void RenderObjects(bool translucentPass);
void RenderCharacter(character::character_data* cd);
// *nearest: on entry the farthest distance accepted, on a hit the hit's distance.
bool PickObject(float* nearest, object_system::object** out, const vector_3* origin, const vector_3* direction);

// The tint and outline a character is drawn with this frame.
struct character_look {
  float tint[4] = {1, 1, 1, 1};
  float outline_width = 0;
  float outline[3] = {1, 1, 1};
};
character_look CharacterLook(const character::character_data* cd);
