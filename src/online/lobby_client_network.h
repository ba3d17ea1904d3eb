// The game's one lobby client, started and stopped with the network: its worker and
// name-resolution threads, the peer-to-peer wrapper, and the client itself made from the lobby
// settings (lobby_settings.h), kept in `lobby::client` and installed as the match's lobby
// connection, so that the frame's network tick runs it.
#pragma once

#include <cstdint>


namespace lobby {

// The client version this build reports to the lobby and to its peers.
constexpr uint16_t CLIENT_VERSION[4] = {0, 1, 2805, 0};

// False when the threads cannot start (the game then plays offline). update_pathname: the
// configuration's "UpdatePathname", an update downloaded in an earlier run (null or empty: none).
bool StartLobbyClient(const char* update_pathname = nullptr);
// Deletes the client, then stops the wrapper and the threads. Safe when never started.
void StopLobbyClient();

}  // namespace lobby
