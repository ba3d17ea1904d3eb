/*
 * Takes the roster through a level and advances every live object by one frame.
 * ResetCharactersForLevel clears all characters and takes them out of the manager,
 * ActivateCharacters puts the chosen cast back, and from then on UpdateObjects finds them among
 * the managed objects. Each frame it sorts the objects so that a parent precedes what hangs on it,
 * then runs path, attachment, mesh and animation for one object before turning to the next.
 * InstallLevelHooks gives the level code access to the roster through function pointers.
 */
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "base/assert.h"
#include "base/audio/zsound.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/profiler.h"
#include "base/random.h"
#include "object/replication.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "object/subsystems/pathing/pathing.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "shell/dispatch.h"
#include "shell/render_world.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/world_services.h"

uint8_t FramePaused = 0;

namespace replicate = object_system::replicate;

namespace character {

roster_hooks RosterHooks;

namespace {

using object_system::object;

// Stuck: this many failed plans or blocked steps while a re-plan waits.
constexpr int STUCK_COUNT = 3;

// Matches an animation event, by the hash of its name, to the sound it plays; caption_seconds is
// how long the caption stays, not a limit on the sound.
struct sound_event {
  uint32_t hash;
  const char* file;
  float caption_seconds;
};
constexpr sound_event SOUND_EVENTS[] = {
    {HashNoCase("bananabread-cough"), "content/sounds/bananabread-cough.ogg", 1.38f},
    {HashNoCase("walk-cough-small"), "content/sounds/walk-cough-small.wav", 1.0f},
    {HashNoCase("walk-cough-big"), "content/sounds/walk-cough-big.wav", 2.0f},
};
constexpr uint32_t ATTACH_HASH = HashNoCase("attach");
constexpr uint32_t DETACH_HASH = HashNoCase("detach");
// Pins the hash function: were HashNoCase to change, the build would stop here instead of the
// events silently no longer matching.
static_assert(SOUND_EVENTS[0].hash == 0xEDD66971u && ATTACH_HASH == 0x0AC4AEEEu && DETACH_HASH == 0x650A5530u);

// Id 0 stands for no object and is never live; an object marked DESTROYED counts as gone even
// while the manager still finds it.
bool Live(uint32_t id) {
  object* o = id ? object_system::GetObject(id) : nullptr;
  return o && !(o->Flags & object::DESTROYED);
}

void UnstickIfNeeded(pathing::pathing_state* ps) {
  // Acts when a counter stands at exactly 3 while the walker waits, not at 2 and not at 4, so a
  // counter that climbs further does not set it off again.
  if (!ps->waiting || (ps->plan_failures != STUCK_COUNT && ps->blocked_steps != STUCK_COUNT)) return;
  // The walker's own stamps come off first, otherwise the cell test below would see its own
  // footprint and take the cell for closed.
  pathing::pathUnstampCharacter(ps);
  const vector_3 at = ps->Object->Position;
  // Rounds down instead of towards zero: a coordinate just below 0 belongs to cell -1, where a
  // plain cast would give 0.
  const int cx = int(std::floor(at.x / CELL_SIZE)), cy = int(std::floor(at.y / CELL_SIZE));
  if (!internalMcostTest(cx, cy)) {
    ASSERT_MESSAGE(0, "stuck!");
    vector_3 p;
    const bool found = pathing::SpiralSearch(at, &p, 1, 1) > 0;
    verify(found);
    if (found) MoveUnstampedWalker(ps, p);
    ps->timer = 0.0f;
  }
  // Reached on every path past the first test, also when the cell was open or no free spot was
  // found, so the walker never stays off the map.
  pathing::pathStampCharacter(ps);
}

// Relies on SortForUpdate having put the parent earlier in the frame; otherwise the object would
// trail it by one update. If the parent is gone or the bone cannot be read, the object keeps its
// last place.
void FollowParent(object* o, attachment::attachment_data* ad) {
  object* parent = ad->ParentID ? object_system::GetObject(ad->ParentID) : nullptr;
  if (!parent || (parent->Flags & object::DESTROYED)) return;
  if (ad->ParentBoneID != -1) {
    vector_3 b;
    matrix_3x3 B;
    if (!animation::GetRigBone(parent, ad->ParentBoneID, &b, &B)) return;
    o->Rotation = B * ad->LocalRotation;
    // Rotation now holds the whole orientation taken from the parent, so a remaining Facing would
    // turn the object a second time.
    o->Facing = 0;
    // The parent's position is not added here as it is in the other branch, so the bone has to be
    // given in world space.
    o->Position = b + B * ad->LocalPosition;
  } else {
    const matrix_3x3 F = object::GetFrame(parent);
    o->Rotation = F * ad->LocalRotation;
    o->Facing = 0;
    o->Position = parent->Position + F * ad->LocalPosition;
  }
}

// Clears the field in place, so the message is written first, while the old id is still there. The
// format needs two places, for the object and for the id it referred to.
void RepairStale(object* o, uint32_t& field, const char* format) {
  if (field && !Live(field)) {
    LogPrintf(0, format, o->ID, field);
    field = 0;
  }
}

void HandleEvents(character_data* cd, animation::animated_model* am) {
  for (const RigAnimationEvent& e : am->Events) {
    if (!e.event) continue;
    const uint32_t hash = e.event->hash;
    bool handled = false;
    for (const sound_event& s : SOUND_EVENTS) {
      if (hash != s.hash) continue;
      handled = true;
      zsoundPlay(s.file, false, 1.0f, 0.0f, 1.0f);
      if (RosterHooks.CaptionsOn && RosterHooks.CaptionsOn() && RosterHooks.SoundCaption)
        if (const char* caption = RosterHooks.SoundCaption(s.file)) SetVisibleSfxText(caption, s.caption_seconds);
    }
    // A sound event ends here; everything else is passed to ApplyHandEvent, including hashes this
    // table does not know.
    if (handled) continue;
    animation::ApplyHandEvent(am, cd, e);
  }
}

}  // namespace

void MoveUnstampedWalker(pathing::pathing_state* ps, const vector_3& p) {
  ps->Object->Position = p;
  pathing::pathClear(ps);
  pathing::pathWorldToCell(&ps->cx, &ps->cy, p);
  ps->ex = ps->cx;
  ps->ey = ps->cy;
}

// The flag test keeps an object that is already out from being removed twice. The reset hook runs
// for every character, whether it was in play or not.
void DeactivateAllCharacters() {
  for (character_data* c : LoadedCharacters) {
    if (!(c->Object->Flags & object::UNMANAGED)) object_system::RemoveObjectFromManager(c->Object);
    if (RosterHooks.ResetSituationData) RosterHooks.ResetSituationData(c);
  }
}

void ResetCharactersForLevel() {
  DeactivateAllCharacters();
  for (character_data* c : LoadedCharacters) {
    object* o = c->Object;
    o->Position = vector_3(0, 0, 0);
    o->Rotation = matrix_3x3();
    o->Facing = 0;
    if (animation::animated_model* am = animation::GetSubsystem(o); am && am->model) {
      replicate::RemoveAllActionsOverTime(o, 0.0f);
      replicate::ClearAllCycles(o, 0.0f, 0);
      am->playing = animation::queued_anim();
      am->queue.clear();
      // The last update's marks (a sip, an attach) belong to the animations just removed; the new
      // round's first behaviours run before its first update and must not act on them.
      am->Events.clear();
      const int32_t id = c->core_choose ? animation::GetAnimID(am, c->core_choose) : -1;
      RigMixer* mixer = am->model->getMixer();
      RigAnimationCycle* cycle = mixer && id >= 0 ? mixer->getAnimationCycle(id, 0) : nullptr;
      // Blends the chosen clip in at once, unless it already runs at full weight in group 0.
      if (id >= 0 && (!cycle || cycle->getWeight() != 1.0f)) replicate::BlendCycle(o, id, 1.0f, 0.0f, 0);
    }
    if (pathing::pathing_state* ps = pathing::GetSubsystem(o)) pathing::pathCancel(ps);
    // Guards and waiters are cast from the start, which keeps PickRandomUncastCharacter from
    // drawing them. This has to follow DeactivateAllCharacters, whose hook resets the
    // per-situation records.
    if (c->Identity == SECURITY_GUARD || c->Identity == WAITER) {
      c->is_cast = true;
      c->is_special = true;
    }
  }
}

bool ActivateCharacters(character_data** Characters, uint32_t n) {
  ASSERT(Characters);
  if (!Characters && n) return false;
  if (n > MaxNumCharacters || n > LoadedCharacters.size()) {
    ASSERT_MESSAGE(0, "%u characters for a roster of %u", n, MaxNumCharacters);
    return false;
  }
  // The whole cast is checked before the first character is touched, so a false result leaves
  // everything as it was.
  for (uint32_t i = 0; i < n; ++i) {
    const bool known = Characters[i] &&
                       std::find(LoadedCharacters.begin(), LoadedCharacters.end(), Characters[i]) != LoadedCharacters.end();
    ASSERT(known);
    if (!known) return false;
  }
  for (uint32_t i = 0; i < n; ++i) {
    character_data* c = Characters[i];
    replicate::ClearAllCycles(c->Object, 0.0f, 0);
    // The place in the cast replaces the index given at load time.
    c->roster_index = uint8_t(i);
    if (c->Object->Flags & object::UNMANAGED) object_system::AddObjectToManager(c->Object);
  }
  if (RosterHooks.CastSizeChanged) RosterHooks.CastSizeChanged(n);
  return true;
}

character_data* PickRandomUncastCharacter() {
  character_data* pick = nullptr;
  float count = 0;
  for (character_data* c : LoadedCharacters) {
    if (!c || c->is_cast || !(c->Object->Flags & object::UNMANAGED)) continue;
    count += 1.0f;
    // Draws evenly in one pass without knowing the number of candidates: the first is always
    // taken, the second replaces it with chance 1/2, the third with 1/3. Of three, the first
    // survives with 1/2 * 2/3 = 1/3, like the others. Null comes back when there is no candidate.
    if (1.0 >= genrand_real2() * count) pick = c;
  }
  return pick;
}

namespace {
std::vector<object*> RosterObjects;
// Returns one shared list that is rebuilt on each call, so a caller must not hold on to its
// contents across calls. Changing it does not change the roster.
std::vector<object*>* RosterObjectList() {
  RosterObjects.clear();
  for (character_data* c : LoadedCharacters) RosterObjects.push_back(c->Object);
  return &RosterObjects;
}
void ActivateObjects(object** objects, uint32_t n) {
  std::vector<character_data*> cast;
  // A null object becomes a null entry, which makes ActivateCharacters refuse the whole cast.
  for (uint32_t i = 0; i < n; ++i) cast.push_back(objects[i] ? GetSubsystem(objects[i]) : nullptr);
  ActivateCharacters(cast.data(), n);
}
void ClearCycles(object* o) { replicate::ClearAllCycles(o, 0.0f, 0); }
}  // namespace

void InstallLevelHooks() {
  LevelHooks.LoadedCharacters = RosterObjectList;
  LevelHooks.ResetCharactersForLevel = ResetCharactersForLevel;
  LevelHooks.ActivateCharacters = ActivateObjects;
  LevelHooks.ClearAllCycles = ClearCycles;
}

}  // namespace character

