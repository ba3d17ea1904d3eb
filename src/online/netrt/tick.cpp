/*
 * Turns GLib's monotonic microseconds into the wrapping 32-bit millisecond tick, plus an atomic
 * offset that tests can set.
 */
#include "online/netrt/tick.h"

#include <glib.h>

#include <atomic>

namespace talk_base {

namespace {
std::atomic<uint32_t> time_offset{0};
}

uint32_t Time() {
  return static_cast<uint32_t>(g_get_monotonic_time() / 1000) + time_offset.load(std::memory_order_relaxed);
}

void SetTimeOffsetForTesting(uint32_t offset) { time_offset.store(offset, std::memory_order_relaxed); }

}  // namespace talk_base
