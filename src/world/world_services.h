// The world as the shell reaches it: cameras, the level, the cast of characters (the roster itself
// is in world/characters.h).
#pragma once

#include <cstdint>

extern uint32_t CameraMode;         // 0 none, 1 spy camera, 2 sniper camera
extern uint32_t SniperCameraMode;   // 0 scope, 1 binoculars
extern uint32_t GameType;
extern uint32_t MaxNumCharacters;
extern uint8_t SpyCameraYInvertMouse, SpyCameraYInvertGamepad;

// Loads the cast; sets MaxNumCharacters to the number loaded.
void LoadCharacters();
// The level catalogue (LoadLevels) lives in world/level.h.
#include "world/level.h"
void ResetSpyCamera();
void ResetSniperCamera();
