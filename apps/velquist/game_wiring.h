// The game program's wiring: the game services object of the shell, the subsystems' service and
// hook tables and the game-state ticks, each filled from the subsystem that answers it.
#pragma once

#include "shell/startup.h"

// Fills every table; once, before start-up.
void InstallGameServices();
// What start-up and shutdown reach of the subsystems above the shell.
startup_services GameStartupServices();
