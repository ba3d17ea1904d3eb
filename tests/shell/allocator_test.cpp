/*
 * Exercises the program's global operator new and delete in their plain, array, sized, nothrow and
 * aligned forms, and the counters kept beside them. The counters cover the whole process, so a
 * test takes a snapshot, does its work, takes another and compares the differences; checks stand
 * after the last snapshot because they may allocate too. The final test leaves the counters and
 * records the zone hooks' calls in a shared list.
 */
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "shell/allocator.h"
#include "shell/main_thread.h"
#include "support/test_fixture.h"

// Under AddressSanitizer a refused malloc returns null, as it does without it, instead of
// stopping the process: the refusal test needs that.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// The totals at one moment. allocs and frees count up, while bytes is what is held now: it rises
// by the size asked for and falls back on delete.
struct counters {
  int64_t allocs, frees, bytes;
  static counters Now() {
    const allocator_counters c = GetAllocatorCounters();
    return {c.NumAllocs, c.NumFrees, c.NumAllocBytes};
  }
};

uint32_t GuardOf(const void* p) {
  // The guard sits just before the caller's bytes; read it through an integer address so the
  // compiler does not take the zero-size block's bounds for the header's.
  uint32_t g;
  memcpy(&g, reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) - 4), 4);
  return g;
}

TEST(Allocator, ZeroSizeGivesDistinctCountedBlocks) {
  const counters before = counters::Now();
  void* a = ::operator new(0);
  void* b = ::operator new(0);
  // Taken while both blocks are live: two allocations, yet no bytes, because the header and guard
  // are not part of the count. Being live together also forces the addresses to differ.
  const counters after = counters::Now();
  EXPECT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(after.allocs - before.allocs, 2);
  EXPECT_EQ(after.bytes, before.bytes);
  EXPECT_EQ(GuardOf(a), ALLOCATOR_GUARD);
  ::operator delete(a);
  ::operator delete(b);
}

TEST(Allocator, NullDeleteCountsNothing) {
  const counters before = counters::Now();
  ::operator delete(nullptr);
  delete[] static_cast<char*>(nullptr);
  const counters after = counters::Now();
  EXPECT_EQ(after.frees, before.frees);
  EXPECT_EQ(after.allocs, before.allocs);
}

TEST(Allocator, EveryFormBalancesItsCounters) {
  // make and drop must be matching forms. alignment is the least the block must have: asking for 8
  // still has to give 16.
  struct form { const char* name; void* (*make)(); void (*drop)(void*); size_t alignment; };
  const form forms[] = {
      {"plain", [] { return ::operator new(100); }, [](void* p) { ::operator delete(p); }, 16},
      {"array", [] { return ::operator new[](100); }, [](void* p) { ::operator delete[](p); }, 16},
      {"sized", [] { return ::operator new(100); }, [](void* p) { ::operator delete(p, size_t(100)); }, 16},
      {"nothrow", [] { return ::operator new(100, std::nothrow); },
       [](void* p) { ::operator delete(p, std::nothrow); }, 16},
      {"aligned 64", [] { return ::operator new(100, std::align_val_t(64)); },
       [](void* p) { ::operator delete(p, std::align_val_t(64)); }, 64},
      {"aligned 4096 array", [] { return ::operator new[](100, std::align_val_t(4096)); },
       [](void* p) { ::operator delete[](p, size_t(100), std::align_val_t(4096)); }, 4096},
      {"aligned 8", [] { return ::operator new(100, std::align_val_t(8)); },
       [](void* p) { ::operator delete(p, std::align_val_t(8)); }, 16},
  };
  for (const form& f : forms) {
    const counters before = counters::Now();
    void* p = f.make();
    // The block is still held here, so bytes stands exactly 100 higher, even for the form aligned
    // to 4096: padding is not counted.
    const counters during = counters::Now();
    memset(p, 0xAB, 100);
    f.drop(p);
    const counters after = counters::Now();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % f.alignment, 0u) << f.name;
    EXPECT_EQ(during.bytes - before.bytes, 100) << f.name;
    EXPECT_EQ(after.allocs - before.allocs, 1) << f.name;
    EXPECT_EQ(after.frees - before.frees, 1) << f.name;
    EXPECT_EQ(after.bytes, before.bytes) << f.name;
  }
}

