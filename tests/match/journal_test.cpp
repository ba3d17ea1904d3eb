// The match journal: the summary handed to the lobby, the saved file (where it goes, what it holds
// and what it leaves out) read back from the disk.
#include <filesystem>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

#include "match/journal.h"
#include "match/match_play.h"
#include "match/round_timeline.h"
#include "match/sniper_client.h"
#include "match_test_support.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "situation/registry.h"
#include "world/level.h"
#include "world/world_services.h"

namespace {

// Saves journals through SaveJournal and checks the file read back, its path, the summary given to
// the lobby and the removal of leftover temporaries. The fixture fills the journal's services with
// lambdas that use file-level variables, so a test can set Practice, save, and then look at
// LobbyCall. SaveAndLoad carries the usual path: save, finish the writer, load the file.
// Situations are initialised once for the suite and the lobby connection is global, so a test that
// changes either puts it back at its end.
struct lobby_call {
  int calls = 0;
  uint32_t length = 0;
  journal_summary summary{};
  uint8_t game_id[16] = {};
};
lobby_call LobbyCall;
bool Practice = true;
long long SaveTime = 0;

// A lobby that knows both players.
class NamedLobby final : public network::LobbyConnection {
 public:
  explicit NamedLobby(network::PeerTransport* socket) : socket_(socket) {}
  int State() override { return network::LOBBY_IN_MATCH; }
  network::PeerTransport* Socket() override { return socket_; }
  bool PeerAuthenticated() override { return true; }
  bool ConnectionNames(std::string* us, std::string* them, uint32_t wins[4]) override {
    *us = "alice";
    *them = "bob";
    // Zeros here, so the 3, 1, 4 and 2 expected by MatchJournalHoldsThePairingTallies cannot have
    // come from the lobby.
    for (int i = 0; i < 4; ++i) wins[i] = 0;
    return true;
  }

 private:
  network::PeerTransport* socket_;
};

class JournalTest : public MatchTest {
 protected:
  static void SetUpTestSuite() {
    InitializeRoundEvents();
    situations::InitAllSituations();
  }
  void SetUp() override {
    MatchTest::SetUp();
    saved_data_ = AppDataDirectory;
    AppDataDirectory = DataDir();
    RoundTimeline.clear();
    PeerRoundTimeline.clear();
    LobbyCall = {};
    Practice = true;
    SaveTime = 1700000000;  // a fixed calendar time: one file name per test
    JournalServices = {};
    JournalServices.PracticeMode = [] { return Practice; };
    // JournalResult turns 7 into 3, the result the lobby test expects in its summary.
    LastGameResult = 7;
    JournalServices.Now = [] { return SaveTime; };
    // The bytes run from F0 to FF. Their base64url text contains both - and _, the two characters
    // that differ from plain base64, and the last byte, FF, is the one the lobby test looks for.
    for (int i = 0; i < 16; ++i) CurrentGameID[i] = uint8_t(0xF0 + i);
    JournalServices.SendJournalToLobby = [](const uint8_t id[16], const void*, uint32_t length,
                                            const journal_summary& s) {
      ++LobbyCall.calls;
      LobbyCall.length = length;
      LobbyCall.summary = s;
      memcpy(LobbyCall.game_id, id, 16);
    };
    GameType = 0;
  }
  void TearDown() override {
    JournalServices = {};
    LastGameResult = 0;
    memset(CurrentGameID, 0, sizeof CurrentGameID);
    RoundTimeline.clear();
    AppDataDirectory = saved_data_;
    MatchTest::TearDown();
  }

  // Saves and reads the file back; the asserts of the missing level are expected here.
  property* SaveAndLoad(std::string* path = nullptr) {
    // The writer has to be finished before the file is loaded. A null journal is only an EXPECT
    // failure here, because ASSERT macros need a function returning void; callers therefore assert
    // on the result themselves, and they own it and must destroy it.
    const std::string saved = SaveJournal();
    EXPECT_FALSE(saved.empty());
    EXPECT_TRUE(FinishJournalWriter());
    if (path) *path = saved;
    property* j = LoadJournal(saved);
    EXPECT_NE(j, nullptr);
    return j;
  }

