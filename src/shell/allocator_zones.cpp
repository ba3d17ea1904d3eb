// The allocator's profiler zones: installed once the profiler measures the main thread, so the
// report shows what the frame spends in new and delete.
#include "base/profiler.h"
#include "shell/allocator.h"

namespace {

Prof_zone NewZone = {"operator_new", nullptr, 0, 0};
Prof_zone_stack* NewCache = &Prof_empty;
Prof_zone DeleteZone = {"operator_delete", nullptr, 0, 0};
Prof_zone_stack* DeleteCache = &Prof_empty;

void OnNew(bool enter) {
  if (enter) {
    Prof_enter(&NewZone, &NewCache);
  } else {
    Prof_exit();
  }
}

void OnDelete(bool enter) {
  if (enter) {
    Prof_enter(&DeleteZone, &DeleteCache);
  } else {
    Prof_exit();
  }
}

}  // namespace

void InstallAllocatorProfilerZones() { SetAllocatorZoneHooks(&OnNew, &OnDelete); }
