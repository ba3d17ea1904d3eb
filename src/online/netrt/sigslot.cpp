/*
 * Provides the one signal lock, created on first use so static signals can rely on it.
 */
#include "online/netrt/sigslot.h"

namespace talk_base {

std::recursive_mutex& SignalLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace talk_base
