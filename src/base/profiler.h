// The instrumenting profiler. A function opens a named zone on entry (PROF_ZONE) and closes it
// when it returns; the ticks spent while a zone is the innermost open one are charged to a record
// that stands for the zone *under its current caller*, so one function reached from two call
// paths is measured twice. Records form a call tree under the root zone "_global", which the
// first zone entry after Prof_init opens and nothing ever closes.
//
// Only the thread that called Prof_init is measured; elsewhere the zone operations return at
// once. Every site keeps a one-record cache, so a site entered from the same call path as last
// time costs a compare, a tick read and a few additions; a different path costs one lookup in an
// open-addressing table, and only the first entry of a new (caller, zone) pair allocates.
//
// Once a frame, with only "_global" open, iprof_update turns the accumulated ticks into smoothed
// times per record (profiler_process.cpp); iprof_draw_string prints the report, one row per zone
// summed over its call paths, sorted by self time (profiler_draw_text.cpp).
//
// The profiler allocates with malloc, never through operator new, so the allocator may carry
// zones of its own without re-entering the record table mid-insertion.
#pragma once

#include <cstddef>
#include <cstdint>

struct Prof_stats;

// One per instrumented site, static, zero apart from its name.
struct Prof_zone {
  const char* name;
  void* report_link;    // the zone's row while a report is being built
  uint8_t initialized;  // set once the zone is in the zone list (or was turned away from it)
  uint8_t visited;      // scratch mark of the hierarchical pass
};

// One per distinct (parent record, zone) pair ever entered; never freed.
struct Prof_zone_stack {
  int64_t self_start;   // tick at which this record last became current
  int64_t self_ticks;   // ticks while current, since the last update
  int64_t hier_ticks;   // filled by the update
  uint32_t entry_count; // entries since the last update
  Prof_zone_stack* parent;
  Prof_zone* zone;
  int32_t recursion_depth;  // records of the same zone on the parent chain
  Prof_stats* stats;        // null until the first update after creation
};

constexpr int MAX_PROFILING_ZONES = 512;
constexpr int MAX_HASH_SIZE = 0x10000;

// The current record before start-up and the root record's parent; its zone is null.
extern Prof_zone_stack Prof_dummy2;
// Marks empty table slots and is every site cache's first value.
extern Prof_zone_stack Prof_empty;
extern Prof_zone_stack* Prof_stack;

extern Prof_zone* Prof_zone_list[MAX_PROFILING_ZONES];
extern int Prof_num_zones;
extern int Prof_initialized;

// True on the thread that called Prof_init, false everywhere else (and everywhere before it).
inline thread_local bool Prof_on_this_thread = false;

// The two clocks: processor ticks for zones, seconds for the per-frame update.
using prof_tick_source = uint64_t (*)();
using prof_seconds_source = double (*)();
extern prof_tick_source Prof_ticks;

// Runs once: makes the calling thread the measured one and hooks the log's "Logv" zone.
void Prof_init();
bool Prof_is_main_thread();
void Prof_get_timestamp(uint64_t* out);
double Prof_get_seconds();

// The record for (Prof_stack, zone), created when missing.
Prof_zone_stack* Prof_find_zone_stack(Prof_zone* zone);

inline void Prof_enter(Prof_zone* zone, Prof_zone_stack** cache) {
  if (!Prof_on_this_thread) return;
  Prof_zone_stack* record = *cache;
  if (record->parent != Prof_stack) *cache = record = Prof_find_zone_stack(zone);
  ++record->entry_count;
  const int64_t now = int64_t(Prof_ticks());
  Prof_stack->self_ticks += now - Prof_stack->self_start;
  Prof_stack = record;
  record->self_start = now;
}

inline void Prof_exit() {
  if (!Prof_on_this_thread) return;
  // An exit without its entry would walk off the root; the update reports the imbalance.
  if (!Prof_stack->parent) return;
  const int64_t now = int64_t(Prof_ticks());
  Prof_stack->self_ticks += now - Prof_stack->self_start;
  Prof_stack = Prof_stack->parent;
  Prof_stack->self_start = now;
}

class Prof_scope {
 public:
  Prof_scope(Prof_zone* zone, Prof_zone_stack** cache) { Prof_enter(zone, cache); }
  ~Prof_scope() { Prof_exit(); }
  Prof_scope(const Prof_scope&) = delete;
  Prof_scope& operator=(const Prof_scope&) = delete;
};

#define VQ_PROF_CAT2(a, b) a##b
#define VQ_PROF_CAT(a, b) VQ_PROF_CAT2(a, b)
// PROF_ZONE("name"): opens the zone until the end of the enclosing block.
#define PROF_ZONE(name)                                                                       \
  static Prof_zone VQ_PROF_CAT(vq_prof_zone_, __LINE__) = {name, nullptr, 0, 0};              \
  static Prof_zone_stack* VQ_PROF_CAT(vq_prof_cache_, __LINE__) = &Prof_empty;                \
  Prof_scope VQ_PROF_CAT(vq_prof_scope_, __LINE__)(&VQ_PROF_CAT(vq_prof_zone_, __LINE__),     \
                                                   &VQ_PROF_CAT(vq_prof_cache_, __LINE__))

// --- per-frame statistics and the report ---

struct Prof_stats {
  double self_time;    // seconds per frame, smoothed
  double hier_time;
  double entry_count;  // entries per frame, smoothed
  int32_t max_recursion;
};

// Once a frame with only "_global" open. record = false drops the frame's counts unsmoothed.
void iprof_update(bool record);

// The report as text: two titles when the timer is unsteady, a header and at most max_rows zone
// rows, width columns wide (names wider than their column widen the line). precision 1..4 is the
// number of decimals of the time columns; field_width 0 means 9. Writes at most capacity bytes
// including the terminating zero and returns the position of that zero.
char* iprof_draw_string(char* buffer, size_t capacity, int width, int max_rows, int precision,
                        int field_width);

// One report cell: the common ranges are assembled from prebuilt digits (truncating), the rest
// printed with precision decimals (rounding).
void Prof_format_number(char* out, size_t capacity, float value, int precision);

// The report's first title for a frame-time average in seconds.
void Prof_format_title(char* out, size_t capacity, double frame_average);

// Smoothed frame time in seconds, and whether the tick rate looked unsteady.
double Prof_frame_time_average();
bool Prof_timer_warning();

// --- inspection and tools ---
int Prof_record_count();   // records stored in the table
int Prof_table_size();     // 1 before the table is built
// Every stored record, in slot order; returns how many were written (at most max).
int Prof_records(Prof_zone_stack** out, int max);
// Replaces the clocks (tests, replays); null restores the processor and monotonic clocks.
void Prof_set_clocks(prof_tick_source ticks, prof_seconds_source seconds);
// Forgets everything measured and returns to the state before Prof_init. Call on the measured
// thread with no zone open; records stay allocated, so site caches never dangle.
void Prof_reset();
