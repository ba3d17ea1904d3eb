// The network's start and end as the shell sees them: one call at start-up, after the Kerberos
// wrapper and before game initialisation, and one at shutdown after the GL context is gone.
#pragma once

// Every replicated command is logged when set (a command-line switch).
extern bool VerboseNetwork;

namespace network {

// Logs "Initializing network..." and brings up the peer-to-peer layer and the lobby client; true
// on success.
bool Initialize();
void Shutdown();
// Hands an assertion report to the lobby client when there is one; main thread only.
void SendAssertReport(const char* text);

}  // namespace network
