// Replaces every form of the global operators new and delete (plain, array, nothrow, sized and
// over-aligned), so every pointer that reaches delete came from this new and its header can be
// read without probing memory we do not own. Each block is
//
//   [padding for over-alignment] [size u64] [offset u32] [guard u32] [the caller's bytes]
//                                 <------------ 16 bytes ----------->^ returned pointer
//
// where offset leads back from the returned pointer to what malloc gave. The system malloc is
// 16-byte aligned here, so plain blocks stay aligned for max_align_t. Under AddressSanitizer
// these operators still win over the sanitizer's own, and its malloc and free see every block.
#include "shell/allocator.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "shell/main_thread.h"

static_assert(ALLOCATOR_HEADER_SIZE % alignof(std::max_align_t) == 0);

namespace {

std::atomic<allocator_zone_hook> NewZone{nullptr};
std::atomic<allocator_zone_hook> DeleteZone{nullptr};
thread_local bool InZone = false;  // a hook that allocates is not timed again

// Counters, one slot per live thread. Only the owning thread writes a slot, with plain relaxed
// loads and stores; a slot given up at thread exit keeps its totals and the next thread that
// claims it adds to them. Threads beyond the slots, and a thread still allocating after its
// exit handlers ran, share one slot updated with atomic adds.
struct alignas(64) counter_slot {
  std::atomic<int64_t> allocs{0}, frees{0}, bytes{0}, bad_frees{0};
  std::atomic<bool> used{false};
};
constexpr int COUNTER_SLOTS = 256;
counter_slot Slots[COUNTER_SLOTS];
counter_slot SharedSlot;

enum : uint8_t { SLOT_NONE, SLOT_OWN, SLOT_SHARED };
thread_local counter_slot* MySlot = nullptr;
thread_local uint8_t MySlotState = SLOT_NONE;

// Gives the slot back when the thread ends.
struct slot_release {
  ~slot_release() {
    if (MySlotState == SLOT_OWN && MySlot) MySlot->used.store(false, std::memory_order_release);
    MySlot = &SharedSlot;
    MySlotState = SLOT_SHARED;
  }
};
thread_local slot_release SlotRelease;

void ClaimSlot() {
  MySlot = &SharedSlot;
  MySlotState = SLOT_SHARED;
  for (counter_slot& slot : Slots) {
    bool expected = false;
    if (!slot.used.load(std::memory_order_relaxed) &&
        slot.used.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
      MySlot = &slot;
      MySlotState = SLOT_OWN;
      (void)&SlotRelease;  // registers the release for this thread's exit
      return;
    }
  }
}

inline void Add(std::atomic<int64_t>& c, int64_t delta, bool own) {
  if (own) c.store(c.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
  else c.fetch_add(delta, std::memory_order_relaxed);
}

// Counts one event and a change of the bytes in use.
inline void Count(std::atomic<int64_t> counter_slot::*event, int64_t bytes) {
  if (MySlotState == SLOT_NONE) [[unlikely]] ClaimSlot();
  counter_slot* slot = MySlot;
  const bool own = MySlotState == SLOT_OWN;
  Add(slot->*event, 1, own);
  if (bytes) Add(slot->bytes, bytes, own);
}

struct block_header {
  uint64_t size;
  uint32_t offset;  // from the start of the system block to the caller's bytes
  uint32_t guard;
};
static_assert(sizeof(block_header) == ALLOCATOR_HEADER_SIZE);

// Opens the zone on the main thread and closes it when the operator returns or throws.
class zone_scope {
 public:
  explicit zone_scope(const std::atomic<allocator_zone_hook>& slot) {
    allocator_zone_hook hook = slot.load(std::memory_order_relaxed);
    if (hook && !InZone && IsMainThread()) {
      InZone = true;
      hook(true);
      hook_ = hook;
    }
  }
  ~zone_scope() {
    if (hook_) {
      hook_(false);
      InZone = false;
    }
  }
  zone_scope(const zone_scope&) = delete;
  zone_scope& operator=(const zone_scope&) = delete;

 private:
  allocator_zone_hook hook_ = nullptr;
};

// Null when the system refuses; alignment is a power of two of at least 16.
void* Allocate(size_t size, size_t alignment) {
  zone_scope zone(NewZone);
  // Larger requests would overflow the arithmetic below; malloc could never satisfy them.
  const size_t extra = ALLOCATOR_HEADER_SIZE + (alignment > ALLOCATOR_HEADER_SIZE ? alignment : 0);
  if (size > size_t(PTRDIFF_MAX) - extra || alignment > (size_t(1) << 31)) return nullptr;
  auto* base = static_cast<unsigned char*>(malloc(size + extra));
  if (!base) return nullptr;
  uintptr_t user = reinterpret_cast<uintptr_t>(base) + ALLOCATOR_HEADER_SIZE;
  user = (user + alignment - 1) & ~uintptr_t(alignment - 1);
  auto* p = reinterpret_cast<unsigned char*>(user);
  auto* header = reinterpret_cast<block_header*>(p - ALLOCATOR_HEADER_SIZE);
  header->size = size;
  header->offset = uint32_t(p - base);
  header->guard = ALLOCATOR_GUARD;
  Count(&counter_slot::allocs, int64_t(size));
  return p;
}

void* AllocateOrThrow(size_t size, size_t alignment) {
  void* p = Allocate(size, alignment);
  if (!p) throw malloc_failed();
  return p;
}

size_t Alignment(std::align_val_t a) {
  const size_t v = size_t(a);
  return v < ALLOCATOR_HEADER_SIZE ? ALLOCATOR_HEADER_SIZE : v;
}

void Release(void* pointer) noexcept {
  if (!pointer) return;
  zone_scope zone(DeleteZone);
  auto* p = static_cast<unsigned char*>(pointer);
  auto* header = reinterpret_cast<block_header*>(p - ALLOCATOR_HEADER_SIZE);
  if (header->guard != ALLOCATOR_GUARD || header->offset < ALLOCATOR_HEADER_SIZE) {
    // The header was overwritten: its offset cannot be trusted, so freeing could corrupt the
    // heap further. Keep the block and count it instead.
    Count(&counter_slot::frees, 0);
    Count(&counter_slot::bad_frees, 0);
    return;
  }
  Count(&counter_slot::frees, -int64_t(header->size));
  header->guard = 0;  // a second delete of the same block finds no guard
  free(p - header->offset);
}

}  // namespace

allocator_counters GetAllocatorCounters() {
  allocator_counters total = {0, 0, 0, 0};
  auto add = [&total](const counter_slot& slot) {
    total.NumAllocs += slot.allocs.load(std::memory_order_relaxed);
    total.NumFrees += slot.frees.load(std::memory_order_relaxed);
    total.NumAllocBytes += slot.bytes.load(std::memory_order_relaxed);
    total.NumBadFrees += slot.bad_frees.load(std::memory_order_relaxed);
  };
  for (const counter_slot& slot : Slots) add(slot);
  add(SharedSlot);
  return total;
}

void SetAllocatorZoneHooks(allocator_zone_hook on_new, allocator_zone_hook on_delete) {
  NewZone.store(on_new, std::memory_order_relaxed);
  DeleteZone.store(on_delete, std::memory_order_relaxed);
}

void* operator new(size_t size) { return AllocateOrThrow(size, ALLOCATOR_HEADER_SIZE); }
void* operator new[](size_t size) { return AllocateOrThrow(size, ALLOCATOR_HEADER_SIZE); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size, ALLOCATOR_HEADER_SIZE); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size, ALLOCATOR_HEADER_SIZE); }
void* operator new(size_t size, std::align_val_t a) { return AllocateOrThrow(size, Alignment(a)); }
void* operator new[](size_t size, std::align_val_t a) { return AllocateOrThrow(size, Alignment(a)); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(size, Alignment(a));
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(size, Alignment(a));
}

void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, size_t) noexcept { Release(p); }
void operator delete[](void* p, size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Release(p); }
