// A game killed (SIGKILL) while it writes its configuration, a journal, a screenshot, a picture or
// its own crash report: what is on the disk afterwards is the old file or the new one, whole, never
// a torn one, and the next start reads it and clears what the killed save left behind
// (start_after_kill_e2e_test.cpp has the game's own start do it). The writer is a copy of this
// program that saves over and over (or crashes and writes its report); this test kills it at
// scattered moments, and in some rounds while the writer holds a save open (its temporary made, the
// old file still in place), so that kills inside a save are certain rather than left to where the
// machine's timing puts them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <GL/glew.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "base/image/image.h"
#include "base/utils.h"
#include "match/journal.h"
#include "match/round_events.h"
#include "platform/durable_file.h"
#include "property/property.h"
#include "property/property_text.h"
#include "shell/crash_handler.h"
#include "shell/data_directory.h"
#include "shell/startup.h"
#include "shell/window_proc.h"
#include "support/child_process.h"
#include "support/gl_context.h"
#include "support/test_fixture.h"
#include "world/level.h"

namespace fs = std::filesystem;

namespace {

// A configuration big enough that a save takes a while; `version` tells the saves apart.
property* MakeConfig(int version) {
  property* config = CreateProperty(SubGroupProp, "config", nullptr, false, nullptr);
  SetSubPropertyInt(config, "save|version", version);
  for (int i = 0; i < 200; ++i) {
    const std::string key = "settings|key_" + std::to_string(i);
    SetSubPropertyString(config, key.c_str(), (std::to_string(version) + std::string(4000, char('a' + version % 26))).c_str());
  }
  return config;
}

// Waits for a line `word` from the child (the test runner's own lines come first): "" when it came,
// else what went wrong with the child's last line, which says where it stood (its steps before the
// first save say so too). The wait is bounded by the writer's progress: each line it writes gives
// it another minute (a writer that never makes the temporary it is to stop in keeps on saving and
// says nothing more; one that stalls in a step says nothing more either).
std::string WaitForLine(int fd, const std::string& word) {
  constexpr auto PATIENCE = std::chrono::seconds(60);
  auto give_up = std::chrono::steady_clock::now() + PATIENCE;
  std::string line, last = "(nothing)";
  char c;
  for (;;) {
    const auto left = give_up - std::chrono::steady_clock::now();
    const int left_ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
    pollfd p{fd, POLLIN, 0};
    if (left_ms <= 0 || poll(&p, 1, left_ms) <= 0)
      return "the writer said no \"" + word + "\" for a minute after its last line: \"" + last + "\"";
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) return "the writer ended before it said \"" + word + "\"; its last line: \"" + last + "\"";
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line == word) return "";
    last = line;
    line.clear();
    give_up = std::chrono::steady_clock::now() + PATIENCE;
  }
}

// Every third round the writer stops inside a save, its temporary made, and is killed there.
bool HeldRound(int round) { return round % 3 == 0; }

// Starts the writer, lets it save for a moment (or until it holds a save open), kills it. A writer
// that ends by itself (a crash, its report done) is only waited for when `let_end` is set.
void KillWriterDuringSaves(const std::string& mode, const std::string& path, bool hold, std::mt19937& random,
                           uint32_t max_wait_us = 50000, bool let_end = false) {
  test_child child;
  ASSERT_TRUE(StartTestChild("SaveKilledChild.Writer",
                             {"VQ_SAVE_WRITER=" + mode, "VQ_SAVE_PATH=" + path, std::string("VQ_SAVE_HOLD=") + (hold ? "1" : "0")},
                             &child));
  EXPECT_EQ(WaitForLine(child.from_child, "saved"), "");
  if (hold)
    EXPECT_EQ(WaitForLine(child.from_child, "holding a save"), "");
  else if (!let_end)
    std::this_thread::sleep_for(std::chrono::microseconds(random() % max_wait_us));
  if (!let_end) kill(child.pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(child.pid, &status, 0), child.pid);
  // A crashing writer may also have ended by its own signal, its report written.
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";
  close(child.to_child);
  close(child.from_child);
}

class SaveKilledE2ETest : public VqTest {};

