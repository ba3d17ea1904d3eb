// The splash screen: a borderless picture in the middle of the primary screen while the program
// starts. Start-up opens it right after the log and closes it just before the main window is
// shown. It lives on a thread of its own, so it stays drawn and closable however long a start-up
// step takes; a user who closes it makes the program quit as soon as start-up is through, without
// ever showing the main window. Its shape is the picture's alpha and it shows the busy pointer.
// Opening it never waits: without a display, or without the picture, there is none.
//
// The picture is "velquist-splash.png" (a PNG with alpha) in the game executable's folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct image;

std::string SplashPicturePath();
// The picture as four bytes B, G, R, A a pixel, top row first, as the splash window takes it: grey
// pictures spread to the three colours, a missing alpha is opaque.
std::vector<uint8_t> SplashPixels(const image& picture);

// Starts the splash with the picture (SplashPicturePath() unless another is named) and returns at
// once; always true. The picture is read and decoded on the splash's thread.
bool StartSplash(const std::string& picture_path = "");
// Whether the splash window is on screen.
bool SplashShown();
// The user closed the splash.
bool WasSplashClosed();
// Closes the splash and waits until it is off the screen; false when the user had closed it.
bool StopSplash();
