// Making a level live and taking it down; the cast; game types; statues; the match clock.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/assert.h"
#include "base/log.h"
#include "base/profiler.h"
#include "base/random.h"
#include "base/utils.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "world/attach.h"
#include "world/level.h"
#include "world/object_desc.h"
#include "world/world_services.h"

using object_system::object;

float MatchTime = 0;
float CurrentMatchDuration = 0;
float OriginalMatchDuration = 0;
float PendingAddedTime = 0;
float AddedTimeSpeed = 0;
uint8_t RenderWorld = 1;

namespace {
// Seconds a practice key or a watch check adds.
constexpr float ADDED_TIME = 45.0f;
constexpr double ADDED_TIME_TOP_SPEED = 0.5;
constexpr double ADDED_TIME_RAMP_SECONDS = 7.5;
constexpr double ADDED_TIME_REMAINDER = 1e-4;
// Added time eases in by steps of a frame of the game at its 60 frames a second, counted from the
// match time of the last add; a step cut short by the time asked for is never kept. The curve then
// follows from the adds' times alone, not from the frames that asked for it nor from when an add
// was heard of: the sniper, who replays the spy's adds late but with the spy's times of them, draws
// the spy's curve, and a game that stood still draws what its frames would have.
constexpr double ADDED_TIME_STEP = 1.0 / 60;

struct added_time_easing {
  double speed = 0, pending = 0;
  double eased = 0;  // moved into the duration since the clock's reset
};
// The easing just after the last eased add, at its match time; the easing advanced from it by
// `EasedSteps` whole steps; the match time the duration was last brought to.
float LastAddAt = 0;
added_time_easing AtLastAdd, Eased;
uint64_t EasedSteps = 0;
float EasedTo = 0;
// The duration apart from the eased time, and the duration and eased time as last written here:
// a change made to the duration elsewhere (time added at once or taken away) is kept.
double DurationBase = 0, EasedWritten = 0;
float DurationWritten = 0;

void EaseStep(added_time_easing& e, double dt) {
  if (e.pending <= 0) return;
  if (e.speed < ADDED_TIME_TOP_SPEED)
    e.speed = std::clamp(e.speed + dt * ADDED_TIME_TOP_SPEED / ADDED_TIME_RAMP_SECONDS, 0.0, ADDED_TIME_TOP_SPEED);
  double step = e.speed * std::min(e.pending, dt);
  // The tail halves every step and would otherwise never end, and the next added time would skip
  // its slow start.
  if (e.pending - step < ADDED_TIME_REMAINDER) step = e.pending;
  e.eased += step;
  e.pending -= step;
  if (e.pending <= 0) e.pending = e.speed = 0;
}

// The easing at match time t from `e`, which stands `steps` whole steps after the last add and is
// moved on by the whole steps up to t. Nothing pending ends the steps: a stall of any length costs
// no more than the easing itself.
added_time_easing EasingAt(double t, added_time_easing& e, uint64_t& steps) {
  const double from = LastAddAt;
  while (e.pending > 0 && from + double(steps + 1) * ADDED_TIME_STEP <= t) {
    EaseStep(e, ADDED_TIME_STEP);
    ++steps;
  }
  added_time_easing at = e;
  const double cut = t - (from + double(steps) * ADDED_TIME_STEP);
  if (cut > 0) EaseStep(at, cut);
  return at;
}

void WriteMatchClock(const added_time_easing& e) {
  if (CurrentMatchDuration != DurationWritten) DurationBase = double(CurrentMatchDuration) - EasedWritten;
  EasedWritten = e.eased;
  DurationWritten = CurrentMatchDuration = float(DurationBase + e.eased);
  PendingAddedTime = float(e.pending);
  AddedTimeSpeed = float(e.speed);
}
// How much of a "sniperalpha" wall the sniper sees.
constexpr float SNIPER_WALL_ALPHA = 0.15f;
}  // namespace

void level::SetLevel(level* l) {
  if (Level) {
    Level->Deactivate();
    Level = nullptr;
  }
  Level = l;
  if (l) l->Activate();
}

