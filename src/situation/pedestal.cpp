/*
 * Runs one shared state machine in which a guest or the human spy lifts a statue off a pedestal,
 * looks at it and puts it back. Phase 1 starts things: it sends a guest walking or turns the spy's
 * chosen action into animations. Phase 2 notes bail requests and the pedestal now in reach, and
 * phase 3 applies animation events and then advances the state. Per-character progress lives in
 * the pedestal_data record, while the hand fields change when attach and detach events arrive, so
 * the states wait on those fields instead of assuming a clip did its work. The free functions at
 * the top read, recolour and preview statues and pedestals.
 */
#include "situation/pedestal.h"

#include <string>

#include "base/gl/simple_font.h"
#include "base/log.h"
#include "world/attach.h"
#include "base/hash.h"
#include "base/profiler.h"
#include "base/random.h"
#include <algorithm>

#include "base/gl/simple_mesh.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "situation/character_fields.h"
#include "situation/object_commands.h"
#include "situation/player_actions.h"
#include "situation/shared.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/object_desc.h"

namespace situations {

namespace {

using data = pedestal_data;
using character::core_statue_gets;
using character::core_statue_look_idles;
using character::core_statue_looks;
using character::core_statue_puts;

constexpr uint32_t AttachHash = HashNoCase("attach");
constexpr uint32_t DetachHash = HashNoCase("detach");
constexpr const char* ClankSound = "content/sounds/clank.wav";
// Share of a look area's extent a spot is drawn from (the bookcase's too).
constexpr float SpotMargin = 0.95f;

// genrand_real1 includes both ends, so the result can be exactly 0 or exactly 1; the spot and
// timer formulas below have to work at both.
float R() { return float(genrand_real1()); }

// A hand counts as free when it is empty or holds something disposable, because Near has
// disposables thrown away before the lift. A statue is marked not disposable on attach, so a guest
// holding one fails this test.
bool HandsFree(const character_data* cd) {
  return (!cd->holding_left || cd->disposable_left) && (!cd->holding_right || cd->disposable_right);
}

// Id 0 and ids with no object give false, so callers can pass a parent or hand field without
// checking it first.
bool IsType(uint32_t id, uint32_t type) {
  object_system::object* o = id ? object_system::GetObject(id) : nullptr;
  return o && o->Type == type;
}

// Compares pointers, so a clip matches only when it is the very object stored in the set.
bool FromSet(const RigCoreAnimation* a, const std::vector<RigCoreAnimation*>& set) {
  for (const RigCoreAnimation* s : set)
    if (s == a) return true;
  return false;
}

}  // namespace

// The table follows the order of the State enum, and INVALID (6) falls to the default. A new state
// needs its name here in the same position and a larger bound.
const char* PedestalStateName(uint32_t state) {
  static const char* const names[] = {"WALKING_TO_PEDESTAL", "NEAR_PEDESTAL",       "GETTING_STATUE",
                                      "HOLDING_STATUE",      "ABOUT_TO_PUT_STATUE", "PUTTING_STATUE"};
  return state < 6 ? names[state] : "INVALID";
}

// Yields 0 for a missing pedestal as well as for one without a "StatueID", so callers need just
// one test.
uint32_t PedestalStatue(uint32_t pedestal_id) {
  object_system::object* p = pedestal_id ? object_system::GetObject(pedestal_id) : nullptr;
  return p ? uint32_t(GetSubPropertyInt(p->Properties, "StatueID", 0)) : 0;
}

// Works from the attachment parent, not from the hand fields, so it also sees a statue taken by
// somebody else. Id 0, a missing object or one without an attachment gives false; an object of
// another type trips the assert.
bool StatueAvailable(character_data* cd, uint32_t statue_id) {
  object_system::object* s = statue_id ? object_system::GetObject(statue_id) : nullptr;
  attachment::attachment_data* ad = s ? attachment::GetSubsystem(s) : nullptr;
  if (!ad) return false;
  ASSERT(s->Type == object_types::STATUE && "statue->Type == object_types::STATUE");
  return (cd->Object && ad->ParentID == cd->Object->ID) || IsType(ad->ParentID, object_types::PEDESTAL);
}

void ColourMeshes(uint32_t object_id, const float rgb[3]) {
  object_system::object* o = object_id ? object_system::GetObject(object_id) : nullptr;
  if (mesh::mesh_container* mc = o ? mesh::GetSubsystem(o) : nullptr)
    for (mesh::mesh_child* m : mc->Meshes)
      if (m && m->Mesh) std::copy(rgb, rgb + 3, m->Mesh->Color);
}

// On false, rgb is left untouched, so the caller has to supply its own fallback.
bool FirstMeshColour(uint32_t object_id, float rgb[3]) {
  object_system::object* o = object_id ? object_system::GetObject(object_id) : nullptr;
  mesh::mesh_container* mc = o ? mesh::GetSubsystem(o) : nullptr;
  if (!mc || mc->Meshes.empty() || !mc->Meshes[0] || !mc->Meshes[0]->Mesh) return false;
  std::copy(mc->Meshes[0]->Mesh->Color, mc->Meshes[0]->Mesh->Color + 3, rgb);
  return true;
}

void RestoreAllStatues() {
  std::vector<object_system::object*> statues;
  object_system::GetAllObjectsByType(object_types::STATUE, statues, object_system::flags_filter());
  for (object_system::object* s : statues) {
    mesh::mesh_container* mc = mesh::GetSubsystem(s);
    if (!mc) continue;
    // The running move is ended before the colour is written, and a statue without
    // "original_color" turns black, the default being all zeros.
    mc->move_active = false;
    const vector_4 c = GetSubPropertyVector4(s->Properties, "original_color", vector_4(0, 0, 0, 0));
    const float rgb[3] = {c.x, c.y, c.z};
    ColourMeshes(s->ID, rgb);
  }
}

// The object is put into the manager here, so the caller ends its life with DestroyPreviewObject,
// which takes it out again.
object_system::object* MakePreviewPedestal() {
  std::string why;
  property* tree = LoadContentProperties("content/objects/pedestal.prop", &why);
  if (!tree) {
    LogPrintf(0, "content/objects/pedestal.prop: %s\n", why.c_str());
    return nullptr;
  }
  object_system::object* p = CreateObjectFromProperties(tree, OBJECT_TYPE_FROM_BLOCK, true);
  object_system::AddObjectToManager(p);
  p->Flags |= object_system::object::RENDER;
  return p;
}

// The loader fills the list first; each statue is then managed and flagged for drawing in turn.
// The caller keeps the returned pointers and destroys each one.
std::vector<object_system::object*> MakePreviewStatues(object_system::object** pedestals, uint32_t count) {
  std::vector<object_system::object*> statues;
  LoadStatuesOntoPedestals(pedestals, count, &statues);
  for (object_system::object* s : statues) {
    object_system::AddObjectToManager(s);
    s->Flags |= object_system::object::RENDER;
    SetStatueMesh(s->ID, 0, true, 0, 0);
  }
  return statues;
}

void DestroyPreviewObject(object_system::object* o) {
  if (!o) return;
  // An unmanaged object is not in the manager's care, so removal is skipped for it; a managed one
  // must leave the manager before it is destroyed.
  if (!(o->Flags & object_system::object::UNMANAGED)) object_system::RemoveObjectFromManager(o);
  object_system::DestroyObject(o);
}

// Attaches at once instead of waiting for an attach event, and leaves the holding fields alone.
// Code that asks what the character holds will therefore not learn of the statue from here.
void HoldForPreview(character_data* cd, object_system::object* statue, bool looks) {
  if (!cd || !cd->Object || !statue) return;
  animation::animated_model* am = animation::GetSubsystem(cd->Object);
  // The right wrist (hardpoint 1 of the roster's models), found by name so that the statue sits
  // where a statue lifted in play would.
  const int32_t wrist = am ? animation::FindHardpointIndex(am, "RightWrist") : -1;
  // A model without that hardpoint name gives -1, which must not be cast to an index, hence the
  // fallback to 1.
  AttachObject(statue, cd->Object, wrist >= 0 ? uint32_t(wrist) : 1u);
  if (looks) PlayFrom(am, core_statue_looks, animation::PLAY_QUEUE, true);
  PlayFrom(am, core_statue_look_idles, animation::PLAY_QUEUE, true);
  cd->object_of_interest = statue->ID;
  cd->Object->Facing = 0;
}

// A null model or an empty set is a quiet no-op. Callers change state regardless, so the states
// must cope with nothing playing, as Getting does by moving on to PUTTING_STATUE.
void PlayFrom(animation::animated_model* am, const std::vector<RigCoreAnimation*>& set, int mode, bool autolock,
              RigCoreAnimation* outro) {
  if (am && !set.empty()) animation::PlayRandomAnimation(am, set, mode, autolock, outro, 0, 0);
}

namespace {

class pedestal final : public situation {
 public:
  pedestal() : situation(false, true, true) {}
  ~pedestal() = default;

