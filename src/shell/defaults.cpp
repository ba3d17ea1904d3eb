/*
 * Supplies the constant client info and chat colour tables; many of the colours derive from three
 * base triples, so editing a base changes its dependents together.
 */
#include "shell/defaults.h"

const crash_client_info_entry CrashCustomInfo[2] = {
    {"prod", "Velquist"},
    {"ver", "0,1,2805,0"},
};

// 0.2 * 1023 + 0.5 is 205.1, which truncates to 205, the numerator of DefaultBlendTime.
static_assert(uint32_t(0.2 * 1023 + 0.5) == 205);

namespace {
constexpr float Dim = 0.88f;
constexpr float Own[3] = {0.77f, 1.0f, 0.88f};
constexpr float Server[3] = {0.6f, 0.9f, 0.5f};
constexpr float Others[3] = {1.0f, 1.0f, 0.8f};
}  // namespace

const float TypingTextColor[3] = {Own[0], Own[1], Own[2]};
const float ChatTimestampColor[3] = {0.6f, 0.8f, 0.7f};
// Indexed by kind, sender, then channel. The last kind gives the server the other players' colour.
const float ChatTextColors[3][3][3] = {
    {{Own[0], Own[1], Own[2]}, {Server[0], Server[1], Server[2]}, {Others[0], Others[1], Others[2]}},
    {{Own[0] * Dim, Own[1] * Dim, Own[2] * Dim},
     {Server[0] * Dim, Server[1] * Dim, Server[2] * Dim},
     {Others[0] * Dim, Others[1] * Dim, Others[2] * Dim}},
    {{Own[0], Own[1], Own[2]}, {Others[0], Others[1], Others[2]}, {Others[0], Others[1], Others[2]}},
};
const float ChatOwnNameColor[3] = {1.0f, 1.0f, 1.0f};
const float ChatServerNameColor[3] = {Server[0], Server[1], Server[2]};
const float ChatServerNameDimColor[3] = {Server[0] * Dim, Server[1] * Dim, Server[2] * Dim};
const float ChatFormatterColors[3][3] = {{0.9f, 0.9f, 0.9f}, {0.9f, 0.6f, 0.5f}, {Own[0], Own[1], Own[2]}};