void level::Activate() {
  PROF_ZONE("level::Activate");
  // The round's start is where what only a round shows gets loaded, not its first frame.
  PrepareRoundContent();
  LoadMapPathing();

  MapObject->Flags &= ~object::TRANSLUCENT;
  const bool spy = GameMode == MODE_SPY;
  for (mesh::mesh_child* m : Mesh->Meshes) {
    if (!m || !m->Mesh) continue;
    m->fade_duration = 0;
    const bool see_through = strcmp(GetSubPropertyString(m->SubProperty, "RenderHint", ""), "sniperalpha") == 0 && !spy;
    m->Mesh->Color[3] = see_through ? SNIPER_WALL_ALPHA : 1.0f;
    m->Mesh->EnableAlpha = see_through;
    if (see_through) MapObject->Flags |= object::TRANSLUCENT;
  }

  for (object* o : Objects) {
    if (RenderWorld)
      o->Flags |= object::RENDER;
    else
      o->Flags &= ~object::RENDER;
    if (o->Type == object_types::STATUE) {
      attachment::attachment_data* ad = attachment::GetSubsystem(o);
      ASSERT(ad && "ad");
      if (ad) {
        // Back home on its pedestal: the bone is read from the key the attachment writers use.
        ad->ParentID = uint32_t(GetSubPropertyInt(o->Properties, "attachment|ParentID", 0));
        ad->ParentBoneID = GetSubPropertyInt(o->Properties, "attachment|ParentBoneID", -1);
        ad->LocalPosition = GetSubPropertyVector3(o->Properties, "attachment|LocalPosition", vector_3(0, 0, 0));
        ad->LocalRotation = GetSubPropertyMatrix3(o->Properties, "attachment|LocalRotation", matrix_3x3());
      }
    }
    if (mesh::mesh_container* mc = mesh::GetSubsystem(o)) {
      mc->move_active = false;
      const vector_4 c = GetSubPropertyVector4(o->Properties, "original_color", vector_4(0, 0, 0, 0));
      float least = 1.0f;
      for (mesh::mesh_child* m : mc->Meshes) {
        if (!m || !m->Mesh) continue;
        m->fade_duration = 0;
        m->Mesh->Color[0] = c.x;
        m->Mesh->Color[1] = c.y;
        m->Mesh->Color[2] = c.z;
        m->Mesh->Color[3] = c.w;
        m->Mesh->EnableAlpha = c.w < 1.0f;
        least = std::min(least, c.w);
      }
      if (least < 1.0f)
        o->Flags |= object::TRANSLUCENT;
      else
        o->Flags &= ~object::TRANSLUCENT;
    }
    if (o->Flags & object::UNMANAGED) object_system::AddObjectToManager(o);
  }
  if (LevelHooks.SetSituationParams) LevelHooks.SetSituationParams(Missions);
  Active = 1;
}

void level::Deactivate() {
  for (object* o : Objects)
    if (!(o->Flags & object::UNMANAGED)) object_system::RemoveObjectFromManager(o);
  for (object* o : object_system::ManagedObjects)
    if ((o->Flags & object::DYNAMIC) && !(o->Flags & object::DESTROYED)) o->Flags |= object::DESTROYED;
  pathing::pathClearAllCharacters();
  Active = 0;
  ActiveGameTypeIndex = -1;
}

void level::SetActiveGameType(uint32_t i) {
  ASSERT(i < GameTypes.size());
  if (i >= GameTypes.size()) return;
  ActiveGameTypeIndex = int32_t(i);
  GameType = GameTypes[i].Type;
  if (LevelHooks.EnableMissions) LevelHooks.EnableMissions(GameType);
}

void level::ActivateRemainingCharacters() {
  PROF_ZONE("level::ActivateRemainingCharacters");
  std::vector<object*>* loaded = LevelHooks.LoadedCharacters ? LevelHooks.LoadedCharacters() : nullptr;
  if (!loaded) return;
  const uint32_t nl = uint32_t(loaded->size());
  std::vector<uint32_t> shuffled(nl);
  for (uint32_t i = 0; i < nl; ++i) shuffled[i] = i;
  if (nl > 1) RandomShuffle(shuffled.data(), nl, true);

  std::vector<character::character_data*> present;
  object_system::GetAllSubsystemsByTypes(object_system::ANY_OBJECT_TYPE, object_system::SUBSYSTEM_CHARACTER, present,
                                         object_system::NotDestroyed());
  std::vector<object*> cast;
  int32_t partygoers = 0;
  auto special = [&](int identity) {
    return std::find(SpecialIdentities.begin(), SpecialIdentities.end(), uint32_t(identity)) != SpecialIdentities.end();
  };
  for (character::character_data* c : present) {
    ASSERT(c);
    if (!c) continue;
    ASSERT(!(c->Object->Flags & object_system::object::UNMANAGED));
    if (LevelHooks.ClearAllCycles) LevelHooks.ClearAllCycles(c->Object);
    if (c->Identity == character::PARTYGOER)
      ++partygoers;
    else if (!special(c->Identity))
      ASSERT_MESSAGE(0, "Character identity %d already managed!", c->Identity);
    cast.push_back(c->Object);
  }
  for (uint32_t k : shuffled) {
    object* o = (*loaded)[k];
    character::character_data* c = o ? character::GetSubsystem(o) : nullptr;
    ASSERT(c);
    if (!c || !(o->Flags & object::UNMANAGED)) continue;
    if (LevelHooks.ClearAllCycles) LevelHooks.ClearAllCycles(o);
    if (c->Identity == character::PARTYGOER) {
      if (partygoers < NumPartygoers) {
        cast.push_back(o);
        ++partygoers;
      }
    } else if (special(c->Identity)) {
      cast.push_back(o);
    }
  }
  ASSERT(partygoers <= NumPartygoers);
  if (partygoers < NumPartygoers) NumPartygoers = partygoers;
  if (LevelHooks.ActivateCharacters) LevelHooks.ActivateCharacters(cast.data(), uint32_t(cast.size()));
}

