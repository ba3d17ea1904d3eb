/*
 * Runs a small state machine per character, kept in looking_data, so the one situation object
 * holds no state of its own. The first phase rolls the dice, picks an area and an open spot in it,
 * starts the walk and takes the goal; the second notes a bail request; the third goes from walking
 * to looking and releases the goal. One timer serves both states: patience with a blocked spot
 * while walking, time left to stand while looking. Once the goal is gone, the next third phase
 * sets the state to NONE.
 */
#include "situation/looking.h"

#include <algorithm>

#include "base/gl/simple_font.h"
#include "base/random.h"
#include "base/profiler.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/look_area/look_area.h"
#include "situation/character_fields.h"
#include "situation/object_commands.h"
#include "situation/shared.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/object_desc.h"

namespace situations {

// Weighted draw in two passes: the first sums the shares, the second adds them up again until the
// running sum passes t. With shares 0.2, 0.3 and 0.5 and t = 0.4, the sum goes 0.2, 0.5 and the
// second area wins. A total of 0, or a t that lands exactly on the total, gives (null, 0), so
// callers must test the pointer.
std::pair<look_area::look_area_data*, uint32_t> HackPickLookArea() {
  PROF_ZONE("situations::HackPickLookArea");
  if (!Level) return {nullptr, 0};
  std::vector<look_area::look_area_data*> all;
  object_system::GetAllSubsystemsByTypes(object_system::ANY_OBJECT_TYPE, object_system::SUBSYSTEM_LOOK_AREA, all,
                                         NotDestroyedFilter);
  std::vector<look_area::look_area_data*> areas;
  for (look_area::look_area_data* la : all)
    if (la->Object->Type == object_types::PAINTING || la->Object->Type == object_types::WINDOW) areas.push_back(la);
  double total = 0;
  for (look_area::look_area_data* la : areas)
    for (uint32_t i = 0; i < la->Areas.size(); ++i) total += Level->AreaFraction(la, i);
  const double t = genrand_real1() * total;
  double sum = 0;
  for (look_area::look_area_data* la : areas)
    for (uint32_t i = 0; i < la->Areas.size(); ++i) {
      sum += Level->AreaFraction(la, i);
      if (t < sum) return {la, i};
    }
  return {nullptr, 0};
}

namespace {

using data = looking_data;

// NONE has the value 2, one past the table, and would print as "?".
const char* StateName(uint32_t s) {
  static const char* const names[] = {"WALKING_TO_LOOK_AREA", "LOOKING"};
  return s < 2 ? names[s] : "?";
}

// A random spot of the area; true when its cell is open (footprint value exactly 1).
bool RandomSpot(const look_area::area& a, vector_3* spot) {
  // Two statements, because C++ leaves open the order in which call arguments are evaluated.
  // Subtracting 0.5 centres the offsets: they run from -0.5 to 0.5, and a draw of 0.75 becomes
  // 0.25.
  const float r1 = float(genrand_real1());
  const float r2 = float(genrand_real1());
  *spot = AreaPoint(a, r1 - 0.5f, r2 - 0.5f);
  int x, y;
  pathing::pathWorldToCell(&x, &y, *spot);
  return pathing::pathGetFootprintValue(x, y, 1, 1, false) == 1;
}

class looking final : public situation {
 public:
  looking() : situation(false, false, false) {}
  ~looking() = default;

  float Score(character_data*) override { return 3.0f; }

  void CharacterTick_Phase1(float, character_data* cd, player_control::state*) override {
    animation::animated_model* am;
    pathing::pathing_state* ps;
    data* d = Records(cd, &am, &ps);
    if (!d || !IsGoalFree(cd)) return;
    // Rolled anew on each tick with the goal free; something in either hand doubles the chance.
    const float p = (cd->holding_right || cd->holding_left) ? 0.35f : 0.175f;
    if (!(genrand_real1() < p)) return;
    auto [la, index] = HackPickLookArea();
    if (!la) return;
    const look_area::area& a = la->Areas[index];
    vector_3 spot;
    bool found = false;
    // When five draws all hit cells that are not open, neither the path nor the goal has been
    // touched yet, and a later roll can try again.
    for (int i = 0; i < 5 && !found; ++i) found = RandomSpot(a, &spot);
    if (!found) return;
    animation::ClearAnimations(am, true, true, false);
    pathing::pathTo(ps, spot, 0, &ps->walk_cycle, -1.0f, 0.0f, a.angle);
    // Called outside the ASSERT, so the goal is taken even where ASSERT compiles to nothing.
    const bool took = cd->AcquireGoal(this);
    ASSERT(took && " verify( cd->AcquireGoal(this) )");
    d->timer = 2.0f;
    d->State = data::WALKING_TO_LOOK_AREA;
    d->LookAreaID = la->Object->ID;
    d->LookAreaIndex = int32_t(index);
    // Cleared first, so that a flag left from a visit cut short cannot carry over to a painting or
    // to a full right hand.
    d->WillCheckWatch = 0;
    if (!cd->holding_right && la->Object->Type == object_types::WINDOW) d->WillCheckWatch = genrand_real1() < 0.35;
    SetObjectOfInterest(cd, la->Object->ID);
  }

  void CharacterTick_Phase2(float, character_data* cd, player_control::state*) override {
    if (data* d = GetData<data>(this, cd, true)) d->Bail = HasRequest(cd, RequestCode("bail"));
  }

