#include "platform/thread_affinity.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>

namespace platform {

namespace {

thread_local int HoldDepth = 0;
std::atomic<unsigned> Refused{0};

}  // namespace

affinity_hold::affinity_hold() { ++HoldDepth; }
affinity_hold::~affinity_hold() { --HoldDepth; }

unsigned RefusedAffinityRequests() { return Refused.load(); }

namespace {

bool RefuseAffinityChange(pthread_t thread) {
  if (HoldDepth <= 0 || !pthread_equal(thread, pthread_self())) return false;
  Refused.fetch_add(1);
  return true;
}

}  // namespace

}  // namespace platform

// The libraries the game loads at run time (the GL driver among them) reach this one before the C
// library's: the program exports it (src/CMakeLists.txt). Everything but a held thread's own
// request goes on to the C library.
extern "C" int pthread_setaffinity_np(pthread_t thread, size_t size, const cpu_set_t* set) noexcept {
  if (platform::RefuseAffinityChange(thread)) return EINVAL;
  using setter = int (*)(pthread_t, size_t, const cpu_set_t*);
  static const setter next = reinterpret_cast<setter>(dlsym(RTLD_NEXT, "pthread_setaffinity_np"));
  return next ? next(thread, size, set) : ENOSYS;
}
