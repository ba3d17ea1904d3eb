// A player ends a game that seems hung (SIGKILL) and starts it again at once, on the same display
// and data folder: wherever the game was killed (at its start, with the splash up, at the main
// menu, at the quit question, in a practice round), the next start reaches the main menu. The
// machine has no session bus, and a bus launcher that never answers stands first on the PATH, as
// one stuck on the display or on a bus left by the killed game would: no start may wait for it.
// A journal save, a screenshot and a crash report that the killed game left unfinished are cleared
// by the next start.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/game_window.h"
#include "support/test_fixture.h"
#include "support/xvfb.h"

namespace fs = std::filesystem;

namespace {

constexpr char MAIN_MENU[] = "chooser state=0 title=Main Menu rows=Play|Practice|";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class StartAfterKillE2E : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    std::string missing;
    if (!ProgramsInstalled({"xdotool"}, &missing)) GTEST_SKIP() << missing << " is not installed";
    std::string why;
    if (!x_.Start("1280x800x24", &why)) GTEST_SKIP() << why;
    // No session bus anywhere the game could find one.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    fs::create_directories(DataPath("runtime"));
    fs::create_directories(DataPath("bin"));
    launches_ = DataPath("launcher-runs");
    const std::string launcher = DataPath("bin/dbus-launch");
    std::ofstream(launcher) << "#!/bin/sh\necho $$ >> '" << launches_ << "'\nexec sleep 300\n";
    fs::permissions(launcher, fs::perms::owner_all);
  }

  void TearDown() override {
    game_.Stop();
    // Launchers the games ran (none, when the game is right) are stopped by their PIDs.
    std::ifstream runs(launches_);
    for (long pid; runs >> pid;) kill(pid_t(pid), SIGKILL);
    x_.Stop();
    VqTest::TearDown();
  }

  bool Start(std::string* why) {
    game_window_options o;
    o.name = "player";
    o.folder = DataDir();
    o.display = x_.Display();
    o.environment = {{"PATH", DataPath("bin") + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")},
                     {"XDG_RUNTIME_DIR", DataPath("runtime")}};
    return game_.Start(o, why);
  }

  std::string Logs() const { return game_.LogText(); }

  TestXServer x_;
  GameWindow game_;
  std::string launches_;
};

TEST_F(StartAfterKillE2E, TheNextStartReachesTheMainMenuWhereverTheGameWasKilled) {
  // A save of a journal killed half-way, by a process that no longer runs, and a finished journal.
  const std::string day = DataPath("player/journals/20260101");
  fs::create_directories(day);
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string journal = day + "/VelquistJournal-20260101-10-00-00-AAAAAAAAAAAAAAAAAAAAAA-"
                                    "AAAAAAAAAAAAAAAAAAAAAA-AAAAAAAAAAAAAAAAAAAAAA-m1.journal";
  const std::string unfinished = journal + "." + std::to_string(gone) + ".tmp";
  ASSERT_TRUE(WriteFile(unfinished, "half a journal"));
  ASSERT_TRUE(WriteFile(journal, "a whole journal"));
  fs::create_directories(DataPath("player/screenshots"));
  fs::create_directories(DataPath("player/logs"));
  const std::string shot = DataPath("player/screenshots/Velquist-v0.1.2805.0-20260101-10-00-00-0.png");
  const std::string unfinished_shot = shot + "." + std::to_string(gone) + ".tmp";
  const std::string unfinished_report =
      DataPath("player/logs/0b7e4e5c-0000-4000-8000-000000000000.dmp." + std::to_string(gone) + ".tmp");
  ASSERT_TRUE(WriteFile(unfinished_shot, ""));
  ASSERT_TRUE(WriteFile(shot, "a whole picture"));
  ASSERT_TRUE(WriteFile(unfinished_report, "Velquist crash report\n"));

  enum class point { AtOnce, SplashUp, MainMenu, QuitQuestion, PracticeRound };
  const struct {
    point at;
    const char* name;
  } kills[] = {{point::AtOnce, "at once"},
               {point::SplashUp, "with the splash up"},
               {point::MainMenu, "at the main menu"},
               {point::QuitQuestion, "at the quit question"},
               {point::PracticeRound, "in a practice round"}};
  std::string why;
  for (const auto& k : kills) {
    SCOPED_TRACE(std::string("killed ") + k.name);
    const size_t splashes = Count(Logs(), "Opening splashscreen...");
    ASSERT_TRUE(Start(&why)) << why;
    switch (k.at) {
      case point::AtOnce:
        break;
      case point::SplashUp: {
        // Polled like the trace; the bound only keeps a broken start from hanging the run.
        bool up = false;
        for (int i = 0; i < 2400 && !up && game_.Running(); ++i) {
          up = Count(Logs(), "Opening splashscreen...") > splashes;
          if (!up) usleep(50000);
        }
        ASSERT_TRUE(up) << "the game did not reach its splash\n" << TailLines(Logs(), 20);
        break;
      }
      case point::MainMenu:
        ASSERT_GE(game_.WaitForPrefix(0, MAIN_MENU, 120), 0) << TailLines(Logs(), 20);
        break;
      case point::QuitQuestion: {
        const int at = game_.WaitForPrefix(0, MAIN_MENU, 120);
        ASSERT_GE(at, 0) << TailLines(Logs(), 20);
        ASSERT_TRUE(game_.FindWindow());
        game_.Key("Escape");
        ASSERT_GE(game_.WaitForPrefix(size_t(at), "chooser state=40 title=Quit Velquist?"), 0);
        break;
      }
      case point::PracticeRound: {
        const int at = game_.WaitForPrefix(0, MAIN_MENU, 120);
        ASSERT_GE(at, 0) << TailLines(Logs(), 20);
        ASSERT_TRUE(game_.FindWindow());
        ASSERT_GE(game_.StartSpyPractice(at, 30, &why), 0) << why;
        break;
      }
    }
    game_.Kill();
  }

  // The start after the last kill.
  ASSERT_TRUE(Start(&why)) << why;
  ASSERT_GE(game_.WaitForPrefix(0, MAIN_MENU, 120), 0) << "no main menu after the kills\n" << TailLines(Logs(), 30);
  const std::string logs = Logs();
  EXPECT_FALSE(fs::exists(launches_)) << "a start ran the session-bus launcher";
  // Every start that got as far as its splash knew there was no bus to launch.
  EXPECT_GE(Count(logs, "No session bus: none is launched for this game"), Count(logs, "Opening splashscreen..."));
  EXPECT_FALSE(fs::exists(unfinished)) << "the unfinished journal save is still there";
  EXPECT_EQ(ReadFile(journal), "a whole journal");
  EXPECT_NE(logs.find("Removed 1 unfinished journal save\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(unfinished_shot)) << "the unfinished screenshot is still there";
  EXPECT_EQ(ReadFile(shot), "a whole picture");
  EXPECT_FALSE(fs::exists(unfinished_report)) << "the unfinished crash report is still there";
  EXPECT_NE(logs.find("Removed 1 unfinished screenshot\n"), std::string::npos);
  EXPECT_NE(logs.find("Removed 1 unfinished crash report\n"), std::string::npos);
}

}  // namespace
