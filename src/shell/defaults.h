// Starting values the main file gives process-wide globals before the entry runs.
#pragma once

#include <cstdint>

#include "shell/crash_client.h"

// The crash handler's client info: ("prod", "Velquist") and ("ver", "0,1,2805,0").
extern const crash_client_info_entry CrashCustomInfo[2];
constexpr uint32_t CrashCustomInfoCount = 2;

// 0.2 s on the 10-bit grid of the network's unit floats: (uint32)(0.2 * 1023 + 0.5) / 1023.
constexpr float DefaultBlendTime = 205.0f / 1023.0f;
