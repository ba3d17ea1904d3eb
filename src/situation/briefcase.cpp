/*
 * Runs one briefcase as a state machine shared by several characters: a scientist carries it and
 * sets it down, and AI couriers or the human spy pick it up and bring it back to his hand. Phase 1
 * creates the case and starts trips, phase 2 turns requests into flags, and phase 3 applies
 * animation events before it advances the character's state. The case, its scientist and the time
 * it has lain belong to the single situation object; state, timer and flags sit in a record per
 * character. Who carries the case is read from holding_right, so the states test it afresh instead
 * of inferring it from their own name.
 */
#include "situation/briefcase.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "base/gl/simple_font.h"
#include "object/replication.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/pathing/pathing.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "skeletal/coreanimation.h"
#include "skeletal/coretrack.h"
#include "skeletal/model.h"
#include "situation/behaviour_animations.h"
#include "situation/character_fields.h"
#include "situation/conversation_data.h"
#include "situation/drinks.h"
#include "situation/player_actions.h"
#include "situation/registry.h"
#include "situation/shared.h"
#include "world/characters.h"

namespace situations {

// Hook that names the character who starts with the case. While it is null or returns 0, phase 1
// creates no case and phase 3 returns at once.
uint32_t (*BriefcaseAmbassadorID)() = nullptr;
// Receives the handle of the pick-up or put-down animation just started for the human spy; the AI
// paths leave it alone.
extern int32_t SpyActionAnimHandle;

namespace {

using data = briefcase_data;

constexpr float Pi = 3.14159265358979f;
// Facing passed with goals that chase a walking scientist, where no final facing has been chosen
// yet.
constexpr float Keep = pathing::PATH_KEEP_FACING;
// Offset in the character's own frame, before model scale. With an identity frame and scale 1, a
// character at (2, 3, 0) would set the case down at (2.384, 3.187, 0).
const vector_3 PutDownOffset(0.384f, 0.187f, 0.0f);

float Dist2(const vector_3& a, const vector_3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return dx * dx + dy * dy + dz * dz;
}

// A spy under AI control fails this test and is handled as an ordinary courier. With no SpyID
// hook, or an id of 0, nobody is the human spy.
bool IsHumanSpy(character_data* cd) {
  const uint32_t spy = Services.SpyID ? Services.SpyID() : 0;
  return spy && cd->Object && cd->Object->ID == spy && !cd->is_ai_controlled;
}

bool FromSet(const RigAnimationEvent& e, const character::anim_set& set) {
  return e.coreAnimation && std::find(set.begin(), set.end(), e.coreAnimation) != set.end();
}

// False when no playing animation can be queried, so a caller can't take "nothing plays" for
// "played to the end".
bool PlayReachedEnd(animation::animated_model* am) {
  float time = 0, duration = 0;
  return animation::GetPlayingAnimationInfo(am, &time, &duration, nullptr, nullptr) && time >= duration;
}

pathing::pathing_state* PathOf(character_data* cd) { return cd && cd->Object ? pathing::GetSubsystem(cd->Object) : nullptr; }
// Not the opposite of Walking: a failed path, or a character without pathing state, is neither
// arrived nor walking. Code that needs a standing character has to ask for this one.
bool Arrived(character_data* cd) {
  pathing::pathing_state* ps = PathOf(cd);
  return ps && ps->status == pathing::PATH_success;
}
bool Walking(character_data* cd) {
  pathing::pathing_state* ps = PathOf(cd);
  return ps && ps->status == pathing::PATH_in_progress;
}

// The angle is not wrapped and runs from -Pi/2 to 3Pi/2. For p at the origin and t at (1, 0),
// atan2(0, -1) is Pi and the result is 3Pi/2; two equal points give Pi/2.
float FacingTowards(const vector_3& p, const vector_3& t) { return std::atan2(p.y - t.y, p.x - t.x) + Pi / 2; }

// Without the hook, keep selects the character's present facing, and otherwise the pathing value
// that asks for no particular facing.
float RestingFacing(character_data* cd, const vector_3& p, bool keep) {
  return ItemCommands.RestingFacing ? ItemCommands.RestingFacing(cd, p, keep) : (keep ? cd->Object->Facing : Keep);
}
// Callers pass the timer they have just set, so the listening is queued for the same length as the
// wait of the state.
void Idle(character_data* cd, float until, bool clear) {
  if (ItemCommands.QueueListening) ItemCommands.QueueListening(cd, until, clear);
}
void Gaze(character_data* cd) {
  if (ItemCommands.LookAtTalker) ItemCommands.LookAtTalker(cd);
}
// Leaves PlayingCycle alone; each caller resets that flag itself, since BlendOverlay is skipped
// while it is set. An id of -1 means the overlay was not found, and nothing is cleared.
void ClearCycleOf(character_data* cd, int32_t id, float delay, int group) {
  if (ItemCommands.ClearCycle && id != -1) ItemCommands.ClearCycle(cd->Object, id, delay, group);
}
// Starts the holding overlay and sets the flag that ClearCycleOf's callers reset. The flag is set
// even when the id is -1, because the scientist's holding state asserts it.
void BlendOverlay(character_data* cd, data* d) {
  if (d->CycleId != -1) object_system::replicate::BlendCycle(cd->Object, d->CycleId, 10.0f, QuantizeBlend(0.2f), 3);
  d->PlayingCycle = 1;
}

// The direction a character faces: its frame's y column, negated.
vector_3 FrontOf(const object_system::object* o) {
  const vector_3 y = object_system::object::GetFrame(o).GetColumn(1);
  return vector_3(-y.x, -y.y, 0.0f);
}

class briefcase final : public situation {
 public:
  briefcase() : situation(false, true, false) {}
  ~briefcase() = default;

  // Set once the ambassador has received the case and unchanged by a hand-off, so it also names
  // the man to whom couriers return it.
  uint32_t ScientistID = 0;
  // 0 until AttachBriefcase creates the object. The same object then passes from hand to floor to
  // hand.
  uint32_t BriefcaseID = 0;
  // Seconds counted by the scientist's own states after he lets go. It returns to 0 while he holds
  // the case, while a courier completes a pick-up and when a courier's put-down ends. MayStartTrip
  // needs it above 0.
  float LeftTime = 0;

  // The spy is answered before any record is looked up. For the others GaveUp brings the score to
  // 0 until the countdown in phase 3 clears it.
  float Score(character_data* cd) override {
    if (IsHumanSpy(cd)) return 0.5f;
    data* d = GetData<data>(this, cd, true);
    return d && d->GaveUp ? 0.0f : 100.0f;
  }

