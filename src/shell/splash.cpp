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

bool StartSplash(const std::string& picture_path) {
  SplashClosedByUser = false;
  const std::string path = picture_path.empty() ? SplashPicturePath() : picture_path;
  image picture;
  if (!LoadImageByExtension(path.c_str(), picture) || picture.width == 0 || picture.height == 0) {
    LogPrintf(0, "No splash picture \"%s\"; starting without a splash screen\n", path.c_str());
    return true;
  }
  PremultiplyAlpha(picture);
  const uint32_t w = picture.width, h = picture.height;
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
      for (uint32_t c = 0; c < 4; ++c)
        p[c] = c < picture.channels ? picture.Pixel(x, y, c, true) : 255;
      if (picture.channels < 3) p[1] = p[2] = p[0];  // grey
      if (picture.channels == 2) p[3] = picture.Pixel(x, y, 1, true);
    }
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
