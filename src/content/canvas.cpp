/*
 * Paints shapes, noise and letters into an array of floating-point RGBA pixels and converts the
 * result to an 8-bit image. The shape routines work out a coverage for each pixel near the shape
 * and hand it to Blend, which clips and composites, so later calls cover earlier ones. Grain
 * differs: it rewrites the colours already there, so whatever is drawn after it stays smooth.
 */
#include "content/canvas.h"

#include <algorithm>
#include <cmath>

namespace content {

namespace {

float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// The casts to unsigned make negative coordinates and overflowing products wrap in a defined way,
// so a seed gives the same value on every platform. The shifts and multiplies mix the high bits
// into the low 16 that TileNoise keeps.
uint32_t Hash(uint32_t seed, int x, int y) {
  uint32_t h = seed ^ (uint32_t(x) * 0x27d4eb2du) ^ (uint32_t(y) * 0x165667b1u);
  h ^= h >> 15;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// 5 x 7 dots per glyph, top row first; '#' is a dot.
struct glyph {
  char c;
  const char* rows[7];
};

const glyph Glyphs[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".####", "#....", "#....", "#....", "#....", "#....", ".####"}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".####", "#....", "#....", "#..##", "#...#", "#...#", ".###."}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'J', {"..###", "...#.", "...#.", "...#.", "#..#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
    {'<', {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."}},
    {'>', {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
};

const glyph* FindGlyph(char c) {
  for (const glyph& g : Glyphs)
    if (g.c == c) return &g;
  return nullptr;
}

}  // namespace

// Each step is reversible, so a nonzero state never becomes zero, where the generator would stick.
// The constructor's + 1 starts seed 0 at state 1.
uint32_t noise_source::Next() {
  // xorshift32: enough for textures and sound, and the same everywhere.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return state_;
}

float TileNoise(uint32_t seed, float x, float y, int period) {
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const float fx = x - float(x0), fy = y - float(y0);
  // Lattice corners wrap by period, which makes opposite edges meet. The second modulo is for
  // negatives, where % keeps the sign: with period 8, corner -1 gives (-1 + 8) % 8 = 7. period
  // must be above zero.
  auto corner = [&](int cx, int cy) {
    const int wx = ((cx % period) + period) % period, wy = ((cy % period) + period) % period;
    return float(Hash(seed, wx, wy) & 0xffff) / 65535.0f;
  };
  // Smoothstep weights have zero slope at the lattice points, so no creases show between cells; a
  // fraction of 0.25 becomes 0.0625 * 2.5 = 0.156.
  const float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const float a = corner(x0, y0) + (corner(x0 + 1, y0) - corner(x0, y0)) * sx;
  const float b = corner(x0, y0 + 1) + (corner(x0 + 1, y0 + 1) - corner(x0, y0 + 1)) * sx;
  return a + (b - a) * sy;
}

canvas::canvas(int width, int height, colour fill)
    : width_(width), height_(height), pixels_(size_t(width) * size_t(height), fill) {}

void canvas::Blend(int x, int y, const colour& c, float a) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  a = Clamp01(a * c.a);
  colour& d = At(x, y);
  // Source-over with straight alpha: colours are weighted by alpha, then divided by the total.
  // Painting an opaque colour at 0.5 over a clear pixel gives alpha 0.5 and the full colour, not a
  // darkened one.
  const float out_a = a + d.a * (1.0f - a);
  // Both layers are fully transparent here, and the divisions below would be by zero.
  if (out_a <= 0.0f) return;
  d.r = (c.r * a + d.r * d.a * (1.0f - a)) / out_a;
  d.g = (c.g * a + d.g * d.a * (1.0f - a)) / out_a;
  d.b = (c.b * a + d.b * d.a * (1.0f - a)) / out_a;
  d.a = out_a;
}

void canvas::Fill(const colour& c) { std::fill(pixels_.begin(), pixels_.end(), c); }

void canvas::Box(float x0, float y0, float x1, float y1, const colour& c) {
  // Partly covered pixels are painted in full: the start rounds down and the end rounds up, so
  // 28.16 to 35.84 fills columns 28 to 35.
  for (int y = std::max(0, int(y0)); y < std::min(height_, int(std::ceil(y1))); ++y)
    for (int x = std::max(0, int(x0)); x < std::min(width_, int(std::ceil(x1))); ++x) Blend(x, y, c, 1.0f);
}

void canvas::Disc(float cx, float cy, float r, const colour& c, float soft) {
  const float edge = std::max(soft, 1.0f);
  for (int y = std::max(0, int(cy - r - 2)); y < std::min(height_, int(cy + r + 2)); ++y)
    for (int x = std::max(0, int(cx - r - 2)); x < std::min(width_, int(cx + r + 2)); ++x) {
      const float d = std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy);
      // With soft 0 the half-pixel shift puts coverage 0.5 exactly at radius r. With soft 4 the
      // fade lies wholly inside: full up to r - 4 and zero at r.
      Blend(x, y, c, Clamp01((r - d) / edge + (soft > 0.0f ? 0.0f : 0.5f)));
    }
}

void canvas::Ring(float cx, float cy, float r, float width, const colour& c) {
  for (int y = std::max(0, int(cy - r - width - 2)); y < std::min(height_, int(cy + r + width + 2)); ++y)
    for (int x = std::max(0, int(cx - r - width - 2)); x < std::min(width_, int(cx + r + width + 2)); ++x) {
      const float d = std::fabs(std::hypot(float(x) + 0.5f - cx, float(y) + 0.5f - cy) - r);
      Blend(x, y, c, Clamp01(width * 0.5f - d + 0.5f));
    }
}

void canvas::Line(float x0, float y0, float x1, float y1, float width, const colour& c) {
  // The floor keeps a zero-length line from dividing by zero; it then draws a round dot of
  // diameter width.
  const float dx = x1 - x0, dy = y1 - y0, len2 = std::max(dx * dx + dy * dy, 1e-6f);
  const int minx = std::max(0, int(std::min(x0, x1) - width - 2)), maxx = std::min(width_, int(std::max(x0, x1) + width + 2));
  const int miny = std::max(0, int(std::min(y0, y1) - width - 2)), maxy = std::min(height_, int(std::max(y0, y1) + width + 2));
  for (int y = miny; y < maxy; ++y)
    for (int x = minx; x < maxx; ++x) {
      const float px = float(x) + 0.5f - x0, py = float(y) + 0.5f - y0;
      const float t = Clamp01((px * dx + py * dy) / len2);
      const float d = std::hypot(px - t * dx, py - t * dy);
      Blend(x, y, c, Clamp01(width * 0.5f - d + 0.5f));
    }
}

void canvas::Grain(uint32_t seed, int cell, float amount) {
  // cell must not be zero. A 64-pixel square with cell 8 has a period of 8, so its right edge runs
  // on into its left.
  const int period_x = std::max(1, width_ / cell), period_y = std::max(1, height_ / cell);
  const int period = std::max(period_x, period_y);
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      const float n = TileNoise(seed, float(x) / float(cell), float(y) / float(cell), period) * 2.0f - 1.0f;
      colour& p = At(x, y);
      const float k = 1.0f + amount * n;
      p.r = Clamp01(p.r * k);
      p.g = Clamp01(p.g * k);
      p.b = Clamp01(p.b * k);
    }
}

void canvas::Text(float x, float y, float scale, const std::string& text, const colour& c) {
  for (char ch : text) {
    if (const glyph* g = FindGlyph(ch)) {
      for (int row = 0; row < 7; ++row)
        for (int col = 0; col < 5; ++col)
          if (g->rows[row][col] == '#')
            Box(x + float(col) * scale, y + float(row) * scale, x + float(col + 1) * scale, y + float(row + 1) * scale, c);
    }
    // Five dots plus one of spacing. A space or another character without a glyph draws nothing
    // but still moves on.
    x += 6.0f * scale;
  }
}

float canvas::TextWidth(float scale, const std::string& text) {
  // The last glyph has no spacing after it: three characters at scale 2 take (18 - 1) * 2 = 34
  // pixels.
  return text.empty() ? 0.0f : (6.0f * float(text.size()) - 1.0f) * scale;
}

image canvas::ToImage(int channels) const {
  image img(uint32_t(width_), uint32_t(height_), uint32_t(channels), true);
  img.top_down = true;
  auto byte = [](float v) { return uint8_t(std::lround(Clamp01(v) * 255.0f)); };
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      const colour& p = At(x, y);
      // Channels are stored blue first. With three channels alpha is dropped, not blended against
      // a background, so a translucent pixel keeps its full colour.
      img.Pixel(uint32_t(x), uint32_t(y), 0, true) = byte(p.b);
      img.Pixel(uint32_t(x), uint32_t(y), 1, true) = byte(p.g);
      img.Pixel(uint32_t(x), uint32_t(y), 2, true) = byte(p.r);
      if (channels == 4) img.Pixel(uint32_t(x), uint32_t(y), 3, true) = byte(p.a);
    }
  return img;
}

}  // namespace content