  // The spy scores only inside a pedestal's look area. A guest with a hand full of something it
  // must keep scores 0 even when forced; otherwise a forced visit scores 100 against the usual 3.
  float Score(character_data* cd) override {
    data* d = GetData<data>(this, cd, true);
    if (!d) return 0.0f;
    if (IsHumanSpy(cd)) return cd->Object && FindLookAreaObject(object_types::PEDESTAL, cd->Object->Position) ? 1.0f : 0.0f;
    if (!HandsFree(cd)) return 0.0f;
    return d->ForcePedestalID ? 100.0f : 3.0f;
  }

  // For a guest this picks a spot and sets off; for the spy it answers the chosen action. Both
  // rely on the record that phases 2 and 3 maintain.
  void CharacterTick_Phase1(float, character_data* cd, player_control::state* control) override {
    data* d = GetData<data>(this, cd, true);
    animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
    pathing::pathing_state* ps = cd && cd->Object ? pathing::GetSubsystem(cd->Object) : nullptr;
    if (!d || !am || !ps) return;
    if (!IsHumanSpy(cd)) {
      if (!IsGoalFree(cd)) return;
      const float p = d->ForcePedestalID ? 1.0f
                                         : (Level ? GetSubPropertyFloat(Level->Properties, "LikesStatues", 0.175f)
                                                  : 0.175f);
      // genrand_real2 stays below 1, so a forced guest with p = 1 passes every time, while the
      // default 0.175 passes about 7 draws in 40.
      if (!HandsFree(cd) || !(genrand_real2() < p)) return;
      look_area::look_area_data* la = nullptr;
      uint32_t index = 0;
      // A forced visit uses the first look area of the named pedestal, index still being 0;
      // otherwise the level picks the area and sets the index.
      if (d->ForcePedestalID) {
        object_system::object* forced = object_system::GetObject(d->ForcePedestalID);
        la = forced ? look_area::GetSubsystem(forced) : nullptr;
        ASSERT(la && !la->Areas.empty() && "la");
        if (la && la->Areas.empty()) la = nullptr;
      } else if (Level) {
        la = Level->PickLookArea(object_types::PEDESTAL, &index);
      }
      if (!la) return;
      const look_area::area& a = la->Areas[index];
      // A forced guest gets 20 draws and others 5. If each draw lands on an unsuitable cell,
      // nothing has been changed yet and a later tick can start afresh.
      const int tries = d->ForcePedestalID ? 20 : 5;
      for (int i = 0; i < tries; ++i) {
        // u and v run from -0.5 to 0.5, so after the margin the offsets stay within -0.475 to
        // 0.475 of the area's extent.
        const float u = R() - 0.5f;
        const float v = R() - 0.5f;
        // Drawn short of the edges, as at the bookcase: a point on an edge can round to just
        // outside the area, and the guest would arrive near no pedestal.
        const vector_3 point = AreaPoint(a, SpotMargin * u, SpotMargin * v);
        int x, y;
        pathing::pathWorldToCell(&x, &y, point);
        if (pathing::pathGetFootprintValue(x, y, 1, 1, false) != 1) continue;
        animation::ClearAnimations(am, true, true, false);
        pathing::pathTo(ps, point, 0, &ps->walk_cycle, -1.0f, 0.0f, a.angle);
        const bool took = cd->AcquireGoal(this);
        ASSERT(took && " verify( cd->AcquireGoal(this) )");
        // Kept so that Walking can check on arrival that the pedestal in reach is the one the
        // guest set off for.
        d->GoalPedestalID = la->Object->ID;
        d->State = data::WALKING_TO_PEDESTAL;
        SetObjectOfInterest(cd, PedestalStatue(la->Object->ID));
        return;
      }
      return;
    }
    if (!d->NearPedestalID || !control) return;
    // OFF also covers an action that belongs to another situation, and TESTING one still
    // undecided. Red, white and green all pass, so the colour makes no difference here.
    if (control->GetActionTestResult(control->Normal, this) <= player_control::TESTING) return;
    if (d->State == data::NEAR_PEDESTAL) {
      ASSERT(!cd->holding_left && !cd->holding_right && "!cd->holding_left && !cd->holding_right");
      RecordRoundEvent("SSg", d->NearPedestalID, 0, 0, 101);
      // Must be set before the clip reaches its attach event, since HandleEvents lifts whatever
      // the object of interest names.
      SetObjectOfInterest(cd, PedestalStatue(d->NearPedestalID));
      PlayFrom(am, core_statue_gets, animation::PLAY_INTERRUPT, true);
      PlayFrom(am, core_statue_looks, animation::PLAY_QUEUE, true);
      PlayFrom(am, core_statue_look_idles, animation::PLAY_QUEUE, true);
      d->State = data::GETTING_STATUE;
      SpyActionAnimHandle = am->playing.handle;
    } else if (d->State == data::HOLDING_STATUE) {
      ASSERT(cd->holding_left && cd->holding_right && "cd->holding_left && cd->holding_right");
      RecordRoundEvent("SSp", d->NearPedestalID, 0, 0, 101);
      PlayFrom(am, core_statue_puts, animation::PLAY_INTERRUPT, false);
      d->State = data::PUTTING_STATUE;
      SpyActionAnimHandle = am->playing.handle;
    } else {
      ASSERT(!"shouldn't get here");
    }
  }

