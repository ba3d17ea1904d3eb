// Pictures the shell and the world name: the portrait stand-in, the scope cursor and overlays, the
// laser sprites, the smoke, the button icons, the title, the shadow blob and the splash picture.
#pragma once

#include <string>
#include <vector>

#include "content/canvas.h"

namespace content {

struct picture_file {
  std::string path;  // below the package root, e.g. "content/textures/clouds.jpg"
  canvas (*paint)();
  int channels;  // 3 or 4
};

const std::vector<picture_file>& PictureFiles();

// The picture the shell shows while it loads (next to the executable).
canvas SplashPicture();
// The window icon, 64 x 64 with alpha.
canvas IconPicture();

// A Photoshop document (version 1, 8 bits, RGB, no layers) with the picture in its merged image
// data, raw rows; channels 3 or 4 (the fourth is transparency).
bool WritePsd(const std::string& filename, const canvas& picture, int channels, std::string* error);

}  // namespace content