  void CharacterTick_Phase1(float, character_data* cd, player_control::state* control) override {
    animation::animated_model* am = nullptr;
    pathing::pathing_state* ps = nullptr;
    data* d = Records(cd, &am, &ps);
    if (!d) return;
    // The overlay's id comes from this character's own model, so it is kept in the character's
    // record and looked up again only while it is -1.
    if (d->CycleId == -1) {
      d->CycleId = ModelAnimationId(am, character::core_briefcase_hold_overlay);
      ASSERT(d->CycleId != -1 && "d->CycleId != -1");
    }
    const uint32_t ambassador = BriefcaseAmbassadorID ? BriefcaseAmbassadorID() : 0;
    // Runs until a case exists: if AttachBriefcase fails before creating one, BriefcaseID stays 0
    // and a later tick tries again. ScientistID is set only on success, so it does not name a man
    // who never had the case.
    if (!BriefcaseID && ambassador && cd->Object->ID == ambassador) {
      if (AttachBriefcase(cd)) {
        ScientistID = cd->Object->ID;
        d->SetState(data::SCIENTIST_HOLDING_BRIEFCASE);
      }
      ASSERT(BriefcaseID && "BriefcaseID");
    }
    attachment::attachment_data* ad = Case();
    if (!ad) return;
    // The scientist is left out here, or he would fetch the case he has just set down.
    if (cd->is_ai_controlled && cd->Object->ID != ScientistID) {
      MayStartTrip(cd, d, ps, ad);
    } else if (IsHumanSpy(cd) && control) {
      int32_t id = -1;
      // The ids are those given to AddNormalAction: 0 hands off, 1 puts down. The pick-up uses -1
      // and needs no check, since INVALID offers nothing else. Setting the timer to 0 lets the spy
      // act without the pause an AI courier makes.
      if (control->GetActionTestResult(control->Normal, this, &id) < player_control::RESULT_MIN) return;
      if (d->State == data::COURIER_SPY_HOLDING_BRIEFCASE) {
        ASSERT(((id == 0) || (id == 1)) && "(ActionID == 0) || (ActionID == 1)");
        d->SetState(id == 0 ? data::COURIER_HANDING_BRIEFCASE : data::COURIER_PUTTING_DOWN_BRIEFCASE);
        d->timer = 0;
      } else if (d->State == data::INVALID) {
        d->timer = 0;
        d->Turn = 1;
        SetObjectOfInterest(cd, BriefcaseID);
        d->SetState(data::COURIER_TURNING_TO_BRIEFCASE);
      }
    }
  }

  // Dispose lasts only as long as the character holds the case, so an old request can't act on a
  // later one. Bailing stays set until a state gives up or finishes the put-down.
  void CharacterTick_Phase2(float, character_data* cd, player_control::state*) override {
    data* d = GetData<data>(this, cd, true);
    if (Holding(cd)) {
      if (HasRequest(cd, RequestCode("disr"))) d->Dispose = 1;
    } else {
      d->Dispose = 0;
    }
    if (HasRequest(cd, RequestCode("bail"))) d->Bailing = 1;
  }

  void CharacterTick_Phase3(float dt, character_data* cd, player_control::state* control) override {
    if (!BriefcaseID) return;
    animation::animated_model* am = nullptr;
    pathing::pathing_state* ps = nullptr;
    data* d = Records(cd, &am, &ps);
    attachment::attachment_data* ad = Case();
    if (!d || !ad) return;
    const bool human = IsHumanSpy(cd);
    if (!human) control = nullptr;
    // Events go first so that Holding already reflects this frame's attach or detach when Machine
    // reads it.
    Events(cd, d, am, ps, ad);
    const bool scientist = cd->Object->ID == ScientistID;
    // A character with no part in the action only serves out its give-up time here. After GiveUp
    // sets 20 seconds, Score and MayStartTrip keep refusing it until the timer falls below 0.
    if (!cd->IsGoalOwner(this) && !scientist && !Holding(cd) && !human) {
      if (d->GaveUp) {
        d->timer -= dt;
        if (d->timer < 0) d->GaveUp = 0;
      }
      return;
    }
    // Another behaviour took the goal by force (the shot's reaction): an AI courier's trip ends
    // there, the case still in hand, rather than steering a character that behaviour now walks.
    if (!scientist && !human && cd->GoalOwner_ && !cd->IsGoalOwner(this)) return;
    d->timer -= dt;
    // A human may take over a character in the middle of an AI trip. The states that steer the
    // walk or weigh up the return are swapped for the spy's own: INVALID with empty hands,
    // COURIER_SPY_HOLDING_BRIEFCASE with the case.
    if (human) {
      if (d->State == data::COURIER_WALKING_TO_BRIEFCASE) {
        ASSERT(!Holding(cd) && "!HoldingBriefcase");
        d->SetState(data::INVALID);
      } else if (d->State == data::COURIER_LOOKING_WITH_BRIEFCASE || d->State == data::COURIER_WALKING_TO_SCIENTIST) {
        ASSERT(Holding(cd) && "HoldingBriefcase");
        d->SetState(data::COURIER_SPY_HOLDING_BRIEFCASE);
      }
    }
    Machine(dt, cd, d, am, ps, ad, control);
  }

  // The human spy's guide on the floor: a ring round the case lying there, or round the standing
  // ambassador while the spy carries it; bold once the spy is near enough to use it.
  void DrawWorld(float) override {
    if (!GameServices || (GameMode != MODE_SPY && GameMode != MODE_NETTEST)) return;
    const uint32_t spy_id = Services.SpyID ? Services.SpyID() : 0;
    character_data* spy = spy_id ? character::GetSubsystem(spy_id) : nullptr;
    attachment::attachment_data* ad = Case();
    if (!spy || !spy->Object || !IsHumanSpy(spy) || !ad || !ad->Object) return;
    // The radii equal the reach of the actions: 0.8 squared is the 0.64 tested for "Pick Up
    // Briefcase", and 1.0 is the limit for the hand-off. The ring therefore turns bold where the
    // distance test passes.
    if (OnFloor(ad)) {
      Ring(spy, ad->Object->Position, 0.8f);
    } else if (Holding(spy)) {
      character_data* sci = Scientist();
      if (sci && sci->Object && Arrived(sci)) Ring(spy, sci->Object->Position, 1.0f);
    }
  }

  const char* GetContentName() override { return "briefcase"; }
  // Takes nothing from the string. Clearing the ids makes phase 1 create a case for the ambassador
  // again; the records of the characters are not reset here.
  void SetParams(const char*) override {
    ScientistID = 0;
    BriefcaseID = 0;
    LeftTime = 0;
  }

  void GetDebugString(morricklib::text_block& text, character_data* cd) override {
    ASSERT(cd);
    data* d = cd ? GetData<data>(this, cd, false) : nullptr;
    if (!d) return;
    if (d->State == data::INVALID) {
      if (d->GaveUp) text.PrintLine("gaveup: %d, %.1f", int(d->GaveUp), double(d->timer));
      return;
    }
    text.PrintLine("state: %s (%d), %.1f", BriefcaseStateName(d->State), int(d->State), double(d->timer));
    text.PrintLine("prev: %s (%d), left: %.1f", BriefcaseStateName(d->PrevState), int(d->PrevState),
                   double(LeftTime));
    text.PrintLine("bc: 0x%03x, play: %d/%d", BriefcaseID, int(d->PlayingCycle), int(d->CycleId));
    if (cd->Object && cd->Object->ID != ScientistID)
      text.PrintLine("fail: %d, gaveup: %d, turn: %d, goal: %d", int(d->Failures), int(d->GaveUp), int(d->Turn),
                     int(d->GoalSet));
  }

