// A mutex is destroyed only once the thread that holds it has let go: the program's own
// pthread_mutex_destroy, which the libraries it loads at run time reach before the C library's,
// waits for another thread's hold to end before the mutex goes.
//
// Mesa's software renderer (llvmpipe, Mesa 22.3 at least) frees a finished scene's fence on the
// main thread as soon as it reads the fence's count complete, without its lock, while the
// rasteriser thread that completed the count may still be inside its own unlock of the fence's
// mutex. The late unlock then writes zeroes into the freed block (the lock word at offset 8 of it),
// and the C library's allocator, whose list pointer lay there, crashes in a later calloc. Waiting
// here for that unlock keeps the block alive until the thread is done with it.
#pragma once

namespace platform {

// Mutexes destroyed through the program's function so far, and of those how many were still held
// by another thread and waited for (all threads).
unsigned MutexTeardowns();
unsigned MutexTeardownsThatWaited();

}  // namespace platform