  std::string saved_data_;
};

TEST_F(JournalTest, SummaryPacksResultAndGameType) {
  const struct {
    uint32_t last, result;
  } results[] = {{1, 2}, {5, 2}, {2, 1}, {6, 1}, {3, 3}, {7, 3}, {4, 0}, {8, 0}};
  // Codes four apart share a result: 1 and 5 both give 2, while 4 and 8 both give 0.
  for (const auto& r : results) EXPECT_EQ(JournalResult(r.last), r.result) << r.last;
  EXPECT_TRUE(TakeAsserts().empty());
  // 0 and 9 lie just outside the range 1 to 8. Each still yields 1 but raises an assert, and as
  // the list was emptied above, exactly two are found.
  EXPECT_EQ(JournalResult(0), 1u);
  EXPECT_EQ(JournalResult(9), 1u);
  EXPECT_EQ(TakeAsserts().size(), 2u);

  // The type sits in the top four bits, the number offered starts at bit 14 and the number needed
  // fills the low bits. ANY 3 of 5 is 2 << 28 | 5 << 14 | 3, or 0x20000000 + 0x14000 + 3 =
  // 0x20014003.
  EXPECT_EQ(PackJournalGameType(0, 3, 0), 3u);                  // KNOWN, 3 missions to accomplish
  EXPECT_EQ(PackJournalGameType(1, 2, 4), 0x10010002u);         // PICK 2 of 4
  EXPECT_EQ(PackJournalGameType(2, 3, 5), 0x20014003u);         // ANY 3 of 5
  EXPECT_EQ(PackJournalGameType(5, 3, 5), 0x50000000u);         // unknown type: no parameters
  EXPECT_EQ(TakeAsserts().size(), 1u);
}

TEST_F(JournalTest, PracticeJournalIsSavedUnderTheDayAndHoldsTheTimeline) {
  object_system::object* a = MakeObject();
  round_event mark(3.5f, StringToFourCC("MkH"), a->ID, 0);
  mark.Flags = round_event::OBJECT_POSITION;
  mark.ObjectPosition = vector_3(1, 2, 0);
  round_event loadout(0, StringToFourCC("BAs"), 0, 0);
  loadout.Situation = situations::AllSituations[situations::BUG_AMBASSADOR_INDEX];
  loadout.Value = 40;
  round_event laser(4, StringToFourCC("LZR"), 0, 0);
  laser.Flags = round_event::IS_LASER_EVENT;
  laser.CameraMode = 1;
  laser.ModeIndex = 2;
  laser.TDistance = 0.5f;
  // Each event fills a different set of fields: a situation with a value, an object with its
  // position, and laser data without an object. The checks below can thus tell a field that is
  // written from one that is left out.
  RoundTimeline = {loadout, mark, laser};

  std::string path;
  property* j = SaveAndLoad(&path);
  ASSERT_NE(j, nullptr);
  // 16 bytes take 22 base64 characters without padding, and a zero byte run encodes as A, so these
  // are ids that were never set.
  const std::string zeros(22, 'A');
  EXPECT_TRUE(MatchesPattern(path, DataDir() + "/journals/########/VelquistJournal-########-##-##-##-" +
                                       "8PHy8_T19vf4-fr7_P3-_w-" + zeros + "-" + zeros + "-m0.journal"))
      << path;

  EXPECT_EQ(GetPropertyName(j), std::string("velquist_journal"));
  EXPECT_EQ(GetSubPropertyInt(j, "JournalVersion", 0), 6);
  EXPECT_EQ(GetSubPropertyInt(j, "RevnoVersion", 0), 2805);
  EXPECT_EQ(GetSubPropertyInt(j, "Practice", 0), 1);
  EXPECT_EQ(std::string(GetSubPropertyString(j, "SessionID", "")), zeros);
  EXPECT_EQ(std::string(GetSubPropertyString(j, "MatchID", "")), zeros);
  // Looking for the property itself matters here: a getter with a default could not tell a missing
  // field from one holding that default. No lobby is connected and no level is loaded in this
  // test.
  for (const char* absent : {"us", "them", "us_spy_wins", "them_sniper_wins", "MachineName", "MachineUserName",
                             "Level"})
    EXPECT_EQ(FindSubPropertyByName(j, absent), nullptr) << absent;
  EXPECT_NE(FindSubPropertyByName(j, "CPUIDs"), nullptr);

  property* situations_group = FindSubPropertyByName(j, "situations");
  int n = 0;
  for (property* s = FirstSubProperty(situations_group); s; s = NextProperty(s, "situation")) ++n;
  EXPECT_EQ(n, 18);

  // The events equal the timeline, field by field.
  property* events = FindSubPropertyByName(j, "events");
  std::vector<property*> list;
  for (property* e = FirstSubProperty(events); e; e = NextProperty(e, "event")) list.push_back(e);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(std::string(GetSubPropertyString(list[0], "Event3CC", "")), "BAs");
  EXPECT_EQ(GetSubPropertyInt(list[0], "Situation", -1), int(situations::BUG_AMBASSADOR_INDEX));
  EXPECT_EQ(GetSubPropertyInt(list[0], "Value", -1), 40);
  EXPECT_EQ(FindSubPropertyByName(list[0], "SpyPosition"), nullptr);
  EXPECT_EQ(std::string(GetSubPropertyString(list[1], "Event3CC", "")), "MkH");
  EXPECT_EQ(GetSubPropertyFloat(list[1], "MatchTimestamp", 0), 3.5f);
  EXPECT_EQ(GetSubPropertyInt(list[1], "ObjectID", 0), int(a->ID));
  // The default of -1 shows that the zero was really written: an event with an object keeps its
  // second id even when that is 0.
  EXPECT_EQ(GetSubPropertyInt(list[1], "SecondaryObjectID", -1), 0);
  EXPECT_EQ(GetSubPropertyVector3(list[1], "ObjectPosition", vector_3(0, 0, 0)).y, 2.0f);
  EXPECT_EQ(FindSubPropertyByName(list[1], "Value"), nullptr);
  EXPECT_EQ(FindSubPropertyByName(list[1], "Situation"), nullptr);
  EXPECT_EQ(GetSubPropertyInt(list[2], "ModeIndex", 0), 2);
  EXPECT_EQ(GetSubPropertyFloat(list[2], "TDistance", 0), 0.5f);
  EXPECT_EQ(FindSubPropertyByName(list[2], "ObjectID"), nullptr);
  DestroyProperty(j);

  EXPECT_EQ(LobbyCall.calls, 0);  // practice stays on this machine
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"Level"});
}

