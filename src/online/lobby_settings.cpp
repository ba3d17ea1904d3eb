/*
 * Gives the shared lobby settings their storage and the values they hold until start-up code
 * overwrites them; both switches start off.
 */
#include "online/lobby_settings.h"

namespace lobby {

std::string master_lobby_host_ = "localhost";
uint16_t master_lobby_port_ = 46003;
std::string master_lobby_service_name_ = "lobby/localhost";
std::string stun_host_;
uint16_t stun_port_ = STUN_PORT;
std::string relay_host_;
uint16_t relay_port_ = RELAY_PORT;
bool lobby_client_first_flag_ = false;
bool lobby_client_last_flag_ = false;

}  // namespace lobby
