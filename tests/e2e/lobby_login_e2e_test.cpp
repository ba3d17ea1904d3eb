// The game in a real window on Xvfb, logging in like a player against a real KDC and
// the real velquist-lobby program on free loopback ports, with a fresh data folder and the
// realm, KDC and lobby given on the command line. Driven by xdotool; checked by the front end's
// trace (VELQUIST_UI_TRACE) and a screenshot kept in the build folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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

#include "support/kdc.h"
#include "support/server_process.h"
#include "support/test_fixture.h"
#include "support/xvfb.h"

namespace fs = std::filesystem;

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

struct game_window {
  pid_t pid = -1;
  std::string data, trace, err, window;
};

class LobbyLoginE2E : public KdcSuite<VqTest> {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    std::string missing;
    if (!ProgramsInstalled({"xdotool", "import"}, &missing)) GTEST_SKIP() << missing << " is not installed";
    ASSERT_NE(kdc_, nullptr) << start_error_;
    std::string why;
    if (!x_.Start("1280x800x24", &why)) GTEST_SKIP() << why;
    StartLobby();
  }

  void TearDown() override {
    for (auto& g : games_) {
      if (g.pid > 0) {
        kill(g.pid, SIGTERM);
        waitpid(g.pid, nullptr, 0);
      }
      if (HasFailure())
        fprintf(stderr, "---- %s ----\n%s---- game log ----\n%s\n---- game stderr ----\n%s\n", g.trace.c_str(),
                ReadFile(g.trace).c_str(), GameLogTail(g).c_str(), ReadFile(g.err).c_str());
    }
    lobby_.Stop();
    if (HasFailure()) fprintf(stderr, "---- lobby ----\n%s\n", ReadFile(DataPath("lobby.log")).c_str());
    x_.Stop();
    VqTest::TearDown();
  }

  void StartLobby() {
    lobby_port_ = FreeLoopbackPort();
    const std::vector<std::string> args{LobbyServerProgram(), "--port", std::to_string(lobby_port_), "--bind", "127.0.0.1",
                                        "--db", DataPath("lobby.db"), "--keytab", kdc_->ServiceKeytab(),
                                        "--service", kdc_->ServiceName(), "--realm", kdc_->Realm(),
                                        "--domain", kdc_->Domain()};
    const std::string log = DataPath("lobby.log");
    ASSERT_TRUE(lobby_.Start(args, log, lobby_port_)) << "the lobby did not come up\n" << ReadFile(log);
  }

  // A game with a fresh data folder, pointed at this test's realm, KDC and lobby.
  game_window& StartGame(const std::string& name) {
    game_window& g = games_.emplace_back();
    const std::string content = BinaryDir() + "/content";
    const std::string data = DataPath(name);
    fs::create_directories(data);
    g.data = data;
    g.trace = DataPath(name + "-trace.txt");
    g.err = DataPath(name + "-stderr.txt");
    const std::string game = BinaryDir() + "/apps/velquist";
    const std::vector<std::string> args{game, "--datadir", data, "--krb5_domain", kdc_->Domain(),
                                        "--krb5_realm", kdc_->Realm(), "--kdc_host", "127.0.0.1",
                                        "--kdc_port", std::to_string(kdc_->Port()), "--lobby_host", "127.0.0.1",
                                        "--lobby_port", std::to_string(lobby_port_), "--lobby_service",
                                        kdc_->ServiceName()};
    g.pid = fork();
    if (g.pid == 0) {
      if (chdir(content.c_str()) != 0) _exit(127);
      unsetenv("SDL_VIDEODRIVER");
      setenv("DISPLAY", x_.Display().c_str(), 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("VELQUIST_UI_TRACE", g.trace.c_str(), 1);
      setenv("VELQUIST_FIXED_CLOCK", "0", 1);
      if (!freopen(g.err.c_str(), "w", stderr)) _exit(127);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(game.c_str(), argv.data());
      _exit(127);
    }
    return g;
  }

  // The end of the game's log (its *.log files), for a failure's report.
  std::string GameLogTail(const game_window& g) {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(g.data, ec))
      if (e.is_regular_file() && e.path().extension() == ".log") all += ReadFile(e.path().string());
    return all.size() > 6000 ? all.substr(all.size() - 6000) : all;
  }

  std::vector<std::string> TraceLines(const game_window& g) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(g.trace));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The first trace line after `from` that satisfies pred (waiting up to a generous limit); -1 if none.
  int WaitFor(const game_window& g, size_t from, const std::function<bool(const std::string&)>& pred) {
    for (int tries = 0; tries < 900; ++tries) {
      const auto lines = TraceLines(g);
      for (size_t i = from; i < lines.size(); ++i)
        if (pred(lines[i])) return int(i);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }

  // Window height and the y (from the bottom) and x of row `row` from the last layout line at or
  // after `at`.
  bool RowPoint(const game_window& g, int at, int row, int* x, int* y) {
    const int l = WaitFor(g, size_t(at), [](const std::string& s) { return StartsWith(s, "layout "); });
    if (l < 0) return false;
    int w = 0, h = 0, first = 0;
    float box[4], row0 = 0, rh = 0;
    if (sscanf(TraceLines(g)[size_t(l)].c_str(), "layout window=%dx%d box=%f,%f,%f,%f row0=%f rh=%f first=%d", &w,
               &h, &box[0], &box[1], &box[2], &box[3], &row0, &rh, &first) != 9)
      return false;
    *x = int((box[0] + box[2]) / 2);
    *y = h - int(row0 - float(row - first) * rh + rh / 2);
    return true;
  }

  std::string Xdo(const std::string& args) {
    return RunCommandOutput("DISPLAY=" + x_.Display() + " xdotool " + args + " 2>&1");
  }

  // Clicks row `row` of the chooser laid out at or after trace line `at`, once the chooser has
  // drawn the row hovered: a click counts only on a row seen hovered in a frame before it.
  bool ClickRow(const game_window& g, int at, int row) {
    int x = 0, y = 0;
    if (!RowPoint(g, at, row, &x, &y)) return false;
    Xdo("mousemove --window " + g.window + " " + std::to_string(x) + " " + std::to_string(y));
    const std::string hovered = " hover=" + std::to_string(row) + " ";
    if (WaitFor(g, size_t(at), [&](const std::string& s) {
          return StartsWith(s, "layout ") && s.find(hovered) != std::string::npos;
        }) < 0)
      return false;
    Xdo("click --window " + g.window + " 1");
    return true;
  }

  // The first trace line after `from` that is `line` itself; -1 if none.
  int WaitForLine(const game_window& g, size_t from, const std::string& line) {
    return WaitFor(g, from, [&](const std::string& s) { return s == line; });
  }

  // Main menu → Play → user name → password, each typed once its entry shows what came before, as
  // a player looks before typing; the index of the trace line of the typed password, or -1.
  int Login(game_window& g, const std::string& user, const std::string& password) {
    int at = WaitFor(g, 0, [](const std::string& s) { return StartsWith(s, "chooser state=0 title=Main Menu rows=Play|"); });
    EXPECT_GE(at, 0) << "the main menu was not drawn";
    if (at < 0) return -1;
    g.window = Xdo("search --sync --onlyvisible --pid " + std::to_string(g.pid) + " --name Velquist | head -1");
    EXPECT_FALSE(g.window.empty());
    EXPECT_TRUE(ClickRow(g, at, 0)) << user << ": Play";
    at = WaitFor(g, size_t(at), [](const std::string& s) { return StartsWith(s, "entry state=4 title=Username text="); });
    EXPECT_GE(at, 0) << user << ": the user name entry did not open";
    if (at < 0) return -1;
    // The user name entry holds the system's user name at first.
    for (int i = 0; i < 40; ++i) Xdo("key --window " + g.window + " BackSpace");
    at = WaitForLine(g, size_t(at), "entry state=4 title=Username text=");
    EXPECT_GE(at, 0) << user << ": the user name entry was not emptied";
    if (at < 0) return -1;
    Xdo("type --window " + g.window + " '" + user + "'");
    at = WaitForLine(g, size_t(at), "entry state=4 title=Username text=" + user);
    EXPECT_GE(at, 0) << user << ": the user name was not typed";
    if (at < 0) return -1;
    Xdo("key --window " + g.window + " Return");
    at = WaitFor(g, size_t(at), [](const std::string& s) { return StartsWith(s, "entry state=5 title=Password text="); });
    EXPECT_GE(at, 0) << user << ": the password entry did not open";
    if (at < 0) return -1;
    Xdo("type --window " + g.window + " '" + password + "'");
    at = WaitForLine(g, size_t(at), "entry state=5 title=Password text=" + std::string(password.size(), '*'));
    EXPECT_GE(at, 0) << user << ": the password was not typed";
    if (at < 0) return -1;
    Xdo("key --window " + g.window + " Return");
    return at;
  }

  // Logs in, joins the room "Lobby" and returns the trace line of the players list.
  int LoginToLobby(game_window& g, const std::string& user) {
    int at = Login(g, user, kdc_->Password(user));
    if (at < 0) return -1;
    at = WaitFor(g, size_t(at), [](const std::string& s) {
      return StartsWith(s, "chooser state=7 title=Welcome to the Velquist Lobby Choose a Room to Join rows=") &&
             s.find("|Lobby ") != std::string::npos;
    });
    EXPECT_GE(at, 0) << user << " did not reach the room chooser";
    if (at < 0) return -1;
    EXPECT_TRUE(ClickRow(g, at, 1)) << user << ": room Lobby";
    at = WaitFor(g, size_t(at), [](const std::string& s) { return StartsWith(s, "chooser state=9 title=Lobby rows="); });
    EXPECT_GE(at, 0) << user << " did not reach the players list";
    return at;
  }

  TestXServer x_;
  ServerProcess lobby_;
  uint16_t lobby_port_ = 0;
  std::vector<game_window> games_;
};

TEST_F(LobbyLoginE2E, ANewPlayerLogsInAndReachesThePlayersList) {
  game_window& alice = StartGame("alice");
  const int list = LoginToLobby(alice, "alice");
  ASSERT_GE(list, 0);
  // The list fills once the room's members arrive.
  const int own = WaitFor(alice, size_t(list), [](const std::string& s) {
    return StartsWith(s, "chooser state=9 title=Lobby rows=") && s.find("|alice You ") != std::string::npos;
  });
  EXPECT_GE(own, 0) << "alice is not in the players list";
  RunCommandOutput("import -display " + x_.Display() + " -window root " + BinaryDir() + "/lobby-players-list.png");
  EXPECT_TRUE(fs::exists(BinaryDir() + "/lobby-players-list.png"));
}

}  // namespace
