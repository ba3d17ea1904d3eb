// A mutex destroyed while another thread is still letting go of it is destroyed only once that
// thread is done: the block that held it can go to its next owner with nothing of the release
// landing in it afterwards. Mesa's software renderer frees its fences so (platform/mutex_teardown.h).
#include "platform/mutex_teardown.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using destroyer = int (*)(pthread_mutex_t*);

// What a library loaded at run time calls: the program's own function.
destroyer DriverDestroy() {
  const auto own = reinterpret_cast<destroyer>(dlsym(RTLD_DEFAULT, "pthread_mutex_destroy"));
  EXPECT_NE(own, reinterpret_cast<destroyer>(dlsym(RTLD_NEXT, "pthread_mutex_destroy")))
      << "the program does not export its own pthread_mutex_destroy";
  return own;
}

// A fence as the renderer keeps one: a count behind a mutex, in a block of its own.
struct fence_block {
  uint32_t reference, id;
  pthread_mutex_t mutex;
  uint32_t count;
};

TEST(MutexTeardown, AReleaseUnderWayEndsBeforeTheBlockGoesOn) {
  const destroyer destroy = DriverDestroy();
  ASSERT_NE(destroy, nullptr);
  auto* fence = static_cast<fence_block*>(malloc(sizeof(fence_block)));
  ASSERT_NE(fence, nullptr);
  memset(fence, 0, sizeof *fence);
  ASSERT_EQ(pthread_mutex_init(&fence->mutex, nullptr), 0);

  // The rasteriser's signal: it takes the lock and completes the count, and its unlock comes
  // only once the block has gone on (what the fault allowed) or the teardown waits for it.
  enum { STARTED, COUNTED, HANDED_ON };
  std::atomic<int> stage{STARTED};
  const unsigned waits = platform::MutexTeardownsThatWaited();
  std::thread signaller([&] {
    pthread_mutex_lock(&fence->mutex);
    fence->count = 1;
    stage = COUNTED;
    while (stage.load() != HANDED_ON && platform::MutexTeardownsThatWaited() == waits) std::this_thread::yield();
    pthread_mutex_unlock(&fence->mutex);
  });
  while (stage.load() != COUNTED) std::this_thread::yield();

  // The main thread finds the count complete without the lock and frees the fence: the C
  // library's allocator keeps its list links in the first bytes of the freed block, the second
  // where the mutex's lock word lies.
  destroy(&fence->mutex);
  const uint64_t links[2] = {0x000055d0c0ffee10u, 0x000055d0c0ffee90u};
  memcpy(fence, links, sizeof links);
  stage = HANDED_ON;
  signaller.join();

  EXPECT_EQ(memcmp(fence, links, sizeof links), 0) << "the late unlock wrote over the allocator's list link";
  EXPECT_EQ(platform::MutexTeardownsThatWaited(), waits + 1);
  free(fence);
}

// No other thread holds it: nothing waits, and the C library answers as it always did, a hold of
// the destroying thread's own included (no kind of mutex makes it wait for itself).
TEST(MutexTeardown, WithNoOtherHolderTheCLibraryAnswersAtOnce) {
  const destroyer destroy = DriverDestroy();
  ASSERT_NE(destroy, nullptr);
  struct teardown_case {
    const char* what;
    int kind;
    bool held;
    int result;
  } const cases[] = {
      {"free", PTHREAD_MUTEX_NORMAL, false, 0},
      {"held here, plain", PTHREAD_MUTEX_NORMAL, true, EBUSY},
      {"held here, recursive", PTHREAD_MUTEX_RECURSIVE, true, EBUSY},
      {"held here, error-checking", PTHREAD_MUTEX_ERRORCHECK, true, EBUSY},
  };
  for (const teardown_case& c : cases) {
    SCOPED_TRACE(c.what);
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, c.kind);
    pthread_mutex_t mutex;
    ASSERT_EQ(pthread_mutex_init(&mutex, &attributes), 0);
    pthread_mutexattr_destroy(&attributes);
    if (c.held) {
      ASSERT_EQ(pthread_mutex_lock(&mutex), 0);
    }
    const unsigned waits = platform::MutexTeardownsThatWaited(), teardowns = platform::MutexTeardowns();
    EXPECT_EQ(destroy(&mutex), c.result);
    EXPECT_EQ(platform::MutexTeardownsThatWaited(), waits) << "it waited for its own hold";
    EXPECT_EQ(platform::MutexTeardowns(), teardowns + 1);
    if (c.held) {
      EXPECT_EQ(pthread_mutex_unlock(&mutex), 0);
      EXPECT_EQ(destroy(&mutex), 0);
    }
  }
}

}  // namespace
