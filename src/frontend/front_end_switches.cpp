#include "frontend/front_end_switches.h"

uint8_t QuitToLobbyChooser = 0;
uint8_t KeepQuitToMainMenu = 0;
uint8_t MatchMenuSwitch = 0;
uint8_t InviteAtOnce = 0;
uint8_t StraightToUpdate = 0;
uint8_t VisibleSfx = 0;
