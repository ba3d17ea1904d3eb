// The whole update path with real parts: a real KDC, the real velquist-lobby announcing an update
// from its configuration, a local web server holding an archive made and signed by
// scripts/sign-update, and the game installed into a folder of its own (the built programs copied
// there, with the test's public key as the folder's key file) in a real window on Xvfb, driven
// with xdotool and followed through its trace (VELQUIST_UI_TRACE).
//
// The new version is a stand-in program carried by the archive: once installed over the game it is
// what the game relaunches, and it writes its version, the path it runs from and its arguments into
// the install folder. So the line proves that the installed file, not the old game, runs after the
// update, and that it was started as the updated game with the kept arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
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

#include "online/update_test_server.h"
#include "support/kdc.h"
#include "support/server_process.h"
#include "support/test_fixture.h"
#include "support/xvfb.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* NEW_VERSION = "0.1.2806.0";

// The new version's program: it says which version it is and how it was started, then ends.
constexpr const char* NEW_PROGRAM =
    "#!/bin/sh\n"
    "here=$(cd \"$(dirname \"$0\")\" && pwd)\n"
    "{ printf 'velquist 0.1.2806.0 from %s' \"$0\"; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; }"
    " > \"$here/started.tmp\"\n"
    "mv \"$here/started.tmp\" \"$here/started.txt\"\n";

std::string Quote(const std::string& s) { return "'" + s + "'"; }

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// How long a click holds the button: not a measured time. A sanitized game draws its frames
// several times slower, so the hold is longer there.
#if defined(__SANITIZE_ADDRESS__)
constexpr int PACE = 4;
#else
constexpr int PACE = 1;
#endif
void Pause(int ms = 1500) { std::this_thread::sleep_for(std::chrono::milliseconds(ms * PACE)); }