TEST_F(JournalTest, MatchJournalGoesToTheLobbyAndReplacesASameNamedFile) {
  NamedLobby lobby(&wire_->End(0));
  network::SetLobbyConnection(&lobby);
  Practice = false;
  situations::Missions[0]->selected = 1;
  situations::Missions[0]->enabled = 1;
  situations::Missions[0]->achieved = 0;

  std::string first;
  property* j = SaveAndLoad(&first);
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(std::string(GetSubPropertyString(j, "us", "")), "alice");
  EXPECT_EQ(std::string(GetSubPropertyString(j, "them", "")), "bob");
  EXPECT_EQ(GetSubPropertyInt(j, "Practice", 1), 0);
  DestroyProperty(j);

  ASSERT_EQ(LobbyCall.calls, 1);
  EXPECT_EQ(LobbyCall.summary.Result, 3u);
  EXPECT_EQ(LobbyCall.summary.SelectedMissions & 1, 1u);
  EXPECT_EQ(LobbyCall.summary.AchievedMissions & 1, 0u);
  EXPECT_EQ(LobbyCall.game_id[15], 0xFF);
  EXPECT_GT(LobbyCall.length, 0u);
  // The lobby is told the same length as the file on disk has.
  EXPECT_EQ(std::filesystem::file_size(first), LobbyCall.length);

  // The first journal had an empty timeline, so an event in the reloaded file proves that the
  // second save replaced it. Time and ids are unchanged, hence the equal path.
  RoundTimeline.push_back(round_event(1, StringToFourCC("Sns"), 0, 0));
  std::string second;
  j = SaveAndLoad(&second);
  EXPECT_EQ(second, first);
  ASSERT_NE(j, nullptr);
  EXPECT_NE(FirstSubProperty(FindSubPropertyByName(j, "events")), nullptr);  // the new one
  DestroyProperty(j);
  // Each save raises one assert for the missing level; the third comes from finding the file
  // already there.
  EXPECT_EQ(TakeAsserts(), (std::vector<std::string>{"Level", "Level", "!j.existed"}));
  situations::Missions[0]->selected = situations::Missions[0]->enabled = 0;
  // lobby is a local object, so the global connection must let go of it before the test returns.
  network::SetLobbyConnection(nullptr);
}

