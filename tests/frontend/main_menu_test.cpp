// The main menu's update row and quit question through the update states, the quit that keeps a
// ready update for the next start, and the programs it starts: the update helper and the URL
// opener, each from an argument vector.
#include "frontend/main_menu.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "frontend/chooser.h"
#include "frontend/front_end_switches.h"
#include "frontend/game_states.h"
#include "frontend/lobby_wrappers.h"
#include "frontend/login_screens.h"
#include "frontend/modal_stack.h"
#include "base/profiler.h"
#include "lobby_fixture.h"
#include "platform/events.h"
#include "platform/process.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "shell/input_text.h"
#include "shell/startup.h"

namespace {

using namespace frontend;
namespace fs = std::filesystem;

// Argument vectors passed to StartProgram, in call order. The list outlives a single test, so
// SetUp empties it, as it does the cursor list that grows in step with it.
std::vector<std::vector<std::string>> Started;
std::vector<bool> WaitCursorAtStart;
// The program that really runs in place of the requested one. Its exit code decides what the
// caller sees: /bin/true gives 0, /bin/false gives a nonzero code.
std::string RealProgram = "/bin/true";
// Takes the place of StartProgram. It notes the requested arguments and whether the busy cursor is
// up at that moment, then spawns RealProgram with no arguments of its own. The caller gets a real
// process result, yet neither the update helper nor the URL opener runs.
int StartRecorded(const std::vector<std::string>& argv, std::string* error) {
  Started.push_back(argv);
  WaitCursorAtStart.push_back(platform::IsWaitCursorShown());
  return platform::SpawnProcess(RealProgram, {RealProgram}, {}, error);
}

// Gives each test an empty Config tree, a recording StartProgram and its own folder, with the
// menu's globals at a known start. The globals are shared by the whole process, so whatever a test
// changes beyond those reset here it has to put back itself.
class MainMenuTest : public LobbyClientFixture {
 protected:
  property* saved_config = nullptr;
  int (*saved_start)(const std::vector<std::string>&, std::string*) = nullptr;
  fs::path folder;