  // Serves both the first creation and the hand-off. The hardpoint is checked before anything is
  // created, so a model without "RightWrist" fails with no case left over. No animation event
  // takes part, so holding_right is written directly.
  bool AttachBriefcase(character_data* cd) {
    animation::animated_model* am = animation::GetSubsystem(cd->Object);
    const int32_t hp = am ? animation::FindHardpointIndex(am, "RightWrist") : -1;
    ASSERT(hp != -1 && "no matching hardpoint?!");
    if (hp == -1) return false;
    if (BriefcaseID) {
      ASSERT(object_system::GetObject(BriefcaseID) && "briefcase");
      if (!object_system::GetObject(BriefcaseID)) return false;
    } else {
      BriefcaseID = ItemCommands.CreateAttached ? ItemCommands.CreateAttached(BriefcaseHash, 0, 0, 0) : 0;
      if (!BriefcaseID) return false;
    }
    if (ItemCommands.Attach) ItemCommands.Attach(BriefcaseID, false, true, cd->Object->ID, uint32_t(hp));
    cd->holding_right = BriefcaseID;
    cd->disposable_right = true;
    data* d = GetData<data>(this, cd, true);
    BlendOverlay(cd, d);
    // For the scientist this is the wait before he sets the case down: a draw of 0.25 gives 5
    // seconds, and the longest wait is 20.
    d->timer = 20.0f * float(genrand_real1());
    return true;
  }

  // The test for a nonzero BriefcaseID matters: before the case exists, an empty right hand (0)
  // would otherwise equal it.
  bool Holding(character_data* cd) const { return BriefcaseID && cd->holding_right == BriefcaseID; }
  attachment::attachment_data* Case() const { return BriefcaseID ? attachment::GetSubsystem(BriefcaseID) : nullptr; }
  // Lying on the floor means having no parent. A missing attachment record does not count as lying
  // there.
  static bool OnFloor(const attachment::attachment_data* ad) { return ad && ad->ParentID == 0; }
  // Line width is global GL state, so the bold ring sets it back to 1 before returning.
  static void Ring(character_data* spy, const vector_3& centre, float radius) {
    static const float colour[4] = {0.2f, 0.7f, 0.2f, 1.0f};
    const bool near = Dist2(spy->Object->Position, centre) < radius * radius;
    if (near) glLineWidth(3.0f);
    GameServices->DrawHighlightArc(centre + vector_3(0, 0, 0.05f), radius, 0.0f, colour, 0.0f, colour, false, 2 * Pi);
    if (near) glLineWidth(1.0f);
  }

 private:
  // Gives null unless the character has an object, an animated model and pathing state, so callers
  // that get a record may use am and ps unchecked.
  data* Records(character_data* cd, animation::animated_model** am, pathing::pathing_state** ps) {
    ASSERT(cd && "cd");
    if (!cd || !cd->Object) return nullptr;
    *am = animation::GetSubsystem(cd->Object);
    *ps = pathing::GetSubsystem(cd->Object);
    ASSERT(*am && "am");
    ASSERT(*ps && "ps");
    return *am && *ps ? GetData<data>(this, cd, true) : nullptr;
  }

  character_data* Scientist() const { return ScientistID ? character::GetSubsystem(ScientistID) : nullptr; }

  // The scientist stands busy with an object (a book, a statue...) or holds something in his right
  // hand.
  bool ScientistBusy(character_data* sci) const {
    // A missing scientist counts as busy, which steers couriers towards putting the case down.
    // Being occupied with an object counts only while he stands; a full right hand counts even as
    // he walks.
    if (!sci) return true;
    if (sci->holding_right) return true;
    return Arrived(sci) && sci->GoalOwner_ && sci->GoalOwner_->BusyWithObject;
  }

  // Ends the trip and starts a 20 second ban. The goal is released only if held, because the human
  // spy can come here from the turning state without ever having acquired it.
  void GiveUp(character_data* cd, data* d) {
    d->SetState(data::INVALID);
    d->GaveUp = 1;
    d->timer = 20.0f;
    if (cd->IsGoalOwner(this)) cd->ReleaseGoal(this);
  }
  // Halts by pathing to the character's own position, so the states that follow can wait for the
  // same arrival status as after a real walk.
  static void Stop(character_data* cd, animation::animated_model* am, pathing::pathing_state* ps) {
    animation::ClearAnimations(am, true, true, false);
    pathing::pathTo(ps, cd->Object->Position, 0, &ps->walk_cycle, -1.0f, 0.0f,
                    RestingFacing(cd, cd->Object->Position, true));
  }
  // stop is false where the courier already stands. GaveUp is set now, but its 20 seconds start
  // only when PuttingDown finishes, since the timer is needed for the pauses in between.
  void StopAndPutDown(character_data* cd, data* d, animation::animated_model* am, pathing::pathing_state* ps,
                      bool stop) {
    if (stop) Stop(cd, am, ps);
    d->SetState(data::COURIER_STOP_AND_PUT_DOWN_BRIEFCASE);
    d->GaveUp = 1;
  }

  void MayStartTrip(character_data* cd, data* d, pathing::pathing_state* ps, attachment::attachment_data* ad) {
    if (!IsGoalFree(cd) || cd->holding_right || d->GaveUp) return;
    ASSERT(d->State == data::INVALID && "d->State == data::INVALID");
    // LeftTime is 0 while the scientist still has the case, so a courier can't set off before he
    // has let go and some time has been counted.
    if (LeftTime <= 0 || !OnFloor(ad)) return;
    ASSERT((ad->ParentID || (ad->Object->Position.z == 0.0f)) &&
           "BriefcaseAD->ParentID || (BriefcaseAD->Object->Position.z == 0.0f)");
    const vector_3 at = ad->Object->Position;
    const float d2 = Dist2(at, cd->Object->Position);
    // Couriers notice the case from less than 4.5 away, and leave it alone while it lies within 2
    // of the scientist. A case 3 from the courier and 1.5 from the scientist (2.25 squared) starts
    // no trip.
    if (d2 >= 20.25f) return;
    character_data* sci = Scientist();
    if (sci && Dist2(at, sci->Object->Position) <= 4.0f) return;
    animation::animated_model* am = animation::GetSubsystem(cd->Object);
    // Beyond 0.8 the courier must walk to an open spot beside the case; nearer, turning is enough.
    // If the search finds no spot the method returns before touching animations, goal or state, so
    // a later tick can try again.
    if (d2 > 0.64f) {
      vector_3 spot;
      if (pathing::SpiralSearch(at, &spot, 1, pathing::pathGetCharacterVersusCharacterSize(), BriefcasePathValue,
                                0.16f, 0.64f) < 1)
        return;
      animation::ClearAnimations(am, true, true, false);
      pathing::pathTo(ps, spot, 0, &ps->walk_cycle, -1.0f, 0.0f, RestingFacing(cd, spot, false));
      const bool took = cd->AcquireGoal(this);
      ASSERT(took && " verify( cd->AcquireGoal(this) )");
      SetObjectOfInterest(cd, BriefcaseID);
      d->SetState(data::COURIER_WALKING_TO_BRIEFCASE);
    } else {
      const bool took = cd->AcquireGoal(this);
      ASSERT(took && " verify( cd->AcquireGoal(this) )");
      SetObjectOfInterest(cd, BriefcaseID);
      d->SetState(data::COURIER_TURNING_TO_BRIEFCASE);
      // A pause of 0.5 to 2 seconds before the turn: a draw of 0.5 gives 1.25.
      d->timer = 0.5f + 1.5f * float(genrand_real1());
      Idle(cd, d->timer, true);
      d->Turn = 1;
    }
  }

