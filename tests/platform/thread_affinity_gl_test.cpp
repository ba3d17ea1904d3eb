// The GL driver loads without moving the thread that loads it: Mesa's probe of the cache layout
// (on AMD Zen processors) asks to pin that thread to each processor in turn, and each request is
// refused; the thread ends on the processors it had.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <fstream>
#include <string>

#include "platform/gl_window.h"
#include "platform/thread_affinity.h"

namespace {

// Mesa probes on AMD processors of family 17h (Zen) and later.
bool ProbingProcessor() {
  std::ifstream in("/proc/cpuinfo");
  bool amd = false;
  int family = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("vendor_id", 0) == 0) amd = line.find("AuthenticAMD") != std::string::npos;
    if (line.rfind("cpu family", 0) == 0) family = std::stoi(line.substr(line.find(':') + 1));
    if (line.empty()) break;
  }
  return amd && family >= 0x17;
}

TEST(GLDriverLoad, TheLoadingThreadStaysOnItsProcessors) {
  cpu_set_t before, after;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof before, &before), 0);
  const unsigned refused = platform::RefusedAffinityRequests();
  platform::gl_window_options options;
  options.visible = false;
  std::string error;
  platform::gl_window* window = platform::CreateGLWindow(options, &error);
  ASSERT_NE(window, nullptr) << error;
  platform::DestroyGLWindow(window);
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof after, &after), 0);
  EXPECT_EQ(CPU_EQUAL(&before, &after), 1);
  RecordProperty("refused_moves", int(platform::RefusedAffinityRequests() - refused));
  // The first driver load of the process is the one that probes.
  if (ProbingProcessor()) {
    EXPECT_GT(platform::RefusedAffinityRequests() - refused, 0u) << "the driver's probe moved the thread";
  }
}

}  // namespace