  void SetUp() override {
    LobbyClientFixture::SetUp();
    saved_config = Config;
    Config = CreateProperty(SubGroupProp, "Config", nullptr, false, nullptr);
    Started.clear();
    WaitCursorAtStart.clear();
    RealProgram = "/bin/true";
    // Saved before the recorder goes in, because TearDown restores the hook from this copy.
    saved_start = StartProgram;
    StartProgram = &StartRecorded;
    ModalStack.clear();
    // An answer left over from an earlier test could otherwise be taken by the first tick as the
    // reply to its own question.
    PoppedYesNoQuestioner = 0;
    QuitRequested = RestartOnExit = false;
    RestartPath.clear();
    GameState = MAIN_MENU;
    ChooserChosen = 0;
    ChooserIndex = 0;
    // The process id keeps test runs going on at the same time apart, and the spaces in the name
    // end up in the update's path.
    folder = fs::temp_directory_path() / ("vq main menu " + std::to_string(getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override {
    // Frees the tree made in SetUp while Config still points to it. Restoring the saved pointer
    // first would destroy the wrong tree.
    DestroyProperty(Config);
    Config = saved_config;
    StartProgram = saved_start;
    ModalStack.clear();
    PoppedYesNoQuestioner = 0;
    QuitRequested = RestartOnExit = false;
    fs::remove_all(folder);
    LobbyClientFixture::TearDown();
  }
  // Puts the lobby client in the state of a finished download: the archive exists on disk, and
  // state and path agree. The file name holds quotes, spaces and a semicolon, so a command line
  // built by joining strings would break on it.
  std::string ReadyUpdate() {
    const fs::path path = folder / "update \"v2\"; rm -rf x.zip";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // path is handed out.
    std::ofstream(path) << "archive";
    c_->UpdateState = lobby::UPDATE_READY;
    c_->UpdateFullPath = path.string();
    return path.string();
  }
};

TEST_F(MainMenuTest, UpdateRowAndQuitQuestionFollowTheUpdateState) {
  c_->UpdateFullPath = "/tmp/update.zip";
  struct row {
    lobby::update_state state;
    const char* label;  // null: the row keeps its text
    bool enabled;
    const char* question;
  } rows[] = {
      {lobby::NOT_UPDATING, nullptr, true, "Quit Velquist?"},
      {lobby::WAITING_TO_DOWNLOAD, "Download Update", true, "Quit Velquist?"},
      {lobby::UPDATE_DOWNLOADING, "Updating...", false, "Quit Velquist while downloading update?"},
      {lobby::UPDATE_CHECKING, "Updating...", false, "Quit Velquist while downloading update?"},
      {lobby::UPDATE_READY, "Update Velquist", true, "Quit Velquist without updating?"},
      {lobby::UPDATE_FAILURE, "Try Update Again", true, "Quit Velquist?"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.question);
    c_->UpdateState = r.state;
    main_menu_update_row out{};
    // The return value says whether the row gets a new label. For NOT_UPDATING it is false and the
    // output is not looked at, so that entry's enabled value plays no part.
    ASSERT_EQ(MainMenuUpdateRow(&out), r.label != nullptr);
    if (r.label) {
      EXPECT_STREQ(out.label, r.label);
      EXPECT_EQ(out.enabled, r.enabled);
    }
    EXPECT_STREQ(MainMenuQuitQuestion(), r.question);
  }
}

TEST_F(MainMenuTest, EscapeAsksAndYesKeepsTheReadyUpdateForTheNextStart) {
  const std::string path = ReadyUpdate();
  EscapePressed[0] = 1;
  Tick_MAIN_MENU(0);
  ASSERT_EQ(ModalStack.size(), 1u);
  EXPECT_EQ(ModalStack[0].Message, "Quit Velquist without updating?");
  EXPECT_FALSE(QuitRequested);

  // Acts as the answered box would: the questioner is copied from the entry before the stack is
  // cleared, since the next tick uses it to recognise the answer as its own. Answer 1 is Yes.
  PoppedYesNoQuestioner = ModalStack[0].Questioner;
  PoppedYesNoAnswer = 1;
  ModalStack.clear();
  Tick_MAIN_MENU(0);
  EXPECT_TRUE(QuitRequested);
  EXPECT_STREQ(GetSubPropertyString(Config, "UpdatePathname", ""), path.c_str());
  // Quitting only stores the path in Config; no helper is started.
  EXPECT_TRUE(Started.empty());
}

TEST_F(MainMenuTest, PickingTheReadyUpdateRunsTheHelperAndRestarts) {
  const std::string path = ReadyUpdate();
  // The path as an earlier quit would have stored it. Installing has to remove it, or the next
  // start would find the same update again.
  SetSubPropertyString(Config, "UpdatePathname", path.c_str());
  ChooserChosen = 1;
  ChooserIndex = 0;
  Tick_MAIN_MENU(0);
  ASSERT_EQ(Started.size(), 1u);
  // Taken from the running executable, so the expected paths hold in whichever folder the test was
  // built.
  const std::string game_folder = platform::FolderOfPath(platform::ExecutablePath());
  // The path with its quotes, spaces and semicolon stays one argument.
  EXPECT_EQ(Started[0], (std::vector<std::string>{game_folder + "/velquist-helper", "-update", path}));
  // The busy cursor stands while the helper runs, and the cursor before it comes back.
  EXPECT_EQ(WaitCursorAtStart, std::vector<bool>{true});
  EXPECT_FALSE(platform::IsWaitCursorShown());
  EXPECT_TRUE(QuitRequested);
  EXPECT_TRUE(RestartOnExit);
  EXPECT_EQ(RestartPath, game_folder + "/velquist");
  EXPECT_EQ(FindSubPropertyByName(Config, "UpdatePathname"), nullptr);
  EXPECT_TRUE(TakeAsserts().empty());
}

// The menu's tick, the four login ticks and the lobby messages each open the profiler zone of
// their own name.
TEST_F(MainMenuTest, TheTicksOpenTheirProfilerZones) {
  Prof_init();
  struct {
    const char* zone;
    void (*run)();
  } const ticks[] = {
      {"Tick_MAIN_MENU", [] { Tick_MAIN_MENU(0); }},
      {"Tick_PROMPT_USERNAME_MENU", [] { Tick_PROMPT_USERNAME_MENU(0); }},
      {"Tick_LOGIN", [] { Tick_LOGIN(0); }},
      {"Tick_ENTER_USERNAME", [] { Tick_ENTER_USERNAME(0); }},
      {"Tick_ENTER_PASSWORD", [] { Tick_ENTER_PASSWORD(0); }},
      {"HandleLobbyMessages", [] { HandleLobbyMessages(); }},
  };
  for (const auto& t : ticks) {
    // Escape only asks the quit question: nothing is drawn.
    EscapePressed[0] = EscapePressed[1] = 1;
    t.run();
    // A tick may leave a box, another state or a pending choice behind. Clearing them gives each
    // tick the same start, whatever ran before it.
    ModalStack.clear();
    GameState = MAIN_MENU;
    GameMode = MODE_NONE;
    ChooserChosen = 0;
    EscapePressed[0] = EscapePressed[1] = 0;
  }
  IsTypingString = 0;
  std::set<std::string> opened;
  // The names are copied out before Prof_reset. As a set holds a name once, the count of 1 below
  // means the zone was opened at least once, not exactly once.
  for (int i = 0; i < Prof_num_zones; ++i) opened.insert(Prof_zone_list[i]->name);
  Prof_reset();
  for (const auto& t : ticks) EXPECT_EQ(opened.count(t.zone), 1u) << t.zone;
}

TEST_F(MainMenuTest, AFailingHelperIsReportedAndTheRestartStillHappens) {
  const std::string path = ReadyUpdate();
  // The spawn itself succeeds and only the exit code is bad, so this covers a helper that ran and
  // failed, not one that could not be started.
  RealProgram = "/bin/false";
  EXPECT_TRUE(InstallReadyUpdate(path));
  // Takes the recorded assert out and checks it, as this one is expected.
  const std::vector<std::string> asserts = TakeAsserts();
  ASSERT_EQ(asserts.size(), 1u);
  EXPECT_NE(asserts[0].find("exitcode == 0"), std::string::npos) << asserts[0];
  EXPECT_TRUE(QuitRequested && RestartOnExit);
}

int ChoosersDrawn = 0;
void CountChooser(const char*, uint32_t, const char* const*, uint32_t, int32_t) { ++ChoosersDrawn; }

// Unattended, every frame acts on the first row without drawing the menu: it installs a ready
// update, goes online otherwise, and waits while an update is still being fetched.
TEST_F(MainMenuTest, AutoPlayActsOnTheFirstRowWithoutDrawing) {
  const struct {
    lobby::update_state state;
    uint32_t next_state;
    bool installs;
  } rows[] = {
      {lobby::NOT_UPDATING, LOGIN, false},
      {lobby::UPDATE_FAILURE, LOGIN, false},
      {lobby::UPDATE_DOWNLOADING, MAIN_MENU, false},
      {lobby::UPDATE_READY, MAIN_MENU, true},
  };
  AutoPlay = true;
  Settings.prompt_before_play = 0;
  ChooserTrace = &CountChooser;
  ChoosersDrawn = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(int(r.state));
    Started.clear();
    QuitRequested = RestartOnExit = false;
    GameState = MAIN_MENU;
    // Reset for each row, so the check after the ticks shows that none of them opened a chooser.
    ChooserType = CHOOSER_NONE;
    c_->UpdateState = r.state;
    // Creates the archive and sets the path as well, since the state alone gives the install
    // nothing to work on.
    if (r.installs) ReadyUpdate();
    Tick_MAIN_MENU(0);
    // A second frame while still on the menu: no menu drawn then either, and a wait stays a wait.
    if (GameState == MAIN_MENU && !QuitRequested) Tick_MAIN_MENU(0);
    EXPECT_EQ(GameState, r.next_state);
    EXPECT_EQ(Started.size(), r.installs ? 1u : 0u);
    EXPECT_EQ(QuitRequested && RestartOnExit, r.installs);
    EXPECT_TRUE(ModalStack.empty());
    EXPECT_EQ(ChooserType, uint32_t(CHOOSER_NONE));
  }
  // The counter is not reset between rows, so zero here covers each frame of the whole table.
  EXPECT_EQ(ChoosersDrawn, 0);
  EXPECT_TRUE(TakeAsserts().empty());
  // TearDown does not restore these two, so the test does it to keep later tests attended and
  // untraced.
  ChooserTrace = nullptr;
  AutoPlay = false;
}

TEST_F(MainMenuTest, AWebPageOpensThroughTheDesktopOpenerAsOneArgument) {
  // A shell would split this at the semicolon and run the second half as a command. As one
  // argument it arrives unchanged.
  const char* url = "https://www.velquist.com/blog/?a=1;touch /tmp/x";
  if (!OpenWebPage(url)) GTEST_SKIP() << "no xdg-open on this system";
  ASSERT_EQ(Started.size(), 1u);
  ASSERT_EQ(Started[0].size(), 2u);
  // Only the file name is compared, because the folder holding the opener differs between systems.
  EXPECT_EQ(fs::path(Started[0][0]).filename(), "xdg-open");
  EXPECT_EQ(Started[0][1], url);
}

}  // namespace
