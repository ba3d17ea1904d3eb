// Game initialisation and shutdown: what the game sets up once the window, the GL context and the
// network exist, and takes down again first at exit.
#pragma once

#include <cstdint>

// The version the program was updated from (all 0 without an update) and whether sound is
// started with output.
void Initialize(uint16_t updated_major, uint16_t updated_minor, uint16_t updated_revno, uint16_t updated_dirty,
                bool initialize_sound);
void ShutdownGame();