// Polls until done() holds; the bound only keeps a broken run from hanging.
bool Eventually(const std::function<bool()>& done) {
  for (int tries = 0; tries < 1200; ++tries) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

class UpdateE2E : public KdcSuite<VqTest> {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    std::string missing;
    if (!ProgramsInstalled({"xdotool", "python3", "openssl", "tar"}, &missing))
      GTEST_SKIP() << missing << " is not installed";
    ASSERT_NE(kdc_, nullptr) << start_error_;
    std::string why;
    if (!x_.Start("1280x800x24", &why)) GTEST_SKIP() << why;
    web_ = DataPath("web");
    install_ = DataPath("install");
    tmp_ = DataPath("tmp");
    for (const auto& f : {web_, install_, tmp_}) fs::create_directories(f);
    ASSERT_TRUE(web_server_.Start(web_, DataPath("web.port")));
    ASSERT_TRUE(MakeKeys("release-keys"));
    Install();
  }

  void TearDown() override {
    if (game_ > 0) {
      kill(game_, SIGTERM);
      waitpid(game_, nullptr, 0);
    }
    if (HasFailure()) {
      fprintf(stderr, "---- trace ----\n%s\n---- game stderr ----\n%s\n", ReadFile(trace_).c_str(),
              ReadFile(DataPath("game-stderr.txt")).c_str());
      fprintf(stderr, "---- game log ----\n%s\n---- lobby ----\n%s\n", GameLog().c_str(),
              ReadFile(DataPath("lobby.log")).c_str());
    }
    lobby_.Stop();
    web_server_.Stop();
    x_.Stop();
    VqTest::TearDown();
  }

  static std::string SignUpdate() { return SourceDir() + "/scripts/sign-update"; }

  // A key pair made by the release script, in a folder of this test.
  bool MakeKeys(const std::string& name) {
    const std::string folder = DataPath(name);
    int status = -1;
    RunCommandOutput(SignUpdate() + " keygen " + Quote(folder) + " " + Quote(folder + "/key.h") + " 2>&1", &status);
    return status == 0;
  }

  // The game as a player has it: the built programs in a folder of their own, which the helper may
  // replace, with the test's release key as the folder's key file.
  void Install() {
    for (const char* file : {"velquist", "velquist-helper", "velquist-splash.png", "velquist-icon.png"}) {
      std::error_code ec;
      fs::copy_file(BinaryDir() + "/apps/" + file, install_ + "/" + file, ec);
      ASSERT_FALSE(ec) << file << ": " << ec.message();
    }
    ASSERT_TRUE(WriteFile(install_ + "/update-key.pub", ReadFile(DataPath("release-keys/update-release.pub"))));
    ASSERT_EQ(chmod((install_ + "/update-key.pub").c_str(), 0644), 0);
    old_game_ = ReadFile(install_ + "/velquist");
  }

  // Packs and signs the new version with the keys in `keys`, publishes it, and starts the lobby
  // announcing it to every older client.
  void PublishUpdate(const std::string& keys) {
    const std::string build = DataPath("new-version");
    fs::create_directories(build);
    ASSERT_TRUE(WriteFile(build + "/velquist", NEW_PROGRAM));
    ASSERT_EQ(chmod((build + "/velquist").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(build + "/version.txt", std::string(NEW_VERSION) + "\n"));
    archive_name_ = std::string("velquist-") + NEW_VERSION + ".tar.gz";
    int status = -1;
    const std::string out = RunCommandOutput(SignUpdate() + " pack " + Quote(DataPath(keys)) + " " + Quote(build) + " " +
                                           Quote(web_ + "/" + archive_name_) + " 2>&1",
                                       &status);
    ASSERT_EQ(status, 0) << out;
    std::string size, md5;
    std::istringstream in(out);
    for (std::string word; in >> word;) {
      if (word == "size") in >> size;
      if (word == "md5") in >> md5;
    }
    ASSERT_EQ(md5.size(), 32u) << out;
    archive_ = ReadFile(web_ + "/" + archive_name_);
    ASSERT_EQ(size, std::to_string(archive_.size()));

    lobby_port_ = FreeLoopbackPort();
    const std::vector<std::string> args{
        LobbyServerProgram(), "--port", std::to_string(lobby_port_), "--bind", "127.0.0.1", "--db",
        DataPath("lobby.db"), "--keytab", kdc_->ServiceKeytab(), "--service", kdc_->ServiceName(), "--realm",
        kdc_->Realm(), "--domain", kdc_->Domain(), "--client-version", NEW_VERSION, "--update-file", archive_name_,
        "--update-host", "127.0.0.1:" + std::to_string(web_server_.Port()), "--update-path", "/" + archive_name_,
        "--update-md5", md5, "--update-size", size};
    const std::string log = DataPath("lobby.log");
    ASSERT_TRUE(lobby_.Start(args, log, lobby_port_)) << "the lobby did not come up\n" << ReadFile(log);
  }

  // The installed game, with a fresh data folder, pointed at this test's realm, KDC and lobby; its
  // temporary folder is the test's, so that what it downloads can be looked at.
  void StartGame() {
    const std::string content = BinaryDir() + "/content";
    const std::string data = DataPath("data");
    fs::create_directories(data);
    trace_ = DataPath("trace.txt");
    const std::string err = DataPath("game-stderr.txt");
    const std::string game = install_ + "/velquist";
    game_args_ = {"--datadir", data, "--krb5_domain", kdc_->Domain(), "--krb5_realm", kdc_->Realm(),
                  "--kdc_host", "127.0.0.1", "--kdc_port", std::to_string(kdc_->Port()), "--lobby_host",
                  "127.0.0.1", "--lobby_port", std::to_string(lobby_port_), "--lobby_service", kdc_->ServiceName()};
    std::vector<std::string> args{game};
    args.insert(args.end(), game_args_.begin(), game_args_.end());
    game_ = fork();
    if (game_ == 0) {
      if (chdir(content.c_str()) != 0) _exit(127);
      unsetenv("SDL_VIDEODRIVER");
      setenv("DISPLAY", x_.Display().c_str(), 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("VELQUIST_UI_TRACE", trace_.c_str(), 1);
      setenv("VELQUIST_FIXED_CLOCK", "0", 1);
      setenv("TMPDIR", tmp_.c_str(), 1);
      if (!freopen(err.c_str(), "w", stderr)) _exit(127);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(game.c_str(), argv.data());
      _exit(127);
    }
    ASSERT_GT(game_, 0);
  }

  bool GameRunning() {
    if (game_ <= 0) return false;
    int status = 0;
    if (waitpid(game_, &status, WNOHANG) == game_) {
      game_ = -1;
      return false;
    }
    return true;
  }

  // Everything the game logged in this run (its log files in the data folder).
  std::string GameLog() {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(DataPath("data"), ec))
      if (e.is_regular_file() && e.path().extension() == ".log") all += ReadFile(e.path().string());
    return all;
  }

  // Whether the log shows `text` in time: the helper process writes the log file, so a line may
  // reach it a while after the game traced what came after the line.
  bool LogShows(const std::string& text) {
    return Eventually([&] { return GameLog().find(text) != std::string::npos; });
  }

  std::vector<std::string> TraceLines() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(trace_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The first trace line after `from` that satisfies pred; -1 if none came.
  int WaitForTrace(size_t from, const std::function<bool(const std::string&)>& pred) {
    int found = -1;
    Eventually([&] {
      const auto lines = TraceLines();
      for (size_t i = from; i < lines.size(); ++i)
        if (pred(lines[i])) {
          found = int(i);
          return true;
        }
      return !GameRunning();
    });
    return found;
  }

  int WaitForMainMenu(size_t from, const std::string& first_row) {
    const std::string prefix = "chooser state=0 title=Main Menu rows=" + first_row + "|";
    return WaitForTrace(from, [&](const std::string& s) { return StartsWith(s, prefix.c_str()); });
  }

  std::string Xdo(const std::string& args) {
    return RunCommandOutput("DISPLAY=" + x_.Display() + " xdotool " + args + " 2>&1");
  }

  // Clicks row `row` of the chooser laid out at or after trace line `at`.
  bool ClickRow(int at, int row) {
    const int l = WaitForTrace(size_t(at), [](const std::string& s) { return StartsWith(s, "layout "); });
    if (l < 0) return false;
    int w = 0, h = 0, first = 0;
    float box[4], row0 = 0, rh = 0;
    if (sscanf(TraceLines()[size_t(l)].c_str(), "layout window=%dx%d box=%f,%f,%f,%f row0=%f rh=%f first=%d", &w, &h,
               &box[0], &box[1], &box[2], &box[3], &row0, &rh, &first) != 9)
      return false;
    const int x = int((box[0] + box[2]) / 2);
    const int y = h - int(row0 - float(row - first) * rh + rh / 2);
    Xdo("mousemove --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y));
    // A click counts only on a row the chooser has drawn hovered before it.
    const std::string hovered = " hover=" + std::to_string(row) + " ";
    if (WaitForTrace(size_t(at), [&](const std::string& s) {
          return StartsWith(s, "layout ") && s.find(hovered) != std::string::npos;
        }) < 0)
      return false;
    // Held across a frame or two, so that a slow frame cannot miss the press.
    Xdo("mousedown --window " + window_ + " 1");
    Pause(300);
    Xdo("mouseup --window " + window_ + " 1");
    return true;
  }

  // Main menu → Play → user name → password; the lobby then tells the game of the update, the game
  // asks whether to download it, and the player says Yes. The trace line of the question, or -1.
  int LoginAndAcceptTheUpdate(const std::string& user) {
    const int menu = WaitForMainMenu(0, "Play");
    EXPECT_GE(menu, 0) << "the main menu was not drawn";
    if (menu < 0) return -1;
    window_ = Xdo("search --sync --onlyvisible --pid " + std::to_string(game_) + " --name Velquist | head -1");
    EXPECT_FALSE(window_.empty());
    EXPECT_TRUE(ClickRow(menu, 0));
    // Each text is typed once its entry shows what came before, as a player looks before typing.
    int at = WaitForTrace(size_t(menu), [](const std::string& s) { return StartsWith(s, "entry state=4 title=Username text="); });
    EXPECT_GE(at, 0) << "the user name entry did not open";
    if (at < 0) return -1;
    for (int i = 0; i < 40; ++i) Xdo("key --window " + window_ + " BackSpace");
    at = WaitForTrace(size_t(at), [](const std::string& s) { return s == "entry state=4 title=Username text="; });
    EXPECT_GE(at, 0) << "the user name entry was not emptied";
    if (at < 0) return -1;
    Xdo("type --window " + window_ + " " + Quote(user));
    at = WaitForTrace(size_t(at), [&](const std::string& s) { return s == "entry state=4 title=Username text=" + user; });
    EXPECT_GE(at, 0) << "the user name was not typed";
    if (at < 0) return -1;
    Xdo("key --window " + window_ + " Return");
    at = WaitForTrace(size_t(at), [](const std::string& s) { return StartsWith(s, "entry state=5 title=Password text="); });
    EXPECT_GE(at, 0) << "the password entry did not open";
    if (at < 0) return -1;
    const std::string password = kdc_->Password(user);
    Xdo("type --window " + window_ + " " + Quote(password));
    at = WaitForTrace(size_t(at), [&](const std::string& s) {
      return s == "entry state=5 title=Password text=" + std::string(password.size(), '*');
    });
    EXPECT_GE(at, 0) << "the password was not typed";
    if (at < 0) return -1;
    Xdo("key --window " + window_ + " Return");
    const int asked = WaitForTrace(size_t(menu) + 1, [](const std::string& s) {
      return StartsWith(s, "chooser state=") &&
             s.find(" title=Update Available! You must update before you can play online. Download now?"
                    " rows=No|Yes ") != std::string::npos;
    });
    EXPECT_GE(asked, 0) << "the game did not offer the update";
    if (asked < 0) return -1;
    EXPECT_TRUE(ClickRow(asked, 1));  // "Yes"
    return asked;
  }

  // The files the game downloaded into its temporary folder.
  std::vector<std::string> Downloads() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp_))
      if (StartsWith(e.path().filename().string(), "velquist-update-")) names.push_back(e.path().filename().string());
    return names;
  }

  TestXServer x_;
  UpdateTestServer web_server_;
  ServerProcess lobby_;
  uint16_t lobby_port_ = 0;
  std::string web_, install_, tmp_, trace_, window_;
  std::string archive_name_, archive_, old_game_;
  std::vector<std::string> game_args_;
  pid_t game_ = -1;
};