void SortForUpdate(std::vector<object_system::object*>& objects) {
  using object_system::object;
  PROF_ZONE("SortForUpdate");
  const size_t n = objects.size();
  ASSERT(n > 0);
  if (n == 0) return;
  auto dependent = [](object* o) { return attachment::GetSubsystem(o) != nullptr; };
  // Independent objects first; their relative order does not matter.
  const auto tail = std::partition(objects.begin(), objects.end(), [&](object* o) { return !dependent(o); });
  const size_t first = size_t(tail - objects.begin());
  const size_t count = n - first;
  if (count < 2) return;
  // Scratch on the stack for the usual handful; a larger party goes to the heap.
  constexpr size_t STACK = 64;
  std::array<object*, STACK> copy_stack;
  std::array<uint8_t, STACK> visited_stack{};
  std::vector<object*> copy_heap;
  std::vector<uint8_t> visited_heap;
  object** copy = copy_stack.data();
  uint8_t* visited = visited_stack.data();
  if (count > STACK) {
    copy_heap.resize(count);
    visited_heap.assign(count, 0);
    copy = copy_heap.data();
    visited = visited_heap.data();
  }
  // The tail of objects is overwritten while the walk still reads it, so the walk works on a copy.
  std::copy(objects.begin() + first, objects.end(), copy);
  size_t out = first;
  // Iterative depth-first: walk up to the first unvisited ancestor, place from the top down.
  std::vector<size_t> chain;
  // If A hangs on B and B on C, all three in the tail, starting at A collects A, B, C and places
  // C, B, A. When the loop later comes to B, it is already visited and adds nothing. With A and B
  // hanging on each other, the walk stops on meeting A again and places B, then A.
  for (size_t k = 0; k < count; ++k) {
    chain.clear();
    object* o = copy[k];
    while (o) {
      attachment::attachment_data* ad = attachment::GetSubsystem(o);
      if (!ad) break;
      const size_t idx = size_t(std::find(copy, copy + count, o) - copy);
      ASSERT(idx < count);
      if (idx >= count || visited[idx]) break;
      visited[idx] = 1;
      chain.push_back(idx);
      o = ad->ParentID ? object_system::GetObject(ad->ParentID) : nullptr;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) objects[out++] = copy[*it];
  }
  ASSERT(out == n);
}

