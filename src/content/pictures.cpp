/*
 * Paints the game's small pictures in code and can store one as a Photoshop document. PictureFiles
 * pairs each path with a painting function and a channel count; a painter takes no input and
 * returns a finished canvas, so nothing is drawn until a caller runs it. The splash and the icon
 * stand outside that table and have their own functions. Colours run from 0 to 1, positions are in
 * pixels with row 0 at the top, and later strokes cover earlier ones, so the drawing order
 * matters.
 */
#include "content/pictures.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace content {

namespace {

const colour Clear{0, 0, 0, 0};
const colour Black{0, 0, 0, 1};
const colour White{1, 1, 1, 1};

canvas Portrait() {
  canvas c(128, 128, {0.18f, 0.2f, 0.24f, 1});
  const colour shade{0.32f, 0.34f, 0.4f, 1};
  c.Disc(64, 50, 26, shade);
  c.Disc(64, 128, 50, shade);
  c.Text(64 - canvas::TextWidth(6, "?") / 2, 30, 6, "?", {0.85f, 0.85f, 0.9f, 1});
  return c;
}

canvas ScopeCursor() {
  canvas c(32, 32, Clear);
  c.Ring(16, 16, 10, 2, White);
  c.Line(16, 1, 16, 10, 1.5f, White);
  c.Line(16, 22, 16, 31, 1.5f, White);
  c.Line(1, 16, 10, 16, 1.5f, White);
  c.Line(22, 16, 31, 16, 1.5f, White);
  return c;
}

// Black all round with a clear round view in the middle.
canvas SniperScope() {
  canvas c(512, 512, Clear);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      const float d = std::hypot(float(x) + 0.5f - 256, float(y) + 0.5f - 256);
      // Alpha is 0 up to 236 pixels from the centre and 1 from 250 on, with a ramp between: at 243
      // it is 0.5. The half pixel above measures from pixel centres, which keeps the circle
      // symmetric.
      c.At(x, y) = {0, 0, 0, std::fmin(1.0f, std::fmax(0.0f, (d - 236) / 14))};
    }
  c.Ring(256, 256, 238, 6, {0.1f, 0.1f, 0.1f, 1});
  return c;
}

canvas SniperCrosshairs() {
  canvas c(512, 512, Clear);
  const colour line{0, 0, 0, 0.9f};
  // The thin lines stop 16 pixels short of the centre to leave the aim point open, and the thick
  // ones start 76 pixels out. The ticks below sit at 18, 36, 54 and 72 pixels, so the last one
  // still falls on the thin part.
  c.Line(256, 16, 256, 240, 2, line);
  c.Line(256, 272, 256, 496, 2, line);
  c.Line(16, 256, 240, 256, 2, line);
  c.Line(272, 256, 496, 256, 2, line);
  c.Line(256, 16, 256, 180, 6, line);
  c.Line(256, 332, 256, 496, 6, line);
  c.Line(16, 256, 180, 256, 6, line);
  c.Line(332, 256, 496, 256, 6, line);
  for (int i = 1; i <= 4; ++i) {
    c.Line(250, 256 + 18.0f * float(i), 262, 256 + 18.0f * float(i), 1.5f, line);
    c.Line(256 + 18.0f * float(i), 250, 256 + 18.0f * float(i), 262, 1.5f, line);
  }
  c.Disc(256, 256, 1.5f, {0.8f, 0, 0, 1});
  return c;
}

canvas SniperBinoculars() {
  canvas c(1024, 512, Clear);
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 1024; ++x) {
      // Taking the nearer of the two centres joins both circles into one opening. They overlap:
      // midway, at x = 512, the distance is 172, well inside the clear 230.
      const float d = std::fmin(std::hypot(float(x) - 340, float(y) - 256), std::hypot(float(x) - 684, float(y) - 256));
      c.At(x, y) = {0, 0, 0, std::fmin(1.0f, std::fmax(0.0f, (d - 230) / 20))};
    }
  return c;
}

canvas Clouds() {
  canvas c(128, 128, Black);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      float v = 0, amp = 0.5f;
      for (int octave = 0; octave < 4; ++octave) {
        // The periods are 4, 8, 16 and 32 cells, with weights 0.5, 0.25, 0.125 and 0.0625. The
        // coordinates run through exactly one period across the 128 pixels, which a seamless tile
        // needs; a new picture size must change the divisor too.
        const int period = 4 << octave;
        v += amp * TileNoise(7 + uint32_t(octave), float(x) * float(period) / 128.0f, float(y) * float(period) / 128.0f, period);
        amp *= 0.5f;
      }
      c.At(x, y) = {v, v, v, 1};
    }
  return c;
}

