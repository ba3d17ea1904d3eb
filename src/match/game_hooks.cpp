/*
 * Free functions that read or change character, level and match state for a caller and hold
 * nothing of their own between calls. What they share lives in globals: SpyID, cleared here,
 * decides whether the conversation circles and the spy's animation query find a spy, and
 * ShowCharacterMarks is written by one function and read back by another. The two list getters
 * copy world data into plain view structures, so the caller gets values rather than pointers into
 * the level or its objects.
 */
#include "match/game_hooks.h"

#include <algorithm>

#include "base/assert.h"
#include "match/match_play.h"
#include "match/spy_server.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/look_area/look_area.h"
#include "object/subsystems/pathing/pathing.h"
#include "shell/game_init.h"
#include "situation/conversation_data.h"
#include "situation/object_commands.h"
#include "world/cameras.h"
#include "world/level.h"
#include "world/render.h"

namespace game_hooks {

bool TakeOverCharacter(character_data* c) {
  if (!c || !c->Object) return false;
  // Looked up before anything is changed, so a failed takeover leaves the AI in control with its
  // goal intact.
  pathing::pathing_state* ps = pathing::GetSubsystem(c->Object);
  if (!ps) return false;
  pathing::pathCancel(ps);
  c->is_ai_controlled = false;
  c->ReleaseGoal(nullptr);
  return true;
}

void SetMovementFlags(character_data* c, bool forward, bool back, bool left, bool right) {
  if (!c) return;
  c->key_up = forward;
  c->key_down = back;
  c->key_left = left;
  c->key_right = right;
}

int MarkedMode(const character_data* c) { return c ? c->marked_mode : 0; }

void SetMarkedMode(character_data* c, int mode) {
  // A mode of 5 is stored as 1 and -3 as -1; a null character is ignored.
  if (c) c->marked_mode = std::clamp(mode, -1, 1);
}

uint32_t ObjectID(const character_data* c) { return c && c->Object ? c->Object->ID : 0; }

bool CompareForPortraits(const character_data* a, const character_data* b) {
  return character::CompareForDisplay(a, b);
}

uint32_t PortraitTexture(const character_data* c) {
  // A texture id of 0 counts as no portrait yet.
  return c && c->portrait_texid ? c->portrait_texid : UnknownPortraitTexture;
}

// The switch is global: the character is only tested for null, so every non-null one gets the same
// answer.
bool HighlightFlag(const character_data* c) { return c && ShowCharacterMarks != 0; }
void SetMarkHighlights(bool on) { ShowCharacterMarks = on ? 1 : 0; }

bool SniperSafetyOff() { return SniperAiming != 0; }
uint32_t BinocularsZoomIndex() { return SniperCameraZoomIndex[1]; }

void ClearSpy() { SpyID = 0; }

void StopAllGameSounds() {
  // Forgotten rather than stopped one by one: the reset stops every sound right after.
  CrowdWallaSound = 0;
  ScreamSound = 0;
}

void GetConversationCircles(std::vector<conversation_circle>* out) {
  // Circles are appended to whatever the caller's vector already holds; without a level it stays
  // as it was.
  if (!out || !Level) return;
  const character_data* spy = SpyID ? character::GetSubsystem(SpyID) : nullptr;
  for (const conversation_data* g : Level->ConversationGroups) {
    if (!g) continue;
    conversation_circle c;
    c.centre = g->centre;
    c.radius = g->radius;
    c.inner_radius = g->inner_radius;
    c.base_angle = g->base_angle;
    // Null groups were skipped above, so a spy with no group matches no circle.
    c.spy_in_group = spy && spy->group == g;
    out->push_back(c);
  }
}

void GetLookAreas(std::vector<look_area_view>* out) {
  if (!out) return;
  std::vector<look_area::look_area_data*> found;
  object_system::GetAllSubsystemsByTypes(object_system::ANY_OBJECT_TYPE, object_system::SUBSYSTEM_LOOK_AREA, found,
                                         object_system::NotDestroyed());
  for (const look_area::look_area_data* la : found) {
    look_area_view view;
    for (const look_area::area& a : la->Areas) {
      look_area_rect r;
      r.size_x = a.size_x;
      r.size_y = a.size_y;
      r.angle = a.angle;
      r.centre = a.centre;
      view.areas.push_back(r);
    }
    // An object whose look area list is empty still adds a view, with no rectangles in it.
    out->push_back(std::move(view));
  }
}

void AddMatchTime(bool eased) { level::AddMatchTime(eased); }
void RemoveMatchTime() { level::RemoveMatchTime(); }

bool SpyActionAnimationInfo(float* time, float* duration, int* state, float* weight) {
  character_data* spy = SpyID ? character::GetSubsystem(SpyID) : nullptr;
  animation::animated_model* am = spy && spy->Object ? animation::GetSubsystem(spy->Object) : nullptr;
  // Returns before the output pointers are used, so the caller's variables keep their old values
  // here.
  if (!am) return false;
  return animation::GetAnimationInfo(am, situations::SpyActionAnimHandle, time, duration, nullptr, state, weight);
}

}  // namespace game_hooks
