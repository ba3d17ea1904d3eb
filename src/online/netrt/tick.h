// The millisecond tick: a u32 count that wraps every 49.7 days. Two ticks are compared only by
// their signed difference, so a comparison stays right across the wrap as long as the two are
// less than 24.8 days apart.
#pragma once

#include <cstdint>

namespace talk_base {

// Milliseconds of the monotonic clock, truncated to 32 bits.
uint32_t Time();

// later - earlier as a signed number: negative when "later" is in fact earlier.
inline int32_t TimeDiff(uint32_t later, uint32_t earlier) {
  return static_cast<int32_t>(later - earlier);
}
// True when `later` is at or after `earlier` (within half the range).
inline bool TimeIsLaterOrEqual(uint32_t earlier, uint32_t later) { return TimeDiff(later, earlier) >= 0; }
inline bool TimeIsLater(uint32_t earlier, uint32_t later) { return TimeDiff(later, earlier) > 0; }
inline uint32_t TimeAfter(int32_t elapsed) { return Time() + static_cast<uint32_t>(elapsed); }
// Callers that keep 0 as "not set" take their stamps from here: a tick of 0 becomes 1.
inline uint32_t TimeNonZero() {
  uint32_t t = Time();
  return t ? t : 1;
}

// Tests move the tick: every later Time() is the real one plus this offset.
void SetTimeOffsetForTesting(uint32_t offset);

}  // namespace talk_base
