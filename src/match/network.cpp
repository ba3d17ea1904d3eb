// Only the start and the end so far: there is no peer-to-peer layer or lobby client yet, so
// Initialize has nothing to bring up and assertion reports have nobody to go to.
#include "match/network.h"

#include "base/log.h"

bool VerboseNetwork = false;

namespace network {

namespace {
bool Initialized = false;
}

bool Initialize() {
  LogPrintf(0, "Initializing network...\n");
  Initialized = true;
  return true;
}

void Shutdown() { Initialized = false; }

void SendAssertReport(const char*) {}

}  // namespace network
