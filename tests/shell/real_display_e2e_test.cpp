// The game on a real X display (Xvfb), with the built content package and the splash picture:
// the path a player takes, where the GL binding is GLX and the splash window is a real window; the
// box a player who starts the game from a desktop gets when the content package is missing or
// damaged, or the data folder cannot be had, and the help's box: each box whole on the smallest
// screens the game is made for, 1024x768 and 1280x720; and the game's window, whole on those
// screens whatever size and place the last start stored.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "shell/command_line.h"
#include "support/game_window.h"
#include "support/test_fixture.h"
#include "support/xvfb.h"

namespace fs = std::filesystem;

namespace {

// A start from a desktop (no terminal to read) that ends in a box titled with the game's name.
struct box_start {
  std::string name;                                            // for messages and file names
  std::string folder;                                          // the game's working folder
  std::vector<std::string> args;                               // after the program
  std::vector<std::pair<std::string, std::string>> environment;  // added to the game's
  std::string title = "Velquist v0.1.2805.0";
};

// The narrowest and the lowest screen the game is made for: every box fits each whole.
struct screen_size {
  int width, height;
};
constexpr screen_size SCREENS[] = {{1024, 768}, {1280, 720}};

std::string ScreenName(const screen_size& screen) {
  return std::to_string(screen.width) + "x" + std::to_string(screen.height);
}

// A box's own window as captured: its size, and where its text (the pixels that stand out from
// its face, its commonest colour) lies; of each pixel row, its leftmost text pixel (-1: none).
struct box_picture {
  int width = 0, height = 0;
  size_t ink = 0;
  int ink_left = 0, ink_right = -1, ink_top = 0, ink_bottom = -1;
  std::vector<int> row_left;
};

// Reads ImageMagick's text form of a picture: "x,y: (...)  #...  srgb(r,g,b)" a pixel.
box_picture ReadBoxPicture(const std::string& pixels) {
  struct pixel {
    int x, y, colour;
  };
  std::vector<pixel> all;
  std::map<int, size_t> colours;
  for (size_t line = 0; line < pixels.size();) {
    size_t end = pixels.find('\n', line);
    if (end == std::string::npos) end = pixels.size();
    // One line at a time: sscanf measures the whole string it is given.
    const std::string text = pixels.substr(line, end - line);
    const size_t at = text.find("srgb(");
    int x = 0, y = 0, r = 0, g = 0, b = 0;
    if (at != std::string::npos && sscanf(text.c_str(), "%d,%d:", &x, &y) == 2 &&
        sscanf(text.c_str() + at, "srgb(%d,%d,%d", &r, &g, &b) == 3) {
      all.push_back({x, y, r << 16 | g << 8 | b});
      ++colours[all.back().colour];
    }
    line = end + 1;
  }
  box_picture p;
  int face = 0;
  for (const auto& [c, n] : colours)
    if (!colours.count(face) || n > colours[face]) face = c;
  auto sum = [](int c) { return (c >> 16 & 255) + (c >> 8 & 255) + (c & 255); };
  p.ink_left = p.ink_top = 1 << 30;
  for (const pixel& q : all) {
    p.width = std::max(p.width, q.x + 1);
    p.height = std::max(p.height, q.y + 1);
  }
  p.row_left.assign(p.height, -1);
  for (const pixel& q : all) {
    if (std::abs(sum(q.colour) - sum(face)) <= 200) continue;
    if (p.row_left[q.y] < 0 || q.x < p.row_left[q.y]) p.row_left[q.y] = q.x;
    ++p.ink;
    p.ink_left = std::min(p.ink_left, q.x);
    p.ink_right = std::max(p.ink_right, q.x);
    p.ink_top = std::min(p.ink_top, q.y);
    p.ink_bottom = std::max(p.ink_bottom, q.y);
  }
  return p;
}

class RealDisplayE2E : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    UseScreen(SCREENS[0]);
  }

  void TearDown() override {
    x_.Stop();
    VqTest::TearDown();
  }

  // The game's logs in `folder`, once they tell of its config written at its end (the helper may
  // still be writing them after the game has ended): looked at for five seconds at the most.
  static std::string GameLogOnceWritten(const std::string& folder) {
    std::string log;
    for (int i = 0; i < 100 && log.find("Writing config") == std::string::npos; ++i) {
      log.clear();
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".log") log += ReadFile(entry.path().string());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return log;
  }

  // An X server with a screen of that size in place of the one before; false (the test skipped)
  // when there is none.
  bool UseScreen(const screen_size& screen) {
    x_.Stop();
    screen_ = screen;
    std::string why;
    if (!x_.Start((ScreenName(screen) + "x24").c_str(), &why)) {
      [&] { GTEST_SKIP() << why; }();
      return false;
    }
    display_ = x_.Display();
    return true;
  }

  // Starts the game, waits for its box and checks that the box's text is drawn: the game's process
  // (its box's window in *box, the box as captured in *picture), or -1 (the failure added) when no
  // box came.
  pid_t StartWithBox(const box_start& start, const std::string& err, std::string* box,
                     box_picture* picture = nullptr) {
    const std::string game = BinaryDir() + "/apps/velquist";
    const pid_t pid = fork();
    if (pid < 0) {
      ADD_FAILURE() << "no fork";
      return -1;
    }
    if (pid == 0) {
      if (chdir(start.folder.c_str()) != 0) _exit(127);
      // A desktop session: boxes may be shown.
      unsetenv("VQ_UNDER_TEST");
      unsetenv("CI");
      unsetenv("SDL_VIDEODRIVER");
      setenv("XDG_SESSION_TYPE", "x11", 1);
      setenv("DISPLAY", display_.c_str(), 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      for (const auto& [key, value] : start.environment) setenv(key.c_str(), value.c_str(), 1);
      if (!freopen(err.c_str(), "w", stderr)) _exit(127);
      std::vector<char*> argv{const_cast<char*>(game.c_str())};
      for (const auto& a : start.args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(game.c_str(), argv.data());
      _exit(127);
    }
    box->clear();
    for (int i = 0; i < 600 && box->empty(); ++i) {
      // The box: the window of that title with no class of its own (the splash and the game's
      // window carry the title too, with the game's class).
      *box = RunCommandOutput("DISPLAY=" + display_ + " xwininfo -root -tree 2>/dev/null | grep -m1 -F '\"" +
                              start.title + "\": ()' | awk '{print $1}'");
      if (box->empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      int status = 0;
      if (box->empty() && waitpid(pid, &status, WNOHANG) == pid) {
        ADD_FAILURE() << start.name << ": the game ended without a box\n" << ReadFile(err);
        return -1;
      }
    }
    if (box->empty()) {
      ADD_FAILURE() << start.name << ": no box";
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    // The box's text is drawn: letters that stand out from the box's face, looked for until they
    // are there (the box is mapped before it is drawn).
    const std::string shot = DataPath(start.name + "-" + ScreenName(screen_) + "-box.txt");
    box_picture seen;
    for (int i = 0; i < 100 && seen.ink <= 100; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      CommandOutput("timeout 20 import -display " + display_ + " -window " + *box + " -depth 8 txt:" + shot +
                    " 2>/dev/null");
      seen = ReadBoxPicture(ReadFile(shot));
    }
    EXPECT_GT(size_t(seen.width) * size_t(seen.height), 10000u) << start.name << ": the box was not captured";
    EXPECT_GT(seen.ink, 100u) << start.name << ": no text in the box";
    // The whole box on the screen (what of a window lies off the screen is not captured), and its
    // text inside it with a margin of its face all round: nothing of the text is cut.
    const std::string geometry = CommandOutput("DISPLAY=" + display_ + " xwininfo -id " + *box + " 2>/dev/null");
    auto field = [&](const char* name) {
      const size_t at = geometry.find(name);
      return at == std::string::npos ? -1 : std::atoi(geometry.c_str() + at + strlen(name));
    };
    const int x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
    const int width = field("Width:"), height = field("Height:");
    EXPECT_TRUE(x >= 0 && y >= 0 && x + width <= screen_.width && y + height <= screen_.height)
        << start.name << ": the box, " << width << "x" << height << " at " << x << "," << y << ", is not within the "
        << ScreenName(screen_) << " screen";
    EXPECT_EQ(seen.width, width) << start.name << ": the box was captured cut";
    EXPECT_EQ(seen.height, height) << start.name << ": the box was captured cut";
    constexpr int margin = 4;
    EXPECT_TRUE(seen.ink_left >= margin && seen.ink_right < seen.width - margin && seen.ink_top >= margin &&
                seen.ink_bottom < seen.height - margin)
        << start.name << ": the text, from " << seen.ink_left << "," << seen.ink_top << " to " << seen.ink_right << ","
        << seen.ink_bottom << ", reaches the edge of the box of " << seen.width << "x" << seen.height;
    if (picture) *picture = seen;
    return pid;
  }

  // Waits for the game to end: true with its wait status in *status; false (the failure added,
  // the game killed) when it did not. `meanwhile` runs between looks.
  bool WaitForEnd(pid_t pid, const std::string& name, const std::string& err, int* status,
                  const std::function<void(int)>& meanwhile = nullptr) {
    for (int i = 0; i < 600; ++i) {
      if (waitpid(pid, status, WNOHANG) == pid) return true;
      if (meanwhile) meanwhile(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ADD_FAILURE() << name << ": the game did not end\n" << ReadFile(err);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
  }

  bool BoxShown(const std::string& box) {
    return CommandOutput("DISPLAY=" + display_ + " xwininfo -id " + box + " 2>/dev/null").find("IsViewable") !=
           std::string::npos;
  }

  // Starts the game, waits for its box, checks that the box's text is drawn, closes the box with
  // Return as a player does and waits for the game to end: its wait status, or -1 (the failure
  // added) when no box came or the game did not end.
  int ShowBoxAndClose(const box_start& start, const std::string& err, box_picture* picture = nullptr) {
    std::string box;
    const pid_t pid = StartWithBox(start, err, &box, picture);
    if (pid < 0) return -1;
    // Real key presses to the focused box (a box takes no synthetic events).
    const std::string close = "DISPLAY=" + display_ + " xdotool windowfocus --sync " + box + " key Return 2>/dev/null";
    CommandOutput(close);
    int status = 0;
    // Until the box is gone, Return again (a press may come before the box has the focus).
    if (!WaitForEnd(pid, start.name + " after the box", err, &status, [&](int i) {
          if (i % 20 == 19 && BoxShown(box)) CommandOutput(close);
        }))
      return -1;
    return status;
  }

  TestXServer x_;
  std::string display_;
  screen_size screen_ = SCREENS[0];
};

TEST_F(RealDisplayE2E, StartsDrawsFramesAndExitsCleanlyWithTheBuiltContent) {
  const std::string content = BinaryDir() + "/content";
  ASSERT_TRUE(fs::exists(content + "/content-0.1.2805.0.kx")) << "build the content package first";
  const std::string data = DataPath("data");
  fs::create_directories(data);
  const std::string err = DataPath("stderr.txt");
  const std::string command = "cd '" + content + "' && env -u SDL_VIDEODRIVER DISPLAY=" + display_ +
                              " SDL_AUDIODRIVER=dummy VELQUIST_QUIT_AFTER_FRAMES=30 timeout -k 10 90 '" + BinaryDir() +
                              "/apps/velquist' --datadir '" + data + "' >/dev/null 2>'" + err + "'";
  const int status = system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << ReadFile(err);
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(err);

  const std::string log = GameLogOnceWritten(data + "/logs");
  EXPECT_NE(log.find("Read content for v0.1.2805.0"), std::string::npos) << log;
  // The system line, and a first start whose window fitted itself without a window manager.
  EXPECT_NE(log.find("Linux Version: "), std::string::npos) << log;
  EXPECT_EQ(log.find("refused the icon"), std::string::npos) << log;
  EXPECT_NE(log.find("Processing messages."), std::string::npos) << log;
  EXPECT_NE(log.find("Writing config"), std::string::npos) << log;
}

// Started from a desktop, a game without its content package, or with a damaged one (its opening,
// or items of the built package with 4 KiB inverted a third of the way in), says so in a box with
// the game's name as its title, whose text is drawn, and on its standard error; the game ends with
// 1 once the box is closed.
TEST_F(RealDisplayE2E, AMissingOrDamagedContentPackageIsShownInABox) {
  std::string missing_tool;
  if (!ProgramsInstalled({"xdotool", "import", "xwininfo"}, &missing_tool))
    GTEST_SKIP() << missing_tool << " is not installed";
  const std::string built = BinaryDir() + "/content/content-0.1.2805.0.kx";
  ASSERT_TRUE(fs::exists(built)) << "build the content package first";
  std::string damaged_items = ReadFile(built);
  for (size_t i = damaged_items.size() / 3; i < damaged_items.size() / 3 + 4096; ++i)
    damaged_items[i] = char(~damaged_items[i]);
  std::string damaged_opening = "7z\xbc\xaf\x27\x1c";
  damaged_opening.append(4000, '\x5a');
  const struct {
    const char* name;
    std::string package;  // "" for none
  } cases[] = {{"missing", ""}, {"damaged", damaged_opening}, {"damaged-items", damaged_items}};
  for (const screen_size& screen : SCREENS) {
    if (!UseScreen(screen)) return;
    for (const auto& c : cases) {
      SCOPED_TRACE(ScreenName(screen) + " " + c.name);
      const std::string folder = DataPath(ScreenName(screen) + "/" + c.name);
      fs::create_directories(folder + "/data");
      if (!c.package.empty()) {
        ASSERT_TRUE(WriteFile(folder + "/content-0.1.2805.0.kx", c.package));
      }
      const int status =
          ShowBoxAndClose({c.name, folder, {"--datadir", folder + "/data"}, {}}, folder + "/stderr.txt");
      if (status < 0) continue;
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
      std::string log;
      for (const auto& entry : fs::directory_iterator(folder + "/data/logs"))
        if (entry.path().extension() == ".log") log += ReadFile(entry.path().string());
      EXPECT_EQ(log.find("assert"), std::string::npos) << log;
      EXPECT_EQ(log.find("Processing messages"), std::string::npos) << log;
      // Its standard error says it whole too, as the log does: what the damage is, however long.
      const std::string printed = ReadFile(folder + "/stderr.txt");
      if (c.package.empty()) {
        EXPECT_NE(printed.find("The content package \"content-0.1.2805.0.kx\" was not found in the current folder; "
                               "start the game from its installation folder, or reinstall!\n"),
                  std::string::npos)
            << printed;
      } else {
        const std::string logged = "Content package \"content-0.1.2805.0.kx\" ";
        const size_t at = log.find(logged);
        ASSERT_NE(at, std::string::npos) << log;
        const std::string damage = log.substr(at + logged.size(), log.find('\n', at) - at - logged.size());
        EXPECT_NE(printed.find("The content package \"content-0.1.2805.0.kx\" is " + damage + "; please reinstall!\n"),
                  std::string::npos)
            << printed;
      }
    }
  }
}

// A box of the game is up and the game is told to end (SIGTERM from a session's end or a service
// manager, SIGINT from a terminal's Ctrl+C): the box goes and the game ends by that signal.
TEST_F(RealDisplayE2E, ASignalEndsTheGameWhileItsBoxIsUp) {
  std::string missing_tool;
  if (!ProgramsInstalled({"import", "xwininfo"}, &missing_tool)) GTEST_SKIP() << missing_tool << " is not installed";
  for (const int sig : {SIGTERM, SIGINT}) {
    const std::string name = sig == SIGTERM ? "term" : "int";
    SCOPED_TRACE(name);
    const std::string folder = DataPath(name);
    fs::create_directories(folder + "/data");
    const std::string err = folder + "/stderr.txt";
    std::string box;
    const pid_t pid = StartWithBox({name, folder, {"--datadir", folder + "/data"}, {}}, err, &box);
    if (pid < 0) continue;
    ASSERT_EQ(kill(pid, sig), 0);
    int status = 0;
    if (!WaitForEnd(pid, name, err, &status)) continue;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    bool gone = false;
    for (int i = 0; i < 300 && !gone; ++i) {
      gone = !BoxShown(box);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gone) << "the box outlived the game";
  }
}

// A path `length` characters long: `base` and folders of at most `folder` characters below it.
std::string PathOfLength(const std::string& base, size_t length, size_t folder) {
  std::string path = base;
  for (char letter = 'a'; path.size() + 1 < length; letter = letter == 'z' ? 'a' : char(letter + 1))
    path += "/" + std::string(std::min(folder, length - path.size() - 1), letter);
  return path;
}

// Started from a desktop with no data folder to be had, or with one whose logs folder cannot be
// made (its path usual, longer than a line of the box, or as long as a path may be), the game says
// so in a box and ends with 1 once it is closed; it says so on its standard error too, the paths
// whole, since there is no log. With a --datadir that cannot be written (here in /proc, which not
// even root can write), the box says the default folder is used instead, and once it is closed the
// game goes on there, naming the folders whole in its log and printing nothing. Each box is whole
// on the screen, however long the path: a long one is named once, shortened.
TEST_F(RealDisplayE2E, ABadDataFolderIsShownInABox) {
  std::string missing_tool;
  if (!ProgramsInstalled({"xdotool", "import", "xwininfo"}, &missing_tool))
    GTEST_SKIP() << missing_tool << " is not installed";
  const std::string content = BinaryDir() + "/content";
  ASSERT_TRUE(fs::exists(content + "/content-0.1.2805.0.kx")) << "build the content package first";
  ASSERT_TRUE(WriteFile(DataPath("a-file"), "in the way"));
  for (const screen_size& screen : SCREENS) {
    if (!UseScreen(screen)) return;
    const std::string here = DataPath(ScreenName(screen));
    const std::string xdg = here + "/xdg";
    // Data folders with a file in the place of their logs folder: a usual path; one of many
    // folders, one of them named longer than a line of the box; paths of 1,276 and 1,460
    // characters, and one as long as the game's longest file name in it allows.
    const std::string logs_in_the_way[] = {
        here + "/logs-in-the-way",
        here + "/a folder of games/" + std::string(90, 'v') + "/velquist data/logs-in-the-way",
        PathOfLength(here + "/long", 1276, 120),
        PathOfLength(here + "/long", 1460, 200),
        PathOfLength(here + "/longest", 4000, 255),
    };
    for (const std::string& folder : logs_in_the_way) {
      fs::create_directories(folder);
      ASSERT_TRUE(WriteFile(folder + "/logs", "in the way"));
    }
    const std::string unwritable_long = PathOfLength("/proc", 1460, 200);
    const std::string no_folder = "Velquist: no writable data folder: \"" + DataPath("a-file") +
                                  "/velquist\" cannot be made or written. Set XDG_DATA_HOME or use --datadir to name "
                                  "a folder you can write, then start again.\n";
    const auto logs_cannot_be_made = [](const std::string& folder) {
      return "Velquist: the folder \"logs\" cannot be made in the data folder \"" + folder +
             "\": a file of that name is in the way. Move it out of the way, or use --datadir to name another "
             "folder, then start again.\n";
    };
    const struct {
      box_start start;
      int exit_code;
      std::string used;     // the data directory the game went on in; "" for none
      std::string printed;  // on its standard error; "" for nothing
    } cases[] = {
        {{"no-folder", content, {}, {{"XDG_DATA_HOME", DataPath("a-file")}}}, 1, "", no_folder},
        {{"no-folder-read-only-long", content, {"--datadir", unwritable_long}, {{"XDG_DATA_HOME", DataPath("a-file")}}},
         1,
         "",
         "--datadir \"" + unwritable_long + "\" is not a writable folder.\n" + no_folder},
        {{"logs-in-the-way", content, {"--datadir", logs_in_the_way[0]}, {{"XDG_DATA_HOME", xdg}}},
         1,
         "",
         logs_cannot_be_made(logs_in_the_way[0])},
        {{"logs-in-the-way-long", content, {"--datadir", logs_in_the_way[1]}, {{"XDG_DATA_HOME", xdg}}},
         1,
         "",
         logs_cannot_be_made(logs_in_the_way[1])},
        {{"logs-in-the-way-1276", content, {"--datadir", logs_in_the_way[2]}, {{"XDG_DATA_HOME", xdg}}},
         1,
         "",
         logs_cannot_be_made(logs_in_the_way[2])},
        {{"logs-in-the-way-1460", content, {"--datadir", logs_in_the_way[3]}, {{"XDG_DATA_HOME", xdg}}},
         1,
         "",
         logs_cannot_be_made(logs_in_the_way[3])},
        {{"logs-in-the-way-4000", content, {"--datadir", logs_in_the_way[4]}, {{"XDG_DATA_HOME", xdg}}},
         1,
         "",
         logs_cannot_be_made(logs_in_the_way[4])},
        {{"read-only", content, {"--datadir", "/proc"}, {{"XDG_DATA_HOME", xdg}, {"VELQUIST_QUIT_AFTER_FRAMES", "10"}}},
         0,
         xdg + "/velquist",
         ""},
        {{"read-only-long",
          content,
          {"--datadir", unwritable_long},
          {{"XDG_DATA_HOME", xdg + "-long"}, {"VELQUIST_QUIT_AFTER_FRAMES", "10"}}},
         0,
         xdg + "-long/velquist",
         ""},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(ScreenName(screen) + " " + c.start.name);
      const std::string err = here + "/" + c.start.name + "-stderr.txt";
      const int status = ShowBoxAndClose(c.start, err);
      if (status < 0) continue;
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << ReadFile(err);
      const std::string printed = ReadFile(err);
      if (c.printed.empty()) {
        // The box said it, and the log has it.
        EXPECT_EQ(printed.find("writable"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("cannot be made"), std::string::npos) << printed;
      } else {
        // Once, whole.
        const size_t at = printed.find(c.printed);
        EXPECT_NE(at, std::string::npos) << printed;
        EXPECT_EQ(at, printed.rfind(c.printed)) << printed;
      }
      if (c.used.empty()) {
        EXPECT_FALSE(fs::exists("/Velquist.prop"));
        continue;
      }
      const std::string log = GameLogOnceWritten(c.used + "/logs");
      // The log names the folders whole.
      EXPECT_NE(log.find("Data directory: " + c.used + "\n"), std::string::npos) << log;
      EXPECT_NE(log.find("--datadir \"" + c.start.args[1] +
                         "\" is not a writable folder; using the default data directory \"" + c.used + "\".\n"),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("Writing config"), std::string::npos) << log;
    }
  }
}

// The help's box, whole on the screen, its options' later lines under their descriptions: of the
// text's pixel rows, only those of its first line, the heading, begin at its left edge.
TEST_F(RealDisplayE2E, TheHelpBoxKeepsItsColumns) {
  std::string missing_tool;
  if (!ProgramsInstalled({"xdotool", "import", "xwininfo"}, &missing_tool))
    GTEST_SKIP() << missing_tool << " is not installed";
  const std::string content = BinaryDir() + "/content";
  // The box's widest line, in characters: the width of one in the picture.
  size_t widest = 0;
  {
    const std::string text = platform::BoxText(CommandLineHelpText);
    for (size_t from = 0, end; from < text.size(); from = end + 1) {
      end = text.find('\n', from);
      if (end == std::string::npos) end = text.size();
      widest = std::max(widest, end - from);
    }
  }
  for (const screen_size& screen : SCREENS) {
    if (!UseScreen(screen)) return;
    SCOPED_TRACE(ScreenName(screen));
    box_picture seen;
    const int status = ShowBoxAndClose(
        {"help", content, {"--help"}, {}, "Velquist Command Line Parameters"},
        DataPath(ScreenName(screen) + "-help-stderr.txt"), &seen);
    if (status < 0) continue;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const double character = double(seen.ink_right - seen.ink_left + 1) / double(widest);
    // The rows that begin at the left edge: those of the heading's first letter, one run.
    const int edge = seen.ink_left + int(character * 2);
    std::vector<int> at_edge;
    for (int y = 0; y < seen.height; ++y)
      if (seen.row_left[y] >= 0 && seen.row_left[y] <= edge) at_edge.push_back(y);
    ASSERT_FALSE(at_edge.empty());
    for (size_t i = 1; i < at_edge.size(); ++i)
      EXPECT_EQ(at_edge[i], at_edge[i - 1] + 1)
          << "row " << at_edge[i] << " of the box's text begins at its left edge (x " << seen.row_left[at_edge[i]]
          << " of " << seen.ink_left << "), below the heading's rows " << at_edge[0] << " to " << at_edge[i - 1];
  }
}

// A later start whose stored window would not fit the screen (a larger screen's size, a place near
// or past its edges) opens the window wholly on it, moved in and no larger than the screen; one
// that fits opens where and as large as it was stored. Judged by the window's place and by its
// picture: captured whole, with the version label of the main menu in its top-right corner ending
// inside it.
TEST_F(RealDisplayE2E, TheGameWindowOpensWhollyOnTheScreenAtALaterStart) {
  std::string missing_tool;
  if (!ProgramsInstalled({"xdotool", "import", "xwininfo", "convert", "identify"}, &missing_tool))
    GTEST_SKIP() << missing_tool << " is not installed";
  struct geometry {
    int x, y, width, height;
  };
  const struct {
    screen_size screen;
    geometry stored, shown;
  } cases[] = {
      {{1280, 720}, {20, 20, 1280, 720}, {0, 0, 1280, 720}},       // the screen's own size
      {{1280, 720}, {100, 80, 700, 500}, {100, 80, 700, 500}},     // fits: as stored
      {{1024, 768}, {20, 20, 1280, 720}, {0, 20, 1024, 720}},      // a larger screen's size
      {{1024, 768}, {600, 400, 800, 600}, {224, 168, 800, 600}},   // past the right and bottom edges
      {{1024, 768}, {-300, -200, 800, 600}, {0, 0, 800, 600}},     // past the left and top edges
  };
  screen_size screen{0, 0};
  int n = 0;
  for (const auto& c : cases) {
    if (c.screen.width != screen.width || c.screen.height != screen.height) {
      screen = c.screen;
      if (!UseScreen(screen)) return;
    }
    const std::string name = "window-" + std::to_string(n++);
    SCOPED_TRACE(ScreenName(screen) + " " + name + ": stored " + std::to_string(c.stored.width) + "x" +
                 std::to_string(c.stored.height) + " at " + std::to_string(c.stored.x) + "," +
                 std::to_string(c.stored.y));
    const std::string folder = DataPath("windows");
    fs::create_directories(folder + "/" + name);
    ASSERT_TRUE(WriteFile(folder + "/" + name + "/Velquist.prop",
                          "group config =\n{\n\tgroup window =\n\t{\n\t\tint x = " + std::to_string(c.stored.x) +
                              "\n\t\tint y = " + std::to_string(c.stored.y) + "\n\t\tint width = " +
                              std::to_string(c.stored.width) + "\n\t\tint height = " + std::to_string(c.stored.height) +
                              "\n\t\tint maximize = 0\n\t\tint borderless = 0\n\t}\n}\n"));
    GameWindow game;
    game_window_options options;
    options.name = name;
    options.folder = folder;
    options.display = display_;
    std::string why;
    ASSERT_TRUE(game.Start(options, &why)) << why;
    if (game.WaitForPrefix(0, "chooser state=0 title=Main Menu", 120) < 0) {
      ADD_FAILURE() << "no main menu: " << game.Where() << "\n" << game.FailureReport(10, 20);
      continue;
    }
    std::string id = game.Xdo("search --sync --onlyvisible --pid " + std::to_string(game.pid()) + " --name Velquist");
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    const std::string info = CommandOutput("DISPLAY=" + display_ + " xwininfo -id " + id + " 2>/dev/null");
    auto field = [&](const char* key) {
      const size_t at = info.find(key);
      return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + strlen(key));
    };
    const geometry shown{field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"),
                         field("Height:")};
    EXPECT_TRUE(shown.x >= 0 && shown.y >= 0 && shown.x + shown.width <= screen.width &&
                shown.y + shown.height <= screen.height)
        << "the window, " << shown.width << "x" << shown.height << " at " << shown.x << "," << shown.y
        << ", is not within the screen";
    EXPECT_EQ(shown.x, c.shown.x);
    EXPECT_EQ(shown.y, c.shown.y);
    EXPECT_EQ(shown.width, c.shown.width);
    EXPECT_EQ(shown.height, c.shown.height);
    // What of a window lies off the screen is not captured. The label is drawn in grey, 3 pixels
    // from the window's right edge; looked for until a frame with it has been shown.
    const std::string picture = folder + "/" + name + ".png";
    int captured_width = 0, captured_height = 0, label = 0, label_right = -1;
    for (int look = 0; look < 50 && label == 0; ++look) {
      if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      CommandOutput("timeout 20 import -display " + display_ + " -window " + id + " -depth 8 png:" + picture +
                    " 2>/dev/null");
      if (sscanf(CommandOutput("identify -format '%w %h' " + picture + " 2>/dev/null").c_str(), "%d %d",
                 &captured_width, &captured_height) != 2)
        continue;
      const std::string band = CommandOutput("convert " + picture + " -crop " + std::to_string(captured_width) +
                                             "x40+0+0 -depth 8 txt:- 2>/dev/null");
      label = 0;
      for (size_t line = 0, end; line < band.size(); line = end + 1) {
        end = band.find('\n', line);
        if (end == std::string::npos) end = band.size();
        int x = 0, y = 0;
        if (band.find("#808080", line) < end && sscanf(band.c_str() + line, "%d,%d:", &x, &y) == 2) {
          ++label;
          label_right = std::max(label_right, x);
        }
      }
    }
    EXPECT_EQ(captured_width, shown.width) << "the window was captured cut";
    EXPECT_EQ(captured_height, shown.height) << "the window was captured cut";
    EXPECT_GT(label, 50) << "no version label in the window's top-right corner";
    EXPECT_TRUE(label_right < captured_width - 3 && label_right >= captured_width - 3 - 8)
        << "the version label ends at x " << label_right << " of a window captured " << captured_width << " wide";
    game.Stop();
  }
}

}  // namespace