// The beam: bright along the middle row, fading to the edges.
canvas Laser() {
  canvas c(64, 64, Black);
  for (int y = 0; y < 64; ++y) {
    const float d = std::fabs(float(y) + 0.5f - 32) / 32;
    // The core is narrow and the glow wide. Red takes both, green mostly the core and blue the
    // core alone, so the middle is nearly white and turns red outwards.
    const float core = std::exp(-d * d * 40), glow = std::exp(-d * d * 6) * 0.5f;
    for (int x = 0; x < 64; ++x) c.At(x, y) = {std::fmin(1.0f, core + glow), core * 0.9f + glow * 0.1f, core * 0.9f, 1};
  }
  return c;
}

canvas LaserDot() {
  canvas c(64, 64, Black);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const float d = std::hypot(float(x) + 0.5f - 32, float(y) + 0.5f - 32) / 32;
      const float v = std::exp(-d * d * 12);
      // Red is raised by 1.4 and clamped, so it stays full wherever v is above about 0.71, while
      // green and blue already fade.
      c.At(x, y) = {std::fmin(1.0f, v * 1.4f), v * 0.8f, v * 0.8f, 1};
    }
  return c;
}

canvas LaserFlare() {
  canvas c(128, 128, Black);
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x) {
      const float dx = float(x) + 0.5f - 64, dy = float(y) + 0.5f - 64;
      const float d = std::hypot(dx, dy) / 64, a = std::atan2(dy, dx);
      // The cosine of three times the angle peaks in size every 60 degrees, which gives six rays.
      // The power of 40 makes them thin, and the exponential fades them with distance.
      const float rays = std::pow(std::fabs(std::cos(a * 3)), 40.0f) * std::exp(-d * 3);
      const float v = std::fmin(1.0f, std::exp(-d * d * 18) + rays * 0.8f + std::exp(-d * 4) * 0.2f);
      c.At(x, y) = {v, v * 0.75f, v * 0.75f, 1};
    }
  return c;
}

canvas PadButton(colour face, const char* label) {
  canvas c(32, 32, Clear);
  c.Disc(16, 16, 15, {0.1f, 0.1f, 0.1f, 1});
  c.Disc(16, 16, 13, face);
  // Longer labels are drawn at half size to fit the disc. Letters are seven units high, so 3.5
  // times the scale centres them: a single letter spans rows 9 to 23.
  const float scale = std::strlen(label) > 1 ? 1.0f : 2.0f;
  c.Text(16 - canvas::TextWidth(scale, label) / 2, 16 - 3.5f * scale, scale, label, White);
  return c;
}
canvas PadA() { return PadButton({0.2f, 0.65f, 0.2f, 1}, "A"); }
canvas PadB() { return PadButton({0.8f, 0.15f, 0.15f, 1}, "B"); }
canvas PadBack() { return PadButton({0.45f, 0.45f, 0.5f, 1}, "<"); }
canvas PadStart() { return PadButton({0.45f, 0.45f, 0.5f, 1}, ">"); }

// The dark shapes go first and the lighter ones, 1.5 pixels smaller, on top, which leaves an
// outline. The lit button follows the round top by a distance test above row 12 and fills straight
// down below it. Left covers columns 8 to 15 and right 17 to 23, leaving column 16 to the split
// line.
canvas Mouse(bool right) {
  canvas c(32, 32, Clear);
  const colour body{0.85f, 0.85f, 0.88f, 1}, edge{0.1f, 0.1f, 0.1f, 1}, lit{0.9f, 0.2f, 0.15f, 1};
  c.Disc(16, 12, 9, edge);
  c.Box(7, 12, 25, 24, edge);
  c.Disc(16, 23, 9, edge);
  c.Disc(16, 12, 7.5f, body);
  c.Box(8.5f, 12, 23.5f, 24, body);
  c.Disc(16, 23, 7.5f, body);
  // The pressed button lit; the split between the two buttons.
  for (int y = 4; y < 14; ++y)
    for (int x = right ? 17 : 8; x < (right ? 24 : 16); ++x)
      if (std::hypot(float(x) + 0.5f - 16, float(y) + 0.5f - 12) < 7.5f || y >= 12) c.Blend(x, y, lit, 1);
  c.Line(16, 4, 16, 14, 1, edge);
  c.Line(8.5f, 14, 23.5f, 14, 1, edge);
  return c;
}
canvas MouseLeft() { return Mouse(false); }
canvas MouseRight() { return Mouse(true); }