TEST_F(SaveKilledE2ETest, ConfigurationIsTheOldOrTheNewOneWhole) {
  const std::string path = ConfigurationFileName(DataDir(), "");
  std::mt19937 random(17);
  int unfinished = 0, held = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    held += HeldRound(round);
    KillWriterDuringSaves("config", path, HeldRound(round), random);
    for (const auto& entry : fs::directory_iterator(DataDir()))
      if (entry.path().extension() == ".tmp") unfinished++;
    // Whole: it reads with no error (no copy of a bad file is made) and is one of the saves.
    bool first_time = true;
    property* config = ReadConfiguration(path, "stamp", &first_time);
    ASSERT_NE(config, nullptr);
    EXPECT_FALSE(first_time);
    const int version = GetSubPropertyInt(config, "save|version", -1);
    EXPECT_GE(version, 0);
    property* expected = MakeConfig(version);
    EXPECT_TRUE(WritePropertiesToString(config) == WritePropertiesToString(expected)) << "not one of the saves";
    DestroyProperty(expected);
    DestroyProperty(config);
    EXPECT_FALSE(fs::exists(path + ".bad-stamp"));
    // The start cleared what the killed save left beside it.
    for (const auto& entry : fs::directory_iterator(DataDir()))
      EXPECT_EQ(entry.path().extension(), ".prop") << entry.path();
  }
  // Every held save left its temporary to clear; the other kills land where the machine puts them.
  EXPECT_GE(unfinished, held) << "a kill inside a save left no temporary";
  ASSERT_GE(held, 1);
  RecordProperty("kills_inside_a_save", unfinished);
}

TEST_F(SaveKilledE2ETest, JournalsAreWholeOrAbsent) {
  std::mt19937 random(23);
  int unfinished = 0, held = 0;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    held += HeldRound(round);
    KillWriterDuringSaves("journal", DataDir() + "/" + std::to_string(round), HeldRound(round), random);
    size_t whole = 0;
    int temporaries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(DataDir() + "/" + std::to_string(round) + "/journals")) {
      if (entry.is_regular_file() && entry.path().extension() == ".tmp") ++temporaries;
      if (!entry.is_regular_file() || entry.path().extension() == ".tmp") continue;
      property* j = LoadJournal(entry.path().string());
      EXPECT_NE(j, nullptr) << "a torn journal: " << entry.path();
      if (!j) continue;
      ++whole;
      int events = 0;
      for (property* e = FirstSubProperty(FindSubPropertyByName(j, "events")); e; e = NextProperty(e, "event")) ++events;
      EXPECT_GE(events, 1);
      DestroyProperty(j);
    }
    EXPECT_GE(whole, 1u) << "the first save, reported done, is on the disk";
    if (HeldRound(round)) {
      EXPECT_GE(temporaries, 1) << "the held save left no temporary";
    }
    unfinished += temporaries > 0;
    // The next start clears what the killed save left, as it does the configuration's.
    EXPECT_EQ(RemoveStaleJournalTemporaries(DataDir() + "/" + std::to_string(round)), temporaries);
    for (const auto& entry : fs::recursive_directory_iterator(DataDir() + "/" + std::to_string(round) + "/journals"))
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  ASSERT_GE(held, 1);
  RecordProperty("kills_inside_a_save", unfinished);
}

// The picture every screenshot and saved picture of the writers shows: the screenshot's clear
// colour, and a gradient for the other formats.
constexpr uint8_t SHOT_B = 40, SHOT_G = 160, SHOT_R = 220;
image Gradient() {
  image img(64, 48, 3, true);
  img.top_down = false;
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x) {
      img.Pixel(x, y, 0, true) = uint8_t(x * 4);
      img.Pixel(x, y, 1, true) = uint8_t(y * 5);
      img.Pixel(x, y, 2, true) = uint8_t(255 - x * 2);
    }
  return img;
}

// Whether a saved picture decodes into what was saved (a JPEG within its loss).
std::string CheckPicture(const fs::path& file, const image& expected) {
  image loaded;
  if (!LoadImageByExtension(file.c_str(), loaded)) return "does not decode";
  if (loaded.width != expected.width || loaded.height != expected.height) return "has another size";
  const int tolerance = file.extension() == ".jpg" ? 24 : 0;
  for (uint32_t y = 0; y < expected.height; ++y)
    for (uint32_t x = 0; x < expected.width; ++x)
      for (uint32_t c = 0; c < 3; ++c)
        if (std::abs(int(loaded.Pixel(x, y, c, true)) - int(expected.Pixel(x, y, c, true))) > tolerance)
          return "has other pixels";
  return "";
}

