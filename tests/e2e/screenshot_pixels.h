// F5 judged by its pixels: the picture the game saves against the one its window shows, read back
// from the X server. The saved PNG is decoded by an outside decoder (ImageMagick), not the game's.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "e2e/window_pixels.h"
#include "support/game_window.h"
#include "support/test_fixture.h"

namespace screenshot_pixels {

using window_pixels::picture;

// The PNG's pixels, rows from the top.
inline bool ReadPng(const std::string& path, picture* out) {
  const std::string size = RunCommandOutput("identify -format '%w %h' '" + path + "' 2>/dev/null");
  if (sscanf(size.c_str(), "%d %d", &out->width, &out->height) != 2) return false;
  const std::string raw = path + ".rgb";
  RunCommandOutput("convert '" + path + "' -depth 8 rgb:'" + raw + "' 2>&1");
  std::ifstream in(raw, std::ios::binary);
  out->rgb.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::error_code ec;
  std::filesystem::remove(raw, ec);
  return out->rgb.size() == size_t(out->width) * size_t(out->height) * 3;
}

// The share of pixels whose every channel is within `tolerance` of the window's: of all of them, or
// only of those the window shows lit (a black picture agrees with the raised scope's black surround).
inline double Agreement(const picture& saved, const picture& window, int tolerance, bool lit_only) {
  if (saved.width != window.width || saved.height != window.height || saved.rgb.empty()) return 0;
  size_t same = 0, counted = 0;
  for (size_t i = 0; i < saved.rgb.size(); i += 3) {
    const uint8_t* w = &window.rgb[i];
    if (lit_only && std::max({w[0], w[1], w[2]}) < 48) continue;
    ++counted;
    bool near = true;
    for (size_t c = 0; c < 3; ++c) near = near && std::abs(saved.rgb[i + c] - w[c]) <= tolerance;
    same += near ? 1 : 0;
  }
  return counted ? double(same) / double(counted) : 0;
}

// Presses F5 and waits for the new file in the game's "screenshots" folder: its path, or "". The
// game is stopped (SIGSTOP) as soon as the file is there, so that its window still shows the saved
// frame or the one before or after it (guests walk, the spy's camera follows him); the caller
// continues it (SIGCONT).
inline std::string PressF5AndHold(GameWindow& g) {
  namespace fs = std::filesystem;
  const std::string folder = g.DataFolder() + "/screenshots";
  std::set<std::string> before;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) before.insert(e.path().string());
  g.Key("F5");
  for (int i = 0; i < 3000 && g.Running(); ++i) {
    // A picture is written beside its name and renamed to it once whole.
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (!before.count(e.path().string()) && e.path().extension() == ".png") {
        kill(g.pid(), SIGSTOP);
        return e.path().string();
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

// F5 in the state game `g` shows now: the saved picture is the window's. Both are kept in the
// build folder as screenshot_{saved,window}_<label>.png.
inline void ExpectF5SavesTheWindow(GameWindow& g, const std::string& label) {
  namespace fs = std::filesystem;
  SCOPED_TRACE(label);
  const std::string saved = PressF5AndHold(g);
  picture shot, window;
  const bool taken =
      !saved.empty() && window_pixels::Take(g, BinaryDir() + "/screenshot_window_" + label + ".png", &window, 0);
  if (g.pid() > 0) kill(g.pid(), SIGCONT);
  ASSERT_FALSE(saved.empty()) << "no screenshot was saved\n" << TailLines(g.ErrorOutput(), 20);
  ASSERT_TRUE(taken) << "the window's picture was not taken";
  ASSERT_TRUE(ReadPng(saved, &shot)) << saved << " is no PNG";
  std::error_code ec;
  fs::copy_file(saved, BinaryDir() + "/screenshot_saved_" + label + ".png", fs::copy_options::overwrite_existing, ec);
  ASSERT_EQ(shot.width, window.width);
  ASSERT_EQ(shot.height, window.height);
  // A frame may lie between the two pictures; the rest is the same picture.
  EXPECT_GE(Agreement(shot, window, 24, false), 0.9) << "the saved picture is not the window's";
  EXPECT_GE(Agreement(shot, window, 24, true), 0.9) << "the saved picture does not show what the window shows lit";
}

}  // namespace screenshot_pixels