TEST_F(UpdateE2E, AnnouncedUpdateIsDownloadedInstalledAndTheNewVersionStarts) {
  PublishUpdate("release-keys");
  StartGame();
  const int asked = LoginAndAcceptTheUpdate("alice");
  ASSERT_GE(asked, 0);
  const int ready = WaitForMainMenu(size_t(asked) + 1, "Update Velquist");
  ASSERT_GE(ready, 0) << "the download did not become ready";
  const auto downloads = Downloads();
  ASSERT_FALSE(downloads.empty());
  for (const auto& name : downloads) {
    const bool signature = name.size() > 4 && name.compare(name.size() - 4, 4, ".sig") == 0;
    EXPECT_EQ(ReadFile(tmp_ + "/" + name).size(), signature ? 64u : archive_.size()) << name;
    if (!signature) {
      EXPECT_EQ(ReadFile(tmp_ + "/" + name), archive_) << name;
    }
  }

  ASSERT_TRUE(ClickRow(ready, 0));  // "Update Velquist": the helper installs, the game restarts
  ASSERT_TRUE(Eventually([&] { return !GameRunning(); })) << "the game did not end to restart";
  ASSERT_TRUE(Eventually([&] { return fs::exists(install_ + "/started.txt"); })) << "the new version did not start";

  // The installed files are the archive's, and the one that ran is the installed program,
  // started as the updated game with the old version's arguments and the version it came from.
  EXPECT_EQ(ReadFile(install_ + "/velquist"), NEW_PROGRAM);
  EXPECT_EQ(ReadFile(install_ + "/version.txt"), std::string(NEW_VERSION) + "\n");
  std::string expected = "velquist 0.1.2806.0 from " + install_ + "/velquist";
  for (const auto& a : game_args_) expected += " [" + a + "]";
  expected += " [--updatefrom] [0] [1] [2805] [0]\n";
  EXPECT_EQ(ReadFile(install_ + "/started.txt"), expected);
  EXPECT_TRUE(fs::exists(install_ + "/velquist-helper"));  // what the archive does not carry stays
  for (const auto& e : fs::directory_iterator(install_))
    EXPECT_FALSE(StartsWith(e.path().filename().string(), ".velquist-update-")) << "left behind: " << e.path();
  EXPECT_TRUE(LogShows("update key from " + install_ + "/update-key.pub"));
  EXPECT_TRUE(LogShows("LobbyClient update download successful"));
}

TEST_F(UpdateE2E, UpdateSignedWithAnotherKeyIsNeverInstalled) {
  ASSERT_TRUE(MakeKeys("other-keys"));
  PublishUpdate("other-keys");
  StartGame();
  const int asked = LoginAndAcceptTheUpdate("bob");
  ASSERT_GE(asked, 0);
  const int failed = WaitForMainMenu(size_t(asked) + 1, "Try Update Again");
  ASSERT_GE(failed, 0) << "the download was not refused";
  EXPECT_TRUE(LogShows("signature does not match")) << "no clear reason in the log";
  EXPECT_TRUE(Downloads().empty()) << "the refused download was left behind";
  EXPECT_EQ(ReadFile(install_ + "/velquist"), old_game_);
  EXPECT_FALSE(fs::exists(install_ + "/version.txt"));
  EXPECT_FALSE(fs::exists(install_ + "/started.txt"));
  // The old version keeps running and never offers the refused file for installing.
  EXPECT_TRUE(GameRunning());
  for (const auto& line : TraceLines())
    EXPECT_FALSE(StartsWith(line, "chooser state=0 title=Main Menu rows=Update Velquist|")) << line;
}

}  // namespace
