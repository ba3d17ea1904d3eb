/*
 * Walks characters over a grid of cells and marks the cells they occupy. pathTo stores the order
 * and pathToInternal turns it into runs of equal steps; pathUpdate advances progress t along the
 * current step and, through NextStep, BeginRun and SetupStep, takes up the next one. During a step
 * (cx, cy) is the cell being left and (ex, ey) the one being entered, and both carry the
 * character's stamp. Stamps are found again only through these four fields, so they must be lifted
 * before the fields change and set again afterwards. The timer drives delays, retries and regular
 * re-planning.
 */
#include "object/subsystems/pathing/pathing.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/assert.h"
#include "base/log.h"
#include "base/math1d.h"
#include "base/profiler.h"
#include "base/random.h"
#include "object/replication.h"

namespace pathing {

namespace {

constexpr float TWO_PI_F = 6.283184f;
constexpr float DIAGONAL_FACTOR = 1.414f;
constexpr float STOP_FADE = 0.1f;

using object_system::object;

bool SingleRunOfOne(const pathing_state* p) { return p->path.size() == 1 && p->path[0].length == 1; }

// b moved by whole turns to within half a turn of a.
float NearestAngle(float a, float b) {
  // An infinite b would keep the loops below running for ever.
  if (!std::isfinite(b)) return a;
  // A large gap is wrapped in one go: at great magnitudes, taking off a single turn may not change
  // a float at all.
  if (std::fabs(b - a) > 64.0f * float(morricklib::PI)) b = a + WrapAngle(b - a);
  while (b - a > float(morricklib::PI)) b -= float(morricklib::TWO_PI);
  while (a - b > float(morricklib::PI)) b += float(morricklib::TWO_PI);
  return b;
}

// Facing 0 looks along +y, hence the quarter turn: a run of (0, 1) gives 0 and a run of (1, 0)
// gives about -1.57.
float RunDirection(const path_segment& s) { return std::atan2(float(s.dy), float(s.dx)) - 1.570796f; }

void BlendOut(pathing_state* p, float fade) {
  if (p->cycle) object_system::replicate::BlendCycle(p->Object, p->cycle->animid, 0.0f, fade, 0);
}

void ObjectCell(const pathing_state* p, int* x, int* y) { pathWorldToCell(x, y, p->Object->Position); }

// Slows a step whose turn would be too fast; time_scale is progress per second, so its product
// with the turn is radians per second. Progress carried over from the previous step is converted
// through time: t = 0.1 at an old scale of 5 is 0.02 s, which at a capped scale of 2 becomes 0.04.
void TurnCap(pathing_state* p, float old_time_scale) {
  const float turn = std::fabs(p->end_facing - p->start_facing);
  if (p->time_scale * turn > PATH_MAX_TURN_RATE) {
    p->time_scale = PATH_MAX_TURN_RATE / turn;
    if (p->t != 0 && old_time_scale > 0) p->t = std::min(p->t / old_time_scale * p->time_scale, 0.99f);
  }
}

// The point of a cell nearest to p, a hair inside it so that it converts back to that cell.
vector_3 InsideCell(const vector_3& p, int x, int y) {
  constexpr float INSET = 1e-4f;  // metres; far above the rounding of positions on any floor
  const float x0 = float(x) * PATH_CELL_SIZE + INSET, x1 = float(x + 1) * PATH_CELL_SIZE - INSET;
  const float y0 = float(y) * PATH_CELL_SIZE + INSET, y1 = float(y + 1) * PATH_CELL_SIZE - INSET;
  return vector_3(std::clamp(p.x, x0, x1), std::clamp(p.y, y0, y1), p.z);
}

// Where the step puts the character at progress u (0 at its start, 1 at its end).
vector_3 StepPosition(const pathing_state* p, float u) {
  // A negative corner_u marks a step that runs straight from start to end.
  if (p->corner_u < 0) return p->start + (p->end - p->start) * u;
  const bool leaving = u < p->corner_u;
  const vector_3 at = leaving ? p->start + (p->corner - p->start) * (u / p->corner_u)
                              : p->corner + (p->end - p->corner) * ((u - p->corner_u) / (1.0f - p->corner_u));
  // On the corner itself a position can round into a side cell: it is moved the hair back into
  // the cell the character is leaving or entering.
  int x, y;
  pathWorldToCell(&x, &y, at);
  if ((x == p->cx && y == p->cy) || (x == p->ex && y == p->ey)) return at;
  return leaving ? InsideCell(at, p->cx, p->cy) : InsideCell(at, p->ex, p->ey);
}

void PlaceOnStep(pathing_state* p, float t) {
  object* o = p->Object;
  // With ease_a 0 and ease_b 1, u equals t and the step runs at an even pace.
  const float u = p->ease_a * t * t + p->ease_b * t;
  o->Position = StepPosition(p, u);
  if (p->start_facing != p->end_facing) o->Facing = p->start_facing + (p->end_facing - p->start_facing) * u;
  // The character's own stamps are lifted while its cell is tested, then set again with the new
  // facing. The stamped cells stay the same here; only SetupStep and the planning code move them
  // on.
  pathUnstampCharacter(p);
  int sx, sy;
  ObjectCell(p, &sx, &sy);
  ASSERT(internalMcostTest(sx,sy));
  pathStampCharacter(p);
}

// A diagonal step passes from its cell into the next only through the corner the two share. The
// straight line from anywhere off the cell's diagonal would cut through one of the two side cells,
// which the step never tested and which may be closed: within another character's reach (the two
// would come closer than the stamps allow) or within a wall's margin.
void SetUpCorner(pathing_state* p, const path_segment& seg) {
  p->corner_u = -1.0f;
  if (!seg.dx || !seg.dy) return;
  // The larger index on each axis is the shared edge: from cell (3, 4) to (2, 5) the corner lies
  // at (3, 5) cell sizes.
  p->corner = vector_3(float(std::max(p->cx, p->ex)) * PATH_CELL_SIZE, float(std::max(p->cy, p->ey)) * PATH_CELL_SIZE,
                       p->start.z);
  // corner_u is the first leg's share of the whole way, which keeps the pace even across the
  // corner: legs of 0.3 m and 0.1 m give 0.75. It is held off 0 and 1 because StepPosition divides
  // by corner_u and by 1 - corner_u.
  const float first = Distance(p->start, p->corner), second = Distance(p->corner, p->end);
  // Both legs have some length: the start lies in its cell and the end in the next, never both on
  // the corner.
  p->corner_u = std::clamp(first + second > 0 ? first / (first + second) : 0.5f, 1e-3f, 1.0f - 1e-3f);
}

// Makes the entered cell the one the character stands in, so both stamps fall on it. The callers
// lift the old stamps first, as the cell being left is forgotten here.
void FinishStep(pathing_state* p) {
  if (!p->stay) {
    int x, y;
    ObjectCell(p, &x, &y);
    ASSERT(x == p->ex && y == p->ey);
    p->cx = p->ex;
    p->cy = p->ey;
  }
  pathStampCharacter(p);
}

// Sets up the one-step path {0, 0, 1} used when the goal lies in the character's own cell: a
// straight move to the exact goal while turning to the goal facing.
void SingleStepSetup(pathing_state* p) {
  ASSERT(p->path.size() == 1 && p->path[0].length == 1);
  object* o = p->Object;
  p->segment = p->step = 0;
  p->start_facing = std::fmod(o->Facing, TWO_PI_F);
  // Re-planning inside the goal cell may meet a goal that keeps the facing.
  p->end_facing =
      p->goal_facing == PATH_KEEP_FACING ? p->start_facing : NearestAngle(p->start_facing, p->goal_facing);
  p->start = o->Position;
  p->end = p->goal;
  p->corner_u = -1.0f;
  p->t = 0;
  const float old_time_scale = p->time_scale;
  // The floor of 1 mm avoids dividing by zero when the character already stands on the goal;
  // TurnCap then stretches the step if there is a turn to make.
  p->time_scale = p->speed / std::max(Distance(p->start, p->end), 0.001f);
  TurnCap(p, old_time_scale);
  ASSERT(p->time_scale != 0);
}

// Declared ahead because BeginRun and SetupStep reach each other through NextStep.
bool SetupStep(pathing_state* p, int s, float t);

void BeginRun(pathing_state* p, int k, float t) {
  if (k < int(p->path.size())) {
    p->segment = k;
    SetupStep(p, 0, t);
    return;
  }
  // No run is left, so the walk has arrived. The stamps are lifted before FinishStep moves cx and
  // cy.
  p->status = PATH_success;
  pathUnstampCharacter(p);
  FinishStep(p);
  p->path.clear();
  if (p->cycle) BlendOut(p, p->cycle->blend_out);
}

void NextStep(pathing_state* p, int s, float t) {
  if (s == int(p->path[size_t(p->segment)].length)) BeginRun(p, p->segment + 1, t);
  else SetupStep(p, s, t);
}

bool SetupStep(pathing_state* p, int s, float t) {
  PROF_ZONE("setupStep");
  ASSERT(p->Object && p && (p->segment < (int)p->path.size()));
  if (p->segment >= int(p->path.size())) return false;
  object* o = p->Object;
  const path_segment seg = p->path[size_t(p->segment)];
  // The next cell is counted from the cell just entered, not from the object's position.
  const int nx = p->ex + seg.dx, ny = p->ey + seg.dy;
  // Lifted before the test, so that the character is not blocked by its own stamps.
  pathUnstampCharacter(p);

  if (!pathTestOpen(nx, ny)) {
    p->path.clear();
    FinishStep(p);
    // Three blocked steps are each answered by a random wait of up to 0.1 s, after which
    // pathUpdate plans again; the fourth fails the walk. A successful step does not reset the
    // count, pathTo does.
    ++p->blocked_steps;
    if (p->blocked_steps < 4) {
      const float r1 = float(genrand_real1()), r2 = float(genrand_real1());
      p->timer = r1 * r2 * 0.1f;
      return false;
    }
    p->status = PATH_failed;
    // With the path empty and the timer negative, pathUpdate just returns the status.
    p->timer = -1.0f;
    if (p->cycle) BlendOut(p, p->cycle->blend_out);
    return false;
  }
  // The next cell is claimed before the character moves towards it, which closes it to others from
  // the start of the step.
  p->cx = p->ex;
  p->cy = p->ey;
  p->ex = nx;
  p->ey = ny;
  pathStampCharacter(p);

  const bool last_of_run = s + 1 == int(seg.length);
  const bool last_run = p->segment + 1 == int(p->path.size());
  const bool last_step = last_of_run && last_run;
  // Taking off whole turns keeps the facing from growing over a long walk.
  p->start_facing = std::fmod(o->Facing, TWO_PI_F);
  if (last_step && p->goal_facing != PATH_KEEP_FACING) {
    p->end_facing = NearestAngle(p->start_facing, p->goal_facing);
  } else if (last_of_run && !last_run) {
    const float next = NearestAngle(p->start_facing, RunDirection(p->path[size_t(p->segment) + 1]));
    // A bend is shared between two steps: coming from +y (0) with a run along +x next (-1.57),
    // this step ends at -0.785 and the next run's first step turns the rest.
    p->end_facing = (p->start_facing + next) / 2;
  } else if (s > 0) {
    p->end_facing = p->start_facing;
  } else {
    p->end_facing = NearestAngle(p->start_facing, RunDirection(seg));
  }

  p->step = s;
  p->start = o->Position;
  // The last step ends on the exact goal, which may lie anywhere in its cell.
  if (last_step) p->end = p->goal;
  else pathCellToWorld(&p->end, p->ex, p->ey, o->Position.z);
  SetUpCorner(p, seg);

  // Progress left over from the previous step is kept but held below 1, so one update starts at
  // most one new step after a long frame.
  p->t = t < 1 ? t : 0.999f;
  const float old_time_scale = p->time_scale;
  p->time_scale = p->speed / PATH_CELL_SIZE;
  // A diagonal step is 1.414 cells long, so its progress runs slower to keep the same speed over
  // the floor.
  if (seg.dx && seg.dy) p->time_scale /= DIAGONAL_FACTOR;
  TurnCap(p, old_time_scale);
  ASSERT(p->t >= 0 && p->t < 1);
  PlaceOnStep(p, p->t);
  p->ease_a = 0;
  p->ease_b = 1;
  // The walk animation ends as the character arrives.
  if (last_step && !SingleRunOfOne(p) && p->cycle) BlendOut(p, p->cycle->blend_out);
  ASSERT(p->time_scale != 0);
  return true;
}

bool pathToInternal(pathing_state* p) {
  PROF_ZONE("pathToInternal");
  object* o = p->Object;
  p->path.clear();
  int sx, sy, gx, gy;
  ObjectCell(p, &sx, &sy);
  pathWorldToCell(&gx, &gy, p->goal);
  if (sx == gx && sy == gy) {
    p->status = PATH_in_progress;
    // A re-plan can find the character inside the goal cell in the middle of a step; its stamps
    // must follow it there, or the arrival would stamp the cell it was heading for.
    pathUnstampCharacter(p);
    p->cx = p->ex = sx;
    p->cy = p->ey = sy;
    pathStampCharacter(p);
    p->path.push_back({0, 0, 1});
    SingleStepSetup(p);
    return true;
  }

  // The search must not see the character's own stamps or its partner's. The partner is ignored
  // for the search alone: its stamps are back before any step is tested.
  pathUnstampCharacter(p);
  if (p->partner) pathUnstampCharacter(p->partner);
  pathFind(sx, sy, gx, gy, p->path);
  if (p->partner) pathStampCharacter(p->partner);
  pathStampCharacter(p);

  if (!p->path.empty()) {
    p->timer = PATH_REPLAN_INTERVAL;
    // The animation is played faster or slower to match the ground speed: a cycle that naturally
    // covers 1.2 m/s plays at 0.5 when walked at 0.6 m/s.
    p->time_factor = p->cycle ? p->speed / pathNaturalSpeed(p->cycle) : 1.0f;
    object_system::replicate::SetTimeFactor(o, p->time_factor, 0);
    pathUnstampCharacter(p);
    ASSERT(pathTestOpen(sx,sy));
    // Both cells restart at the one under the character, because SetupStep counts on from (ex,
    // ey).
    p->cx = p->ex = sx;
    p->cy = p->ey = sy;
    pathStampCharacter(p);
    BeginRun(p, 0, 0.0f);
    // A step that found its cell blocked left no path: the character does not set off.
    if (!p->path.empty() && !SingleRunOfOne(p) && p->cycle) {
      // Uses the turn of the step BeginRun has just set up, so it must come after it. A quarter
      // turn gives u = 0.5, the mean of the two blend times.
      const float u = std::fabs(WrapAngle(p->end_facing - p->start_facing)) / float(morricklib::PI);
      const float b = (1 - u) * p->cycle->blend_in_straight + u * p->cycle->blend_in_turned;
      object_system::replicate::BlendCycle(o, p->cycle->animid, 1.0f, b, 0);
    }
    return true;
  }

  // Failed searches wait about 0.2, 0.3 and 0.4 s, each varied by up to 10 percent, and the fourth
  // gives up. The walk cycle is already faded out at the second.
  ++p->plan_failures;
  if (p->plan_failures >= 2 && p->cycle) BlendOut(p, p->cycle->blend_out);
  if (p->plan_failures < 4) {
    const float r = float(genrand_real1());
    p->timer = (float(p->plan_failures) * 0.1f + 0.1f) * (0.9f + 0.2f * r);
    return false;
  }
  p->status = PATH_failed;
  p->timer = -1.0f;
  BlendOut(p, STOP_FADE);
  return false;
}

}  // namespace

float pathNaturalSpeed(const animation::cycle_info* cycle) {
  // pathToInternal divides by this speed, so a missing cycle or one without a usable stride falls
  // back to the default.
  if (cycle && cycle->translation > 0 && cycle->duration > 0 && std::isfinite(cycle->translation / cycle->duration))
    return cycle->translation / cycle->duration;
  LogPrintf(0, "Locomotion cycle %d has no stride (%g m in %g s); walking at %g m/s\n", cycle ? cycle->animid : -1,
            cycle ? double(cycle->translation) : 0.0, cycle ? double(cycle->duration) : 0.0,
            double(PATH_DEFAULT_SPEED));
  return PATH_DEFAULT_SPEED;
}

bool pathTo(pathing_state* p, const vector_3& goal, uint32_t, animation::cycle_info* cycle, float speed, float delay,
            float facing) {
  PROF_ZONE("pathing::pathTo");
  ASSERT(p && p->Object && cycle);
  if (!p || !p->Object || !cycle) return false;
  object* o = p->Object;
  p->path.clear();
  ASSERT(goal.z == 0.0f);
  p->goal = goal;
  p->goal_facing = facing;
  p->plan_failures = 0;
  p->blocked_steps = 0;
  p->waiting = false;
  p->cycle = cycle;
  p->ease_a = 0;
  p->ease_b = 1;
  p->speed = speed > 0 ? speed : pathNaturalSpeed(cycle);

  int sx, sy, gx, gy;
  ObjectCell(p, &sx, &sy);
  pathWorldToCell(&gx, &gy, goal);
  if (sx == gx && sy == gy) {
    p->stay = true;
    // The current facing becomes the goal facing, so the character holds it while it shifts within
    // the cell.
    if (p->goal_facing == PATH_KEEP_FACING) p->goal_facing = o->Facing;
    if (delay == 0) {
      p->status = PATH_in_progress;
      p->timer = -1.0f;
      p->path.push_back({0, 0, 1});
      SingleStepSetup(p);
      return true;
    }
  } else {
    p->stay = false;
  }

  p->status = PATH_in_progress;
  if (delay <= 0) {
    // False here means the first search failed, not that the order has ended: the status stays in
    // progress and pathUpdate tries again when the timer runs out.
    if (!pathToInternal(p)) {
      BlendOut(p, STOP_FADE);
      return false;
    }
    return true;
  }
  BlendOut(p, cycle->blend_out);
  // Planning is left to pathUpdate once the delay has passed, so true does not yet mean that a
  // route exists.
  p->timer = delay;
  return true;
}

int pathUpdate(pathing_state* p, float dt) {
  PROF_ZONE("pathing::pathUpdate");
  if (!p || !p->Object) return PATH_failed;
  if (p->path.empty() && p->timer < 0) return p->status;
  if (p->timer >= 0) {
    // Set whenever the timer runs and cleared below if there is a path, so it stays true just
    // while the character stands waiting.
    if (p->status == PATH_in_progress) p->waiting = true;
    p->timer -= dt;
    if (p->timer < 0) {
      // The re-planning timer can outlast the walk; the status test keeps an arrived character
      // from planning again. The update in which the timer expires does not advance the step.
      if (p->status != PATH_success) pathToInternal(p);
      return p->status;
    }
  }
  if (!p->path.empty()) {
    if (p->status == PATH_in_progress) p->waiting = false;
    ASSERT(p->time_scale != 0);
    p->t += p->time_scale * dt;
    // The character is put exactly on the step's end before the surplus goes to the next step: t =
    // 1.2 places it at 1 and passes on 0.2.
    PlaceOnStep(p, std::min(p->t, 1.0f));
    if (p->t >= 1) NextStep(p, p->step + 1, p->t - 1);
  }
  return p->status;
}

bool pathNewGoal(pathing_state* p, const vector_3& goal, float facing, int* x, int* y) {
  PROF_ZONE("pathing::pathNewGoal");
  ASSERT(p);
  if (!p || !p->Object) return false;
  bool result = false;
  ASSERT(goal.z == 0.0f);
  if (p->status != PATH_in_progress) return false;

  // Lifted for the cell test and the search below. The branches all run on to the stamping at the
  // end; a return in between would leave both characters unmarked.
  pathUnstampCharacter(p);
  if (p->partner) pathUnstampCharacter(p->partner);
  int gx, gy;
  pathWorldToCell(&gx, &gy, goal);

  if (!p->path.empty() && !p->stay) {
    if ((gx != p->ex || gy != p->ey) && pathTestOpen(gx, gy)) {
      const bool inside = (p->segment < (int)p->path.size()) && (p->step < p->path[p->segment].length);
      ASSERT((p->segment < (int)p->path.size()) && (p->step < p->path[p->segment].length));
      const size_t seg = size_t(p->segment);
      bool cut = false;
      int nsx = 0, nsy = 0;
      if (inside && p->step == int(p->path[seg].length) - 1) {
        if (seg + 1 < p->path.size()) {
          // Keep the step in progress and one step of the next run.
          p->path[seg + 1].length = 1;
          p->path.resize(seg + 2);
          nsx = p->ex + p->path[seg + 1].dx;
          nsy = p->ey + p->path[seg + 1].dy;
          cut = true;
        }
      } else if (inside) {
        // step counts from 0, so this keeps the current step and one more: at step 3 of 10 the run
        // is cut to 5. The new route then starts from the cell that extra step enters, and the
        // walk does not falter.
        p->path[seg].length = uint16_t(p->step + 2);
        p->path.resize(seg + 1);
        nsx = p->ex + p->path[seg].dx;
        nsy = p->ey + p->path[seg].dy;
        cut = true;
      }
      if (cut) {
        // The caller gets the cell where the new route begins, even if the search then fails.
        if (x) *x = nsx;
        if (y) *y = nsy;
        p->goal = goal;
        p->goal_facing = facing;
        result = pathFind(nsx, nsy, gx, gy, p->path);
      }
    }
  } else if (p->path.empty()) {
    p->waiting = false;
    // Makes the next pathUpdate with a positive dt plan towards the new goal at once; the result
    // is still false.
    p->timer = 0;
    p->plan_failures = 0;
    p->goal = goal;
    p->goal_facing = facing;
  }

  if (p->partner) pathStampCharacter(p->partner);
  pathStampCharacter(p);
  return result;
}

// Ends the walk where the character is, possibly in mid-step. Its stamps stay on both cells until
// they are moved, for instance by pathRestampCharacter.
void pathStop(pathing_state* p, float fade) {
  if (!p) return;
  if (p->cycle) BlendOut(p, fade);
  p->timer = -1.0f;
  p->status = PATH_success;
  p->path.clear();
}

void pathCancel(pathing_state* p) {
  if (!p) return;
  pathStop(p, STOP_FADE);
  p->partner = nullptr;
}

// Drops the route but leaves status and timer alone, so a timer still running leads to a new plan.
void pathClear(pathing_state* p) {
  ASSERT(p);
  if (p) p->path.clear();
}

void pathStampCharacter(pathing_state* p) {
  if (!p || !p->Object) return;
  pathSetCharacterFacing(p->cx, p->cy, p->Object->Facing);
  pathSetCharacterFacing(p->ex, p->ey, p->Object->Facing);
}

void pathUnstampCharacter(pathing_state* p) {
  // A negative cx means no cell has been taken yet, so there is nothing to lift.
  if (!p || p->cx < 0) return;
  pathClearCharacterValue(p->cx, p->cy);
  pathClearCharacterValue(p->ex, p->ey);
}

// Gathers both stamps on the cell under the object, as is needed when its position changed outside
// a step.
void pathRestampCharacter(pathing_state* p) {
  if (!p || !p->Object) return;
  pathUnstampCharacter(p);
  ObjectCell(p, &p->cx, &p->cy);
  p->ex = p->cx;
  p->ey = p->cy;
  pathStampCharacter(p);
}

namespace {

// 1 / sqrt(x) to about a tenth of a percent.
float FastInverseSqrt(float x) {
  // Halving the exponent through the bits gives a first guess, which one Newton step sharpens. x
  // must be above 0; the caller rules out 0.
  const uint32_t bits = 0x5F375A86u - (std::bit_cast<uint32_t>(x) >> 1);
  const float y = std::bit_cast<float>(bits);
  return y * (1.5f - 0.5f * x * y * y);
}

}  // namespace

int SpiralSearch(const vector_3& centre, vector_3* out, int max, int size, uint8_t max_value, float min_d2,
                 float max_d2, const vector_3* TestDirection, float min_cos, spiral_filter filter, void* context) {
  PROF_ZONE("pathing::SpiralSearch");
  ASSERT(!TestDirection || (fabs(1.0f-Length2(*TestDirection)) < 1e-6f));
  int w = 0, h = 0;
  pathGetSize(&w, &h);
  if (max <= 0 || w <= 0 || h <= 0) return 0;
  const int64_t cells = int64_t(w) * int64_t(h);
  const bool limits = TestDirection || max_d2 < FLT_MAX || min_d2 > 0;

  int x, y;
  pathWorldToCell(&x, &y, centre);
  int dx = 0, dy = 1, leg = 1, walked = 0, legs_done = 0;
  int64_t inside = 0, outside = 0;
  int found = 0;
  for (;;) {
    if (x >= 0 && y >= 0 && x < w && y < h) {
      ++inside;
      vector_3 p;
      pathCellToWorld(&p, x, y, centre.z);
      const vector_3 d = p - centre;
      bool ok = true;
      if (limits) {
        const float d2 = Length2(d);
        // Both limits are exclusive: with a limit in force and min_d2 at 0, a cell point exactly
        // on the centre is refused.
        if (d2 <= min_d2 || d2 >= max_d2) ok = false;
        else if (TestDirection && d2 != 0 && DotProduct(d, *TestDirection) * FastInverseSqrt(d2) < min_cos) ok = false;
      }
      // The filter sees just the cells that passed the distance and direction tests, and runs
      // before the footprint is read.
      if (ok && filter && !filter(context, x, y, p)) ok = false;
      if (ok) {
        const uint8_t v = pathGetFootprintValue(x, y, size, size, false);
        if (v == 0 || v > max_value) ok = false;
      }
      if (ok) {
        // A null out still counts matches, up to max. Results come in spiral order, so roughly
        // from the centre outwards.
        if (out && found < max) out[found] = p;
        if (++found >= max) return found;
      }
    } else {
      ++outside;
    }
    // Stops once the whole grid has been seen. The second limit ends a spiral that runs mostly off
    // the grid, and with a distant centre or a long narrow grid it may do so before each cell was
    // reached.
    if (inside >= cells || outside >= 4 * cells) return found;
    // Square spiral: legs of 1, 1, 2, 2, 3, 3 ... turning clockwise from +y.
    x += dx;
    y += dy;
    if (++walked == leg) {
      walked = 0;
      // Turns +y to +x to -y to -x; the first offsets are (0, 0), (0, 1), (1, 1), (1, 0), (1, -1).
      const int t = dx;
      dx = dy;
      dy = -t;
      if (++legs_done % 2 == 0) ++leg;
    }
  }
}

}  // namespace pathing
