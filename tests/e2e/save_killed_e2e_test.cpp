// A game killed (SIGKILL) while it writes its configuration or a journal: what is on the disk
// afterwards is the old file or the new one, whole, never a torn one, and the next start reads it
// and clears what the killed save left behind (start_after_kill_e2e_test.cpp has the game's own
// start do it). The writer is a copy of this program that saves over and over; this test kills it
// at scattered moments, and in some rounds while the writer holds a save open (its temporary
// made, the old file still in place), so that kills inside a save are certain rather than left to
// where the machine's timing puts them.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "base/utils.h"
#include "match/journal.h"
#include "match/round_events.h"
#include "platform/durable_file.h"
#include "property/property.h"
#include "property/property_text.h"
#include "shell/data_directory.h"
#include "support/child_process.h"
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

// Waits for a line `word` from the child (the test runner's own lines come first), or false when
// it ends before.
bool WaitForLine(int fd, const std::string& word) {
  std::string line;
  char c;
  for (;;) {
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) return false;
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line == word) return true;
    line.clear();
  }
}

// Every third round the writer stops inside a save, its temporary made, and is killed there.
bool HeldRound(int round) { return round % 3 == 0; }

// Starts the writer, lets it save for a moment (or until it holds a save open), kills it.
void KillWriterDuringSaves(const std::string& mode, const std::string& path, bool hold, std::mt19937& random) {
  test_child child;
  ASSERT_TRUE(StartTestChild("SaveKilledChild.Writer",
                             {"VQ_SAVE_WRITER=" + mode, "VQ_SAVE_PATH=" + path, std::string("VQ_SAVE_HOLD=") + (hold ? "1" : "0")},
                             &child));
  EXPECT_TRUE(WaitForLine(child.from_child, "saved"));
  if (hold)
    EXPECT_TRUE(WaitForLine(child.from_child, "holding a save"));
  else
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 50000));
  kill(child.pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(child.pid, &status, 0), child.pid);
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

// The writer's standard output to the test; when set, it stops inside its next save.
int writer_out = -1;
bool writer_holds = false;

// Once the first save is done: the next temporary made is a save to stop in. It says so and waits
// there for the kill.
void HoldInsideSave(const std::string&) {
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
