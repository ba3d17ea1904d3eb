// The splash screen: a borderless picture in the middle of the primary screen while the program
// starts. Start-up opens it right after the log, serves it between its steps (PumpSplash) and
// closes it just before the main window is shown; a user who closes it makes the program quit as
// soon as start-up is through, without ever showing the main window. Nothing here waits.
//
// The picture is "velquist-splash.png" (a PNG with alpha) in the game executable's folder; without
// it there is no splash and start-up goes on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct image;

std::string SplashPicturePath();
// The picture as RGBA rows, top row first, as the splash window takes it: grey pictures spread to
// the three colours, a missing alpha is opaque.
std::vector<uint8_t> SplashPixels(const image& picture);

// Opens the splash when the picture (SplashPicturePath() unless another is named) can be read;
// always true.
bool StartSplash(const std::string& picture_path = "");
// Whether a splash window is on screen.
bool SplashShown();
// Serves and redraws the splash; cheap when there is none.
void PumpSplash();
bool WasSplashClosed();
// Closes the splash; false when the user had closed it.
bool StopSplash();