  void CharacterTick_Phase3(float dt, character_data* cd, player_control::state*) override {
    animation::animated_model* am;
    pathing::pathing_state* ps;
    data* d = Records(cd, &am, &ps);
    if (!d) return;
    d->timer -= dt;
    if (!cd->IsGoalOwner(this)) {
      d->State = data::NONE;
      return;
    }
    switch (d->State) {
      case data::WALKING_TO_LOOK_AREA: Walking(cd, d, ps); break;
      case data::LOOKING: Looking(cd, d, am); break;
      default: ASSERT(!"unknown state!"); break;
    }
    // The state step above may have released the goal already, hence the second ownership test
    // before releasing it here.
    if (d->Bail) {
      animation::ClearAnimations(am, true, true, false);
      if (cd->IsGoalOwner(this)) cd->ReleaseGoal(this);
    }
  }

  const char* GetContentName() override { return "looking"; }

  void GetDebugString(morricklib::text_block& text, character_data* cd) override {
    ASSERT(cd);
    data* d = cd ? GetData<data>(this, cd, false) : nullptr;
    if (!d || d->State == data::NONE) return;
    text.PrintLine("state: %s (%d), %.1f", StateName(d->State), int(d->State), d->timer);
  }

 private:
  // Null when the object or a subsystem is missing; callers must then not use the two
  // out-pointers.
  data* Records(character_data* cd, animation::animated_model** am, pathing::pathing_state** ps) {
    ASSERT(cd);
    if (!cd || !cd->Object) return nullptr;
    *am = animation::GetSubsystem(cd->Object);
    *ps = pathing::GetSubsystem(cd->Object);
    ASSERT(*am && "am");
    ASSERT(*ps && "ps");
    if (!*am || !*ps) return nullptr;
    return GetData<data>(this, cd, true);
  }

  void Walking(character_data* cd, data* d, pathing::pathing_state* ps) {
    if (ps->status == pathing::PATH_in_progress) {
      int gx, gy;
      pathing::pathWorldToCell(&gx, &gy, ps->goal);
      // The character's own stamp comes off first, or it could make the goal cell look taken. The
      // stamp below has to follow on each path through this branch, also after the goal is
      // released.
      pathing::pathUnstampCharacter(ps);
      if (pathing::pathTestOpen(gx, gy, 1, 1, false)) {
        // Winding the timer back while the cell is open makes it measure unbroken blockage: after
        // about two seconds of it the goal is given up.
        d->timer = 2.0f;
      } else if (d->timer > 0) {
        ASSERT(d->LookAreaID && "d->LookAreaID");
        object_system::object* o = LiveObject(d->LookAreaID);
        look_area::look_area_data* la = o ? look_area::GetSubsystem(o) : nullptr;
        const bool valid = la && d->LookAreaIndex >= 0 && la->Areas.size() > size_t(d->LookAreaIndex);
        ASSERT(valid && "la && (la->Areas.size() > d->LookAreaIndex)");
        if (valid) {
          const look_area::area& a = la->Areas[size_t(d->LookAreaIndex)];
          for (int i = 0; i < 5; ++i) {
            vector_3 spot;
            if (!RandomSpot(a, &spot)) continue;
            if (!pathing::pathNewGoal(ps, spot, a.angle, nullptr, nullptr))
              pathing::pathTo(ps, spot, 0, &ps->walk_cycle, -1.0f, 0.0f, a.angle);
          }
        }
      } else {
        cd->ReleaseGoal(this);
      }
      pathing::pathStampCharacter(ps);
    } else if (ps->status == pathing::PATH_failed) {
      cd->ReleaseGoal(this);
    } else {
      // A status that is neither in progress nor failed counts as arrival. A draw of 0.4 gives 2 s
      // until the watch check, or 7 s of plain looking.
      d->State = data::LOOKING;
      const float r = float(genrand_real1());
      d->timer = d->WillCheckWatch ? 5.0f * r : 5.0f + 5.0f * r;
    }
  }

  void Looking(character_data* cd, data* d, animation::animated_model* am) {
    const bool watch = PlaysWatchCheck(am);
    // Another animation with a non-zero type keeps the timer at 1 to 3 s or more, so the visit
    // cannot end in the middle of it. The watch check is exempt, as its own length goes into the
    // timer below.
    if (am->playing.animid != -1 && am->playing.type != 0 && !watch)
      d->timer = std::max(d->timer, 1.0f + 2.0f * float(genrand_real1()));
    if (d->timer >= 0) return;
    if (d->WillCheckWatch) {
      if (!character::core_watch_checks.empty())
        animation::PlayRandomAnimation(am, character::core_watch_checks, animation::PLAY_QUEUE, false, nullptr, 0, 0);
      // With the flag cleared, the next time the timer runs out the other branch ends the visit.
      d->timer = animation::GetTotalRemainingTime(am) + 1.0f + 5.0f * float(genrand_real1());
      d->WillCheckWatch = 0;
    } else if (am->playing.animid == -1) {
      // The timer has run out, but the goal is kept until no animation plays.
      cd->ReleaseGoal(this);
    }
  }

  static bool PlaysWatchCheck(animation::animated_model* am) { return PlaysType(am, character::core_watch_checks); }
};

looking LookingObject;

}  // namespace

situation& Looking = LookingObject;

}  // namespace situations
