// Practice in the real game in a real window on Xvfb, with no server at all, driven by xdotool like
// a player: the main menu's "Practice", the type menu, the level chooser, a sniper round ended by a
// shot through the raised scope, a sniper round and a spy round ended by the clock (the practice
// keys Shift+Alt+M take 45 seconds off each), and the mission preview. Checked by the game's test
// trace (screens, titles, what the sniper's crosshair is on); screenshots of the level chooser, the
// two HUDs, the results and the preview are kept in the build folder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

#include "e2e/match_windows_overlays.h"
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

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class PracticeE2E : public VqTest {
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
    game_ = -1;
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

  // Starts the game and waits for its main menu and window: the menu's trace line, or -1 with the
  // failure added. A loaded machine can take long to start the game and load its content.
  int StartGameAtTheMainMenu() {
    StartGame();
    if (HasFatalFailure()) return -1;
    const int at = WaitForPrefix(0, "chooser state=0 title=Main Menu rows=Play|Practice|Settings|Quit", 120);
    if (at < 0) {
      ADD_FAILURE() << "the main menu was not drawn\n" << ReadFile(DataPath("stderr.txt"));
      return -1;
    }
    window_ = Xdo("search --sync --onlyvisible --name Velquist | head -1");
    while (!window_.empty() && (window_.back() == '\n' || window_.back() == ' ')) window_.pop_back();
    if (window_.empty()) {
      ADD_FAILURE() << "the game's window was not found";
      return -1;
    }
    // No window manager hands out the focus: the game takes it, as a player's window has it, so
    // that no click is spent on focusing the window.
    Xdo("windowfocus --sync " + window_);
    return at;
  }

  // True once the game has ended (reaped here, reported once as a failure with its output): every
  // wait gives up at once then, instead of running on to its time-out.
  bool GameDied() {
    if (game_ <= 0) return !ended_.empty();
    int status = 0;
    if (waitpid(game_, &status, WNOHANG) != game_) return false;
    game_ = -1;
    ended_ = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                 : "exited with status " + std::to_string(WEXITSTATUS(status));
    ADD_FAILURE() << "the game ended (" << ended_ << ")\n" << ReadFile(DataPath("stderr.txt"));
    return true;
  }

  std::vector<std::string> TraceLines() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(trace_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Waits (up to about seconds) for a trace line after line `from` that satisfies pred; its index,
  // or -1.
  int WaitFor(size_t from, const std::function<bool(const std::string&)>& pred, int seconds = 60) {
    for (int tries = 0; tries < seconds * 20; ++tries) {
      const auto lines = TraceLines();
      for (size_t i = from; i < lines.size(); ++i)
        if (pred(lines[i])) return int(i);
      if (GameDied()) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  // The trace from line `from` on, for a failure's message.
  std::string TraceTail(size_t from) {
    std::string out;
    const auto lines = TraceLines();
    for (size_t i = from; i < lines.size(); ++i) out += lines[i] + "\n";
    return out;
  }
  int WaitForPrefix(size_t from, const std::string& prefix, int seconds = 60) {
    return WaitFor(from, [&](const std::string& s) { return StartsWith(s, prefix); }, seconds);
  }

  // The first layout line after line `at`.
  layout LayoutAfter(int at) {
    layout l;
    const int i = WaitFor(size_t(at), [&](const std::string& s) { return ParseLayout(s, &l); });
    EXPECT_GE(i, 0) << "no layout after line " << at;
    return l;
  }

  std::string Xdo(const std::string& args) {
    return CommandOutput("DISPLAY=" + display_ + " xdotool " + args + " 2>&1");
  }

  // Clicks window pixel (x, y), y counted from the bottom of the client area.
  void ClickAt(const layout& l, float x, float y) {
    Xdo("mousemove --window " + window_ + " " + std::to_string(int(x)) + " " + std::to_string(int(float(l.height) - y)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Xdo("click --window " + window_ + " 1");
  }
  // Clicks the row of the chooser drawn at line `at` once the chooser has drawn it hovered (a
  // click counts only on a row seen hovered in a frame before it), and waits for a line with the
  // prefix: that line, or -1 with the trace since `at` in the failure. One click only: a second one
  // would land on whatever screen the first one opened.
  int PickRow(int at, int row, const std::string& prefix) {
    const layout l = LayoutAfter(at);
    Xdo("mousemove --window " + window_ + " " + std::to_string(int((l.box[0] + l.box[2]) / 2)) + " " +
        std::to_string(int(float(l.height) - (l.row0 - float(row - l.first) * l.rh + l.rh / 2))));
    const std::string hovered = " hover=" + std::to_string(row) + " ";
    if (WaitFor(size_t(at), [&](const std::string& s) { return StartsWith(s, "layout ") && s.find(hovered) != std::string::npos; }) < 0) {
      ADD_FAILURE() << "row " << row << " was not hovered\n" << TraceTail(size_t(at));
      return -1;
    }
    Xdo("click --window " + window_ + " 1");
    const int next = WaitForPrefix(size_t(at), prefix);
    if (next < 0) ADD_FAILURE() << "no \"" << prefix << "\" after the click\n" << TraceTail(size_t(at));
    return next;
  }

  void Screenshot(const std::string& name) {
    const std::string path = BinaryDir() + "/" + name;
    CommandOutput("import -display " + display_ + " -window " + window_ + " " + path + " 2>/dev/null");
    EXPECT_TRUE(fs::exists(path)) << path;
  }

  // From the type menu drawn at line `at`, the row's practice on the level chooser's first level;
  // the line at which play began.
  int PlayFromTypeMenu(int at, int row, const char* play_prefix, const char* level_shot) {
    const int chooser = PickRow(at, row, "chooser state=15 title=Choose Level");
    EXPECT_GE(chooser, 0) << "the level chooser did not open";
    if (chooser < 0) return -1;
    const layout l = LayoutAfter(chooser);
    if (level_shot) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      Screenshot(level_shot);
    }
    // The preview picture fills the middle of the window; a click on it picks the level.
    int play = -1;
    for (int attempt = 0; attempt < 3 && play < 0; ++attempt) {
      ClickAt(l, float(l.width) / 2, 0.575f * float(l.height));
      play = WaitForPrefix(size_t(chooser), play_prefix, 10);
    }
    EXPECT_GE(play, 0) << "play did not begin\n" << ReadFile(DataPath("stderr.txt"));
    return play;
  }

  // Shift+Alt+M four times: three minutes off the clock, which runs out at once.
  int RunOutTheClock(int from) {
    for (int i = 0; i < 4; ++i) Xdo("key --window " + window_ + " shift+alt+m");
    return WaitForPrefix(size_t(from), "practice results ");
  }

  // Back to the type menu from the results: its line.
  int EscapeToTypeMenu(int from) {
    Xdo("key --window " + window_ + " Escape");
    const int at = WaitForPrefix(size_t(from), "chooser state=14 title=Choose Practice Type");
    EXPECT_GE(at, 0) << "Escape did not return to the type menu";
    return at;
  }

  // With the scope raised, turns the sniper's view onto the nearest guest the trace says is in
  // sight (sweeping when nobody is) and fires once the crosshair is on somebody. The results line;
  // when no shot ended the round within `seconds`, the clock is run out instead (so a round with no
  // shot costs seconds, not the round's minutes); -1 when the round did not end.
  int HuntWithTheScope(int from, int seconds) {
    Xdo("keydown --window " + window_ + " shift");
    int sx = 1, sy = -1;  // mouse counts per pixel of error, by sign; learnt as it goes
    int last_dx = 0, last_dy = 0;
    bool have_last = false;
    int result = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (result < 0 && std::chrono::steady_clock::now() < deadline && !GameDied()) {
      const auto lines = TraceLines();
      std::string play, aim;
      for (size_t i = size_t(from); i < lines.size(); ++i) {
        if (StartsWith(lines[i], "practice results ")) result = int(i);
        if (StartsWith(lines[i], "practice play state=17")) play = lines[i];
        if (StartsWith(lines[i], "practice aim ")) aim = lines[i];
      }
      if (result >= 0) break;
      if (play == "practice play state=17 hover=1 aiming=1") {
        Xdo("click --window " + window_ + " 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      int dx = 0, dy = 0;
      if (sscanf(aim.c_str(), "practice aim dx=%d dy=%d", &dx, &dy) != 2) {
        have_last = false;
        Xdo("mousemove_relative -- 30 0");
      } else {
        // A move that made the error grow had the wrong sign.
        if (have_last && last_dx != 0 && (dx > 0) == (last_dx > 0) && std::abs(dx) > std::abs(last_dx) + 2) sx = -sx;
        if (have_last && last_dy != 0 && (dy > 0) == (last_dy > 0) && std::abs(dy) > std::abs(last_dy) + 2) sy = -sy;
        auto counts = [](int error, int sign) {
          const int c = std::clamp(error / 3, -40, 40);
          return sign * (c == 0 && error != 0 ? (error > 0 ? 1 : -1) : c);
        };
        const int mx = counts(dx, sx), my = counts(dy, sy);
        last_dx = dx;
        last_dy = dy;
        have_last = true;
        Xdo("mousemove_relative -- " + std::to_string(mx) + " " + std::to_string(my));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(80));
    }
    Xdo("keyup --window " + window_ + " shift");
    if (result < 0 && !GameDied()) result = RunOutTheClock(from);
    return result;
  }

  // The sniper's mode, game type and missions at the top left over the party; the raised scope
  // covers them, as it covers the headline and missions of a match's sniper.
  void ExpectTheScopeCoversTheHud(int play) {
    using namespace overlay_pixels;
    picture lowered;
    int mode = 0;
    for (int attempt = 0; attempt < 10 && mode <= 200; ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_TRUE(TakeWindow(display_, window_, BinaryDir() + "/practice_sniper_hud.png", &lowered));
      mode = Count(Mask(lowered, PRACTICE_MODE, GameTypeBlue));
    }
    EXPECT_GT(mode, 200) << "no \"Practice Sniper mode.\" over the party";
    EXPECT_GT(Count(Mask(lowered, PRACTICE_MISSIONS, SniperMissionGrey)), 200) << "no missions over the party";
    Xdo("keydown --window " + window_ + " shift");
    const int aiming = WaitFor(size_t(play), [](const std::string& s) {
      return StartsWith(s, "practice play state=17 ") && s.find(" aiming=1") != std::string::npos;
    }, 20);
    EXPECT_GE(aiming, 0) << "the scope did not go up";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    picture raised;
    EXPECT_TRUE(TakeWindow(display_, window_, BinaryDir() + "/practice_sniper_scope.png", &raised));
    Xdo("keyup --window " + window_ + " shift");
    EXPECT_EQ(Count(Mask(raised, PRACTICE_MODE, GameTypeBlue)), 0) << "the mode shows over the raised scope";
    EXPECT_EQ(Count(Mask(raised, PRACTICE_MISSIONS, SniperMissionGrey)), 0)
        << "the missions show over the raised scope";
  }

  TestXServer x_;
  pid_t game_ = -1;
  std::string ended_;  // how the game ended, once it has
  std::string display_, trace_, window_;
};

// Practice as the spy: the mission list (the game type's line in blue, the missions' names in
// grey) shows at the top left while the AI walks the spy, after the player takes him over with a
// quick click as the prompt asks, and with him backed against a wall, where the wall comes
// between the camera and the party: the text reads there exactly as it did in the room.
TEST_F(PracticeE2E, PracticeSpyShowsTheMissionListWhileWalkedAndAgainstAWall) {
  using namespace overlay_pixels;
  int at = StartGameAtTheMainMenu();
  ASSERT_GE(at, 0);
  at = PickRow(at, 1, "chooser state=14 title=Choose Practice Type");
  ASSERT_GE(at, 0) << "the practice type menu did not open";
  const int play = PlayFromTypeMenu(at, 0, "practice play state=16", nullptr);
  ASSERT_GE(play, 0);
  auto spy_line = [&](const char* ai) {
    return WaitFor(size_t(play), [&](const std::string& s) { return StartsWith(s, std::string("spy ai=") + ai); });
  };
  // The game type's line (blue, a character's label may lie over it) and the missions' names
  // (grey; a name turns yellow while its mission is on offer).
  // The trace line of a frame can come before the frame reaches the window: a picture without the
  // list is taken again for a few seconds before it counts.
  auto list = [&](const std::string& name) {
    picture p;
    size_t missions = 0;
    for (int attempt = 0; attempt < 10 && missions <= 5 * 40; ++attempt) {
      if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_TRUE(TakeWindow(display_, window_, BinaryDir() + "/" + name, &p)) << name;
      missions = size_t(Count(Mask(p, SPY_MISSIONS, SpyMissionGreySeen)));
    }
    EXPECT_GT(missions, size_t(5 * 40)) << name << ": no missions over the party";
    return Mask(p, SPY_GAME_TYPE, GameTypeBlueSeen);
  };
  ASSERT_GE(spy_line("1"), 0) << "the AI did not walk the spy";
  const std::vector<bool> by_ai = list("practice_spy_list_ai.png");

  // Down and up at once, between two frames: the click of a player on a slow frame.
  Xdo("click --window " + window_ + " 1");
  ASSERT_GE(spy_line("0"), 0) << "a click did not take the spy over";
  const std::vector<bool> by_player = list("practice_spy_list_player.png");

  // Backwards until a wall stops him: the camera behind him looks through the wall.
  Xdo("keydown --window " + window_ + " s");
  std::this_thread::sleep_for(std::chrono::seconds(6));
  Xdo("keyup --window " + window_ + " s");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::vector<bool> at_wall = list("practice_spy_list_wall.png");
  // "Complete 2 Known Missions" takes some 480 blue pixels in its font, in every picture.
  const std::vector<bool> game_type = Steady({by_ai, by_player, at_wall});
  EXPECT_GT(Count(game_type), 350) << "no game type over the party";
  EXPECT_GE(Kept(game_type, by_ai), 0.97) << "the game type does not read whole while the AI walks the spy";
  EXPECT_GE(Kept(game_type, by_player), 0.97) << "the game type does not read whole once the player walks him";
  EXPECT_GE(Kept(game_type, at_wall), 0.97) << "the wall hides the game type";
  EXPECT_FALSE(GameDied());
}

TEST_F(PracticeE2E, SniperAndSpyRoundsPlayToTheirResultsWithoutAnyServer) {
  int at = StartGameAtTheMainMenu();
  ASSERT_GE(at, 0);

  // Main menu -> Practice.
  const std::string type_menu =
      "chooser state=14 title=Choose Practice Type rows=Practice Spy|Practice Sniper|Preview Spy Missions|Quit "
      "Practice";
  at = PickRow(at, 1, type_menu);
  ASSERT_GE(at, 0) << "the practice type menu did not open";

  // A sniper round ended by a shot: each round the clock does not end first gives one. A hunt
  // takes seconds when it goes well; 40 s leaves a loaded 2-core machine, on which the software
  // renderer draws a few frames a second, room to aim, and three of them keep the test well inside
  // its 300 s.
  int results = -1;
  std::string shot_title;
  for (int round = 0; round < 3 && shot_title.empty(); ++round) {
    const int play = PlayFromTypeMenu(at, 1, "practice play state=17", round == 0 ? "practice_level_chooser.png" : nullptr);
    ASSERT_GE(play, 0);
    if (round == 0) ExpectTheScopeCoversTheHud(play);
    results = HuntWithTheScope(play, 40);
    ASSERT_GE(results, 0) << "the sniper round did not end";
    const std::string line = TraceLines()[size_t(results)];
    if (line != "practice results result=6 title=You ran out of time.") shot_title = line;
    if (!shot_title.empty()) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      Screenshot("practice_results_shot.png");
    }
    at = EscapeToTypeMenu(results);
    ASSERT_GE(at, 0);
  }
  EXPECT_TRUE(shot_title == "practice results result=1 title=You shot the spy!" ||
              shot_title == "practice results result=3 title=You killed a civilian!")
      << "no shot ended a sniper round: " << shot_title;

  // A sniper round ended by the clock.
  int play = PlayFromTypeMenu(at, 1, "practice play state=17", nullptr);
  ASSERT_GE(play, 0);
  results = RunOutTheClock(play);
  ASSERT_GE(results, 0) << "the clock did not end the sniper round";
  EXPECT_EQ(TraceLines()[size_t(results)], "practice results result=6 title=You ran out of time.");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Screenshot("practice_results_timeout.png");
  at = EscapeToTypeMenu(results);
  ASSERT_GE(at, 0);

  // A spy round, the laser sweeping the sniper's track, ended by the clock.
  play = PlayFromTypeMenu(at, 0, "practice play state=16", nullptr);
  ASSERT_GE(play, 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Screenshot("practice_spy_hud.png");
  results = RunOutTheClock(play);
  ASSERT_GE(results, 0) << "the clock did not end the spy round";
  EXPECT_EQ(TraceLines()[size_t(results)], "practice results result=6 title=You ran out of time.");
  at = EscapeToTypeMenu(results);
  ASSERT_GE(at, 0);

  // The mission preview: the first mission's first tell on a turntable guest.
  const int preview = PickRow(at, 2, "practice preview mission=0 variant=0");
  ASSERT_GE(preview, 0) << "the preview did not start\n" << ReadFile(DataPath("stderr.txt"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Screenshot("practice_preview.png");
  const layout stage = LayoutAfter(at);
  auto last_preview = [&] {
    const auto lines = TraceLines();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
      if (StartsWith(*it, "practice preview ")) return *it;
    return std::string();
  };
  // A short click on the guest shows the next tell.
  int tell = -1;
  for (int attempt = 0; attempt < 3 && tell < 0; ++attempt) {
    ClickAt(stage, float(stage.width) / 2, 0.55f * float(stage.height));
    tell = WaitForPrefix(size_t(preview), "practice preview mission=0 variant=1", 5);
  }
  ASSERT_GE(tell, 0) << "a click on the guest did not show the next tell";
  // A press that turns the view is no click: the tell stays.
  Xdo("mousedown --window " + window_ + " 1");
  for (int i = 0; i < 5; ++i) Xdo("mousemove_relative -- 20 0");
  Xdo("mouseup --window " + window_ + " 1");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(last_preview(), "practice preview mission=0 variant=1");
  // Stepping to another guest shows the next mission from its first tell.
  Xdo("key --window " + window_ + " Right");
  const int stepped = WaitForPrefix(size_t(tell), "practice preview mission=1 variant=0", 10);
  ASSERT_GE(stepped, 0) << "stepping to another guest did not change the mission\n" << TraceTail(size_t(tell));

  // A drag made while the game stalls reaches it in one frame, the press, the movement and the
  // release together: it turns the view and keeps the tell all the same, and the key that follows
  // steps on.
  int tell2 = -1;
  for (int attempt = 0; attempt < 3 && tell2 < 0; ++attempt) {
    ClickAt(stage, float(stage.width) / 2, 0.55f * float(stage.height));
    tell2 = WaitForPrefix(size_t(stepped), "practice preview mission=1 variant=1", 5);
  }
  ASSERT_GE(tell2, 0) << "a click on the next guest did not show its next tell";
  ASSERT_EQ(kill(game_, SIGSTOP), 0);
  Xdo("mousedown --window " + window_ + " 1");
  for (int i = 0; i < 5; ++i) Xdo("mousemove_relative -- 40 0");
  Xdo("mouseup --window " + window_ + " 1");
  ASSERT_EQ(kill(game_, SIGCONT), 0);
  // The chooser tells when the pointer has left the guest: by then a click would have been taken.
  const int moved =
      WaitFor(size_t(tell2), [](const std::string& s) { return s.find(" hover=0") != std::string::npos; }, 20);
  ASSERT_GE(moved, 0) << "the drag did not move the pointer off the guest\n" << TraceTail(size_t(tell2));
  EXPECT_EQ(last_preview(), "practice preview mission=1 variant=1") << "the drag cycled the tell\n"
                                                                    << TraceTail(size_t(tell2));
  Xdo("key --window " + window_ + " Right");
  EXPECT_GE(WaitFor(size_t(tell2), [](const std::string& s) {
    return StartsWith(s, "practice preview mission=") && !StartsWith(s, "practice preview mission=1 ");
  }, 10), 0) << "the key after the drag did not step to another mission\n" << TraceTail(size_t(tell2));

  // Escape asks "Quit to Practice Menu?"; Yes returns to the type menu; Quit Practice to the main menu.
  Xdo("key --window " + window_ + " Escape");
  const int question = WaitForPrefix(size_t(tell), "chooser state=40 title=Quit to Practice Menu?");
  ASSERT_GE(question, 0);
  at = PickRow(question, 1, type_menu);
  ASSERT_GE(at, 0);
  EXPECT_GE(PickRow(at, 3, "chooser state=0 title=Main Menu"), 0);
  EXPECT_FALSE(GameDied()) << "the game is still running";
}

}  // namespace