  // The pick-up's "attach" and the put-down's "detach".
  void Events(character_data* cd, data* d, animation::animated_model* am, pathing::pathing_state* ps,
              attachment::attachment_data* ad) {
    for (const RigAnimationEvent& e : am->Events) {
      // Other animations may carry events with the same names, so only those from the two
      // briefcase sets are handled.
      if (!FromSet(e, character::core_briefcase_pickups) && !FromSet(e, character::core_briefcase_putdowns)) continue;
      if (EventIs(e, "attach")) {
        // A pick-up the spy's walk cut short still sends its attach while it fades out: it is over.
        if (d->State != data::COURIER_PICKING_UP_BRIEFCASE || !OnFloor(ad)) continue;
        // The spy's keys take his eyes off the case the moment he sets off, and the attach of that
        // same frame is still his: he walks away holding it.
        ASSERT(((cd->object_of_interest && (cd->object_of_interest == BriefcaseID)) ||
                ps->status != pathing::PATH_success) &&
               "cd->object_of_interest && (cd->object_of_interest == BriefcaseID)");
        ASSERT(ad->Object->Type == BriefcaseHash && "BriefcaseAD->Object->Type == FNV1(\"BRIEFCASE\")");
        // The cell is worked out before HandleAttach, while the case still has the floor position
        // its mark was made from.
        int x = 0, y = 0;
        CaseCell(ad->Object->Position, &x, &y);
        bool on_right = false;
        // A failed attach leaves the hand and the map mark as they were, so the case still counts
        // as lying there.
        if (!animation::HandleAttach(am, e.event->boneId, ad, &on_right)) continue;
        ASSERT(on_right && "OnRight");
        cd->holding_right = BriefcaseID;
        cd->disposable_right = true;
        if (IsHumanSpy(cd)) RecordRoundEvent("Brp", 0, 0, 0, 101);
        // A character crossing the cell covers the mark with its stamp, not away.
        ASSERT(pathing::pathGetCharacterMark(x, y) == BriefcasePathValue);
        // Undoes the mark set by LayFlat. Both find the cell through CaseCell from the same
        // position, so a case moved on the floor without updating the mark would clear the wrong
        // cell.
        pathing::pathClearCharacterMark(x, y);
      } else if (EventIs(e, "detach")) {
        if (!Holding(cd)) continue;
        bool on_right = false;
        const bool detached =
            animation::HandleDetach(am, e.event->boneId, cd->holding_right, cd->holding_left, &on_right) && on_right;
        ASSERT(detached &&
               " verify( animation::HandleDetach(am,am->Events[i].event->boneId,cd->holding_right,cd->holding_left,&OnRight) && OnRight )");
        if (!detached) continue;
        // The empty hand is the signal the putting states wait for: SCIENTIST_LEAVING_BRIEFCASE
        // and PuttingDown both test Holding in the Machine call that follows.
        cd->holding_right = 0;
        LayFlat(ad);
      }
    }
  }

  // The walking-map cell that carries the case's mark. A put-down at the map's edge can lay the
  // case past it, into the wall: the edge cell beside it carries the mark then.
  static void CaseCell(const vector_3& at, int* x, int* y) {
    // On a map 100 cells wide, column 103 becomes 99 and -2 becomes 0. The inner max keeps the
    // upper bound at 0 for an empty map, as clamp needs its bounds in order.
    pathing::pathWorldToCell(x, y, at);
    int w = 0, h = 0;
    pathing::pathGetSize(&w, &h);
    *x = std::clamp(*x, 0, std::max(w - 1, 0));
    *y = std::clamp(*y, 0, std::max(h - 1, 0));
  }

  // On the floor, turned only about z, and marked on the walking map.
  static void LayFlat(attachment::attachment_data* ad) {
    // Only the heading of the case's x axis survives: an x column of (0, 1, 0) gives atan2(1, 0),
    // a quarter turn about z, and tilt from the hand is dropped. Height becomes exactly 0, which
    // MayStartTrip asserts.
    object_system::object* o = ad->Object;
    const vector_3 x = object_system::object::GetFrame(o).GetColumn(0);
    o->Position.z = 0.0f;
    o->Rotation = matrix_3x3(std::atan2(x.y, x.x), 3);
    o->Facing = 0.0f;
    // With no parent, the local transform equals the world one. The record, the placed object and
    // the properties all get the same values, so none keeps the pose the case had in the hand.
    ad->LocalPosition = o->Position;
    ad->LocalRotation = o->Rotation;
    if (ItemCommands.PlaceObject) ItemCommands.PlaceObject(o->ID, o->Position, o->Rotation);
    if (o->Properties) {
      SetSubPropertyVector3(o->Properties, "attachment|LocalPosition", ad->LocalPosition);
      SetSubPropertyMatrix3(o->Properties, "attachment|LocalRotation", ad->LocalRotation);
    }
    int cx = 0, cy = 0;
    CaseCell(o->Position, &cx, &cy);
    pathing::pathSetCharacterMark(cx, cy, BriefcasePathValue);
    const bool marked = pathing::pathGetCharacterMark(cx, cy) == BriefcasePathValue;
    ASSERT(marked && " verify( pathing::pathGetCharacterValue(x,y) == BriefcasePathValue )");
  }