canvas Title() {
  const std::string text = "VELQUIST";
  canvas c(512, 128, Clear);
  const float scale = 10, w = canvas::TextWidth(scale, text), x = (512 - w) / 2, y = (128 - 7 * scale) / 2;
  c.Text(x + 4, y + 4, scale, text, {0, 0, 0, 0.6f});
  c.Text(x, y, scale, text, {0.92f, 0.78f, 0.3f, 1});
  return c;
}

// The shadow under a character: dark, soft-edged, transparent outside.
canvas Splotch() {
  canvas c(64, 64, Clear);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const float d = std::hypot(float(x) + 0.5f - 32, float(y) + 0.5f - 32) / 30;
      // The squared falloff reaches zero smoothly at radius 30, two pixels inside the picture, so
      // the border stays fully transparent. Halfway out the alpha is 0.45.
      c.At(x, y) = {0, 0, 0, d >= 1 ? 0.0f : 0.8f * (1 - d * d) * (1 - d * d)};
    }
  return c;
}

void Write8(std::string* out, uint8_t v) { out->push_back(char(v)); }
// High byte first, as the Photoshop format stores its numbers: 0x0102 is written as 01 02.
void Write16(std::string* out, uint16_t v) {
  Write8(out, uint8_t(v >> 8));
  Write8(out, uint8_t(v));
}
void Write32(std::string* out, uint32_t v) {
  Write16(out, uint16_t(v >> 16));
  Write16(out, uint16_t(v));
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// extension and the channel count belong together: the jpg entries have 3, as JPEG has no
// transparency.
const std::vector<picture_file>& PictureFiles() {
  static const std::vector<picture_file> files = {
      {"content/images/unknown-portrait.png", Portrait, 4},
      {"content/images/scope32.png", ScopeCursor, 4},
      {"content/textures/sniperscope.png", SniperScope, 4},
      {"content/textures/snipercrosshairs.png", SniperCrosshairs, 4},
      {"content/textures/sniperbinoculars.png", SniperBinoculars, 4},
      {"content/textures/clouds.jpg", Clouds, 3},
      {"content/textures/laser.jpg", Laser, 3},
      {"content/textures/laserdot.jpg", LaserDot, 3},
      {"content/textures/laserflare.jpg", LaserFlare, 3},
      {"content/textures/xbox_360_A_button-32.png", PadA, 4},
      {"content/textures/xbox_360_B_button-32.png", PadB, 4},
      {"content/textures/xbox_360_BACK_button-32.png", PadBack, 4},
      {"content/textures/xbox_360_START_button-32.png", PadStart, 4},
      {"content/textures/mouse-left-32.png", MouseLeft, 4},
      {"content/textures/mouse-right-32.png", MouseRight, 4},
      {"content/textures/Velquist.png", Title, 4},
      {"content/textures/splotch.psd", Splotch, 4},
  };
  return files;
}

canvas IconPicture() {
  // The scope's reticle on a dusk-red disc: the sniper's view, legible at 32 pixels.
  canvas c(64, 64);
  c.Disc(32, 32, 30, {0.45f, 0.08f, 0.07f, 1}, 1.5f);
  c.Ring(32, 32, 22, 3, {0.95f, 0.92f, 0.85f, 1});
  c.Line(32, 4, 32, 24, 3, {0.95f, 0.92f, 0.85f, 1});
  c.Line(32, 40, 32, 60, 3, {0.95f, 0.92f, 0.85f, 1});
  c.Line(4, 32, 24, 32, 3, {0.95f, 0.92f, 0.85f, 1});
  c.Line(40, 32, 60, 32, 3, {0.95f, 0.92f, 0.85f, 1});
  c.Disc(32, 32, 2.5f, {0.95f, 0.92f, 0.85f, 1});
  return c;
}

canvas SplashPicture() {
  canvas c(512, 256, {0.08f, 0.07f, 0.1f, 1});
  // A room of guests in silhouette under warm light, the title above them.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 512; ++x) {
      // The glow is strongest at (256, 90) and fades into the same dark colour the canvas starts
      // with.
      const float glow = std::exp(-std::pow((float(x) - 256) / 220, 2.0f) - std::pow((float(y) - 90) / 120, 2.0f));
      c.At(x, y) = {0.08f + 0.35f * glow, 0.07f + 0.22f * glow, 0.1f + 0.08f * glow, 1};
    }
  // The fixed seed gives the same guests in every build. Each guest draws its shift first and its
  // size second, so an added or swapped draw changes all the guests after it.
  noise_source rng(5);
  for (int i = 0; i < 14; ++i) {
    const float x = 20 + 472 * (float(i) + 0.5f) / 14 + 10 * rng.Signed(), s = 0.8f + 0.35f * rng.Uniform();
    const colour ink{0.03f, 0.03f, 0.04f, 1};
    // Each figure is measured up from the bottom edge. At s = 1 the head is centred on row 178 and
    // the shoulders on row 196, with the body reaching down to 256.
    c.Disc(x, 256 - 78 * s, 11 * s, ink);
    c.Box(x - 16 * s, 256 - 64 * s, x + 16 * s, 256, ink);
    c.Disc(x, 256 - 60 * s, 16 * s, ink);
  }
  const std::string text = "VELQUIST";
  const float scale = 8;
  c.Text((512 - canvas::TextWidth(scale, text)) / 2, 40, scale, text, {0.95f, 0.82f, 0.35f, 1});
  const std::string sub = "A PARTY OF SPIES";
  c.Text((512 - canvas::TextWidth(2, sub)) / 2, 112, 2, sub, {0.85f, 0.8f, 0.7f, 1});
  // Rounded corners: the splash window takes its shape from the alpha.
  const float radius = 24;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 512; ++x) {
      // Measures how far a pixel lies beyond an inner rectangle 24 pixels smaller on each side.
      // The corner pixel is 23.5 out both ways, about 33.2 in all, so it ends 9.2 outside the
      // curve and becomes clear; in the middle of an edge only one distance counts and the pixel
      // stays opaque. This runs last because it sets the final alpha of the whole picture.
      const float dx = std::fmax(0.0f, std::fabs(float(x) + 0.5f - 256) - (256 - radius));
      const float dy = std::fmax(0.0f, std::fabs(float(y) + 0.5f - 128) - (128 - radius));
      const float outside = std::sqrt(dx * dx + dy * dy) - radius;
      c.At(x, y).a = std::fmin(1.0f, std::fmax(0.0f, 0.5f - outside));
    }
  return c;
}

