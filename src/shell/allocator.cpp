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

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "shell/main_thread.h"

std::atomic<int64_t> NumAllocs{0};
std::atomic<int64_t> NumFrees{0};
std::atomic<int64_t> NumAllocBytes{0};
std::atomic<int64_t> NumBadFrees{0};

static_assert(ALLOCATOR_HEADER_SIZE % alignof(std::max_align_t) == 0);

namespace {

std::atomic<allocator_zone_hook> NewZone{nullptr};
std::atomic<allocator_zone_hook> DeleteZone{nullptr};
thread_local bool InZone = false;  // a hook that allocates is not timed again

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
  NumAllocs.fetch_add(1, std::memory_order_relaxed);
  NumAllocBytes.fetch_add(int64_t(size), std::memory_order_relaxed);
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
  NumFrees.fetch_add(1, std::memory_order_relaxed);
  if (header->guard != ALLOCATOR_GUARD || header->offset < ALLOCATOR_HEADER_SIZE) {
    // The header was overwritten: its offset cannot be trusted, so freeing could corrupt the
    // heap further. Keep the block and count it instead.
    NumBadFrees.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  NumAllocBytes.fetch_sub(int64_t(header->size), std::memory_order_relaxed);
  header->guard = 0;  // a second delete of the same block finds no guard
  free(p - header->offset);
}

}  // namespace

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
