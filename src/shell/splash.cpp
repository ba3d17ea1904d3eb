/*
 * Finds, decodes and converts the start-up picture and keeps the handle of the window that shows
 * it. StartSplash hands the splash thread a loader, which reads the file, decodes it,
 * premultiplies it and turns it into four-byte pixels. Failures are logged and the start goes on
 * without a picture. The handle and the closed flag are shared by the later calls, and StopSplash
 * ends the sequence by clearing the handle.
 */
#include "shell/splash.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/image/image.h"
#include "base/log.h"
#include "platform/process.h"
#include "platform/splash_window.h"
#include "platform/window.h"

namespace {

platform::splash_window* Splash = nullptr;
// Kept apart from the window so that the answer outlives it; only StartSplash sets it back to
// false.
bool SplashClosedByUser = false;

// Read with plain file calls: the content file layer belongs to the main thread.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buffer[65536];
  // A count of 0 ends the loop at the end of the file and on a read error alike, so ferror has to
  // tell them apart afterwards.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes->insert(bytes->end(), buffer, buffer + n);
  const bool ok = !ferror(f);
  fclose(f);
  return ok && !bytes->empty();
}

// Runs on the splash thread.
bool LoadSplashPicture(const std::string& path, platform::splash_picture* out) {
  std::vector<uint8_t> file;
  image picture;
  const size_t dot = path.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  // The size check comes before the cast to 32 bits, which would otherwise cut a huge length
  // short.
  if (extension.size() != 3 || !ReadWholeFile(path, &file) || file.size() > UINT32_MAX ||
      !LoadImageFromMemoryByExtension(extension.c_str(), file.data(), uint32_t(file.size()), picture) ||
      picture.width == 0 || picture.height == 0) {
    LogPrintf(0, "No splash picture \"%s\"; starting without a splash screen\n", path.c_str());
    return false;
  }
  PremultiplyAlpha(picture);
  out->pixels = SplashPixels(picture);
  out->width = int(picture.width);
  out->height = int(picture.height);
  return true;
}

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
    // For two channels the loop has put alpha in p[1], so grey overwrites it and alpha is taken
    // from the input again: {80, 128} ends as 80, 80, 80, 128.
    if (n < 3) p[1] = p[2] = p[0];  // grey
    if (n == 2) p[3] = in[1];
  };
  // The products are taken in 64 bits so they cannot wrap; rows may be padded, but all h strides
  // must be present.
  const bool walkable = picture.packed && n >= 1 && n <= 4 && picture.stride >= uint64_t(w) * n &&
                        picture.pixels.size() >= uint64_t(h) * picture.stride;
  if (walkable) {
    // Straight along the stored rows: the picture is the splash's whole wait before the window.
    for (uint32_t y = 0; y < h; ++y) {
      // A bottom-up picture of 3 rows gives its stored row 2 to output row 0.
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
  // This also starts the video system, before start-up starts any other thread.
  platform::screen_rect work;
  const bool work_known = platform::PrimaryWorkArea(&work);
  if (!work_known || !platform::SplashDisplayAvailable()) {
    LogPrintf(0, "No display for the splash screen; starting without it\n");
    return true;
  }
  const platform::splash_area area = {work.x, work.y, work.width, work.height};
  // The path is captured by value because the loader runs on the splash's thread, possibly after
  // this function has returned.
  Splash = platform::StartSplashWindow([path](platform::splash_picture* out) { return LoadSplashPicture(path, out); },
                                       area, "Velquist v0.1.2805.0", [](const char* why) {
                                         LogPrintf(0, "The splash window could not be shown: %s\n", why);
                                       });
  if (!Splash) LogPrintf(0, "The splash screen could not be started; starting without it\n");
  return true;
}

bool SplashShown() { return platform::SplashWindowShown(Splash); }

bool WasSplashClosed() {
  if (platform::SplashWindowClosedByUser(Splash)) SplashClosedByUser = true;
  return SplashClosedByUser;
}

bool StopSplash() {
  // The user may close it up to the last moment.
  if (Splash && platform::StopSplashWindow(Splash)) SplashClosedByUser = true;
  // With the handle cleared, a second call stops nothing and returns the remembered answer.
  Splash = nullptr;
  return !SplashClosedByUser;
}
