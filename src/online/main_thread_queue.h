// The main thread's message queue: other threads post results to the main thread (name
// resolution, downloads), and the frame delivers them once per frame, without waiting, before it
// reads input.
#pragma once

#include <cstddef>

namespace talk_base {

// Delivers what is queued for the calling (main) thread and due now; returns how many.
size_t ProcessMainThreadMessages();

}  // namespace talk_base