// F5 over and over, killed: every screenshot under its name is a whole picture of the window, and
// what a killed one left is cleared as the next start clears it.
TEST_F(SaveKilledE2ETest, ScreenshotsAreWholeOrAbsent) {
  image window(uint32_t(TEST_GL_WIDTH), uint32_t(TEST_GL_HEIGHT), 3, true);
  for (uint32_t i = 0; i < window.pixels.size(); i += 3) {
    window.pixels[i] = SHOT_B;
    window.pixels[i + 1] = SHOT_G;
    window.pixels[i + 2] = SHOT_R;
  }
  std::mt19937 random(29);
  int unfinished = 0, held = 0, shots = 0;
  for (int round = 0; round < 9; ++round) {
    SCOPED_TRACE(round);
    held += HeldRound(round);
    const std::string data = DataDir() + "/" + std::to_string(round);
    KillWriterDuringSaves("screenshot", data, HeldRound(round), random, 20000);
    int temporaries = 0;
    for (const auto& entry : fs::directory_iterator(data + "/screenshots")) {
      if (entry.path().extension() == ".tmp") {
        ++temporaries;
        continue;
      }
      ++shots;
      EXPECT_EQ(CheckPicture(entry.path(), window), "") << entry.path();
    }
    if (HeldRound(round)) {
      EXPECT_GE(temporaries, 1) << "the held screenshot left no temporary";
    }
    unfinished += temporaries > 0;
    EXPECT_EQ(RemoveStaleTemporariesIn(data + "/screenshots", "Velquist-", ".png"), temporaries);
    for (const auto& entry : fs::directory_iterator(data + "/screenshots"))
      EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
  }
  EXPECT_GE(shots, 9) << "every writer reported a first screenshot done";
  EXPECT_GE(unfinished, held);
  RecordProperty("kills_inside_a_save", unfinished);
}

// The other picture writers saving over their files, killed: each file is the old picture or the
// new one, whole.
TEST_F(SaveKilledE2ETest, PicturesAreTheOldOrTheNewOneWhole) {
  const image expected = Gradient();
  std::mt19937 random(31);
  int unfinished = 0;
  for (int round = 0; round < 9; ++round) {
    SCOPED_TRACE(round);
    const std::string data = DataDir() + "/" + std::to_string(round);
    fs::create_directories(data);
    KillWriterDuringSaves("pictures", data, HeldRound(round), random, 20000);
    int temporaries = 0;
    for (const char* name : {"picture.bmp", "picture.jpg", "picture.tga", "picture.png"})
      EXPECT_EQ(CheckPicture(data + "/" + name, expected), "") << name;
    for (const auto& entry : fs::directory_iterator(data)) temporaries += entry.path().extension() == ".tmp";
    if (HeldRound(round)) {
      EXPECT_GE(temporaries, 1) << "the held save left no temporary";
    }
    unfinished += temporaries > 0;
  }
  RecordProperty("kills_inside_a_save", unfinished);
}

// The log whose last lines a crash report ends with.
constexpr char LOG_TEXT[] = "2026/01/01-00:00:00-0: first line\n2026/01/01-00:00:00-7: the last line\n";

