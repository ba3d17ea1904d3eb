// The game window's procedure: turns the window's messages into the input state the frame reads
// (input_state.h), keeps the window keys of the configuration current, runs a frame on every
// paint request, records what the mouse clicked, and hands keys to the text entry and game keys
// (input_text.h). It draws nothing itself and never blocks.
#pragma once

#include <string>

#include "platform/events.h"

// Installed as the start-up's window hook: translates the system's event and handles it.
void MainWindowProcNative(const void* native_event);
void WindowProc(const platform::window_message& message);

// Saves the whole client area as "screenshots/Velquist-v0.1.2805.0-<local time>-<n>.png" in the
// data directory, n counting up from 0 within one second, from the buffer being drawn into: call
// it with a whole frame drawn and not yet swapped (after a swap the back buffer holds nothing
// defined). Returns the path, "" on failure.
std::string TakeScreenshot();
// F5: the picture is taken by the next frame, once it is drawn and before it is shown, so that it
// is the frame the player sees. Every press is a picture of its own, however many come before it.
void RequestScreenshot();
// Called by the frame just before the swap: takes one picture for each press since the last frame.
// True when one was saved.
bool TakeRequestedScreenshot();
// Called by the frame once it has shown a frame it saved a picture of. With this environment
// variable set to 1 the game stops itself there (SIGSTOP) until it is continued, so that a test
// reads the window with that very frame on it, however fast the view moves (the command line has
// no such option).
constexpr const char* STOP_AFTER_SCREENSHOT_VARIABLE = "VELQUIST_STOP_AFTER_SCREENSHOT";
void ScreenshotShown();