TEST_F(JournalTest, MatchJournalHoldsThePairingTallies) {
  NamedLobby lobby(&wire_->End(0));
  network::SetLobbyConnection(&lobby);
  Practice = false;
  InstallMatchHooks();
  // Four different numbers, so that two swapped keys would show. PairingSniperWins is the peer's
  // tally and ends up in them_sniper_wins as 2, while PairingOwnSniperWins gives us_sniper_wins 1.
  PairingSpyWins = 3;
  PairingOwnSniperWins = 1;
  PairingPeerSpyWins = 4;
  PairingSniperWins = 2;

  property* j = SaveAndLoad();
  ASSERT_NE(j, nullptr);
  const struct {
    const char* key;
    int wins;
  } tallies[] = {{"us_spy_wins", 3}, {"us_sniper_wins", 1}, {"them_spy_wins", 4}, {"them_sniper_wins", 2}};
  for (const auto& t : tallies) EXPECT_EQ(GetSubPropertyInt(j, t.key, -1), t.wins) << t.key;
  // No window here: the driver's strings are present and empty.
  for (const char* gl : {"GL_VENDOR", "GL_VERSION", "GL_RENDERER"})
    EXPECT_EQ(std::string(GetSubPropertyString(j, gl, "absent")), "") << gl;
  DestroyProperty(j);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"Level"});

  PairingSpyWins = PairingOwnSniperWins = PairingPeerSpyWins = PairingSniperWins = 0;
  // TearDown empties only JournalServices, so the other tables are reset here.
  RoundEventServices = {};
  LevelHooks = {};
  network::World = {};
  network::SetLobbyConnection(nullptr);
}

TEST_F(JournalTest, SavesOnlyInsideTheDataDirectory) {
  // A data directory far longer than any fixed buffer.
  AppDataDirectory = DataDir() + "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
  // The length is split over two directories because common file systems limit a single name to
  // 255 bytes.
  std::filesystem::create_directories(AppDataDirectory);
  const std::string path = SaveJournal();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(FinishJournalWriter());
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(path.rfind(AppDataDirectory + "/journals/", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));

  // Without a data directory nothing is written anywhere.
  AppDataDirectory.clear();
  EXPECT_EQ(SaveJournal(), "");
  EXPECT_FALSE(FinishJournalWriter());
  TakeAsserts();

  // An id that is not a base64url text can never make a path.
  property* j = CreateProperty(SubGroupProp, "velquist_journal", nullptr, false, nullptr);
  SetSubPropertyString(j, "GameID", "../../etc");
  EXPECT_EQ(JournalFileName(DataDir(), "20260101", "20260101-00-00-00", j), "");
  DestroyProperty(j);
}

// A process id that ran and has ended.
long EndedProcessID() {
  const pid_t child = fork();
  // _exit skips the exit handlers and stdio buffers copied from the test process, which would
  // otherwise run or be flushed twice.
  if (child == 0) _exit(0);
  int status = 0;
  // Until it is waited for, an ended child remains as a zombie and its id still counts as
  // existing.
  waitpid(child, &status, 0);
  return long(child);
}

TEST_F(JournalTest, FirstSaveRemovesOnlyTheUnfinishedSavesOfEndedGames) {
  namespace fs = std::filesystem;
  // SaveTime falls in the middle of November 2023, so this is not the day being saved to: the
  // sweep has to look into other days' directories too.
  const std::string day = DataDir() + "/journals/20231101/";
  fs::create_directories(day);
  const std::string journal = "VelquistJournal-20231101-10-00-00-AAAA-BBBB-CCCC-m0.journal";
  const std::string ended = std::to_string(EndedProcessID());
  // The parent is certain to be another process than this one, and it normally outlives the test.
  const std::string running = std::to_string(long(getppid()));
  const struct {
    std::string name;
    bool kept;
  } files[] = {
      {journal + "." + ended + ".tmp", false},   // killed during the save
      {journal, true},                            // a finished journal
      {journal + "." + running + ".tmp", true},  // another game saving right now
      {"notes." + ended + ".tmp", true},         // not a journal's temporary
      {journal + ".x" + ended + ".tmp", true},   // not a process id
      {"readme.txt", true},
  };
  // The temporary stream closes at the end of the statement, so each file is on disk before the
  // save starts.
  for (const auto& f : files) std::ofstream(day + f.name) << "x";

  const std::string saved = SaveJournal();
  ASSERT_FALSE(saved.empty());
  EXPECT_TRUE(FinishJournalWriter());
  EXPECT_TRUE(fs::is_regular_file(saved));
  for (const auto& f : files) EXPECT_EQ(fs::exists(day + f.name), f.kept) << f.name;

  // Only the first save into a data directory sweeps; the function itself always does.
  std::ofstream(day + files[0].name) << "x";
  SaveJournal();
  FinishJournalWriter();
  EXPECT_TRUE(fs::exists(day + files[0].name));
  // Exactly one removal: the recreated file of the ended process, while the running one's
  // temporary is passed over again.
  EXPECT_EQ(RemoveStaleJournalTemporaries(DataDir()), 1);
  EXPECT_FALSE(fs::exists(day + files[0].name));
  EXPECT_EQ(RemoveStaleJournalTemporaries(""), 0);
  TakeAsserts();
}

}  // namespace
