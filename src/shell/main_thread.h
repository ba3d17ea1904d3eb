// The thread that runs the program's entry. The allocator, the log hook and the assertion report
// compare with it; it is written once at start-up before any other thread exists.
#pragma once

#include <cstdint>

// 0 until the entry stores it: then no thread matches.
extern uint64_t MainThreadID;

// Stores the calling thread as the main thread.
void SetMainThread();
// Cheap enough for every allocation: the thread's id is looked up once per thread.
bool IsMainThread();