  void CharacterTick_Phase2(float, character_data* cd, player_control::state*) override {
    PROF_ZONE("situations::pedestal::CharacterTick_Phase2");
    data* d = GetData<data>(this, cd, true);
    if (!d || !cd->Object) return;
    // Bail is latched: a request seen in one tick stays in force until Stop clears it, so each
    // state can react when its turn comes.
    if (HasRequest(cd, RequestCode("bail"))) d->Bail = 1;
    // Recomputed from the position each tick, so it drops to 0 once the character leaves the area;
    // phase 3 uses that to notice the spy walking off.
    d->NearPedestalID = FindLookAreaObject(object_types::PEDESTAL, cd->Object->Position);
  }

  // Advances the record by one tick. Timer falls in every state, and the states read a negative
  // value as time up.
  void CharacterTick_Phase3(float dt, character_data* cd, player_control::state* control) override {
    data* d = GetData<data>(this, cd, true);
    animation::animated_model* am = cd && cd->Object ? animation::GetSubsystem(cd->Object) : nullptr;
    pathing::pathing_state* ps = cd && cd->Object ? pathing::GetSubsystem(cd->Object) : nullptr;
    if (!d || !am || !ps) return;
    d->Timer -= dt;
    const bool spy = IsHumanSpy(cd);
    // A guest may act only while it owns the goal, and losing it wipes the visit. The spy may act
    // without the goal, as long as he stands near a pedestal.
    if (!cd->IsGoalOwner(this)) {
      if (!spy) {
        Stop(d);
        return;
      }
      if (!Standing(cd) || !d->NearPedestalID) {
        // Dropped on the way out of the area. The record's state says whether the drop has been
        // made: the hand may be emptied only later (a loopback carries the detach), and the
        // statue must fall, clank and be recorded once.
        if (d->State != data::INVALID && IsType(cd->holding_right, object_types::STATUE)) {
          DetachHolding(cd->Object->ID, true);
          cd->holding_left = 0;
          PlaySound(ClankSound, false, 1.0f, 0.0f, 1.0f, true);
          RecordRoundEvent("SSd", d->NearPedestalID, 0, 0, 101);
        }
        Stop(d);
        return;
      }
    }
    // Comes before the switch so that a statue attached this tick already shows in the hand fields
    // when Getting looks at them.
    HandleEvents(cd, am);
    switch (d->State) {
      case data::WALKING_TO_PEDESTAL: Walking(cd, d, ps); break;
      case data::INVALID:
        if (!Standing(cd)) {
          SetObjectOfInterest(cd, 0);
          break;
        }
        // Falls through so that the spy is offered the statue in the same tick he comes into
        // reach.
        d->State = data::NEAR_PEDESTAL;
        [[fallthrough]];
      case data::NEAR_PEDESTAL: Near(dt, cd, d, am, control); break;
      case data::GETTING_STATUE: Getting(cd, d, am, control); break;
      case data::HOLDING_STATUE: Holding(cd, d, am, control); break;
      case data::ABOUT_TO_PUT_STATUE:
        if (d->Timer < 0) {
          PlayFrom(am, core_statue_puts, animation::PLAY_INTERRUPT, false);
          // Covers the put clip plus a pause of 0.5 to 3 seconds, so the guest lingers by the
          // pedestal before giving up the goal.
          d->Timer = animation::GetTotalRemainingTime(am) + 0.5f + 2.5f * R();
          d->State = data::PUTTING_STATUE;
        }
        break;
      case data::PUTTING_STATUE:
        // An animid of -1 means nothing is playing. The spy goes straight back to NEAR_PEDESTAL
        // and is offered the statue again at once; a guest must also wait for Timer to run out.
        if (am->playing.animid == -1) {
          if (spy) {
            d->State = data::NEAR_PEDESTAL;
            if (control) control->AddNormalAction(this, "Pick Up Statue", false, -1);
          } else if (d->Timer < 0) {
            Release(cd, d);
          }
        } else if (spy && control) {
          Busy(control);
        }
        break;
      default: ASSERT(!"unknown state!"); break;
    }
  }

