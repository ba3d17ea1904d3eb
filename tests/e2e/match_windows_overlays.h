// The spy's and the sniper's text over the party, judged by a game window's pixels: the spy's
// headline naming the players (white), the first line of the mission list (the game type, in its
// blue) and the missions' names (grey), and the sniper's overlay of the markers' switch (the
// headline with the game type in its middle, the missions under it). Each is found by the exact
// colour the game draws it in, in the band the layout gives it at the top left.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/window_pixels.h"

namespace overlay_pixels {

using window_pixels::picture;

// The window `window_id` of the X display as a picture; a PNG of it is kept at png_path.
inline bool TakeWindow(const std::string& display, const std::string& window_id, const std::string& png_path,
                       picture* out) {
  const std::string geometry =
      RunCommandOutput("DISPLAY=" + display + " xdotool getwindowgeometry " + window_id + " 2>&1");
  const size_t at = geometry.find("Geometry: ");
  if (at == std::string::npos || sscanf(geometry.c_str() + at, "Geometry: %dx%d", &out->width, &out->height) != 2)
    return false;
  const std::string raw = png_path + ".rgb";
  RunCommandOutput("import -display " + display + " -window " + window_id + " -depth 8 rgb:" + raw + " 2>&1");
  std::ifstream in(raw, std::ios::binary);
  out->rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  RunCommandOutput("convert -size " + std::to_string(out->width) + "x" + std::to_string(out->height) +
                   " -depth 8 rgb:" + raw + " " + png_path + " 2>&1; rm -f " + raw);
  return out->rgb.size() == size_t(out->width) * size_t(out->height) * 3;
}

inline bool Near(int r, int g, int b, int R, int G, int B) {
  return std::abs(r - R) <= 3 && std::abs(g - G) <= 3 && std::abs(b - B) <= 3;
}
// The colours: the game type (0.3, 0.5, 0.9), the spy's mission names (0.6), the sniper's (0.8),
// the headline's names (white) and its middle text (0.7).
inline bool GameTypeBlue(int r, int g, int b) { return Near(r, g, b, 77, 128, 230); }
inline bool HeadlineMiddleGrey(int r, int g, int b) { return Near(r, g, b, 178, 178, 178); }
inline bool SpyMissionGrey(int r, int g, int b) { return Near(r, g, b, 153, 153, 153); }
inline bool SniperMissionGrey(int r, int g, int b) { return Near(r, g, b, 204, 204, 204); }
inline bool HeadlineWhite(int r, int g, int b) { return r == 255 && g == 255 && b == 255; }

// A character's name label (the waiter's, a mission's target's ...) is a 2-D overlay as well and
// may lie over the text: it blends its colour at 0.7 over what is there. Where it lies over a
// pixel of the text, that pixel shows 0.7 of the label's colour and 0.3 of the text's: the text
// was drawn there, under the label, which a pixel of the level hiding the text never shows.
// The labels' colours: the waiter's grey-green, the ambassador's magenta, the double agent's
// yellow and the seduction target's red.
inline bool UnderLabel(int r, int g, int b, int R, int G, int B) {
  constexpr float labels[][3] = {{0.7f, 0.8f, 0.7f}, {1, 0, 1}, {1, 1, 0}, {1, 0, 0}};
  auto near = [](int seen, float label, int text) {
    return std::abs(float(seen) - (0.7f * 255 * label + 0.3f * float(text))) <= 4;
  };
  for (const auto& l : labels)
    if (near(r, l[0], R) && near(g, l[1], G) && near(b, l[2], B)) return true;
  return false;
}
// The text's own colour, or a label's over it.
inline bool GameTypeBlueSeen(int r, int g, int b) {
  return GameTypeBlue(r, g, b) || UnderLabel(r, g, b, 77, 128, 230);
}
inline bool SpyMissionGreySeen(int r, int g, int b) {
  return SpyMissionGrey(r, g, b) || UnderLabel(r, g, b, 153, 153, 153);
}
inline bool HeadlineWhiteSeen(int r, int g, int b) {
  return HeadlineWhite(r, g, b) || UnderLabel(r, g, b, 255, 255, 255);
}

// Rows from the top of the window. The headline is one 18-pixel line 2 pixels below the top. The
// spy's mission list starts one 1.1 line (19.8 pixels) below the game-information line (25
// pixels, 5 from the top); the sniper's missions start one such line below the headline.
// Practice writes its mode in a 25-pixel line 5 pixels below the top, the practising sniper's
// missions from two 1.1 lines of 18 pixels below it.
struct band {
  int top, bottom;
};
constexpr band HEADLINE{2, 20};
constexpr band SPY_GAME_TYPE{32, 50};
constexpr band SPY_MISSIONS{50, 50 + 7 * 20};
constexpr band SNIPER_MISSIONS{21, 21 + 7 * 20};
constexpr band PRACTICE_MODE{5, 30};
constexpr band PRACTICE_MISSIONS{50, 50 + 7 * 20};

// The pixels of a colour in a band of the window's left half.
template <typename F>
std::vector<bool> Mask(const picture& p, band b, F colour) {
  std::vector<bool> m(size_t(p.width) * size_t(p.height), false);
  for (int y = b.top; y < std::min(b.bottom, p.height); ++y)
    for (int x = 0; x < p.width / 2; ++x) {
      const uint8_t* c = p.At(x, y);
      m[size_t(y) * size_t(p.width) + size_t(x)] = colour(c[0], c[1], c[2]);
    }
  return m;
}
inline int Count(const std::vector<bool>& m) { return int(std::count(m.begin(), m.end(), true)); }

// The pixels lit in at least two of the masks (of pictures of one window): text that stays where
// it is while the party behind it changes from one picture to the next, without the odd pixel of
// the party that happens to have the text's colour in one of them.
inline std::vector<bool> Steady(const std::vector<std::vector<bool>>& masks) {
  std::vector<bool> out(masks.empty() ? 0 : masks[0].size(), false);
  for (size_t i = 0; i < out.size(); ++i) {
    int n = 0;
    for (const std::vector<bool>& m : masks) n += i < m.size() && m[i] ? 1 : 0;
    out[i] = n >= 2;
  }
  return out;
}

// The pixels of `mask` with the text's black outline within two pixels in `p`: the glyphs, not a
// thing of the party in the text's colour that stays in view (a white window frame in two
// pictures of three, when the spy did not get far between them).
inline std::vector<bool> Outlined(const picture& p, const std::vector<bool>& mask) {
  std::vector<bool> out(mask.size(), false);
  auto black = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= p.width || y >= p.height) return false;
    const uint8_t* c = p.At(x, y);
    return c[0] == 0 && c[1] == 0 && c[2] == 0;
  };
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const size_t i = size_t(y) * size_t(p.width) + size_t(x);
      if (i >= mask.size() || !mask[i]) continue;
      for (int dy = -2; dy <= 2 && !out[i]; ++dy)
        for (int dx = -2; dx <= 2 && !out[i]; ++dx) out[i] = black(x + dx, y + dy);
    }
  return out;
}

// The share of the pixels of `reference` (a mask of the same window size) that `now` has too: 1
// when the text reads exactly as it did.
inline double Kept(const std::vector<bool>& reference, const std::vector<bool>& now) {
  int all = 0, kept = 0;
  for (size_t i = 0; i < reference.size() && i < now.size(); ++i)
    if (reference[i]) {
      ++all;
      kept += now[i] ? 1 : 0;
    }
  return all ? double(kept) / all : 0;
}

}  // namespace overlay_pixels
