// Where the lobby client connects, and its two switches; start-up fills them from the defaults
// and the command line and hands them to the lobby client's constructor.
#pragma once

#include <cstdint>
#include <string>

namespace lobby {

extern std::string master_lobby_host_;          // default "localhost"
extern uint16_t master_lobby_port_;             // default 46003
extern std::string master_lobby_service_name_;  // default "lobby/" + the default host
// The STUN server (port 7000) and the relay server (port 5000); empty: none.
extern std::string stun_host_;
extern std::string relay_host_;
// A peer whose client version is older than ours may still play.
extern bool lobby_client_first_flag_;
// Look for lobbies on the local network (and offer them in the lobby chooser).
extern bool lobby_client_last_flag_;

}  // namespace lobby
