// State shared by the profiler's record keeping and its per-frame statistics.
#pragma once

#include "base/profiler.h"

extern Prof_zone_stack** Prof_hash;  // the record table, Prof_hash_size slots
extern int Prof_hash_size;
extern int Prof_hash_count;
// Zones that arrived after the zone list was full: still measured, never reported.
extern int Prof_dropped_zones;

extern prof_seconds_source Prof_seconds;

// Clears the per-frame statistics state; done whenever the record table is (re)built.
void Prof_reset_update_state();