  void Machine(float dt, character_data* cd, data* d, animation::animated_model* am, pathing::pathing_state* ps,
               attachment::attachment_data* ad, player_control::state* control) {
    // These are sampled once per call. A path started below does not change arrived until the next
    // frame, and a new state is likewise acted on only by the next call.
    const bool arrived = ps->status == pathing::PATH_success;
    const bool human = control != nullptr;
    const bool holding = Holding(cd);
    character_data* sci = Scientist();
    const character::anim_set& putdowns = character::core_briefcase_putdowns;
    const character::anim_set& pickups = character::core_briefcase_pickups;
    switch (d->State) {
      case data::SCIENTIST_HOLDING_BRIEFCASE: {
        if (!holding) {
          // A put-down cut short by another behaviour (a conversation that clears his animations)
          // brings him back here still holding, and its release comes after all as it fades out:
          // the case is down.
          if (d->PlayingCycle) ClearCycleOf(cd, d->CycleId, QuantizeBlend(0.4f), 3);
          d->PlayingCycle = 0;
          d->SetState(data::SCIENTIST_LEFT_BRIEFCASE);
          break;
        }
        ASSERT(holding && d->PlayingCycle && "BriefcaseAD && HoldingBriefcase && d->PlayingCycle");
        // While he merely carries the case he gives up the goal and looks at nothing in
        // particular, so holding it doesn't keep other behaviours from using him.
        if (!PlaysSet(am, putdowns)) {
          if (cd->IsGoalOwner(this)) cd->ReleaseGoal(this);
          if (cd->object_of_interest) SetObjectOfInterest(cd, 0);
        }
        LeftTime = 0;
        // A put-down may start when nothing plays, or over a listening animation while another
        // member of his group talks. Dispose replaces the timer only; he must still have arrived,
        // be idle and have room for the case.
        bool idle = NothingPlays(am);
        if (!idle && cd->group && cd->IsParticipatingInGroup() && cd->group->talker != cd)
          idle = PlaysSet(am, AnimationSets.listens);
        if ((d->Dispose || d->timer <= 0) && arrived && idle && CanPutDownBriefcase(cd) && !putdowns.empty()) {
          animation::PlayRandomAnimation(am, putdowns, animation::PLAY_REPLACE_QUEUE, false, nullptr, 0, 0);
          d->SetState(data::SCIENTIST_LEAVING_BRIEFCASE);
        }
        break;
      }
      case data::SCIENTIST_LEAVING_BRIEFCASE: {
        const bool playing = PlaysSet(am, putdowns);
        // The put-down was queued, so the overlay stays until it actually plays.
        if (playing && d->PlayingCycle) {
          ClearCycleOf(cd, d->CycleId, QuantizeBlend(0.4f), 3);
          d->PlayingCycle = 0;
        }
        // The release comes partway through the animation. LeftTime counts from there, but he
        // reaches SCIENTIST_LEFT_BRIEFCASE only when the put-down has stopped playing.
        if (!holding) {
          LeftTime += dt;
          if (!playing) d->SetState(data::SCIENTIST_LEFT_BRIEFCASE);
        } else if (!playing) {
          // Still holding with no put-down playing means it has not begun or was cut short. The
          // overlay is restored if needed, and unless the put-down is still queued he returns to
          // holding and will try again.
          if (!d->PlayingCycle) BlendOverlay(cd, d);
          if (putdowns.empty() || !animation::IsQueuedType(am, animation::ListTag(putdowns)))
            d->SetState(data::SCIENTIST_HOLDING_BRIEFCASE);
        }
        break;
      }
      case data::SCIENTIST_LEFT_BRIEFCASE:
        // He stays in this state while couriers come and go; the hand-off in Handing is what
        // returns him to holding.
        LeftTime += dt;
        break;
      case data::COURIER_SPY_HOLDING_BRIEFCASE: {
        ASSERT(IsHumanSpy(cd) && "IsSpy");
        if (!holding) {
          if (d->PlayingCycle) ClearCycleOf(cd, d->CycleId, QuantizeBlend(0.2f), 3);
          d->PlayingCycle = 0;
          d->SetState(data::INVALID);
          break;
        }
        if (!d->PlayingCycle) BlendOverlay(cd, d);
        if (arrived && control) {
          if (sci && Dist2(cd->Object->Position, sci->Object->Position) < 1.0f && Arrived(sci) &&
              !sci->holding_right && !(sci->GoalOwner_ && sci->GoalOwner_->BusyWithObject))
            control->AddNormalAction(this, "Hand Off Briefcase", false, 0);
          if (CanPutDownBriefcase(cd)) control->AddNormalAction(this, "Put Down Briefcase", false, 1);
        }
        break;
      }
      case data::COURIER_WALKING_TO_BRIEFCASE: {
        ASSERT(cd->is_ai_controlled && !holding);
        // Someone else may have taken the case during the walk, which makes going on pointless; a
        // bail request ends the trip the same way.
        if (!OnFloor(ad) || d->Bailing) {
          ASSERT(ad->ParentID != cd->Object->ID && "BriefcaseAD->ParentID != cd->Object->ID");
          d->Bailing = 0;
          GiveUp(cd, d);
        } else if (ps->status == pathing::PATH_in_progress) {
          int x = 0, y = 0;
          pathing::pathWorldToCell(&x, &y, ps->goal);
          const int s = pathing::pathGetCharacterVersusCharacterSize();
          // The character's own stamp is lifted for the test, or its own body could make a goal
          // close by look blocked. It must go back straight afterwards so that others still path
          // around the character.
          pathing::pathUnstampCharacter(ps);
          const bool open = pathing::pathTestOpen(x, y, s, s);
          pathing::pathStampCharacter(ps);
          if (!open) GiveUp(cd, d);
        } else if (ps->status == pathing::PATH_failed) {
          GiveUp(cd, d);
        } else {
          ASSERT(cd->object_of_interest == BriefcaseID);
          d->SetState(data::COURIER_TURNING_TO_BRIEFCASE);
          d->timer = 0.5f + 1.5f * float(genrand_real1());
          Idle(cd, d->timer, true);
          Gaze(cd);
          d->Turn = 1;
        }
        break;
      }
      case data::COURIER_LOOKING_WITH_BRIEFCASE: {
        ASSERT(holding && !IsHumanSpy(cd) && arrived &&
               "HoldingBriefcase && BriefcaseAD && !IsSpy && (ps->status == pathing::PATH_success)");
        if (d->Bailing) {
          StopAndPutDown(cd, d, am, ps, false);
        } else if (d->timer <= 0) {
          if (!sci) {
            StopAndPutDown(cd, d, am, ps, false);
            break;
          }
          const float d2 = Dist2(cd->Object->Position, sci->Object->Position);
          // The order of the tests decides. Beyond the outer return distance the courier goes
          // whatever the scientist does. Nearer, a busy scientist means putting the case down and
          // a standing one means going. One who is near but not standing calls for a give-up roll,
          // and if that spares the courier he waits 1.5 to 3 seconds and looks again.
          if (d2 >= d->AlwaysReturnOuterDistance2) {
            ToScientist(d);
          } else if (ScientistBusy(sci)) {
            StopAndPutDown(cd, d, am, ps, false);
          } else if (Arrived(sci)) {
            ToScientist(d);
          } else if (d2 < d->MovingWaitOuterDistance2) {
            if (GiveUpRoll(&d->Failures)) {
              StopAndPutDown(cd, d, am, ps, false);
            } else {
              d->timer = 1.5f + 1.5f * float(genrand_real1());
              Idle(cd, d->timer, true);
            }
          } else {
            ToScientist(d);
          }
        }
        Gaze(cd);
        break;
      }
      case data::COURIER_WALKING_TO_SCIENTIST:
        WalkToScientist(cd, d, am, ps, sci, holding);
        break;
      case data::COURIER_WAITING_AFTER_HANDOFF:
        // The goal is kept through the pause, so the courier lingers by the scientist before
        // another behaviour can have him.
        if (d->timer <= 0) {
          d->SetState(data::INVALID);
          if (cd->IsGoalOwner(this)) cd->ReleaseGoal(this);
        }
        Gaze(cd);
        break;
      case data::COURIER_STOP_AND_PUT_DOWN_BRIEFCASE:
        if (arrived) {
          // The timer set here is consumed by the next state. Bailing cuts the pause to 0.5
          // seconds; otherwise it lies between 0.5 and 2.
          d->timer = d->Bailing ? 0.5f : 0.5f + 1.5f * float(genrand_real1());
          Idle(cd, d->timer, false);
          Gaze(cd);
          d->SetState(data::COURIER_PUTTING_DOWN_BRIEFCASE);
        }
        break;
      case data::COURIER_STOP_AND_HAND_OFF_BRIEFCASE:
        if (arrived) {
          d->timer = d->Bailing ? 0.5f : 0.5f + float(genrand_real1());
          Idle(cd, d->timer, false);
          Gaze(cd);
          d->SetState(data::COURIER_HANDING_BRIEFCASE);
        }
        break;
      case data::COURIER_PICKING_UP_BRIEFCASE:
        PickingUp(cd, d, am, ps, ad, control);
        break;
      case data::COURIER_PUTTING_DOWN_BRIEFCASE:
        PuttingDown(cd, d, am, ps, control);
        break;
      case data::COURIER_TURNING_TO_BRIEFCASE: {
        if (human) {
          if (StartedWalking(cd)) {
            d->SetState(data::INVALID);
            break;
          }
          if (cd->object_of_interest != BriefcaseID) SetObjectOfInterest(cd, BriefcaseID);
          control->AddBusyNormalAction(this, 0);
        }
        ASSERT(cd->object_of_interest == BriefcaseID);
        if (!OnFloor(ad) || d->Bailing) {
          d->Bailing = 0;
          GiveUp(cd, d);
          break;
        }
        // The steps take separate frames: wait out the timer, order the turn once, then pick up on
        // arrival. Without clearing Turn the path would restart every frame and the pick-up would
        // never be reached.
        if (d->timer > 0) {
          if (!human) Gaze(cd);
        } else if (d->Turn) {
          animation::ClearAnimations(am, true, true, false);
          pathing::pathTo(ps, cd->Object->Position, 0, &ps->walk_cycle, -1.0f, 0.0f,
                          FacingTowards(cd->Object->Position, ad->Object->Position));
          d->Turn = 0;
        } else if (arrived && !pickups.empty()) {
          d->SetState(data::COURIER_PICKING_UP_BRIEFCASE);
          animation::PlayRandomAnimation(am, pickups, animation::PLAY_INTERRUPT, true, nullptr, 0, 0);
          if (human) SpyActionAnimHandle = am->playing.handle;
        }
        break;
      }
      case data::COURIER_TURN_WITH_BRIEFCASE: {
        ASSERT(holding && "HoldingBriefcase");
        if (human) {
          if (StartedWalking(cd)) {
            d->SetState(data::COURIER_SPY_HOLDING_BRIEFCASE);
            break;
          }
          control->AddBusyNormalAction(this, 0);
        }
        if (d->Turn) {
          Stop(cd, am, ps);
          d->Turn = 0;
        } else if (arrived) {
          if (human) {
            d->SetState(data::COURIER_SPY_HOLDING_BRIEFCASE);
          } else if (d->Bailing) {
            StopAndPutDown(cd, d, am, ps, false);
          } else {
            // The look lasts 0.5 to 3 seconds, so a draw of 0.4 gives 1.5. LOOKING then decides
            // what to do with the case.
            d->timer = 0.5f + 2.5f * float(genrand_real1());
            Idle(cd, d->timer, true);
            Gaze(cd);
            d->SetState(data::COURIER_LOOKING_WITH_BRIEFCASE);
          }
        }
        break;
      }
      case data::COURIER_HANDING_BRIEFCASE:
        Handing(cd, d, am, ps, sci, control);
        break;
      case data::INVALID:
        ASSERT(IsHumanSpy(cd) && "IsSpy && BriefcaseAD");
        // Offered only to a standing spy with a free right hand, less than 0.8 from the case on
        // the floor.
        if (control && arrived && OnFloor(ad) && !cd->holding_right &&
            Dist2(cd->Object->Position, ad->Object->Position) < 0.64f)
          control->AddNormalAction(this, "Pick Up Briefcase", false, -1);
        break;
      default:
        break;
    }
  }

