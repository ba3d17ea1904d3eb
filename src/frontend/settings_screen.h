// The settings screen: 23 on/off options and "Done". A pick flips the option at once and writes
// it to the configuration (saved at exit); the borderless window and the send/receive logging
// also take effect at once, the rest are read by their users whenever they need them. Shown as the
// SETTINGS_MENU state, as the "Settings" detour of a question, and inside the in-play overlay.
#pragma once

#include <cstdint>

namespace frontend {

constexpr uint32_t NUM_SETTINGS_OPTIONS = 23;
constexpr uint32_t SETTINGS_DONE_ROW = NUM_SETTINGS_OPTIONS;

// The screen of one frame; true when "Done" was picked.
bool ShowSettingsScreen(float dt, bool description_box);
void Tick_SETTINGS_MENU(float dt);

// Whether an option row is on now, and the pick of one row (what the screen does on a click).
bool SettingsOptionOn(uint32_t row);
void ApplySettingsPick(uint32_t row);

}  // namespace frontend
