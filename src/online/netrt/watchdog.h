// A watchdog over a started Thread, on a thread of its own: when the watched thread's loop has not
// gone round for the limit, it reports that, with the thread's step (what it does or waits for) and
// how the system sees the thread; when the loop goes round again, it reports how long it stood.
//
// A thread at rest sleeps in its poll, which is no stall: while watched, a timer on the thread
// wakes it a few times within each limit, so that a loop which does not go round is one that
// cannot (busy in one event, waiting for a lock, or given no processor).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GSource GSource;

namespace talk_base {

class Thread;

struct thread_stall {
  bool over = false;       // false: standing still now; true: it went round again
  uint32_t stood_ms = 0;   // so far, or in all once over
  std::string step;        // what it was doing (the last seen while it stood, once over)
  std::string system;      // how the system saw the thread (empty once over)
};

// The watchdog's judgement, from the tick of each of its checks and the watched loop's last round.
// A check that comes a whole limit after the one before finds that the watchdog stood still too:
// the whole program did (stopped, or the machine asleep), which is no stall of the thread's, so a
// stall counts from the watchdog's return at the earliest.
class stall_judge {
 public:
  enum verdict { RUNS, STANDS, STILL_STANDS, RUNS_AGAIN };
  explicit stall_judge(uint32_t limit_ms) : limit_ms_(limit_ms) {}
  // `last_round` 0: the loop has not run yet.
  verdict Check(uint32_t now, uint32_t last_round);
  uint32_t stood_ms() const { return stood_ms_; }  // as the STANDS verdict found it

 private:
  const uint32_t limit_ms_;
  uint32_t last_check_ = 0;
  uint32_t watching_since_ = 0;  // the watchdog's return after it stood still itself; 0: none
  uint32_t stood_from_ = 0, stood_ms_ = 0;
  bool standing_ = false;
};

class ThreadWatchdog {
 public:
  using reporter = std::function<void(const thread_stall&)>;
  // Reports on the watchdog's thread. `limit_ms` at least 4.
  ThreadWatchdog(Thread* watched, uint32_t limit_ms, reporter report);
  ~ThreadWatchdog();
  ThreadWatchdog(const ThreadWatchdog&) = delete;
  ThreadWatchdog& operator=(const ThreadWatchdog&) = delete;

 private:
  void Run();

  Thread* const watched_;
  const uint32_t limit_ms_;
  reporter report_;
  GSource* heartbeat_ = nullptr;  // the timer on the watched thread's context
  std::mutex lock_;
  std::condition_variable wake_;
  bool stopping_ = false;  // under lock_
  std::thread thread_;
};

}  // namespace talk_base
