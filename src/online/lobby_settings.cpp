#include "online/lobby_settings.h"

namespace lobby {

std::string master_lobby_host_ = "localhost";
uint16_t master_lobby_port_ = 46003;
std::string master_lobby_service_name_ = "lobby/localhost";
bool lobby_client_first_flag_ = false;
bool lobby_client_last_flag_ = false;

}  // namespace lobby
