// Where the lobby client connects, and its two switches; start-up fills them from the defaults
// and the command line and hands them to the lobby client's constructor.
#pragma once

#include <cstdint>
#include <string>

namespace lobby {

extern std::string master_lobby_host_;          // default "localhost"
extern uint16_t master_lobby_port_;             // default 46003
extern std::string master_lobby_service_name_;  // default "lobby/" + the default host
// The STUN server and the relay (TURN) server the peer connection uses; an empty host: none.
// The relay's user name and password are this machine's settings (p2p_wrapper.h).
constexpr uint16_t STUN_PORT = 7000;
constexpr uint16_t RELAY_PORT = 5000;
extern std::string stun_host_;
extern uint16_t stun_port_;   // default STUN_PORT
extern std::string relay_host_;
extern uint16_t relay_port_;  // default RELAY_PORT
// A peer whose client version is older than ours may still play.
extern bool lobby_client_first_flag_;
// Look for lobbies on the local network (and offer them in the lobby chooser).
extern bool lobby_client_last_flag_;

}  // namespace lobby
