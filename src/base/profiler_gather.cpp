// Zone records and their table: start-up, the record lookup behind every cache miss, growth.
#include <cstdlib>
#include <cstring>

#include "base/assert.h"
#include "base/log.h"
#include "base/profiler_internal.h"
#include "platform/platform.h"

Prof_zone_stack Prof_dummy2 = {};
Prof_zone_stack Prof_empty = {};
Prof_zone_stack* Prof_stack = &Prof_dummy2;

Prof_zone* Prof_zone_list[MAX_PROFILING_ZONES];
int Prof_num_zones = 0;
int Prof_dropped_zones = 0;
int Prof_initialized = 0;

namespace {

Prof_zone_stack* InitialSlot[1] = {&Prof_empty};

uint64_t ThreadOfProfiler = 0;
uint64_t CounterFrequency = 0;

uint64_t DefaultTicks() { return platform::ReadTimeStampCounter(); }
double DefaultSeconds() {
  return double(platform::MonotonicTicks()) / double(CounterFrequency ? CounterFrequency : 1);
}

Prof_zone RootZone = {"_global", nullptr, 0, 0};
Prof_zone_stack* RootCache = &Prof_empty;

Prof_zone LogZone = {"Logv", nullptr, 0, 0};
Prof_zone_stack* LogCache = &Prof_empty;

void LogZoneHook(bool enter) {
  if (enter)
    Prof_enter(&LogZone, &LogCache);
  else
    Prof_exit();
}

// Tables left behind by Prof_reset: kept so that their records stay reachable.
struct retired_table {
  Prof_zone_stack** slots;
  retired_table* next;
};
retired_table* Retired = nullptr;

bool HashFullReported = false;

// Two addresses folded into one 32-bit value; any fold works as long as it is always the same.
int32_t HashOf(const Prof_zone_stack* parent, const Prof_zone* zone) {
  const uint64_t sum = uint64_t(reinterpret_cast<uintptr_t>(parent)) +
                       uint64_t(reinterpret_cast<uintptr_t>(zone));
  const int32_t s = int32_t(uint32_t(sum ^ (sum >> 32)));
  // Sums wrap as 32-bit values: the addresses make any value possible.
  return int32_t(uint32_t(s >> 8) + uint32_t(s));
}

int32_t StepOf(int32_t h) { return int32_t((uint32_t(h) << 4) + uint32_t(h >> 4)) | 1; }

// The next slot of a probe sequence.
int NextSlot(int slot, int32_t step, int mask) { return int((uint32_t(slot) + uint32_t(step)) & uint32_t(mask)); }

// The first empty slot of the record's probe sequence (the table always keeps one).
int EmptySlotFor(Prof_zone_stack** table, int mask, const Prof_zone_stack* parent, const Prof_zone* zone) {
  const int32_t h = HashOf(parent, zone);
  const int32_t step = StepOf(h);
  int slot = h & mask;
  while (table[slot] != &Prof_empty) slot = NextSlot(slot, step, mask);
  return slot;
}

Prof_zone_stack** NewTable(int size) {
  auto** table = static_cast<Prof_zone_stack**>(malloc(sizeof(Prof_zone_stack*) * size_t(size)));
  for (int i = 0; i < size; ++i) table[i] = &Prof_empty;
  return table;
}

void Grow() {
  const int old_size = Prof_hash_size;
  Prof_zone_stack** old_table = Prof_hash;
  const int size = old_size * 2;
  Prof_zone_stack** table = NewTable(size);
  int count = 0;
  for (int i = 0; i < old_size; ++i) {
    Prof_zone_stack* record = old_table[i];
    if (record == &Prof_empty) continue;
    table[EmptySlotFor(table, size - 1, record->parent, record->zone)] = record;
    ++count;
  }
  if (old_table != InitialSlot) free(old_table);
  Prof_hash = table;
  Prof_hash_size = size;
  Prof_hash_count = count;
}

Prof_zone_stack* NewRecord(Prof_zone* zone) {
  auto* record = static_cast<Prof_zone_stack*>(calloc(1, sizeof(Prof_zone_stack)));
  record->parent = Prof_stack;
  record->zone = zone;
  for (const Prof_zone_stack* up = Prof_stack; up; up = up->parent)
    if (up->zone == zone) ++record->recursion_depth;
  return record;
}

void BuildTables() {
  Prof_hash = NewTable(256);
  Prof_hash_size = 256;
  Prof_hash_count = 0;
  Prof_reset_update_state();
  if (Prof_on_this_thread) Prof_enter(&RootZone, &RootCache);
}

void Register(Prof_zone* zone) {
  zone->initialized = 1;
  if (Prof_num_zones < MAX_PROFILING_ZONES)
    Prof_zone_list[Prof_num_zones++] = zone;
  else
    ++Prof_dropped_zones;  // reported by the update
}

}  // namespace

