// The desktop session's message bus, as the libraries the game loads see it. SDL's video system
// (input methods, the screen saver) and GLib reach for the session bus; where the session names
// none, libdbus and GLib start one themselves by running dbus-launch and reading its answer, with
// no time limit, in the middle of start-up, before the player sees anything: a launcher that
// waits (on the display, on a bus an earlier game left) holds the start as long.
#pragma once

#include <vector>

namespace platform {

// First thing in the program, before any other thread exists: when the session has no bus (no
// address given, none at the user's runtime folder), the libraries are told there is none, so
// that none of them runs a launcher. A session with a bus is left as it is. True when it told them.
bool KeepLibrariesFromLaunchingSessionBus();

// The environment for the programs the game starts (the helper, a browser, a dialog): the one the
// game was given, without what KeepLibrariesFromLaunchingSessionBus added; null-terminated, its
// texts valid while the environment is not changed.
std::vector<char*> ChildEnvironment();

}  // namespace platform
