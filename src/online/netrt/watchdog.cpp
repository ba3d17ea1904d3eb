/*
 * Watches one thread from another: a timer on the watched context keeps its loop going round,
 * while Run wakes four times per limit and hands the last round's tick to stall_judge. Only a
 * change of verdict reaches the reporter, once when a stall is found and once when it ends.
 */
#include "online/netrt/watchdog.h"

#include <glib.h>

#include <algorithm>
#include <chrono>

#include "online/netrt/thread.h"
#include "online/netrt/tick.h"
#include "platform/platform.h"

namespace talk_base {

ThreadWatchdog::ThreadWatchdog(Thread* watched, uint32_t limit_ms, reporter report)
    : watched_(watched), limit_ms_(std::max<uint32_t>(limit_ms, 4)), report_(std::move(report)) {
  // Four rounds within each limit at the least: a loop that makes none has stood still.
  heartbeat_ = g_timeout_source_new(limit_ms_ / 4);
  g_source_set_callback(heartbeat_, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(heartbeat_, watched_->context());
  thread_ = std::thread([this] { Run(); });
}

ThreadWatchdog::~ThreadWatchdog() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The watched Thread must outlive this object: Run reads it until the join, and the heartbeat
  // sits in its context.
  thread_.join();
  g_source_destroy(heartbeat_);
  g_source_unref(heartbeat_);
}

stall_judge::verdict stall_judge::Check(uint32_t now, uint32_t last_round) {
  const int32_t limit = static_cast<int32_t>(limit_ms_);
  // With a limit of 2000, checks at 12000 and 20000 show the watchdog itself was held up, so a
  // last round of 11900 counts from 20000 and gives RUNS, not an 8100 ms stall.
  if (last_check_ != 0 && TimeDiff(now, last_check_) >= limit) watching_since_ = now;
  last_check_ = now;
  if (last_round == 0) return RUNS;
  if (standing_) {
    if (last_round == stood_from_) return STILL_STANDS;
    standing_ = false;
    return RUNS_AGAIN;
  }
  uint32_t from = last_round;
  if (watching_since_ != 0) {
    if (TimeDiff(watching_since_, last_round) > 0) from = watching_since_;
    else watching_since_ = 0;  // the loop has gone round since
  }
  const int32_t stood = TimeDiff(now, from);
  if (stood < limit) return RUNS;
  standing_ = true;
  stood_from_ = last_round;
  stood_ms_ = static_cast<uint32_t>(stood);
  return STANDS;
}

void ThreadWatchdog::Run() {
  stall_judge judge(limit_ms_);
  std::string step;
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    // An early or spurious wake only makes an extra check.
    wake_.wait_for(hold, std::chrono::milliseconds(limit_ms_ / 4));
    if (stopping_) break;
    thread_stall stall;
    switch (judge.Check(TimeNonZero(), watched_->last_round())) {
      case stall_judge::RUNS:
        continue;
      case stall_judge::STILL_STANDS:
        step = watched_->DescribeStep();
        continue;
      case stall_judge::STANDS:
        // Gaps before this one are not its length.
        watched_->TakeLongestRoundGap();
        step = watched_->DescribeStep();
        stall.stood_ms = judge.stood_ms();
        stall.system = platform::DescribeThreadState(watched_->system_id());
        break;
      case stall_judge::RUNS_AGAIN:
        stall.over = true;
        // The round that ended it stamped the gap since the one before it.
        stall.stood_ms = watched_->TakeLongestRoundGap();
        break;
    }
    stall.step = step;
    // Reporting without the lock lets the destructor set stopping_ meanwhile; the loop condition
    // sees it afterwards.
    hold.unlock();
    report_(stall);
    hold.lock();
  }
}

}  // namespace talk_base
