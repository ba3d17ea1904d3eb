// Starting values the main file gives process-wide globals before the entry runs.
#pragma once

#include <cstdint>

#include "shell/crash_client.h"

// The crash handler's client info: ("prod", "Velquist") and ("ver", "0,1,2805,0").
extern const crash_client_info_entry CrashCustomInfo[2];
constexpr uint32_t CrashCustomInfoCount = 2;

// 0.2 s on the 10-bit grid of the network's unit floats: (uint32)(0.2 * 1023 + 0.5) / 1023.
constexpr float DefaultBlendTime = 205.0f / 1023.0f;

// Chat colours (red, green, blue), read by the front end's chat colouring and the chat window.
// Text colours by message kind (0 to 2) and sender: own lines, the lobby server (sender id all
// ones), other players; the second kind is the first dimmed to 0.88.
constexpr int CHAT_OWN = 0, CHAT_SERVER = 1, CHAT_OTHERS = 2;
extern const float ChatTextColors[3][3][3];
// Name colours: own name, the lobby server, the lobby server dimmed (other players have their own).
extern const float ChatOwnNameColor[3];
extern const float ChatServerNameColor[3];
extern const float ChatServerNameDimColor[3];
// The message formatter's colours: plain, warning, and the typing colour.
extern const float ChatFormatterColors[3][3];
extern const float TypingTextColor[3];
extern const float ChatTimestampColor[3];
