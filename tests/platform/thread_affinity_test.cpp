// A thread held in place keeps the processors it has, whoever asks to move it the way a library
// loaded at run time does (through the name the dynamic linker finds first); every other request
// is the C library's as before.
#include "platform/thread_affinity.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using setter = int (*)(pthread_t, size_t, const cpu_set_t*);

cpu_set_t AffinityOf(pthread_t thread) {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(pthread_getaffinity_np(thread, sizeof set, &set), 0);
  return set;
}

TEST(ThreadAffinity, AHeldThreadIsNotMovedAndEveryOtherRequestIsTheSystems) {
  // What a driver loaded at run time calls: the program's own function, not the C library's.
  const auto set_affinity = reinterpret_cast<setter>(dlsym(RTLD_DEFAULT, "pthread_setaffinity_np"));
  ASSERT_NE(set_affinity, nullptr);
  const auto libc = reinterpret_cast<setter>(dlsym(RTLD_NEXT, "pthread_setaffinity_np"));
  ASSERT_NE(set_affinity, libc) << "the program does not export its own pthread_setaffinity_np";

  const cpu_set_t given = AffinityOf(pthread_self());
  if (CPU_COUNT(&given) < 2) GTEST_SKIP() << "one processor: no move to tell apart";
  // One processor of those given: a move that narrows the thread, as the driver's probe does.
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &given)) {
      CPU_SET(cpu, &one);
      break;
    }

  struct move_case {
    const char* what;
    bool held_here;   // the asking thread holds itself in place
    bool held_other;  // another thread holds itself in place
    bool own_thread;  // the asking thread moves itself (else a thread it started)
    bool refused;
  } const cases[] = {
      {"nothing held", false, false, true, false},
      {"the held thread moving itself", true, false, true, true},
      {"a thread while another is held", false, true, true, false},
      {"the held thread moving another", true, false, false, false},
  };
  for (const move_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::thread other_holder;
    bool other_held = false, release = false;
    std::mutex m;
    std::condition_variable cv;
    if (c.held_other) {
      other_holder = std::thread([&] {
        const platform::affinity_hold hold;
        std::unique_lock<std::mutex> lock(m);
        other_held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
      });
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return other_held; });
    }
    // The thread moved (when not the asker itself): one that waits until it is told to end.
    std::thread target;
    bool done = false;
    if (!c.own_thread)
      target = std::thread([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return done; });
      });
    const pthread_t moved = c.own_thread ? pthread_self() : target.native_handle();
    const cpu_set_t before = AffinityOf(moved);
    const unsigned refused_before = platform::RefusedAffinityRequests();
    int result = -1;
    {
      std::optional<platform::affinity_hold> hold;
      if (c.held_here) hold.emplace();
      result = set_affinity(moved, sizeof one, &one);
    }
    const cpu_set_t after = AffinityOf(moved);
    EXPECT_EQ(result, c.refused ? EINVAL : 0);
    EXPECT_EQ(CPU_EQUAL(&after, c.refused ? &before : &one), 1);
    EXPECT_EQ(platform::RefusedAffinityRequests() - refused_before, c.refused ? 1u : 0u);
    EXPECT_EQ(libc(moved, sizeof before, &before), 0);
    {
      std::lock_guard<std::mutex> lock(m);
      done = release = true;
    }
    cv.notify_all();
    if (target.joinable()) target.join();
    if (other_holder.joinable()) other_holder.join();
  }
  const cpu_set_t end = AffinityOf(pthread_self());
  EXPECT_EQ(CPU_EQUAL(&end, &given), 1) << "the test left the thread moved";
}

}  // namespace
