// The counting allocator: every allocation of the program goes through replaced global operators
// new and delete, which count allocations, releases and the bytes in use, and open the profiler
// zones "operator_new" and "operator_delete" on the main thread. The counters feed the frame's
// debug overlay. Each thread counts in a slot of its own, so counting costs no locked
// instruction and no count is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

struct allocator_counters {
  int64_t NumAllocs;      // allocations
  int64_t NumFrees;       // releases of non-null pointers
  int64_t NumAllocBytes;  // sum of the sizes of the blocks in use
  int64_t NumBadFrees;    // releases whose block header was damaged (kept, not freed)
};
// The totals over every thread. Exact once the threads that allocated have stopped; while they
// run, a reading may lag their last few operations.
allocator_counters GetAllocatorCounters();

// Thrown when the system has no memory left for a request.
class malloc_failed : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "malloc failed"; }
};

// Profiler zones around the operators on the main thread: called with true on entry and false
// on exit. The profiler installs them; allocations made inside a hook are not timed again.
using allocator_zone_hook = void (*)(bool enter);
void SetAllocatorZoneHooks(allocator_zone_hook on_new, allocator_zone_hook on_delete);
// Installs the profiler's "operator_new" and "operator_delete" zones; call after Prof_init.
void InstallAllocatorProfilerZones();

// Bytes before every block: the caller's size, the offset back to the start of the system block
// and a guard word. 16 keeps every block aligned for any fundamental type.
constexpr size_t ALLOCATOR_HEADER_SIZE = 16;
constexpr uint32_t ALLOCATOR_GUARD = 0x00B300B3;
