/*
 * Remembers one thread's id and lets a thread compare its own, cached, with it; until
 * SetMainThread runs the answer is false.
 */
#include "shell/main_thread.h"

#include "platform/platform.h"

uint64_t MainThreadID = 0;

namespace {
thread_local uint64_t ThisThreadId = 0;  // constant-initialised: usable inside operator new
}

void SetMainThread() { MainThreadID = platform::CurrentThreadId(); }

bool IsMainThread() {
  if (MainThreadID == 0) return false;
  if (ThisThreadId == 0) ThisThreadId = platform::CurrentThreadId();
  return ThisThreadId == MainThreadID;
}
