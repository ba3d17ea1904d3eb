#include "shell/splash.h"

#include <cstdint>
#include <vector>

#include "base/image/image.h"
#include "base/log.h"
#include "platform/process.h"
#include "platform/splash_window.h"

namespace {

platform::splash_window* Splash = nullptr;
bool SplashClosedByUser = false;

}  // namespace

std::string SplashPicturePath() {
  std::string self = platform::ExecutablePath();
  return (self.empty() ? std::string(".") : platform::FolderOfPath(self)) + "/velquist-splash.png";
}

std::vector<uint8_t> SplashPixels(const image& picture) {
  const uint32_t w = picture.width, h = picture.height, n = picture.channels;
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  auto put = [n](uint8_t* p, const uint8_t* in) {
    for (uint32_t c = 0; c < 4; ++c) p[c] = c < n ? in[c] : 255;
    if (n < 3) p[1] = p[2] = p[0];  // grey
    if (n == 2) p[3] = in[1];
  };
  const bool walkable = picture.packed && n >= 1 && n <= 4 && picture.stride >= uint64_t(w) * n &&
                        picture.pixels.size() >= uint64_t(h) * picture.stride;
  if (walkable) {
    // Straight along the stored rows: the picture is the splash's whole wait before the window.
    for (uint32_t y = 0; y < h; ++y) {
      const uint32_t row = picture.top_down ? y : h - 1 - y;
      const uint8_t* in = picture.pixels.data() + size_t(row) * picture.stride;
      uint8_t* out = &pixels[size_t(y) * w * 4];
      for (uint32_t x = 0; x < w; ++x, in += n, out += 4) put(out, in);
    }
    return pixels;
  }
  uint8_t texel[4] = {0, 0, 0, 0};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      for (uint32_t c = 0; c < n && c < 4; ++c) texel[c] = picture.Pixel(x, y, c, true);
      put(&pixels[(size_t(y) * w + x) * 4], texel);
    }
  return pixels;
}

bool StartSplash(const std::string& picture_path) {
  SplashClosedByUser = false;
  const std::string path = picture_path.empty() ? SplashPicturePath() : picture_path;
  image picture;
  if (!LoadImageByExtension(path.c_str(), picture) || picture.width == 0 || picture.height == 0) {
    LogPrintf(0, "No splash picture \"%s\"; starting without a splash screen\n", path.c_str());
    return true;
  }
  PremultiplyAlpha(picture);
  const std::vector<uint8_t> pixels = SplashPixels(picture);
  const uint32_t w = picture.width, h = picture.height;
  Splash = platform::CreateSplashWindow(pixels.data(), int(w), int(h), "Velquist v0.1.2805.0");
  if (!Splash) LogPrintf(0, "The splash window could not be opened; starting without it\n");
  return true;
}

void PumpSplash() {
  if (!Splash || SplashClosedByUser) return;
  if (!platform::PumpSplashWindow(Splash)) {
    SplashClosedByUser = true;
    platform::DestroySplashWindow(Splash);
    Splash = nullptr;
  }
}

bool SplashShown() { return Splash != nullptr; }

bool WasSplashClosed() { return SplashClosedByUser; }

bool StopSplash() {
  if (Splash) {
    platform::DestroySplashWindow(Splash);
    Splash = nullptr;
  }
  return !SplashClosedByUser;
}
