// The game in a real window on Xvfb, in its test mode (a trace of the choosers it draws, a frozen
// widget clock), driven by xdotool like a player: hovering selects a row, the arrow keys move the
// selection, a click on "Quit" opens the quit question, Escape answers No and the menu returns.
// Checked by the trace and by a screenshot of the question (ImageMagick's import).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_fixture.h"
#include "support/xvfb.h"

namespace fs = std::filesystem;

namespace {

struct layout {
  int width = 0, height = 0;
  float box[4] = {};  // left, bottom, right, top
  float row0 = 0, rh = 0;
  int first = 0, hover = -1;
  unsigned index = 0;
};

bool ParseLayout(const std::string& line, layout* out) {
  return sscanf(line.c_str(), "layout window=%dx%d box=%f,%f,%f,%f row0=%f rh=%f first=%d hover=%d index=%u",
                &out->width, &out->height, &out->box[0], &out->box[1], &out->box[2], &out->box[3], &out->row0,
                &out->rh, &out->first, &out->hover, &out->index) == 11;
}

class MainMenuE2E : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    std::string missing;
    if (!ProgramsInstalled({"xdotool", "import"}, &missing)) GTEST_SKIP() << missing << " is not installed";
    std::string why;
    if (!x_.Start("1280x800x24", &why)) GTEST_SKIP() << why;
    display_ = x_.Display();
  }

  void TearDown() override {
    if (game_ > 0) {
      kill(game_, SIGTERM);
      waitpid(game_, nullptr, 0);
    }
    x_.Stop();
    VqTest::TearDown();
  }

  void StartGame() {
    const std::string content = BinaryDir() + "/content";
    ASSERT_TRUE(fs::exists(content)) << "build the content package first";
    const std::string data = DataPath("data");
    fs::create_directories(data);
    trace_ = DataPath("trace.txt");
    const std::string game = BinaryDir() + "/apps/velquist";
    game_ = fork();
    ASSERT_GE(game_, 0);
    if (game_ == 0) {
      if (chdir(content.c_str()) != 0) _exit(127);
      unsetenv("SDL_VIDEODRIVER");
      setenv("DISPLAY", display_.c_str(), 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("VELQUIST_UI_TRACE", trace_.c_str(), 1);
      setenv("VELQUIST_FIXED_CLOCK", "0", 1);
      if (!freopen(DataPath("stderr.txt").c_str(), "w", stderr)) _exit(127);
      execl(game.c_str(), game.c_str(), "--datadir", data.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  std::vector<std::string> TraceLines() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(trace_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Waits (up to a generous limit) for a trace line after line `from` that satisfies pred; its
  // index, or -1.
  int WaitFor(size_t from, const std::function<bool(const std::string&)>& pred) {
    for (int tries = 0; tries < 600; ++tries) {
      const auto lines = TraceLines();
      for (size_t i = from; i < lines.size(); ++i)
        if (pred(lines[i])) return int(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  // The last layout line at or before line `at`.
  layout LayoutAt(int at) {
    const auto lines = TraceLines();
    layout l;
    for (int i = std::min(at, int(lines.size()) - 1); i >= 0; --i)
      if (ParseLayout(lines[size_t(i)], &l)) return l;
    return l;
  }

  std::string Xdo(const std::string& args) {
    return CommandOutput("DISPLAY=" + display_ + " xdotool " + args + " 2>&1");
  }

  // Moves the mouse to window pixel (x, y), y counted from the bottom of the client area.
  void MoveTo(const layout& l, float x, float y) {
    Xdo("mousemove --window " + window_ + " " + std::to_string(int(x)) + " " + std::to_string(int(float(l.height) - y)));
  }

  TestXServer x_;
  pid_t game_ = -1;
  std::string display_, trace_, window_;
};

// Reads a binary PPM into RGB bytes, top row first.
bool ReadPPM(const std::string& bytes, int* w, int* h, std::vector<uint8_t>* rgb) {
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  in >> magic >> *w >> *h >> maxval;
  if (magic != "P6" || maxval != 255 || *w <= 0 || *h <= 0) return false;
  in.get();
  rgb->resize(size_t(*w) * size_t(*h) * 3);
  in.read(reinterpret_cast<char*>(rgb->data()), std::streamsize(rgb->size()));
  return in.gcount() == std::streamsize(rgb->size());
}

TEST_F(MainMenuE2E, HoverKeysClickAndTheQuitQuestion) {
  StartGame();
  const auto is_menu = [](const std::string& s) {
    return s.rfind("chooser state=0 title=Main Menu rows=Play|Practice|Settings|Quit", 0) == 0;
  };
  int at = WaitFor(0, is_menu);
  ASSERT_GE(at, 0) << "the main menu was not drawn\n" << ReadFile(DataPath("stderr.txt"));
  at = WaitFor(size_t(at), [](const std::string& s) { return s.rfind("layout ", 0) == 0; });
  ASSERT_GE(at, 0);
  window_ = Xdo("search --sync --onlyvisible --name Velquist | head -1");
  while (!window_.empty() && (window_.back() == '\n' || window_.back() == ' ')) window_.pop_back();
  ASSERT_FALSE(window_.empty());
  const layout menu = LayoutAt(at);
  ASSERT_GT(menu.rh, 0);
  const float cx = (menu.box[0] + menu.box[2]) / 2;
  auto row_y = [&](const layout& l, int row) { return l.row0 - float(row - l.first) * l.rh + l.rh / 2; };

  // Hovering a row selects it.
  MoveTo(menu, cx, row_y(menu, 2));
  at = WaitFor(size_t(at), [](const std::string& s) {
    layout l;
    return ParseLayout(s, &l) && l.hover == 2 && l.index == 2;
  });
  ASSERT_GE(at, 0) << "hovering row 2 did not select it";

  // A key after the mouse: the selection moves and hovering no longer holds it.
  Xdo("key --window " + window_ + " Up");
  at = WaitFor(size_t(at), [](const std::string& s) {
    layout l;
    return ParseLayout(s, &l) && l.index == 1 && l.hover == -1;
  });
  ASSERT_GE(at, 0) << "Up did not move the selection";

  // A click on "Quit" asks the question, with "No" selected. The click counts on the row the
  // chooser has drawn hovered, as a player sees it before clicking.
  MoveTo(menu, cx, row_y(menu, 3));
  at = WaitFor(size_t(at), [](const std::string& s) {
    layout l;
    return ParseLayout(s, &l) && l.hover == 3;
  });
  ASSERT_GE(at, 0) << "hovering \"Quit\" did not select it";
  Xdo("click --window " + window_ + " 1");
  at = WaitFor(size_t(at), [](const std::string& s) {
    return s.rfind("chooser state=40 title=Quit Velquist? rows=No|Yes index=0", 0) == 0;
  });
  ASSERT_GE(at, 0) << "the quit question did not open";
  const int question_layout = WaitFor(size_t(at), [](const std::string& s) { return s.rfind("layout ", 0) == 0; });
  ASSERT_GE(question_layout, 0);
  layout q = LayoutAt(question_layout);

  // The screenshot shows the white question box with the red "No".
  const std::string geometry = Xdo("getwindowgeometry --shell " + window_);
  int wx = 0, wy = 0;
  {
    std::istringstream in(geometry);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("X=", 0) == 0) wx = atoi(line.c_str() + 2);
      if (line.rfind("Y=", 0) == 0) wy = atoi(line.c_str() + 2);
    }
  }
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
  // The frozen clock keeps the pulse still, so any frame after the trace line shows the same.
  ASSERT_TRUE(
      ReadPPM(CommandOutput("import -display " + display_ + " -window root -depth 8 ppm:- 2>/dev/null"), &w, &h, &rgb));
  int panel = 0, red = 0, total = 0;
  for (int y = int(q.box[1]) + 3; y < int(q.box[3]) - 3; ++y)
    for (int x = int(q.box[0]) + 3; x < int(q.box[2]) - 3; ++x) {
      const int sx = wx + x, sy = wy + (q.height - 1 - y);
      if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
      const uint8_t* p = &rgb[(size_t(sy) * size_t(w) + size_t(sx)) * 3];
      ++total;
      if (p[0] > 150 && p[1] > 150 && p[2] > 150) ++panel;
      if (p[0] > p[1] + 60 && p[0] > p[2] + 60) ++red;
    }
  ASSERT_GT(total, 0);
  EXPECT_GT(panel, total / 2) << "the question's panel is white";
  EXPECT_GT(red, 10) << "the selected row is red";

  // Escape answers No: the menu comes back.
  Xdo("key --window " + window_ + " Escape");
  at = WaitFor(size_t(question_layout), is_menu);
  EXPECT_GE(at, 0) << "Escape did not return to the main menu";
  EXPECT_EQ(waitpid(game_, nullptr, WNOHANG), 0) << "the game is still running: No does not quit";
}

}  // namespace
