// The game on a real X display (Xvfb), with the built content package and the splash picture:
// the path a player takes, where the GL binding is GLX and the splash window is a real window; and
// the box a player who starts the game from a desktop gets when the content package is missing or
// damaged.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/test_fixture.h"
#include "support/xvfb.h"

namespace fs = std::filesystem;

namespace {

class RealDisplayE2E : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    std::string why;
    if (!x_.Start("1280x800x24", &why)) GTEST_SKIP() << why;
    display_ = x_.Display();
  }

  void TearDown() override {
    x_.Stop();
    VqTest::TearDown();
  }

  TestXServer x_;
  std::string display_;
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

  std::string log;
  for (int i = 0; i < 100 && log.find("Writing config") == std::string::npos; ++i) {
    log.clear();
    if (fs::exists(data + "/logs"))
      for (const auto& entry : fs::directory_iterator(data + "/logs"))
        if (entry.path().extension() == ".log") log += ReadFile(entry.path().string());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(log.find("Read content for v0.1.2805.0"), std::string::npos) << log;
  // The system line, and a first start whose window fitted itself without a window manager.
  EXPECT_NE(log.find("Linux Version: "), std::string::npos) << log;
  EXPECT_EQ(log.find("refused the icon"), std::string::npos) << log;
  EXPECT_NE(log.find("Processing messages."), std::string::npos) << log;
  EXPECT_NE(log.find("Writing config"), std::string::npos) << log;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// Started from a desktop (no terminal to read), a game without its content package, or with a
// damaged one, says so in a box with the game's name as its title, whose text is drawn; the game
// ends with 1 once the box is closed.
TEST_F(RealDisplayE2E, AMissingOrDamagedContentPackageIsShownInABox) {
  std::string missing_tool;
  if (!ProgramsInstalled({"xdotool", "import", "xwininfo"}, &missing_tool))
    GTEST_SKIP() << missing_tool << " is not installed";
  for (const bool damaged : {false, true}) {
    const std::string folder = DataPath(damaged ? "damaged" : "missing");
    fs::create_directories(folder + "/data");
    if (damaged) {
      std::string bytes = "7z\xbc\xaf\x27\x1c";
      bytes.append(4000, '\x5a');
      ASSERT_TRUE(WriteFile(folder + "/content-0.1.2805.0.kx", bytes));
    }
    const std::string game = BinaryDir() + "/apps/velquist";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(folder.c_str()) != 0) _exit(127);
      // A desktop session: boxes may be shown.
      unsetenv("VQ_UNDER_TEST");
      unsetenv("CI");
      unsetenv("SDL_VIDEODRIVER");
      setenv("XDG_SESSION_TYPE", "x11", 1);
      setenv("DISPLAY", display_.c_str(), 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      if (!freopen((folder + "/stderr.txt").c_str(), "w", stderr)) _exit(127);
      execl(game.c_str(), game.c_str(), "--datadir", (folder + "/data").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const std::string xdo = "DISPLAY=" + display_ + " xdotool ";
    std::string box;
    for (int i = 0; i < 600 && box.empty(); ++i) {
      // The box: the window of that title with no class of its own (the splash and the game's
      // window carry the title too, with the game's class).
      box = Output("DISPLAY=" + display_ + " xwininfo -root -tree 2>/dev/null | grep -m1 '\"Velquist v0.1.2805.0\": ()' | "
                   "awk '{print $1}'");
      while (!box.empty() && (box.back() == '\n' || box.back() == ' ')) box.pop_back();
      if (box.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      int status = 0;
      if (box.empty() && waitpid(pid, &status, WNOHANG) == pid) {
        ADD_FAILURE() << (damaged ? "damaged" : "missing") << ": the game ended without a box\n"
                      << ReadFile(folder + "/stderr.txt");
        break;
      }
    }
    if (box.empty()) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      continue;
    }
    // The box's text is drawn: letters that stand out from the box's face (its commonest colour).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string shot = folder + "/box.txt";
    Output("timeout 20 import -display " + display_ + " -window " + box + " -depth 8 txt:" + shot + " 2>/dev/null");
    const std::string pixels = ReadFile(shot);
    std::map<int, size_t> colours;
    std::vector<int> all;
    for (size_t at = pixels.find("srgb("); at != std::string::npos; at = pixels.find("srgb(", at + 5)) {
      int r = 0, g = 0, b = 0;
      if (sscanf(pixels.c_str() + at, "srgb(%d,%d,%d", &r, &g, &b) != 3) continue;
      all.push_back(r << 16 | g << 8 | b);
      ++colours[all.back()];
    }
    int face = 0;
    for (const auto& [c, n] : colours)
      if (!colours.count(face) || n > colours[face]) face = c;
    auto sum = [](int c) { return (c >> 16 & 255) + (c >> 8 & 255) + (c & 255); };
    size_t ink = 0;
    for (int c : all) ink += std::abs(sum(c) - sum(face)) > 200 ? 1 : 0;
    EXPECT_GT(all.size(), 10000u) << (damaged ? "damaged" : "missing") << ": the box was not captured";
    EXPECT_GT(ink, 100u) << (damaged ? "damaged" : "missing") << ": no text in the box";
    // Real key presses to the focused box (a box takes no synthetic events).
    const std::string close = xdo + "windowfocus --sync " + box + " key Return 2>/dev/null";
    Output(close);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 300 && !ended; ++i) {
      ended = waitpid(pid, &status, WNOHANG) == pid;
      if (ended) break;
      if (i % 20 == 19) Output(close);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "the game did not end after the box";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
  }
}

}  // namespace
