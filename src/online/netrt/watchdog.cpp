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
  thread_.join();
  g_source_destroy(heartbeat_);
  g_source_unref(heartbeat_);
}

void ThreadWatchdog::Run() {
  bool standing = false;
  uint32_t stood_from = 0;
  std::string step;
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    wake_.wait_for(hold, std::chrono::milliseconds(limit_ms_ / 4));
    if (stopping_) break;
    const uint32_t last = watched_->last_round();
    if (last == 0) continue;
    thread_stall stall;
    if (!standing) {
      const int32_t stood = TimeDiff(Time(), last);
      if (stood < static_cast<int32_t>(limit_ms_)) continue;
      standing = true;
      stood_from = last;
      // Gaps before this one are not its length.
      watched_->TakeLongestRoundGap();
      step = watched_->DescribeStep();
      stall.stood_ms = static_cast<uint32_t>(stood);
      stall.step = step;
      stall.system = platform::DescribeThreadState(watched_->system_id());
    } else {
      if (last == stood_from) {
        step = watched_->DescribeStep();
        continue;
      }
      standing = false;
      stall.over = true;
      // The round that ended it stamped the gap since the one before it.
      stall.stood_ms = watched_->TakeLongestRoundGap();
      stall.step = step;
    }
    hold.unlock();
    report_(stall);
    hold.lock();
  }
}

}  // namespace talk_base