  // Clearing GoalSet makes WalkToScientist pick a goal on its first frame instead of trusting one
  // left from an earlier trip.
  static void ToScientist(data* d) {
    d->SetState(data::COURIER_WALKING_TO_SCIENTIST);
    d->GoalSet = 0;
  }

  // A roll on the way: go on (turn about with the case) or give up (stop and set it down).
  void RollOrGiveUp(character_data* cd, data* d, animation::animated_model* am, pathing::pathing_state* ps) {
    if (GiveUpRoll(&d->Failures)) {
      StopAndPutDown(cd, d, am, ps, true);
    } else {
      d->SetState(data::COURIER_TURN_WITH_BRIEFCASE);
      d->Turn = 1;
    }
  }

  void WalkToScientist(character_data* cd, data* d, animation::animated_model* am, pathing::pathing_state* ps,
                       character_data* sci, bool holding) {
    ASSERT(holding && !IsHumanSpy(cd) && "HoldingBriefcase && BriefcaseAD && !IsSpy");
    pathing::pathing_state* ps_sci = PathOf(sci);
    // Reached with the case in hand, so even a vanished scientist ends in an orderly put-down
    // rather than a plain GiveUp.
    if (d->Bailing || !sci || !ps_sci) {
      StopAndPutDown(cd, d, am, ps, true);
      return;
    }
    const float d2 = Dist2(cd->Object->Position, sci->Object->Position);
    // The inner distances apply on the way and the outer ones while looking. Farther off than the
    // inner return distance, the courier walks on without asking whether the scientist is busy.
    if (d2 < d->AlwaysReturnInnerDistance2) {
      if (ScientistBusy(sci)) {
        StopAndPutDown(cd, d, am, ps, true);
        return;
      }
      if (Walking(sci) && d2 < d->MovingWaitInnerDistance2) {
        RollOrGiveUp(cd, d, am, ps);
        return;
      }
    }
    if (!d->GoalSet) {
      // While both walk, the courier steers at the scientist himself. GoalSet stays 0, so the aim
      // is renewed each frame until one of them stops.
      if (Walking(sci) && Walking(cd)) {
        ps->partner = ps_sci;
        pathing::pathNewGoal(ps, sci->Object->Position, Keep, nullptr, nullptr);
        return;
      }
      vector_3 spots[20];
      const vector_3 front = FrontOf(sci->Object);
      const int n = pathing::SpiralSearch(sci->Object->Position, spots, 20, 1, 1, 0.09f, 1.0f, &front, 0.8f);
      if (n > 0) {
        // Picks one of up to 20 spots in front of the scientist at random. With 5 found and a draw
        // of 0.7, int(3.5) takes index 3; the min keeps the index within the spots found.
        const vector_3 spot = spots[std::min(n - 1, int(genrand_real2() * double(n)))];
        const float facing = RestingFacing(cd, spot, false);
        ps->partner = nullptr;
        // A courier already walking gets a new goal and keeps his stride; one at rest has his
        // animations cleared and starts a fresh path.
        if (Walking(cd)) {
          d->GoalSet = pathing::pathNewGoal(ps, spot, facing, nullptr, nullptr);
        } else {
          animation::ClearAnimations(am, true, true, false);
          d->GoalSet = pathing::pathTo(ps, spot, 0, &ps->walk_cycle, -1.0f, 0.0f, facing);
        }
      }
      if (!d->GoalSet) RollOrGiveUp(cd, d, am, ps);
      return;
    }
    if (ps->status == pathing::PATH_in_progress) {
      if (Walking(sci)) {
        ps->partner = ps_sci;
        // No plan now is no failure: a walk waiting to re-plan takes the new goal for that plan,
        // and an aim at the cell it is already bound for changes nothing; the next frame aims again.
        pathing::pathNewGoal(ps, sci->Object->Position, Keep, nullptr, nullptr);
        d->GoalSet = 0;
      }
    } else if (ps->status == pathing::PATH_failed) {
      // A failed path costs no roll here: the next frame chooses another spot, and the roll comes
      // only if no goal can be set.
      d->GoalSet = 0;
    } else {
      ASSERT(cd->object_of_interest == BriefcaseID && "cd->object_of_interest == BriefcaseID");
      // Arrival isn't enough, because the scientist may have moved meanwhile. He must stand within
      // 1.0, the range Handing checks again.
      if (d2 > 1.0f || !Arrived(sci)) {
        RollOrGiveUp(cd, d, am, ps);
      } else {
        Stop(cd, am, ps);
        d->SetState(data::COURIER_STOP_AND_HAND_OFF_BRIEFCASE);
      }
    }
  }