TEST(Allocator, EveryBlockKeepsFundamentalAlignment) {
  std::vector<void*> blocks;
  for (size_t size : {1, 3, 8, 15, 16, 17, 24, 100, 4095, 70000}) blocks.push_back(::operator new(size));
  for (void* p : blocks) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
    ::operator delete(p);
  }
  auto ld = std::make_unique<long double[]>(3);  // the type that needs the 16 bytes
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ld.get()) % alignof(long double), 0u);
}

TEST(Allocator, RefusalThrowsMallocFailedAndCountsNothing) {
  // The first two sizes sit so near the top that adding a header would wrap: in 64 bits, SIZE_MAX
  // - 8 plus 16, say, comes out as 7, which malloc would grant. The other two are too large
  // without being that close to the top.
  for (size_t size : {SIZE_MAX, SIZE_MAX - 8, size_t(PTRDIFF_MAX), size_t(1) << 47}) {
    const counters before = counters::Now();
    std::string what;
    try {
      void* p = ::operator new(size);
      ::operator delete(p);
    } catch (const std::bad_alloc& e) {
      what = e.what();
    }
    const counters after = counters::Now();
    EXPECT_EQ(what, "malloc failed") << size;
    EXPECT_EQ(after.allocs, before.allocs) << size;
    EXPECT_EQ(after.bytes, before.bytes) << size;
    EXPECT_EQ(::operator new(size, std::nothrow), nullptr) << size;
  }
}

TEST(Allocator, LibraryContainersGoThroughIt) {
  const counters before = counters::Now();
  { std::vector<int> v(1000); }
  const counters after = counters::Now();
  EXPECT_EQ(after.allocs - before.allocs, 1);
  EXPECT_EQ(after.frees - before.frees, 1);
}

TEST(Allocator, ThreadsKeepTheCountsExact) {
  std::vector<std::thread> threads;
  // Reserved before the first snapshot so that the vector's own buffer stays out of the counts.
  threads.reserve(4);
  const counters before = counters::Now();
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 20000; ++i) ::operator delete(::operator new(size_t(i % 64)));
    });
  for (auto& t : threads) t.join();
  const counters after = counters::Now();
  // The loops alone make 4 * 20000 = 80000 allocations, and std::thread may add its own, so this
  // is a lower bound. Those are freed by the time join returns, so frees and bytes must still
  // match exactly.
  EXPECT_GE(after.allocs - before.allocs, 80000);
  EXPECT_EQ(after.allocs - before.allocs, after.frees - before.frees);
  EXPECT_EQ(after.bytes, before.bytes);
}

// The hooks are plain functions with no context argument, so they record here. There is no lock:
// the list relies on the hooks running on the main thread alone.
std::vector<std::string> ZoneEvents;
void NewZone(bool enter) {
  // The profiler may grow its tables inside a zone; that allocation must not re-enter.
  ZoneEvents.reserve(ZoneEvents.size() + 1);
  ZoneEvents.push_back(enter ? "new+" : "new-");
}
void DeleteZone(bool enter) { ZoneEvents.push_back(enter ? "delete+" : "delete-"); }

TEST(Allocator, ZonesOnlyOnTheMainThread) {
  ZoneEvents.clear();
  ZoneEvents.reserve(64);
  SetMainThread();
  SetAllocatorZoneHooks(&NewZone, &DeleteZone);
  void* p = ::operator new(10);
  ::operator delete(p);
  std::thread other([] { ::operator delete(::operator new(4)); });
  other.join();
  // Cleared before the expected list is built, as its allocations would add events too.
  SetAllocatorZoneHooks(nullptr, nullptr);
  const std::vector<std::string> main_thread_only = {"new+", "new-", "delete+", "delete-"};
  ASSERT_GE(ZoneEvents.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(ZoneEvents.begin(), ZoneEvents.begin() + 4), main_thread_only);
  // Whatever std::thread allocated on this thread shows as whole pairs; nothing from the other.
  for (size_t i = 0; i + 1 < ZoneEvents.size(); i += 2) EXPECT_EQ(ZoneEvents[i].back(), '+');
}

}  // namespace
