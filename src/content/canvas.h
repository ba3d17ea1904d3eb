// A small floating-point RGBA drawing surface for generated pictures: fills, soft discs, rings,
// lines, boxes, value noise and block letters, then conversion to the image record the project's
// writers take. Coordinates are pixels with (0, 0) at the top left; colours are 0..1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/image/image.h"

namespace content {

struct colour {
  float r = 0, g = 0, b = 0, a = 1;
};

// A fixed-seed generator, so that generated content is the same on every build.
class noise_source {
 public:
  explicit noise_source(uint32_t seed) : state_(seed * 2654435761u + 1u) {}
  uint32_t Next();
  float Uniform() { return float(Next() >> 8) * (1.0f / 16777216.0f); }  // [0, 1)
  float Signed() { return Uniform() * 2.0f - 1.0f; }

 private:
  uint32_t state_;
};

class canvas {
 public:
  canvas(int width, int height, colour fill = {0, 0, 0, 0});
  int Width() const { return width_; }
  int Height() const { return height_; }

  colour& At(int x, int y) { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
  const colour& At(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }
  // Paints c over the pixel with coverage a (0..1), alpha included.
  void Blend(int x, int y, const colour& c, float a);

  void Fill(const colour& c);
  void Box(float x0, float y0, float x1, float y1, const colour& c);
  // Soft edge of `soft` pixels; soft 0 is a hard edge with one pixel of smoothing.
  void Disc(float cx, float cy, float r, const colour& c, float soft = 0.0f);
  void Ring(float cx, float cy, float r, float width, const colour& c);
  void Line(float x0, float y0, float x1, float y1, float width, const colour& c);
  // Multiplies the colour by 1 + amount * noise (tileable value noise of the given cell size).
  void Grain(uint32_t seed, int cell, float amount);
  // Block capitals, digits and a few signs, each `scale` pixels per dot of a 5 x 7 grid.
  void Text(float x, float y, float scale, const std::string& text, const colour& c);
  static float TextWidth(float scale, const std::string& text);

  // channels 3 (B, G, R) or 4 (B, G, R, A).
  image ToImage(int channels) const;

 private:
  int width_, height_;
  std::vector<colour> pixels_;
};

// Tileable value noise in [0, 1] with period `period` cells.
float TileNoise(uint32_t seed, float x, float y, int period);

}  // namespace content