  const char* GetContentName() override { return "pedestal"; }

  void GetDebugString(morricklib::text_block& text, character_data* cd) override {
    data* d = cd ? GetData<data>(this, cd, false) : nullptr;
    if (!d || d->State == data::INVALID) return;
    text.PrintLine("%s (%d), goal: %03x, near: %03x", PedestalStateName(d->State), int(d->State), d->GoalPedestalID,
                   d->NearPedestalID);
    text.PrintLine("force: %03x, bail: %d, %.1f", d->ForcePedestalID, int(d->Bail), d->Timer);
  }

 private:
  // ForcePedestalID is deliberately absent from the resets: a forced guest whose walk was cut
  // short is still forced, and phase 1 tries again once its goal is free.
  static void Stop(data* d) {
    d->State = data::INVALID;
    d->GoalPedestalID = 0;
    d->Bail = 0;
  }
  // Ownership is tested first because the spy can reach this code without holding the goal.
  void Release(character_data* cd, data* d) {
    if (cd->IsGoalOwner(this)) cd->ReleaseGoal(this);
    Stop(d);
  }
  // Puts an unlabelled in-progress entry in both action lists, so that the spy's lift or put
  // counts as under way in each. It has to be repeated every tick the clip runs.
  void Busy(player_control::state* control) {
    control->AddBusyNormalAction(this, 0);
    control->AddBusySpyAction(this, 0);
  }

