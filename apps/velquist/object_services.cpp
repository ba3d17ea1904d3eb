/*
 * Answers the shell's questions about objects, characters, animation and paths by passing them to
 * the object system and its subsystems. The methods keep no state of their own, and those that
 * take a character accept null or leave the check to the function they call.
 */
#include "object_services.h"

#include "match/game_hooks.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "object/subsystems/pathing/pathing_map.h"

// Objects already marked as destroyed are filtered out, though they exist until
// DestroyMarkedObjects runs.
void object_game_services::GatherCharacters(std::vector<character_data*>* out) {
  if (!out) return;
  object_system::GetAllSubsystemsByTypes<character_data>(object_system::ANY_OBJECT_TYPE,
                                                          object_system::SUBSYSTEM_CHARACTER, *out,
                                                          object_system::NotDestroyed());
}

// A character without an animation subsystem is skipped. The elapsed time is unused.
void object_game_services::TickCharacterAnimation(character_data* c, float) {
  if (!c) return;
  auto* model = static_cast<animation::animated_model*>(
      object_system::GetSubsystem(c->Object, object_system::SUBSYSTEM_ANIMATION));
  if (model) animation::TickAnimation(model);
}

// The first argument is the mask and the second the value wanted, so only objects with the
// DESTROYED bit set go.
void object_game_services::DestroyMarkedObjects() {
  object_system::DestroyAllObjects(object_system::flags_filter(object_system::object::DESTROYED,
                                                               object_system::object::DESTROYED));
}

// A default filter sets no condition, so every object matches.
void object_game_services::DestroyAllObjects() { object_system::DestroyAllObjects(object_system::flags_filter()); }

void object_game_services::SetDefaultBlendTime(float seconds) { animation::SetDefaultBlendTime(seconds); }

void object_game_services::PathInit() { pathing::pathInit(); }

void object_game_services::PathSetCharacterSize(int s) { pathing::pathSetCharacterSize(s); }

void object_game_services::PathSetCharacterVersusCharacterSize(int s) {
  pathing::pathSetCharacterVersusCharacterSize(s);
}

bool object_game_services::IsAIControlled(const character_data* c) { return c && c->is_ai_controlled; }

bool object_game_services::TakeOverCharacter(character_data* c) { return game_hooks::TakeOverCharacter(c); }

// Without a character or object this returns a default vector, which the caller can't tell from a
// real position.
morricklib::vector_3 object_game_services::CharacterPosition(const character_data* c) {
  return c && c->Object ? c->Object->Position : morricklib::vector_3();
}

// Returns whether the answer is known; moving is written only then.
bool object_game_services::SpyPathMoving(const character_data* c, bool* moving) {
  pathing::pathing_state* p = c && c->Object ? pathing::GetSubsystem(c->Object) : nullptr;
  if (!p || !moving) return false;
  *moving = p->status != pathing::PATH_success;
  // Any status other than PATH_success has counted as moving.
  return true;
}
