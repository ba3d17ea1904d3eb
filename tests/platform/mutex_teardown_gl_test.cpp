// Mesa's software renderer frees a finished scene's fence only once the rasteriser thread that
// signalled it has let go of the fence's mutex (platform/mutex_teardown.h). The renderer reads the
// fence's count without the lock and frees the fence at once; a rasteriser the system puts aside
// between completing the count and its unlock then unlocked freed memory. Here the rasteriser's
// signal stands still as such a thread would, and the fence's teardown must wait for it.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/gl_window.h"
#include "platform/mutex_teardown.h"

namespace {

std::atomic<bool> HoldNextSignal{false};
std::atomic<bool> Holding{false};
// Without a teardown that waits, the signal goes on after this and unlocks a freed fence.
constexpr auto LONGEST_HOLD = std::chrono::seconds(5);

bool OnRasteriserThread() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return strncmp(name, "llvmpipe-", 9) == 0;
}

int RasteriserThreads() {
  int n = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* e = readdir(tasks)) {
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      if (std::getline(comm, name) && name.rfind("llvmpipe-", 0) == 0) ++n;
    }
    closedir(tasks);
  }
  return n;
}

}  // namespace

// The rasteriser signals a finished scene's fence (a broadcast made holding the fence's mutex,
// just after the count is complete); asked to, the next signal stands still until a teardown has
// waited for a holder.
extern "C" int pthread_cond_broadcast(pthread_cond_t* cond) noexcept {
  using broadcaster = int (*)(pthread_cond_t*);
  static const broadcaster next = reinterpret_cast<broadcaster>(dlsym(RTLD_NEXT, "pthread_cond_broadcast"));
  if (HoldNextSignal.load() && OnRasteriserThread() && HoldNextSignal.exchange(false)) {
    const unsigned waits = platform::MutexTeardownsThatWaited();
    Holding = true;
    const auto until = std::chrono::steady_clock::now() + LONGEST_HOLD;
    while (platform::MutexTeardownsThatWaited() == waits && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
  }
  return next ? next(cond) : 0;
}

namespace {

TEST(GLDriverTeardown, AFenceIsFreedOnlyOnceItsRasteriserHasLetGo) {
  // One rasteriser: its signal is the one that completes each fence.
  setenv("LP_NUM_THREADS", "1", 1);
  platform::gl_window_options options;
  options.visible = false;
  std::string error;
  platform::gl_window* window = platform::CreateGLWindow(options, &error);
  ASSERT_NE(window, nullptr) << error;
  ASSERT_TRUE(platform::MakeGLWindowCurrent(window));
  auto proc = [](const char* name) { return platform::GetGLProcAddress(name); };
  const auto clear = reinterpret_cast<void (*)(GLbitfield)>(proc("glClear"));
  const auto begin = reinterpret_cast<void (*)(GLenum)>(proc("glBegin"));
  const auto vertex = reinterpret_cast<void (*)(GLfloat, GLfloat)>(proc("glVertex2f"));
  const auto end = reinterpret_cast<void (*)()>(proc("glEnd"));
  const auto flush = reinterpret_cast<void (*)()>(proc("glFlush"));
  const auto finish = reinterpret_cast<void (*)()>(proc("glFinish"));
  ASSERT_TRUE(clear && begin && vertex && end && flush && finish);
  auto frame = [&] {
    clear(GL_COLOR_BUFFER_BIT);
    begin(GL_TRIANGLES);
    vertex(-1, -1), vertex(1, -1), vertex(0, 1);
    end();
    flush();
  };
  finish();
  if (RasteriserThreads() != 1) {
    platform::DestroyGLWindow(window);
    GTEST_SKIP() << "the renderer was loaded before with another number of rasteriser threads";
  }

  // A scene goes to the rasteriser, whose signal of its fence stands still; the next scenes
  // drop the fence, the renderer's last reference among them.
  const unsigned waits = platform::MutexTeardownsThatWaited(), teardowns = platform::MutexTeardowns();
  HoldNextSignal = true;
  frame();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Holding.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_TRUE(Holding.load()) << "the rasteriser did not signal the scene's fence";
  for (int i = 0; i < 8 && platform::MutexTeardownsThatWaited() == waits; ++i) frame();
  finish();
  const unsigned waited = platform::MutexTeardownsThatWaited() - waits;
  const unsigned torn_down = platform::MutexTeardowns() - teardowns;
  platform::DestroyGLWindow(window);
  EXPECT_GT(torn_down, 0u) << "the driver's fences do not go through the program's teardown";
  EXPECT_EQ(waited, 1u) << "the fence was freed while its rasteriser still held it";
}

}  // namespace
