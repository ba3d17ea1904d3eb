// The network's start and end as the shell sees them: one call at start-up, after the Kerberos
// wrapper and before game initialisation, and one at shutdown after the GL context is gone. The
// lobby client and the peer-to-peer layer belong to the online services, which install their
// lobby connection into the peer link (peer_link.h) when they come up.
#pragma once

#include "match/game_packets.h"
#include "match/peer_link.h"

namespace network {

// Logs "Initializing network..."; true on success.
bool Initialize();
void Shutdown();
// Hands an assertion report to the lobby client when there is one; main thread only.
void SendAssertReport(const char* text);
// Set by the online services: where assertion reports go.
extern void (*AssertReportSink)(const char* text);

}  // namespace network
