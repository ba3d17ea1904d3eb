// Path following: a character walks cell by cell along a planned path.
//
// `pathTo` gives a character a goal; `pathUpdate`, once a frame, moves the object along the runs of
// the path one step at a time, turning it toward each run's direction (at most 5 rad/s), and keeps
// its two stamps in the pathing map (the cell it leaves and the cell it enters) up to date so other
// characters plan around it. Every 8 seconds the walk is planned again from where the character
// stands; a failed planning is retried after a short, slightly random delay, and so is a step into
// a cell that has become blocked; the fourth failure of either kind fails the walk. A diagonal step
// crosses into its next cell at the corner the two cells share, so the character never stands in
// a side cell the step did not test. The walk cycle is blended in as the character sets off, its
// speed matched to the walking speed, and blended out on the last step; every such change goes
// through the replication wrappers.
#pragma once

#include <cfloat>
#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/cycle_info.h"
#include "object/subsystems/pathing/pathing_astar.h"
#include "object/subsystems/pathing/pathing_map.h"

namespace pathing {

enum : int { PATH_in_progress = 0, PATH_failed = 1, PATH_success = 2 };

// A goal facing that keeps the facing the character has.
constexpr float PATH_KEEP_FACING = 9999999.0f;
constexpr float PATH_REPLAN_INTERVAL = 8.0f;
constexpr float PATH_MAX_TURN_RATE = 5.0f;  // radians per second
// Walking speed for a cycle whose stride is missing or not positive (a content error).
constexpr float PATH_DEFAULT_SPEED = 1.5f;

struct pathing_state : object_system::subsystem {
  animation::cycle_info walk_cycle;
  animation::cycle_info run_cycle;
  std::vector<path_segment> path;
  int segment = 0;
  int step = 0;
  int status = PATH_success;
  bool waiting = false;
  pathing_state* partner = nullptr;
  float time_factor = 1.0f;
  bool stay = false;
  // -1: not stamped yet, so nothing is cleared for it.
  int cx = -1, cy = -1;
  int ex = -1, ey = -1;
  vector_3 start, end;
  // A diagonal step goes from start to the corner its two cells share, then on to end; corner_u
  // is the part of the step's progress at which it passes the corner (-1: a straight step).
  vector_3 corner;
  float corner_u = -1.0f;
  float start_facing = 0, end_facing = 0;
  float t = 0;
  float ease_a = 0, ease_b = 1;
  float time_scale = 0;
  float speed = 0;
  animation::cycle_info* cycle = nullptr;
  vector_3 goal;
  float goal_facing = PATH_KEEP_FACING;
  float timer = -1.0f;
  int plan_failures = 0;
  int blocked_steps = 0;

  explicit pathing_state(object_system::object* owner) : subsystem(object_system::SUBSYSTEM_PATHING, owner) {}
};

inline pathing_state* GetSubsystem(object_system::object* o) {
  return static_cast<pathing_state*>(object_system::GetSubsystem(o, object_system::SUBSYSTEM_PATHING));
}
inline pathing_state* GetSubsystem(uint32_t id) { return GetSubsystem(object_system::GetObject(id)); }

bool pathTo(pathing_state* p, const vector_3& goal, uint32_t reserved, animation::cycle_info* cycle, float speed,
            float delay, float facing);
int pathUpdate(pathing_state* p, float dt);
bool pathNewGoal(pathing_state* p, const vector_3& goal, float facing, int* x, int* y);
void pathStop(pathing_state* p, float fade);
void pathCancel(pathing_state* p);
void pathClear(pathing_state* p);
void pathStampCharacter(pathing_state* p);
void pathUnstampCharacter(pathing_state* p);
void pathRestampCharacter(pathing_state* p);

// The speed a cycle walks at by itself (stride over duration), PATH_DEFAULT_SPEED with a log line
// when the cycle has no usable stride.
float pathNaturalSpeed(const animation::cycle_info* cycle);

using spiral_filter = bool (*)(void* context, int x, int y, const vector_3& centre);
int SpiralSearch(const vector_3& centre, vector_3* out, int max, int size, uint8_t max_value = 1,
                 float min_d2 = 0.0f, float max_d2 = FLT_MAX, const vector_3* direction = nullptr,
                 float min_cos = -1.0f, spiral_filter filter = nullptr, void* context = nullptr);

}  // namespace pathing