Prof_zone_stack** Prof_hash = InitialSlot;
int Prof_hash_size = 1;
int Prof_hash_count = 1;

prof_tick_source Prof_ticks = &DefaultTicks;
prof_seconds_source Prof_seconds = &DefaultSeconds;

void Prof_init() {
  if (Prof_initialized) return;
  ThreadOfProfiler = platform::CurrentThreadId();
  CounterFrequency = platform::MonotonicFrequency();
  const bool ok = CounterFrequency != 0;
  ASSERT(ok == true);
  Prof_on_this_thread = true;
  Prof_initialized = 1;
  SetLogZoneHook(&LogZoneHook);
}

bool Prof_is_main_thread() { return Prof_on_this_thread; }

void Prof_get_timestamp(uint64_t* out) { *out = Prof_ticks(); }

double Prof_get_seconds() { return Prof_seconds(); }

Prof_zone_stack* Prof_find_zone_stack(Prof_zone* zone) {
  for (;;) {
    Prof_zone_stack* parent = Prof_stack;
    const int32_t h = HashOf(parent, zone);
    const int32_t step = StepOf(h);
    const int mask = Prof_hash_size - 1;
    int slot = h & mask;
    for (;;) {
      Prof_zone_stack* record = Prof_hash[slot];
      if (record == &Prof_empty) break;
      if (record->parent == parent && record->zone == zone) return record;
      slot = NextSlot(slot, step, mask);
    }

    if (!zone->initialized) {
      if (Prof_hash_size == 1) {
        BuildTables();  // opens "_global": the current record has changed
        continue;
      }
      Register(zone);
    }

    if (2 * Prof_hash_count > Prof_hash_size) {
      if (Prof_hash_size * 2 <= MAX_HASH_SIZE) {
        Grow();
        Prof_zone_stack* record = NewRecord(zone);
        Prof_hash[EmptySlotFor(Prof_hash, Prof_hash_size - 1, parent, zone)] = record;
        ++Prof_hash_count;
        return record;
      }
      if (!HashFullReported) {
        // Reported once, after the table is consistent: the report itself logs inside a zone.
        HashFullReported = true;
        const int size = Prof_hash_size * 2;
        ASSERT(size <= MAX_HASH_SIZE);
      }
      // The full table keeps one empty slot so every probe ends; past that, records are still
      // made (so entry and exit stay paired) but are not stored and never reported.
      if (Prof_hash_count >= Prof_hash_size - 1) return NewRecord(zone);
    }
    Prof_zone_stack* record = NewRecord(zone);
    Prof_hash[slot] = record;
    ++Prof_hash_count;
    return record;
  }
}

int Prof_record_count() { return Prof_hash_size == 1 ? 0 : Prof_hash_count; }
int Prof_table_size() { return Prof_hash_size; }

int Prof_records(Prof_zone_stack** out, int max) {
  int n = 0;
  if (Prof_hash_size == 1) return 0;
  for (int i = 0; i < Prof_hash_size && n < max; ++i)
    if (Prof_hash[i] != &Prof_empty) out[n++] = Prof_hash[i];
  return n;
}

void Prof_set_clocks(prof_tick_source ticks, prof_seconds_source seconds) {
  Prof_ticks = ticks ? ticks : &DefaultTicks;
  Prof_seconds = seconds ? seconds : &DefaultSeconds;
}

void Prof_reset() {
  if (Prof_hash != InitialSlot) {
    auto* old = static_cast<retired_table*>(malloc(sizeof(retired_table)));
    old->slots = Prof_hash;
    old->next = Retired;
    Retired = old;
  }
  for (int i = 0; i < Prof_num_zones; ++i) {
    Prof_zone_list[i]->initialized = 0;
    Prof_zone_list[i]->report_link = nullptr;
  }
  Prof_num_zones = 0;
  Prof_dropped_zones = 0;
  Prof_hash = InitialSlot;
  Prof_hash_size = 1;
  Prof_hash_count = 1;
  Prof_stack = &Prof_dummy2;
  RootCache = &Prof_empty;
  HashFullReported = false;
  Prof_initialized = 0;
  Prof_on_this_thread = false;
  ThreadOfProfiler = 0;
  if (Prof_hash_size == 1) Prof_reset_update_state();
}
