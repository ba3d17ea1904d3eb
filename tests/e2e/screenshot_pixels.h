// F5 judged by its pixels: the picture the game saves against the frame it was taken from, as the
// window shows it, read back from the X server. The game is started with STOP_AFTER_SCREENSHOT:
// it stops itself right after it has shown the frame it saved, so that the window is read with
// that very frame on it, however much the view moves and however slow the machine. The saved PNG
// is decoded by an outside decoder (ImageMagick), not the game's.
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

// The environment variable (set to 1) that makes the game stop itself after showing each frame it
// saved; the test continues it (SIGCONT).
constexpr const char* STOP_AFTER_SCREENSHOT = "VELQUIST_STOP_AFTER_SCREENSHOT";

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

// F5 in the state game `g` shows now (a game started with STOP_AFTER_SCREENSHOT): the saved
// picture is the frame the window shows once the game has stopped after it. Both are kept in the
// build folder as screenshot_{saved,window}_<label>.png.
inline void ExpectF5SavesTheWindow(GameWindow& g, const std::string& label) {
  namespace fs = std::filesystem;
  SCOPED_TRACE(label);
  const std::string folder = g.DataFolder() + "/screenshots";
  std::set<std::string> before;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) before.insert(e.path().string());
  g.Key("F5");
  // However long a loaded machine takes for the frame, the game stops once it has shown it.
  bool stopped = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (g.Running() && !(stopped = window_pixels::Stopped(g.pid())) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string saved;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (!before.count(e.path().string()) && e.path().extension() == ".png") saved = e.path().string();
  picture shot, window;
  const bool read = stopped && window_pixels::ReadStill(g, BinaryDir() + "/screenshot_window_" + label + ".rgb", &window);
  if (g.pid() > 0) kill(g.pid(), SIGCONT);
  ASSERT_TRUE(stopped) << "the game did not stop after F5 (a screenshot saved: " << (saved.empty() ? "no" : saved)
                       << "); the end of its log:\n"
                       << TailLines(g.LogText(), 5) << TailLines(g.ErrorOutput(), 10);
  ASSERT_FALSE(saved.empty()) << "no screenshot was saved";
  ASSERT_TRUE(read) << "the stopped game's window did not come to rest";
  window_pixels::WritePng(window, BinaryDir() + "/screenshot_window_" + label + ".png");
  ASSERT_TRUE(ReadPng(saved, &shot)) << saved << " is no PNG";
  fs::copy_file(saved, BinaryDir() + "/screenshot_saved_" + label + ".png", fs::copy_options::overwrite_existing, ec);
  ASSERT_EQ(shot.width, window.width);
  ASSERT_EQ(shot.height, window.height);
  // The same frame: the same picture, pixel for pixel.
  EXPECT_EQ(Agreement(shot, window, 0, false), 1.0) << "the saved picture is not the window's";
  EXPECT_EQ(Agreement(shot, window, 0, true), 1.0) << "the saved picture does not show what the window shows lit";
}

}  // namespace screenshot_pixels