  // Moves the statue between pedestal and hand at the moment the clip marks. Events from clips
  // outside the get and put sets are ignored, so other animations with the same event names have
  // no effect here.
  static void HandleEvents(character_data* cd, animation::animated_model* am) {
    for (const RigAnimationEvent& e : am->Events) {
      if (!e.event || !(FromSet(e.coreAnimation, core_statue_gets) || FromSet(e.coreAnimation, core_statue_puts)))
        continue;
      bool right = true;
      if (e.event->hash == AttachHash) {
        object_system::object* statue = cd->object_of_interest ? object_system::GetObject(cd->object_of_interest) : nullptr;
        attachment::attachment_data* ad = statue ? attachment::GetSubsystem(statue) : nullptr;
        ASSERT((!statue || statue->Type == object_types::STATUE) && "statue->Type == object_types::STATUE");
        // The statue must still stand on a pedestal. This skips a repeated attach event and a
        // statue that another character took first.
        if (!ad || !IsType(ad->ParentID, object_types::PEDESTAL)) continue;
        if (animation::HandleAttach(am, e.event->boneId, ad, &right)) {
          ASSERT(right && "OnRight");
          // Both hands record the same id because the statue takes two hands; Getting recognises a
          // finished lift by the two being equal and non-zero.
          cd->holding_right = cd->holding_left = statue->ID;
          cd->disposable_right = cd->disposable_left = false;
        }
      } else if (e.event->hash == DetachHash) {
        // The hands may already be empty when the event arrives, and then there is nothing to
        // detach.
        if (!cd->holding_right && !cd->holding_left) continue;
        const bool ok = animation::HandleDetach(am, e.event->boneId, cd->holding_right, cd->holding_left, &right);
        ASSERT(ok && right && "HandleDetach && OnRight");
        cd->holding_right = cd->holding_left = 0;
      }
    }
  }

