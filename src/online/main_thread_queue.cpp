/*
 * Drains the queue of whichever thread calls it, main or not.
 */
#include "online/main_thread_queue.h"

#include "online/netrt/thread.h"

namespace talk_base {

size_t ProcessMainThreadMessages() { return Thread::Current()->ProcessMessages(); }

}  // namespace talk_base