  void PickingUp(character_data* cd, data* d, animation::animated_model* am, pathing::pathing_state* ps,
                 attachment::attachment_data* ad, player_control::state* control) {
    const bool arrived = ps->status == pathing::PATH_success;
    const character::anim_set& pickups = character::core_briefcase_pickups;
    if (control) control->AddBusyNormalAction(this, 0);
    // There are three outcomes: the case is in hand, it still lies there, or it can't be had
    // because another took it or a bail came. The third clears the animations before giving up.
    if (Holding(cd)) {
      // Leaving with the case already attached keeps it: the spy simply carries it on, and an AI
      // courier stops and sets it down.
      if (!arrived) {
        if (control) {
          d->SetState(data::COURIER_SPY_HOLDING_BRIEFCASE);
        } else {
          ASSERT((IsHumanSpy(cd) || d->Bailing) && "IsSpy || d->Bailing");
          StopAndPutDown(cd, d, am, ps, true);
        }
        return;
      }
      LeftTime = 0;
      // A successful pick-up wipes the failure count, so each carry starts with the full odds of
      // GiveUpRoll.
      d->Failures = 0;
      ASSERT(!d->PlayingCycle && "!d->PlayingCycle");
      const bool playing = PlaysSet(am, pickups);
      const bool ended = playing && PlayReachedEnd(am);
      if (ended) animation::RemoveAllActions(am, false);
      if (!playing || ended) {
        BlendOverlay(cd, d);
        d->Turn = 1;
        d->SetState(data::COURIER_TURN_WITH_BRIEFCASE);
      }
    } else if (OnFloor(ad) && !d->Bailing) {
      // Neither held nor being picked up means the animation was lost before its attach, so the
      // attempt is abandoned.
      if (!PlaysSet(am, pickups)) {
        ASSERT(!arrived && "!\"something went wrong picking up briefcase!\"");
        GiveUp(cd, d);
      }
    } else {
      animation::ClearAnimations(am, arrived, true, false);
      d->Bailing = 0;
      GiveUp(cd, d);
    }
  }

  void PuttingDown(character_data* cd, data* d, animation::animated_model* am, pathing::pathing_state* ps,
                   player_control::state* control) {
    const bool arrived = ps->status == pathing::PATH_success;
    const character::anim_set& putdowns = character::core_briefcase_putdowns;
    // A spy who walks off ends the action. What he does next depends on whether the release had
    // come: empty hands lead to INVALID, otherwise he carries on with the overlay restored.
    if (control && !arrived) {
      ASSERT(!PlaysSet(am, putdowns) && "am->playing.type != &core_briefcase_putdowns");
      if (!Holding(cd)) {
        d->SetState(data::INVALID);
      } else {
        d->SetState(data::COURIER_SPY_HOLDING_BRIEFCASE);
        BlendOverlay(cd, d);
      }
      return;
    }
    ASSERT(arrived && "ps->status == pathing::PATH_success");
    if (control) control->AddBusyNormalAction(this, 0);
    // This method runs over many frames: pause, start the animation, wait for it and its timer,
    // then finish once the hand is empty. If the case is still held after the wait, the sequence
    // starts again from the check for room.
    if (PlaysSet(am, putdowns)) return;
    if (d->timer > 0) {
      Gaze(cd);
      return;
    }
    if (!Holding(cd)) {
      d->Bailing = 0;
      d->SetState(data::INVALID);
      LeftTime = 0;
      ps->partner = nullptr;
      if (control) RecordRoundEvent("BrP", 0, 0, 0, 101);
      if (cd->IsGoalOwner(this)) {
        // The ban starts only now, after the case is down, and only for a courier who gave up.
        // Phase 3 counts it off once the goal is released.
        if (d->GaveUp) d->timer = 20.0f;
        cd->ReleaseGoal(this);
      }
      return;
    }
    // With no room here the character walks to another spot and comes back through the stopping
    // state. Setting Bailing shortens the pause there to 0.5 seconds.
    if (!CanPutDownBriefcase(cd)) {
      d->Bailing = 1;
      vector_3 spot;
      const int found = pathing::SpiralSearch(cd->Object->Position, &spot, 1,
                                              pathing::pathGetCharacterVersusCharacterSize(), 1, 1.0f);
      ASSERT(found && "SpiralSearch");
      if (!found) {
        GiveUp(cd, d);
        return;
      }
      animation::ClearAnimations(am, true, true, false);
      pathing::pathTo(ps, spot, 0, &ps->walk_cycle, -1.0f, 0.0f, RestingFacing(cd, spot, false));
      d->SetState(data::COURIER_STOP_AND_PUT_DOWN_BRIEFCASE);
      return;
    }
    if (d->PlayingCycle) {
      ClearCycleOf(cd, d->CycleId, QuantizeBlend(0.2f), 3);
      d->PlayingCycle = 0;
    }
    if (putdowns.empty()) return;
    animation::PlayRandomAnimation(am, putdowns, animation::PLAY_INTERRUPT, false, nullptr, 0, 0);
    const float left = animation::GetTotalRemainingTime(am);
    if (control) {
      SpyActionAnimHandle = am->playing.handle;
      d->timer = left;
    } else {
      // Covers the rest of the animation plus 0.5 to 2.5 seconds: with 2 seconds left and a draw
      // of 0.25, the timer is 3. The spy gets no extra wait.
      d->timer = left + 0.5f + 2.0f * float(genrand_real1());
      Idle(cd, d->timer, false);
    }
  }

