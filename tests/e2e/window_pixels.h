// What a player sees: a game window's pixels read back from its X server, and the few judgements
// the real-window tests make on them (a menu screen not covered by the level, the chooser's arrows,
// lit portraits, chat text on its bar).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/game_window.h"
#include "support/test_fixture.h"

namespace window_pixels {

struct picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // rows from the top
  const uint8_t* At(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
  // Pixels of the rectangle [x0, x1) x [y0, y1) (y from the top, clipped) that pass f(r, g, b).
  template <typename F>
  int Count(int x0, int y0, int x1, int y1, F f) const {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y)
      for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) {
        const uint8_t* p = At(x, y);
        n += f(p[0], p[1], p[2]) ? 1 : 0;
      }
    return n;
  }
};

// The game window's pixels as its X server holds them now; `raw` is the file they pass through.
inline bool ReadWindow(GameWindow& g, const std::string& raw, picture* out) {
  const std::string found = g.Xdo("search --onlyvisible --pid " + std::to_string(g.pid()) + " --name Velquist");
  const std::string id = found.substr(0, found.find('\n'));
  if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::string geometry = g.Xdo("getwindowgeometry " + id);
  const size_t at = geometry.find("Geometry: ");
  if (at == std::string::npos || sscanf(geometry.c_str() + at, "Geometry: %dx%d", &out->width, &out->height) != 2)
    return false;
  RunCommandOutput("import -display " + g.Display() + " -window " + id + " -depth 8 rgb:" + raw + " 2>&1");
  std::ifstream in(raw, std::ios::binary);
  out->rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  in.close();
  std::remove(raw.c_str());
  return out->rgb.size() == size_t(out->width) * size_t(out->height) * 3;
}

// A PNG of the picture, for people.
inline void WritePng(const picture& p, const std::string& png_path) {
  const std::string raw = png_path + ".rgb";
  {
    std::ofstream out(raw, std::ios::binary);
    out.write(reinterpret_cast<const char*>(p.rgb.data()), std::streamsize(p.rgb.size()));
  }
  RunCommandOutput("convert -size " + std::to_string(p.width) + "x" + std::to_string(p.height) + " -depth 8 rgb:" +
                   raw + " " + png_path + " 2>&1; rm -f " + raw);
}

// The game window's picture now; a PNG of it is kept at png_path for people. The trace line that
// says a screen is up is written while its frame is drawn, before it is shown: a second lets the
// picture catch up (only the picture waits).
inline bool Take(GameWindow& g, const std::string& png_path, picture* out, int settle_ms = 1000) {
  std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms));
  if (!ReadWindow(g, png_path + ".rgb", out)) return false;
  WritePng(*out, png_path);
  return true;
}

// Whether process `pid` stands stopped (by a signal), as /proc says.
inline bool Stopped(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && (stat[end + 2] == 'T' || stat[end + 2] == 't');
}

// The window of a game that stands still (stopped), read until two readings agree: the X server
// may still be drawing the last frame the game sent it. False when it did not come to rest.
inline bool ReadStill(GameWindow& g, const std::string& raw, picture* out) {
  bool still = false;
  picture last;
  for (int reading = 0; reading < 20 && !still; ++reading) {
    picture now;
    if (!ReadWindow(g, raw, &now)) return false;
    still = !last.rgb.empty() && now.rgb == last.rgb && now.width == last.width;
    last = std::move(now);
  }
  if (still) *out = std::move(last);
  return still;
}