// The game's own crash report (no helper connected yet), killed while it is written (the player
// ends a game that seems hung): under its name there is a whole report or none, and what the
// killed report left is cleared as the next start clears it.
TEST_F(SaveKilledE2ETest, CrashReportsAreWholeOrAbsent) {
  std::mt19937 random(37);
  int unfinished = 0, held = 0, whole = 0;
  for (int round = 0; round < 9; ++round) {
    SCOPED_TRACE(round);
    held += HeldRound(round);
    const std::string logs = DataDir() + "/" + std::to_string(round);
    fs::create_directories(logs);
    // Every third round the report is let finish, so that whole ones are seen too.
    const bool let_end = round % 3 == 2;
    KillWriterDuringSaves("crash", logs, HeldRound(round), random, 3000, let_end);
    int temporaries = 0, reports = 0;
    for (const auto& entry : fs::directory_iterator(logs)) {
      if (entry.path().extension() == ".tmp") {
        ++temporaries;
        continue;
      }
      if (entry.path().extension() != ".dmp") continue;
      ++reports;
      const std::string report = ReadFile(entry.path().string());
      EXPECT_EQ(report.rfind("Velquist crash report\n", 0), 0u) << entry.path();
      const std::string end = "last log lines:\n" + std::string(LOG_TEXT);
      EXPECT_TRUE(report.size() > end.size() && report.compare(report.size() - end.size(), end.size(), end) == 0)
          << "a torn report: " << entry.path() << "\n" << report.substr(report.size() > 400 ? report.size() - 400 : 0);
    }
    EXPECT_LE(reports, 1);
    if (let_end) {
      EXPECT_EQ(reports, 1) << "the report was not written";
    }
    whole += reports;
    if (HeldRound(round)) {
      EXPECT_EQ(reports, 0) << "the held report is under its name";
      EXPECT_EQ(temporaries, 1) << "the held report left no temporary";
    }
    unfinished += temporaries > 0;
    EXPECT_EQ(RemoveStaleTemporariesIn(logs, "", ".dmp"), temporaries);
    for (const auto& entry : fs::directory_iterator(logs)) EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
  EXPECT_GE(unfinished, held);
  RecordProperty("kills_inside_a_save", unfinished);
  RecordProperty("whole_reports", whole);
}

// The writer's standard output to the test; when set, it stops inside its next save.
int writer_out = -1;
bool writer_holds = false;

// Once the first save is done: the next temporary made is a save to stop in. It says so and waits
// there for the kill.
void HoldInsideSave(const char*) {
  if (!writer_holds) return;
  static const char line[] = "holding a save\n";
  if (write(writer_out, line, sizeof line - 1) != ssize_t(sizeof line - 1)) std::exit(2);
  for (;;) pause();
}

// The writer, run only inside the processes the tests above start: saves until killed, says once
// on its standard output that its first save is done, and when asked stops inside the next save.
TEST(SaveKilledChild, Writer) {
  const char* mode = std::getenv("VQ_SAVE_WRITER");
  const char* path = std::getenv("VQ_SAVE_PATH");
  if (!mode || !path) GTEST_SKIP() << "only as the writer process of SaveKilledE2ETest";
  const char* hold = std::getenv("VQ_SAVE_HOLD");
  const int out = dup(1);
  dup2(2, 1);
  writer_out = out;
  bool told = false;
  auto tell = [&] {
    if (told) return;
    told = true;
    if (write(out, "saved\n", 6) != 6) std::exit(2);
    writer_holds = hold && std::string(hold) == "1";
    platform::TemporaryMadeHook = HoldInsideSave;
  };
  // Where the writer stands before its first save, for a test that waits for it in vain.
  auto step = [&](const char* what) {
    const std::string line = std::string(what) + "\n";
    if (write(out, line.data(), line.size()) != ssize_t(line.size())) std::exit(2);
  };
  if (std::string(mode) == "screenshot") {
    // The game's F5 in a window cleared to one colour.
    std::string error;
    step("making the GL context");
    if (!EnsureTestGLContext(&error)) std::exit(4);
    step("saving the first screenshot");
    glClearColor(SHOT_R / 255.0f, SHOT_G / 255.0f, SHOT_B / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    AppDataDirectory = path;
    WindowWidth = TEST_GL_WIDTH;
    WindowHeight = TEST_GL_HEIGHT;
    for (;;) {
      if (TakeScreenshot().empty()) std::exit(3);
      tell();
    }
  }
  if (std::string(mode) == "pictures") {
    // Each format's writer saving over its file in turn.
    const image picture = Gradient();
    for (;;)
      for (const char* name : {"picture.bmp", "picture.jpg", "picture.tga", "picture.png"}) {
        if (!SaveImageByExtension((std::string(path) + "/" + name).c_str(), picture)) std::exit(3);
        if (std::string(name) == "picture.png") tell();
      }
  }
  if (std::string(mode) == "crash") {
    // A crash before the helper is connected: the game writes its report itself, then ends by the
    // signal.
    const std::string log = std::string(path) + "/game.log";
    FILE* f = fopen(log.c_str(), "w");
    if (!f) std::exit(3);
    fputs(LOG_TEXT, f);
    fclose(f);
    auto* handler = new CrashHandler(path, nullptr, nullptr, CRASH_HANDLER_ALL, 0, -1, nullptr, 0);
    handler->SetLogFile(log);
    tell();
    raise(SIGSEGV);
    std::exit(3);
  }
  if (std::string(mode) == "config") {
    // The game's own save at exit first, then the same save (what it calls) of two trees made
    // once, over and over, so that the writer spends its time saving.
    ConfigFilename = path;
    Config = MakeConfig(0);
    WriteConfiguration();
    tell();
    property* versions[2] = {MakeConfig(0), MakeConfig(1)};
    for (int version = 1;; ++version)
      if (!SavePropertiesToFile(path, versions[version % 2])) std::exit(3);
  }
  // Journals of rounds one after another, a second apart on their clock; each has one more event
  // than the last.
  AppDataDirectory = path;
  property* tree = CreateProperty(SubGroupProp, "level", nullptr, false, nullptr);
  SetSubPropertyString(tree, "Name", "Killed Save");
  Level = new level(tree);
  JournalServices = {};
  JournalServices.PracticeMode = [] { return true; };
  static long long clock = 1700000000LL;
  JournalServices.Now = [] { return ++clock; };
  RoundTimeline.clear();
  for (int n = 0;; ++n) {
    round_event e{};
    e.MatchTimestamp = float(n % 4000) / 16;
    e.Event3CC = 'N' | ('e' << 8) | ('w' << 16);
    RoundTimeline.push_back(e);
    if (SaveJournal().empty() || !FinishJournalWriter()) std::exit(3);
    tell();
  }
}

}  // namespace
