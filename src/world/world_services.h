// The world as the shell reaches it: cameras, the level, the cast of characters. Only the least
// form so far: no level or character is loaded, the camera is none, and a reset has nothing to do.
#pragma once

#include <cstdint>

extern uint32_t CameraMode;         // 0 none, 1 spy camera, 2 sniper camera
extern uint32_t SniperCameraMode;   // 0 scope, 1 binoculars
extern uint32_t GameType;
extern uint32_t MaxNumCharacters;
extern uint8_t SpyCameraYInvertMouse, SpyCameraYInvertGamepad;

// Loads the cast; sets MaxNumCharacters to the number loaded.
void LoadCharacters();
// Loads the level catalogue; returns how many levels it holds.
uint32_t LoadLevels();
void ResetSpyCamera();
void ResetSniperCamera();