  // Follows the walk to its end. A bail, a failed path or a blocked goal cell gives the visit up;
  // arrival starts the pause before the lift.
  void Walking(character_data* cd, data* d, pathing::pathing_state* ps) {
    if (d->Bail) {
      Release(cd, d);
      return;
    }
    if (ps->status == pathing::PATH_in_progress) {
      // The character's own footprint is lifted off the grid for the test, otherwise it could
      // block its own goal cell when close to it. It must be stamped back afterwards, whatever the
      // outcome.
      pathing::pathUnstampCharacter(ps);
      int gx, gy;
      pathing::pathWorldToCell(&gx, &gy, ps->goal);
      if (!pathing::pathTestOpen(gx, gy, 1, 1, false)) Release(cd, d);
      pathing::pathStampCharacter(ps);
    } else if (ps->status == pathing::PATH_failed) {
      Release(cd, d);
    } else {
      // Taken over on the way, the spy stands by the pedestal he was passing, not the one he was
      // walked to.
      if (IsHumanSpy(cd)) d->GoalPedestalID = d->NearPedestalID;
      ASSERT(d->GoalPedestalID == d->NearPedestalID && "d->GoalPedestalID == d->NearPedestalID");
      d->State = data::NEAR_PEDESTAL;
      // The forced order counts as fulfilled only on arrival, which is why the earlier exits leave
      // it standing.
      d->ForcePedestalID = 0;
      // A pause of 0.5 to 3 seconds before reaching out; a draw of 0.4 gives 1.5 seconds.
      d->Timer = 0.5f + 2.5f * R();
    }
  }

  // The spy is merely offered the statue here and phase 1 does the lifting. A guest first empties
  // its hands, then waits out Timer and starts the lift itself.
  void Near(float dt, character_data* cd, data* d, animation::animated_model* am, player_control::state* control) {
    const uint32_t statue = PedestalStatue(d->NearPedestalID);
    const bool available = StatueAvailable(cd, statue);
    if (IsHumanSpy(cd)) {
      if (control && !cd->holding_left && !cd->holding_right && available)
        control->AddNormalAction(this, "Pick Up Statue", false, -1);
      return;
    }
    if (d->Bail) {
      Release(cd, d);
    } else if (cd->holding_left) {
      ASSERT(cd->disposable_left && "cd->disposable_left");
      PostRequest(cd, RequestCode("disl"));
      // Gives back the dt that phase 3 took off, so the pause stands still until the hand is
      // empty. The left hand is dealt with first, then the right in the same way.
      d->Timer += dt;
    } else if (cd->holding_right) {
      ASSERT(cd->disposable_right && "cd->disposable_right");
      PostRequest(cd, RequestCode("disr"));
      d->Timer += dt;
    } else if (am->playing.animid == -1 && d->Timer < 0) {
      if (!available) {
        Release(cd, d);
        return;
      }
      // Uses the object of interest set when the walk began, the same statue the attach event will
      // lift.
      am->IKTarget = cd->object_of_interest;
      PlayFrom(am, core_statue_gets, animation::PLAY_INTERRUPT, true);
      PlayFrom(am, core_statue_looks, animation::PLAY_QUEUE, true);
      PlayFrom(am, core_statue_look_idles, animation::PLAY_QUEUE, true);
      // How long the guest means to look, 6 to 11 seconds counted from the start of the lift, not
      // from the moment the statue is in hand.
      d->Timer = 6.0f + 5.0f * R();
      d->State = data::GETTING_STATUE;
    }
  }

