// The roster of characters and the shared animation table, loaded once at start-up.
//
// Every clip gets a process-wide uid when it is made, and uids travel between the two machines of
// a match, so the table is loaded in a fixed row order, each folder in sorted listing order, then
// one "choose" clip per character in load order. Both machines must build identical lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "object/object_manager.h"

class RigCoreAnimation;
class RigCoreModel;
class RigCoreSkeleton;

namespace pathing {
struct pathing_state;
}

namespace character {

struct character_data;

using anim_set = std::vector<RigCoreAnimation*>;

extern anim_set core_listens, core_listen_pauses, core_talks, core_talk_coughs, core_contacts, core_book_gets,
    core_book_puts, core_book_reads, core_book_raises, core_book_lowers, core_statue_gets, core_statue_puts,
    core_statue_looks, core_statue_look_idles, core_briefcase_pickups, core_briefcase_putdowns, core_dies,
    core_deads, core_covers, core_guards, core_drink_sips, core_drink_gets, core_watch_checks,
    core_waiter_lower_trays, core_waiter_hold_tray_lows, core_waiter_raise_trays;

extern RigCoreAnimation *core_idle, *core_waiter_idle, *core_walk, *core_waiter_walk, *core_run,
    *core_plant_bug_walk_right, *core_plant_bug_walk_left, *core_plant_bug_stand_right, *core_plant_bug_stand_left,
    *core_hold_drink_overlay_left, *core_waiter_tray_override, *core_briefcase_hold_overlay,
    *core_book_hidefilm_good, *core_book_hidefilm_white, *core_book_hidefilm_bad, *core_book_hidefilm_bail,
    *core_walk_cough_small, *core_walk_cough_big;

struct anim_verb {
  const char* path;  // below content/animations/characters/
  RigCoreAnimation** anim;
  anim_set* animvec;
};
constexpr int NUM_ANIM_VERBS = 44;
extern const anim_verb animverbs[NUM_ANIM_VERBS];

// Roster order (ascending "priority", load order kept for ties).
extern std::vector<character_data*> LoadedCharacters;
// Load order.
extern std::vector<object_system::object*> CharacterObjects;
extern uint32_t SplotchTexture;

// The set a clip belongs to (a file row's clip is its own set), as stored in the clip.
const void* AnimSetOf(const RigCoreAnimation* a);
bool IsInSet(const RigCoreAnimation* a, const anim_set& set);

// The uid a clip is sent under. The contact phrase plays clips that look exactly like the plain
// talk clips; it travels as its talk twin so the other machine cannot tell who spoke it.
uint32_t WireAnimationUID(const RigCoreAnimation* a);

// Every clip of the table in uid order (members of a set in set order), then each character's own
// clip in load order: what both machines must agree on.
std::vector<uint32_t> AnimationUIDs();

// Frees the roster and the table (tests, shutdown). MaxNumCharacters goes back to 0.
void ReleaseCharacters();

}  // namespace character

RigCoreSkeleton* LoadSkeleton(const char* filename, RigCoreModel* model);
int LoadMesh(const char* filename, RigCoreModel* model);
int LoadMaterial(const char* filename, RigCoreModel* model);
RigCoreAnimation* LoadAnimation(const char* filename);

// --- per frame and per level ---

namespace character {

// What the layers above give the roster; left empty, nothing is reset or captioned.
struct roster_hooks {
  // Resets every per-situation record of the character.
  void (*ResetSituationData)(character_data* c) = nullptr;
  // The cast is n characters from now on (the character snapshot is sized by it).
  void (*CastSizeChanged)(uint32_t n) = nullptr;
  // A sound file's caption, or null.
  const char* (*SoundCaption)(const char* filename) = nullptr;
  // The caption switch is on.
  bool (*CaptionsOn)() = nullptr;
};
extern roster_hooks RosterHooks;

void ResetCharactersForLevel();
void DeactivateAllCharacters();
// False (nothing done) when an entry is null or not in the roster, or n exceeds the roster.
bool ActivateCharacters(character_data** Characters, uint32_t n);
character_data* PickRandomUncastCharacter();

// Fills the level's roster hooks from this roster.
void InstallLevelHooks();

// Puts a walker taken off the character map (unstamped) at p, an open spot: its stamps go to p's
// cell when it is put back, and the step it had set up from where it stood is dropped (a paused
// frame would put it back there). Left on the cells it was taken from, its footprint would close
// those and leave the one it stands in for others to walk beside, should no way be found.
void MoveUnstampedWalker(pathing::pathing_state* ps, const vector_3& p);

}  // namespace character

// The frame is paused: animation events of the last update are kept.
extern uint8_t FramePaused;

// One frame of every live object: paths (updatePaths, the playing side), attachments, meshes,
// skeletal animation and, on the replaying side (handleEvents), the sounds and hand changes the
// animations carry.
void UpdateObjects(float dt, bool updatePaths, bool handleEvents);
// Parents before what hangs on them; a cycle of attachments is cut where it is met again.
void SortForUpdate(std::vector<object_system::object*>& objects);
