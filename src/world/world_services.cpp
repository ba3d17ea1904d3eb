/*
 * Gives the shared camera, game-type and cast-size globals their start values.
 */
#include "world/world_services.h"

uint32_t CameraMode = 0;
uint32_t SniperCameraMode = 1;
uint32_t GameType = 3;
uint32_t MaxNumCharacters = 0;
uint8_t SpyCameraYInvertMouse = 0, SpyCameraYInvertGamepad = 0;