bool level::ActivateCastFromNetIDs(const uint8_t* NetIDs, uint32_t n) {
  // An empty cast may come without a buffer at all.
  ASSERT(NetIDs || n == 0);
  if (!NetIDs && n) return false;
  std::vector<object*>* loaded = LevelHooks.LoadedCharacters ? LevelHooks.LoadedCharacters() : nullptr;
  const uint32_t nl = loaded ? uint32_t(loaded->size()) : 0;
  ASSERT(n <= nl);
  if (n > nl) return false;
  std::vector<object*> cast(n, nullptr);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t id = LevelHooks.NetIDToObjectID ? LevelHooks.NetIDToObjectID(NetIDs[i]) : NetIDs[i];
    for (object* o : *loaded)
      if (o && o->ID == id) {
        cast[i] = o;
        break;
      }
    // A cast naming someone we do not have cannot be played: nothing is activated, the caller
    // drops the set-up instead of playing with a hole in the party.
    if (!cast[i]) {
      LogPrintf(0, "Cast refused: net id %u names no loaded character\n", unsigned(NetIDs[i]));
      return false;
    }
    // One character cannot stand in the party twice.
    if (std::find(cast.begin(), cast.begin() + i, cast[i]) != cast.begin() + i) {
      LogPrintf(0, "Cast refused: net id %u is named twice\n", unsigned(NetIDs[i]));
      return false;
    }
  }
  if (LevelHooks.ResetCharactersForLevel) LevelHooks.ResetCharactersForLevel();
  if (LevelHooks.ActivateCharacters) LevelHooks.ActivateCharacters(cast.data(), n);
  return true;
}

void level::RandomizeStatues() {
  ASSERT(LevelHooks.SpyID && LevelHooks.SpyID() && "SpyID");
  std::vector<object*> statues;
  object_system::GetAllObjectsByType(object_types::STATUE, statues, object_system::NotDestroyed());
  for (object* s : statues) {
    mesh::mesh_container* mc = mesh::GetSubsystem(s);
    if (!mc || mc->Meshes.empty()) continue;
    const uint32_t index =
        std::min(uint32_t(genrand_real2() * double(mc->Meshes.size())), uint32_t(mc->Meshes.size() - 1));
    if (LevelHooks.SwapStatue)
      LevelHooks.SwapStatue(s->ID, index);
    else
      SetStatueMesh(s->ID, index, true, 0, 0.0f);
  }
}

void level::ResetMatchClock(float duration) {
  CurrentMatchDuration = duration;
  OriginalMatchDuration = CurrentMatchDuration;
  MatchTime = PendingAddedTime = AddedTimeSpeed = 0;
  LastAddAt = EasedTo = 0;
  AtLastAdd = Eased = {};
  EasedSteps = 0;
  DurationBase = duration;
  DurationWritten = duration;
  EasedWritten = 0;
}

void level::AddMatchTime(bool eased, float at) {
  if (!eased) {
    CurrentMatchDuration += ADDED_TIME;
    return;
  }
  const float now = std::max(MatchTime, EasedTo);
  // The add's own time when it has one this clock has passed (the spy's, which the sniper replays
  // late), else now; never before the last add, as the adds come in their order.
  const float when = std::max(std::isfinite(at) && at > 0 && at <= now ? at : now, LastAddAt);
  added_time_easing from = AtLastAdd;
  uint64_t steps = 0;
  added_time_easing then = EasingAt(when, from, steps);
  if (then.pending <= 0) then.speed = 0;
  then.pending += ADDED_TIME;
  LastAddAt = when;
  AtLastAdd = Eased = then;
  EasedSteps = 0;
  EasedTo = now;
  WriteMatchClock(EasingAt(now, Eased, EasedSteps));
}

void level::RemoveMatchTime() { CurrentMatchDuration -= ADDED_TIME; }

void level::EaseAddedTime(float to) {
  if (!(to >= EasedTo)) return;
  EasedTo = to;
  WriteMatchClock(EasingAt(to, Eased, EasedSteps));
}

void level::Update(float dt) {
  EaseAddedTime(MatchTime);
  if (Level && Level->Mesh) mesh::Update(Level->Mesh, dt);
}
