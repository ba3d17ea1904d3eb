// The program's version quad; written "v0.1.2805.0" in texts, file names and the window title.
#pragma once

constexpr int MajorVersion = 0;
constexpr int MinorVersion = 1;
constexpr int RevnoVersion = 2805;
constexpr int DirtyVersion = 0;
constexpr const char VersionText[] = "v0.1.2805.0";