// Puts the whole file together in memory and then writes it in one go. A failed write can leave an
// incomplete file behind, so the result must be checked before the file is used.
bool WritePsd(const std::string& filename, const canvas& picture, int channels, std::string* error) {
  std::string out = "8BPS";
  Write16(&out, 1);                      // version
  out.append(6, '\0');                   // reserved
  Write16(&out, uint16_t(channels));
  Write32(&out, uint32_t(picture.Height()));
  Write32(&out, uint32_t(picture.Width()));
  Write16(&out, 8);  // bits per channel
  Write16(&out, 3);  // RGB
  Write32(&out, 0);  // colour mode data
  Write32(&out, 0);  // image resources
  Write32(&out, 0);  // layers and masks
  Write16(&out, 0);  // raw image data, one plane per channel, top row first
  for (int ch = 0; ch < channels; ++ch)
    for (int y = 0; y < picture.Height(); ++y)
      for (int x = 0; x < picture.Width(); ++x) {
        const colour& p = picture.At(x, y);
        const float v = ch == 0 ? p.r : ch == 1 ? p.g : ch == 2 ? p.b : p.a;
        // Clamping comes before the conversion, as a value outside 0 to 1 would wrap around in a
        // byte. 0.5 becomes 128.
        Write8(&out, uint8_t(std::lround(std::fmin(1.0f, std::fmax(0.0f, v)) * 255.0f)));
      }
  FILE* f = fopen(filename.c_str(), "wb");
  if (!f) {
    *error = "cannot create " + filename + ": " + strerror(errno);
    return false;
  }
  const bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, because buffered data may fail only when it is flushed.
  if (fclose(f) != 0 || !ok) {
    *error = "cannot write " + filename;
    return false;
  }
  return true;
}

}  // namespace content
