// The ray from the camera through the point the player aims at (the cursor, or the window
// centre under the sniper camera), and the scope cursor made from a square picture.
#pragma once

#include "base/math3d.h"

namespace platform {
struct cursor;
}

// origin: the camera's eye; direction: towards the aimed-at point, not normalised.
void GetMouseRay(morricklib::vector_3* origin, morricklib::vector_3* direction);
// A colour cursor whose hot spot is the picture's centre; null when the picture does not load
// or is not a square of four packed channels.
platform::cursor* MakeCursorFromImage(const char* filename);
