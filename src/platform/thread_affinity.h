// Which processors a thread of the game may run on is the system's choice (or the user's, through
// taskset), not a library's: while an affinity_hold lives on a thread, a library's request to move
// that thread elsewhere is refused, as the kernel refuses a processor that is offline.
#pragma once

namespace platform {

// Held around the GL driver's load: Mesa, on AMD Zen processors, pins the loading thread to every
// processor of the machine in turn (those the game was not given too) to learn which share a
// cache; a busy machine grants each move only when that processor has a turn free, and start-up
// stood still there for minutes. Refused, the driver takes the machine as one cache group, its
// own default, which costs a game drawing from one thread nothing.
class affinity_hold {
 public:
  affinity_hold();
  ~affinity_hold();
  affinity_hold(const affinity_hold&) = delete;
  affinity_hold& operator=(const affinity_hold&) = delete;
};

// How many requests to move a held thread were refused so far (all threads).
unsigned RefusedAffinityRequests();

}  // namespace platform
