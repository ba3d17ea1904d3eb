#include "platform/mutex_teardown.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

std::atomic<unsigned> Teardowns{0};
std::atomic<unsigned> Waited{0};

// A hold that outlasts this is no release under way but a mutex destroyed while in use for good:
// the C library answers that as before.
constexpr time_t LONGEST_WAIT_SECONDS = 2;

// Takes and gives back the mutex once no other thread holds it. The destroying thread's own hold,
// and one that does not end in time, are left to the C library's answer.
void WaitForOtherHolder(pthread_mutex_t* mutex) {
  int taken = pthread_mutex_trylock(mutex);
  if (taken == EBUSY) {
    if (mutex->__data.__owner == gettid()) return;
    Waited.fetch_add(1);
    timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += LONGEST_WAIT_SECONDS;
    taken = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &until);
  }
  // A holder that died leaves the mutex to its next taker, marked; it goes all the same.
  if (taken == 0 || taken == EOWNERDEAD) pthread_mutex_unlock(mutex);
}

}  // namespace

unsigned MutexTeardowns() { return Teardowns.load(); }
unsigned MutexTeardownsThatWaited() { return Waited.load(); }

}  // namespace platform

// The libraries the game loads at run time (the GL driver among them) reach this one before the C
// library's: the program exports it (src/CMakeLists.txt).
extern "C" int pthread_mutex_destroy(pthread_mutex_t* mutex) noexcept {
  using destroyer = int (*)(pthread_mutex_t*);
  static const destroyer next = reinterpret_cast<destroyer>(dlsym(RTLD_NEXT, "pthread_mutex_destroy"));
  platform::Teardowns.fetch_add(1);
  platform::WaitForOtherHolder(mutex);
  return next ? next(mutex) : ENOSYS;
}
