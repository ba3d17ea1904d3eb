/*
 * Unprojects the aimed-at window point through the global Camera to get a world ray, and converts
 * a square picture into a colour cursor.
 */
#include "shell/mouse_ray.h"

#include <vector>

#include "base/assert.h"
#include "base/camera.h"
#include "base/image/image.h"
#include "platform/events.h"
#include "shell/frame_services.h"
#include "shell/startup.h"

void GetMouseRay(morricklib::vector_3* origin, morricklib::vector_3* direction) {
  *origin = Camera.Position;
  morricklib::vector_3 point;
  if (GameServices->CameraMode() == 2)
    point = Camera.Unproject(float(WindowWidth / 2), float(WindowHeight / 2));
  else
    point = Camera.Unproject(Camera.MousePosition.x, Camera.MousePosition.y);
  *direction = point - *origin;
}

platform::cursor* MakeCursorFromImage(const char* filename) {
  image im;
  if (!LoadImageByExtension(filename, im)) {
    ASSERT_FAILED("verify( LoadImageByExtension(filename,im) ): \"%s\"", filename);
    return nullptr;
  }
  ASSERT((im.width == im.height) && (im.channels == 4) && im.packed);
  // Tested apart from the check above; a picture of zero width passes that as a square and is
  // refused only here.
  if (im.width != im.height || im.channels != 4 || !im.packed || im.width == 0) return nullptr;
  // The picture is B,G,R,A; the cursor wants R,G,B,A with the top row first.
  const uint32_t n = im.width;
  std::vector<uint8_t> rgba(size_t(n) * n * 4);
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      uint8_t* out = &rgba[(size_t(y) * n + x) * 4];
      out[0] = im.Pixel(x, y, 2, true);
      out[1] = im.Pixel(x, y, 1, true);
      out[2] = im.Pixel(x, y, 0, true);
      out[3] = im.Pixel(x, y, 3, true);
    }
  // The hot spot is n / 2 in whole pixels, so a 32-pixel and a 33-pixel picture both point with
  // pixel (16, 16).
  return platform::CreateColorCursor(rgba.data(), int(n), int(n), int(n / 2), int(n / 2));
}
