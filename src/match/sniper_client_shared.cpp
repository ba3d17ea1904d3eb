/*
 * Defines zero-initialised globals for round and deferred-start state, used by spy_server.cpp.
 */
#include "match/sniper_client.h"

uint32_t LastGameResult = 0;
uint32_t SpyID = 0;
bool Overtime = false;
bool OvertimeQueried = false;
uint8_t CurrentGameID[16] = {};
uint8_t DeferredGameStartPending = 0;
uint32_t DeferredGameStartType = 0;