// The picture of a game held still: the game is stopped (SIGSTOP), `held` runs (to read what the
// trace says of the frame it stopped at), and its window is read still; then the game goes on.
// The picture is the frame the game showed when it stopped. False when the game did not stop or
// its window did not come to rest.
inline bool TakeHeld(GameWindow& g, const std::string& png_path, picture* out,
                     const std::function<void()>& held = {}) {
  if (g.pid() <= 0 || kill(g.pid(), SIGSTOP) != 0) return false;
  bool stopped = false;
  for (int i = 0; i < 2000 && !(stopped = Stopped(g.pid())); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (held) held();
  const bool still = stopped && ReadStill(g, png_path + ".rgb", out);
  kill(g.pid(), SIGCONT);
  if (still) WritePng(*out, png_path);
  return still;
}

// The share of the window in the menus' beige (0.85, 0.85, 0.75): a set-up screen leaves most of
// its background to it; the level drawn under the screen covers it with walls and floor.
inline double MenuBackgroundShare(const picture& p) {
  const int n = p.Count(0, 0, p.width, p.height, [](int r, int g, int b) {
    return std::abs(r - 217) <= 6 && std::abs(g - 217) <= 6 && std::abs(b - 191) <= 6;
  });
  return p.width && p.height ? double(n) / (double(p.width) * p.height) : 0;
}

inline bool Reddish(int r, int g, int b) { return r > 150 && g < 90 && b < 90; }

// The chooser's arrows of a character chooser: their bases 35 % of the width in from each edge,
// at half height, the tips pointing outwards.
inline bool LeftArrowShows(const picture& p) {
  const int x = int(0.35f * float(p.width)) - 8, y = p.height - p.height / 2;
  return p.Count(x - 2, y - 2, x + 3, y + 3, Reddish) >= 20;
}
inline bool RightArrowShows(const picture& p) {
  const int x = p.width - int(0.35f * float(p.width)) + 8, y = p.height - p.height / 2;
  return p.Count(x - 2, y - 2, x + 3, y + 3, Reddish) >= 20;
}

// The sniper's portrait strip along the bottom (squares of side h from 10 pixels above the bottom):
// the share of the characters' pixels (not the portraits' beige background) that are nearly black.
// An unlit portrait is a black silhouette; *figure is the count of the characters' pixels.
inline double DarkShareOfPortraits(const picture& p, int strip_height, int* figure) {
  const int y0 = p.height - 10 - strip_height + 3, y1 = p.height - 10 - 3;
  auto beige = [](int r, int g, int b) {
    return std::abs(r - 217) <= 12 && std::abs(g - 217) <= 12 && std::abs(b - 191) <= 12;
  };
  int all = 0, dark = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* c = p.At(x, y);
      if (beige(c[0], c[1], c[2])) continue;
      ++all;
      dark += std::max({c[0], c[1], c[2]}) < 40 ? 1 : 0;
    }
  *figure = all;
  return all ? double(dark) / all : 1.0;
}

// The chat's bars: grey 0.3 at 0.9 over the beige. The bounding box of the bar pixels in the
// lower part of the window; false when there is none.
struct box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
inline bool ChatBarBox(const picture& p, box* b) {
  auto bar = [](int r, int g, int bl) {
    return std::abs(r - 90) <= 6 && std::abs(g - 90) <= 6 && std::abs(bl - 88) <= 6;
  };
  bool any = false;
  b->x0 = p.width, b->y0 = p.height, b->x1 = -1, b->y1 = -1;
  for (int y = p.height / 2; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const uint8_t* c = p.At(x, y);
      if (!bar(c[0], c[1], c[2])) continue;
      any = true;
      b->x0 = std::min(b->x0, x), b->x1 = std::max(b->x1, x + 1);
      b->y0 = std::min(b->y0, y), b->y1 = std::max(b->y1, y + 1);
    }
  return any;
}

// Legibility: the contrast ratio of two sRGB colours (relative luminance, (L1 + 0.05) / (L2 +
// 0.05), the lighter over the darker), and how a text's pixels stand against what lies directly
// around them: every text pixel's eight neighbours that are not text themselves.
inline double Luminance(int r, int g, int b) {
  auto lin = [](int c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
inline double Contrast(const uint8_t* a, const uint8_t* b) {
  const double la = Luminance(a[0], a[1], a[2]), lb = Luminance(b[0], b[1], b[2]);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
struct surround {
  int text = 0;          // text pixels found
  int pairs = 0;         // (text pixel, neighbour) pairs looked at
  int legible = 0;       // of them, the pairs at 4.5 : 1 or more
  double Share() const { return pairs ? double(legible) / pairs : 0; }
};
// The text is the pixels (x, y) of [x0, x1) x [y0, y1) (y from the top) that text_at picks.
template <typename F>
surround SurroundWhere(const picture& p, int x0, int y0, int x1, int y1, F text_at) {
  surround s;
  for (int y = std::max(y0, 1); y < std::min(y1, p.height - 1); ++y)
    for (int x = std::max(x0, 1); x < std::min(x1, p.width - 1); ++x) {
      if (!text_at(x, y)) continue;
      ++s.text;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if ((!dx && !dy) || text_at(x + dx, y + dy)) continue;
          ++s.pairs;
          s.legible += Contrast(p.At(x, y), p.At(x + dx, y + dy)) >= 4.5 ? 1 : 0;
        }
    }
  return s;
}
// The text is the pixels of the rectangle whose colour is_text picks.
template <typename F>
surround Surround(const picture& p, int x0, int y0, int x1, int y1, F is_text) {
  return SurroundWhere(p, x0, y0, x1, y1, [&](int x, int y) {
    const uint8_t* c = p.At(x, y);
    return is_text(c[0], c[1], c[2]);
  });
}
inline bool Exactly(int r, int g, int b, int R, int G, int B) {
  return std::abs(r - R) <= 2 && std::abs(g - G) <= 2 && std::abs(b - B) <= 2;
}

}  // namespace window_pixels
