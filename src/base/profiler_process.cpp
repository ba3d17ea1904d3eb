// The per-frame update: ticks become smoothed seconds per record, and the tick rate is watched
// against the seconds clock, since a processor that changes speed makes ticks worthless as time.
#include <cmath>
#include <cstdlib>

#include "base/assert.h"
#include "base/profiler_internal.h"

namespace {

// Held as the single-precision value nearest 0.8: after this many seconds an old sample keeps a
// tenth of its weight.
const double SmoothingTime = double(0.8f);
// Tick rates spread wider than this fraction of their mean mean the timer is unreliable.
constexpr double TimerSpreadLimit = 0.08;

int UpdateCount = 0;
double LastUpdateTime = 0;
uint64_t LastUpdateTicks = 0;
double TicksPerSecond = 0;
double TicksPerSecondSquare = 0;
int TimerWarning = 0;
double FrameTimeAverage = 0.001;
double SecondsPerTick = 0;

}  // namespace

void Prof_reset_update_state() {
  UpdateCount = 0;
  LastUpdateTime = 0;
  LastUpdateTicks = 0;
  TicksPerSecond = 0;
  TicksPerSecondSquare = 0;
  TimerWarning = 0;
  FrameTimeAverage = 0.001;
  SecondsPerTick = 0;
}

double Prof_frame_time_average() { return FrameTimeAverage; }
bool Prof_timer_warning() { return TimerWarning != 0; }

void iprof_update(bool record) {
  ASSERT(Prof_stack && (Prof_stack->parent == &Prof_dummy2));
  ASSERT(Prof_initialized);
  PROF_ZONE("iprof_update");
  {
    // Zones beyond the list's capacity were turned away at registration; count them here.
    const int Prof_num_zones = ::Prof_num_zones + Prof_dropped_zones;
    ASSERT(Prof_num_zones <= MAX_PROFILING_ZONES);
  }
  if (Prof_hash_size == 1) return;  // nothing entered yet
  Prof_zone_stack** const table = Prof_hash;
  const int size = Prof_hash_size;

  if (record) {
    for (int i = 0; i < size; ++i) {
      Prof_zone_stack* r = table[i];
      if (r == &Prof_empty) continue;
      for (Prof_zone_stack* a = r; a && a->zone; a = a->parent) {
        if (a->zone->visited) continue;
        a->hier_ticks += r->self_ticks;
        a->zone->visited = 1;
      }
      for (Prof_zone_stack* a = r; a && a->zone; a = a->parent) a->zone->visited = 0;
    }

    const double now = Prof_get_seconds();
    double dt = UpdateCount == 0 ? 0.001 : now - LastUpdateTime;
    if (dt == 0) dt = 0.001;
    LastUpdateTime = now;
    const double d = std::pow(0.1, dt / SmoothingTime);

    uint64_t stamp;
    Prof_get_timestamp(&stamp);
    double ticks;
    if (UpdateCount == 0) {
      int64_t sum = 0;
      for (int i = 0; i < size; ++i)
        if (table[i] != &Prof_empty) sum += table[i]->self_ticks;
      ticks = sum ? double(sum) : 1;
    } else {
      const int64_t elapsed = int64_t(stamp - LastUpdateTicks);
      ticks = elapsed ? double(elapsed) : 1;
    }
    LastUpdateTicks = stamp;
    const double tps = ticks / dt;

    auto smooth = [&](double& value, double sample) {
      value = UpdateCount < 3 ? sample : d * value + (1 - d) * sample;
    };
    smooth(TicksPerSecond, tps);
    smooth(TicksPerSecondSquare, tps * tps);
    if (TicksPerSecond == 0) {
      TimerWarning = 0;
    } else {
      const double spread = std::sqrt(std::fabs(TicksPerSecondSquare - TicksPerSecond * TicksPerSecond));
      TimerWarning = spread / std::fabs(TicksPerSecond) > TimerSpreadLimit;
    }
    SecondsPerTick = tps != 0 ? 1 / tps : 0;

    for (int i = 0; i < size; ++i) {
      Prof_zone_stack* r = table[i];
      if (r == &Prof_empty) continue;
      if (!r->stats) r->stats = static_cast<Prof_stats*>(calloc(1, sizeof(Prof_stats)));
      Prof_stats* s = r->stats;
      if (r->recursion_depth > s->max_recursion) s->max_recursion = r->recursion_depth;
      smooth(s->self_time, double(r->self_ticks) * SecondsPerTick);
      smooth(s->hier_time, double(r->hier_ticks) * SecondsPerTick);
      smooth(s->entry_count, double(r->entry_count));
    }
    ++UpdateCount;
    FrameTimeAverage = d * FrameTimeAverage + (1 - d) * dt;
  }

  for (int i = 0; i < size; ++i) {
    Prof_zone_stack* r = table[i];
    if (r == &Prof_empty) continue;
    r->self_ticks = 0;
    r->hier_ticks = 0;
    r->entry_count = 0;
  }
}