void UpdateObjects(float dt, bool updatePaths, bool handleEvents) {
  using namespace object_system;
  PROF_ZONE("UpdateObjects");
  if (handleEvents && !(GameMode == MODE_SNIPER || GameState == PRACTICE_PREVIEW)) {
    ASSERT((GameMode == MODE_SNIPER) || (GameState == PRACTICE_PREVIEW));
  }
  std::vector<object*> objects;
  GetAllObjects(objects, NotDestroyed());
  if (objects.empty()) return;
  SortForUpdate(objects);
  for (object* o : objects) {
    if (updatePaths) {
      if (pathing::pathing_state* ps = pathing::GetSubsystem(o)) {
        pathing::pathUpdate(ps, dt);
        character::UnstickIfNeeded(ps);
      }
    }
    if (attachment::attachment_data* ad = attachment::GetSubsystem(o)) character::FollowParent(o, ad);
    if (mesh::mesh_container* mc = mesh::GetSubsystem(o)) mesh::Update(mc, dt);
    animation::animated_model* am = animation::GetSubsystem(o);
    if (!am) continue;
    character::character_data* cd = character::GetSubsystem(o);
    if (cd) {
      ASSERT(o->Rotation.IsIdentity());
      ASSERT(o->Position.z == 0.0f);
      // A character turns through Facing alone and stands on the floor; both are forced here so
      // that a build without active assertions keeps the rule too.
      o->Rotation = matrix_3x3();
      o->Position.z = 0.0f;
      character::RepairStale(o, cd->object_of_interest, "Invalid object_of_interest objid: 0x%02x -> 0x%02x\n");
      character::RepairStale(o, cd->holding_left, "Invalid holding_left objid: 0x%02x -> 0x%02x\n");
      character::RepairStale(o, cd->holding_right, "Invalid holding_right objid: 0x%02x -> 0x%02x\n");
      // Copied after the repairs above, so the animation is not handed the id of an object that
      // has gone.
      am->LookObject = cd->object_of_interest;
      // The hands reach for what the character is busy with, never for what it was busy with
      // before (a statue put down long ago while a book is taken now).
      am->IKTarget = cd->object_of_interest;
    }
    // Cleared before the update, so that HandleEvents below does not play a sound of an earlier
    // frame again.
    if (!FramePaused) am->Events.clear();
    animation::Update(am, dt);
    if (handleEvents && cd) character::HandleEvents(cd, am);
  }
}
