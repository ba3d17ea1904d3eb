// Where the lobby client connects: the master lobby's host, port and Kerberos service name, and
// the two flags handed to its constructor. The command line may replace each.
#pragma once

#include <cstdint>
#include <string>

namespace lobby {

extern std::string master_lobby_host_;          // default "localhost"
extern uint16_t master_lobby_port_;             // default 46003
extern std::string master_lobby_service_name_;  // default "lobby/" + the default host
extern bool lobby_client_first_flag_;
extern bool lobby_client_last_flag_;

}  // namespace lobby