  void Handing(character_data* cd, data* d, animation::animated_model* am, pathing::pathing_state* ps,
               character_data* sci, player_control::state* control) {
    ASSERT(Holding(cd) && "HoldingBriefcase && BriefcaseAD");
    const bool arrived = ps->status == pathing::PATH_success;
    if (control && !arrived) {
      ASSERT(!PlaysSet(am, character::core_briefcase_putdowns));
      d->SetState(data::COURIER_SPY_HOLDING_BRIEFCASE);
      BlendOverlay(cd, d);
      return;
    }
    if (!Holding(cd)) {
      d->SetState(data::INVALID);
      return;
    }
    ASSERT(arrived);
    if (control) control->AddBusyNormalAction(this, 0);
    // Checked every frame, since the scientist can walk off during the pause. The spy then just
    // keeps holding the case, while an AI courier puts it down.
    if (!sci || !Arrived(sci) || Dist2(cd->Object->Position, sci->Object->Position) >= 1.0f) {
      if (control)
        d->SetState(data::COURIER_SPY_HOLDING_BRIEFCASE);
      else
        StopAndPutDown(cd, d, am, ps, false);
      return;
    }
    if (!sci->holding_right) {
      if (d->timer <= 0) {
        data* d_sci = GetData<data>(this, sci, true);
        ASSERT(d_sci->State == data::SCIENTIST_LEFT_BRIEFCASE && "d_sci->State == data::SCIENTIST_LEFT_BRIEFCASE");
        // Moves the existing case straight to the scientist's hand. The giver's hand is cleared
        // only after this succeeds, so a failed attach leaves him holding it. The call also draws
        // the scientist a new wait before his next put-down.
        const bool given = AttachBriefcase(sci);
        ASSERT(given && " verify( AttachBriefcase(cd_sci) )");
        if (!given) return;
        cd->holding_right = 0;
        ps->partner = nullptr;
        ClearCycleOf(cd, d->CycleId, QuantizeBlend(0.2f), 3);
        d->PlayingCycle = 0;
        if (control) {
          d->SetState(data::INVALID);
          RecordRoundEvent("Brr", 0, 0, 0, 101);
        } else {
          d->SetState(data::COURIER_WAITING_AFTER_HANDOFF);
          d->timer = 0.5f + 1.5f * float(genrand_real1());
          Idle(cd, d->timer, false);
        }
        d_sci->SetState(data::SCIENTIST_HOLDING_BRIEFCASE);
        return;
      }
    } else {
      // Something else fills the scientist's right hand, so the case is set down beside him.
      // GaveUp keeps an AI courier from picking it up again at once.
      ASSERT(sci->holding_right != BriefcaseID && "cd_sci->holding_right != BriefcaseID");
      d->SetState(data::COURIER_PUTTING_DOWN_BRIEFCASE);
      d->timer = 0.5f + float(genrand_real1());
      Idle(cd, d->timer, false);
      Gaze(cd);
      d->GaveUp = 1;
      return;
    }
    if (!control) Gaze(cd);
  }
};

// The single instance that holds the shared ids; the accessors below read them from it.
briefcase BriefcaseObject;

}  // namespace

situation& Briefcase = BriefcaseObject;

const char* BriefcaseStateName(uint32_t state) {
  // Indexed by the state's value, so the order must follow the state enumeration and the bound of
  // 17 must match the number of names. Larger values give "?".
  static const char* const names[] = {"SCIENTIST_HOLDING_BRIEFCASE",         "SCIENTIST_LEAVING_BRIEFCASE",
                                      "SCIENTIST_LEFT_BRIEFCASE",            "SCIENTIST_ACCEPTING_BRIEFCASE",
                                      "COURIER_SPY_HOLDING_BRIEFCASE",       "COURIER_WALKING_TO_BRIEFCASE",
                                      "COURIER_LOOKING_WITH_BRIEFCASE",      "COURIER_WALKING_TO_SCIENTIST",
                                      "COURIER_WAITING_AFTER_HANDOFF",       "COURIER_STOP_AND_PUT_DOWN_BRIEFCASE",
                                      "COURIER_STOP_AND_HAND_OFF_BRIEFCASE", "COURIER_PICKING_UP_BRIEFCASE",
                                      "COURIER_PUTTING_DOWN_BRIEFCASE",      "COURIER_TURNING_TO_BRIEFCASE",
                                      "COURIER_TURN_WITH_BRIEFCASE",         "COURIER_HANDING_BRIEFCASE",
                                      "INVALID"};
  return state < 17 ? names[state] : "?";
}

uint32_t BriefcaseObjectID() { return BriefcaseObject.BriefcaseID; }
uint32_t BriefcaseScientistID() { return BriefcaseObject.ScientistID; }
briefcase_data* GetBriefcaseData(character_data* cd, bool create) {
  return GetData<briefcase_data>(&Briefcase, cd, create);
}

// The count rises before the odds are chosen, so the first call uses 0.25, then 0.1, then 0.5, and
// a fourth always gives up. The chance of lasting through the first three is 0.75 * 0.9 * 0.5,
// about 0.34.
bool GiveUpRoll(uint32_t* failures) {
  *failures += 1;
  const double r = genrand_real1();
  switch (*failures) {
    case 1: return r < 0.25;
    case 2: return r < 0.1;
    case 3: return r < 0.5;
    default: return true;
  }
}

bool CanPutDownBriefcase(character_data* cd) {
  if (!cd || !cd->Object) return false;
  animation::animated_model* am = animation::GetSubsystem(cd->Object);
  // The reach of the arm grows with the model, so the offset is scaled; without a model a scale of
  // 1 is used.
  const float scale = am && am->model ? am->model->scale : 1.0f;
  const matrix_3x3 frame = object_system::object::GetFrame(cd->Object);
  const vector_3 spot = cd->Object->Position + frame * (PutDownOffset * scale);
  int x = 0, y = 0;
  pathing::pathWorldToCell(&x, &y, spot);
  if (pathing::pathGetCharacterValue(x, y) != 1) return false;
  // A free cell is not enough: there must also be a place for a character to stand beside the
  // case. The search uses the same arguments as MayStartTrip, so a case set down here can be
  // approached. Only the count matters, hence the null result pointer.
  return pathing::SpiralSearch(spot, nullptr, 1, pathing::pathGetCharacterVersusCharacterSize(), BriefcasePathValue,
                               0.16f, 0.64f) > 0;
}

}  // namespace situations
