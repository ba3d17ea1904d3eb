/*
 * Start-up only logs; shutdown drops the lobby connection, and assertion reports reach the sink
 * only while a lobby connection exists.
 */
#include "match/network.h"

#include "base/log.h"
#include "base/profiler.h"

namespace network {

void (*AssertReportSink)(const char* text) = nullptr;

bool Initialize() {
  PROF_ZONE("network_Initialize");
  LogPrintf(0, "Initializing network...\n");
  return true;
}

void Shutdown() { SetLobbyConnection(nullptr); }

void SendAssertReport(const char* text) {
  if (AssertReportSink && Link.lobby) AssertReportSink(text);
}

}  // namespace network