  // Waits for the attach event to fill both hands. A lift that ends without it, or a statue gone
  // to someone else, leads to PUTTING_STATUE with nothing to put down.
  void Getting(character_data* cd, data* d, animation::animated_model* am, player_control::state* control) {
    const bool available = StatueAvailable(cd, cd->object_of_interest);
    const bool held = cd->holding_right && cd->holding_right == cd->holding_left;
    const bool getting = PlaysType(am, core_statue_gets);
    if (d->Bail) {
      // During the lift the put clip takes the place of the queued looks, so that a statue picked
      // up is also set down. Later, with the statue in hand, it interrupts whatever plays.
      if (getting)
        PlayFrom(am, core_statue_puts, animation::PLAY_REPLACE_QUEUE, false);
      else if (held && am->playing.animid != -1)
        PlayFrom(am, core_statue_puts, animation::PLAY_INTERRUPT, false);
      d->Timer = 0;
      d->State = data::PUTTING_STATUE;
      return;
    }
    if (IsHumanSpy(cd) && control) Busy(control);
    if (held) {
      ASSERT(available && "StatueAvailable");
      d->State = data::HOLDING_STATUE;
    } else if (!getting || !available) {
      d->State = data::PUTTING_STATUE;
      // With the clips cleared and Timer at 0, a later tick finds nothing playing and the time up:
      // the guest is released and the spy returns to NEAR_PEDESTAL.
      animation::ClearAnimations(am, true, true, false);
      d->Timer = 0;
    }
  }

  // Keeps the looks going until it is time to stop. The spy has no time limit and holds on until
  // he chooses to put the statue down or walks off.
  void Holding(character_data* cd, data* d, animation::animated_model* am, player_control::state* control) {
    animation::LookAtObject(am, cd->object_of_interest);
    if (d->Bail) {
      PlayFrom(am, core_statue_puts, animation::PLAY_INTERRUPT, false);
      d->Timer = 0;
      d->State = data::PUTTING_STATUE;
      return;
    }
    const bool spy = IsHumanSpy(cd);
    if (spy && control) control->AddNormalAction(this, "Put Down Statue", false, -1);
    // Nothing is decided while clips are still queued, so each look leads into its idle before
    // another pair is added or the end is planned.
    if (!am->queue.empty()) return;
    if (spy || d->Timer >= 0) {
      PlayFrom(am, core_statue_looks, animation::PLAY_QUEUE, true);
      PlayFrom(am, core_statue_look_idles, animation::PLAY_QUEUE, true);
      return;
    }
    // Put down at a random moment of the second half of the look playing now.
    float t = 0, len = 0;
    const bool playing = animation::GetPlayingAnimationInfo(am, &t, &len, nullptr, nullptr);
    ASSERT(playing && "am->playing.animid != -1");
    const float h = len / 2;
    // Timer counts from now, so the part of the first half still to play is added. With len 4 and
    // t 1, h is 2 and the result lies between 1 and 3, which is 2 to 4 on the clip; with t 3 it
    // lies between 0 and 1.
    d->Timer = t < h ? R() * (len - h) + (h - t) : R() * (len - t);
    d->State = data::ABOUT_TO_PUT_STATUE;
  }
};

// One object serves all characters, so anything that belongs to a single character must go into
// its pedestal_data record and not into a member here.
pedestal PedestalObject;

}  // namespace

// Other code reaches the behaviour through the base class alone; the concrete class stays private
// to this translation unit.
situation& Pedestal = PedestalObject;

}  // namespace situations
