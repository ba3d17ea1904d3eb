// The modal stack over real screens: answers that survive a box shown on top, the settings
// detour, tickers, restoring what the modal interrupted, and the frame's connection check
// leading to escapes and boxes.
#include <gtest/gtest.h>

#include "frontend_fixture.h"

namespace {

// Only the address of this byte matters: Q is the key under which the tests ask their questions
// and later collect the answers.
const char Asker = 0;
const uintptr_t Q = reinterpret_cast<uintptr_t>(&Asker);

using ModalStackTest = FrontEndTest;

// Picking Yes closes the question and leaves its result pending under Q. The box opened next takes
// that result along, and closing the box hands it back, so the asker can still collect it
// afterwards.
TEST_F(ModalStackTest, YesSurvivesAMessageBoxShownBeforeTheAskerTakesIt) {
  GameState = IN_LOBBY;
  frontend::AskYesNo("Invite bob?", Q, false, false, false);
  EXPECT_EQ(GameState, uint32_t(MODAL_YESNO));
  EXPECT_EQ(ChooserIndex, 0u) << "No is preselected";
  Pick(1);
  Tick();
  EXPECT_EQ(GameState, uint32_t(IN_LOBBY));

  frontend::ShowModalMessage("The room is full.", "Oops!", nullptr, false, false);
  EXPECT_FALSE(TakeModalResult(Q, nullptr)) << "the result rides inside the box";
  Escape();
  Tick();
  EXPECT_EQ(GameState, uint32_t(IN_LOBBY));
  uint32_t answer = 0;
  // A null output pointer only asks whether a result is waiting. Passing &answer consumes it,
  // which is why the order of these three calls matters.
  EXPECT_TRUE(TakeModalResult(Q, nullptr)) << "a peek leaves it pending";
  ASSERT_TRUE(TakeModalResult(Q, &answer));
  EXPECT_EQ(answer, 1u);
  EXPECT_FALSE(TakeModalResult(Q, &answer)) << "taken once";
}

// Row numbers and answers differ: row 0 is No and gives 2, row 1 is Yes and gives 1, and Escape
// counts as No.
TEST_F(ModalStackTest, EscapeAndTheRowsOfAQuestion) {
  struct {
    const char* name;
    bool escape;
    uint32_t row;
    uint32_t answer;
  } const cases[] = {{"escape", true, 0, 2}, {"no", false, 0, 2}, {"yes", false, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture is set up once for the whole test, so each case has to clear what the one before
    // left in the globals.
    ResetGlobals();
    GameState = MATCH_MENU;
    frontend::AskYesNo("Quit?", Q, false, false, false);
    if (c.escape) Escape();
    else Pick(c.row);
    Tick();
    EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
    EXPECT_TRUE(frontend::ModalStack.empty());
    // Starts at 0, which is neither Yes (1) nor No (2), so an answer that was not written cannot
    // pass for a No.
    uint32_t answer = 0;
    EXPECT_TRUE(TakeModalResult(Q, &answer));
    EXPECT_EQ(answer, c.answer);
  }
}

// Leaving the settings, by either way, drops both modals at once and goes straight back to the
// lobby with its chooser as it was. The question that led there still gets an answer, No (2), so
// its asker is not left waiting.
TEST_F(ModalStackTest, SettingsDetourReturnsUnderEveryModalAndAnswersNo) {
  for (bool by_escape : {false, true}) {
    SCOPED_TRACE(by_escape ? "escape" : "done");
    ResetGlobals();
    GameState = IN_LOBBY;
    ChooserType = CHOOSER_LIST;
    ChooserIndex = 3;
    frontend::ShowModalMessage("Welcome", "Lobby", nullptr, false, false);
    // Asked with true as its third argument, unlike the other questions here; picking row 2 then
    // leads to the settings.
    frontend::AskYesNo("Leave?", Q, true, false, false);
    Pick(2);
    Tick();
    EXPECT_EQ(GameState, uint32_t(MODAL_SETTINGS));
    EXPECT_EQ(frontend::ModalStack.size(), 2u) << "the question stays while the settings show";
    int shown = 0;
    // A lambda without captures can still reach a static, so the counter goes through this
    // pointer. It is aimed anew on each pass because shown belongs to one pass only.
    static int* count;
    count = &shown;
    frontend::SettingsScreen = [](float, bool) {
      ++*count;
      // False on the first call and true on the second. The "done" pass therefore needs two Ticks,
      // while the "escape" pass has just one after the key press and must close through Escape.
      return *count > 1;
    };
    if (by_escape) Escape();
    else Tick();  // not done yet
    Tick();
    EXPECT_EQ(GameState, uint32_t(IN_LOBBY));
    EXPECT_EQ(GameMode, MODE_NONE);
    EXPECT_EQ(ChooserIndex, 3u);
    EXPECT_EQ(ChooserType, CHOOSER_LIST);
    EXPECT_TRUE(frontend::ModalStack.empty()) << "the message box is gone too";
    uint32_t answer = 0;
    EXPECT_TRUE(TakeModalResult(Q, &answer));
    EXPECT_EQ(answer, 2u);
  }
}

int TickerResult = 3;
int TickerCalls = 0;
// Supplies the box's text as well as its fate. For result 1 it moves to CHOOSE_LOBBY itself before
// returning, and closing the box must not overwrite that with the screen underneath.
int Ticker(float, std::string& message) {
  ++TickerCalls;
  message = "Retrying";
  if (TickerResult == 1) {
    GameMode = MODE_NONE;
    GameState = CHOOSE_LOBBY;
  }
  return TickerResult;
}

TEST_F(ModalStackTest, TickerResultsKeepHideCloseOrDropTheBox) {
  struct {
    int result;
    bool escape;
    uint32_t state_after;
    size_t stack_after;
  } const cases[] = {
      {2, true, MODAL_MESSAGE, 1},  // hidden this frame; Escape not looked at
      {3, false, MODAL_MESSAGE, 1}, // kept and drawn
      {3, true, MATCH_MENU, 0},     // kept, then Escape closes it
      {0, false, MATCH_MENU, 0},    // closed, the screen under it comes back
      {7, false, MATCH_MENU, 0},    // any other value closes too
      {1, false, CHOOSE_LOBBY, 0},  // the ticker left for another screen: nothing restored
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    ResetGlobals();
    GameState = MATCH_MENU;
    frontend::ShowModalMessage(nullptr, "Connection Problem", &Ticker, false, false);
    TickerResult = c.result;
    // Zeroed after the box is opened, so the count covers just the one Tick below.
    TickerCalls = 0;
    if (c.escape) Escape();
    Tick();
    EXPECT_EQ(TickerCalls, 1);
    EXPECT_EQ(GameState, c.state_after);
    EXPECT_EQ(frontend::ModalStack.size(), c.stack_after);
    if (c.stack_after) {
      // The box was opened with a null message, so this text can only come from the ticker. It is
      // stored even with result 2, when the box is hidden.
      EXPECT_EQ(frontend::ModalStack.back().Message, "Retrying");
    }
  }
}

// Two modals are stacked to show that the interrupted mode, camera and chat come back when the
// last one closes, not when the upper one does.
TEST_F(ModalStackTest, RestoresModeCameraAndChatAndLatchesTheClosingPress) {
  GameState = SPY_SERVER_CHOOSE_LEVEL;
  GameMode = MODE_SPY;
  ::CameraMode = 1;
  ChatState.Shown = 1;  // open, but nothing being typed
  frontend::ShowModalMessage("m", "t", nullptr, false, false);
  EXPECT_EQ(GameMode, MODE_MODAL);
  EXPECT_EQ(::CameraMode, 0u);
  EXPECT_EQ(ChatState.Shown, 0) << "hidden during the modal";
  frontend::AskYesNo("q", Q, false, false, false);
  EXPECT_EQ(frontend::LastNonModalGameState(), uint32_t(SPY_SERVER_CHOOSE_LEVEL));
  Escape();
  Tick();
  EXPECT_EQ(GameState, uint32_t(MODAL_MESSAGE));
  EXPECT_EQ(SkipWorldThisFrame, 0) << "a modal is still open";
  uint32_t answer = 0;
  // The question lay above the message box, so its answer can be collected while that box is still
  // open.
  ASSERT_TRUE(TakeModalResult(Q, &answer));
  Escape();
  Tick();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_LEVEL));
  EXPECT_EQ(GameMode, MODE_SPY);
  EXPECT_EQ(::CameraMode, 1u);
  EXPECT_EQ(ChatState.Shown, 1);
  EXPECT_EQ(IgnoreClickLatch, 1);
  EXPECT_EQ(SkipWorldThisFrame, 1);
  EXPECT_EQ(frontend::LastNonModalGameState(), uint32_t(SPY_SERVER_CHOOSE_LEVEL));
}

// Unlike a chat that is merely open, one with typing in progress is not interrupted, and the fact
// is remembered in ChatTypingBeforeModal.
TEST_F(ModalStackTest, ChatBeingTypedStaysOpenOverTheModal) {
  ChatState.Shown = 1;
  ChatState.TypingStage = 3;
  IsTypingString = 1;
  frontend::AskYesNo("q", Q, false, false, false);
  EXPECT_EQ(IsTypingString, 1);
  EXPECT_EQ(ChatTypingBeforeModal, 1);
}

// Title and message are joined by a colon, a null message leaves the title alone, and a question
// is echoed as it stands. The fourth argument of AskYesNo is what separates the echoed question
// from the silent one.
TEST_F(ModalStackTest, EchoToChatJoinsTitleAndMessage) {
  frontend::ShowModalMessage("Bob left.", "Peer Disconnected", nullptr, true, true);
  frontend::ShowModalMessage(nullptr, "Lobby Disconnected", nullptr, true, true);
  frontend::AskYesNo("Quit?", Q, false, true, false);
  frontend::AskYesNo("Invite?", Q + 1, false, false, false);  // the invitation questions are not echoed
  std::vector<std::string> lines;
  for (const auto& m : ChatState.Messages) lines.push_back(m.Text);
  EXPECT_EQ(lines, (std::vector<std::string>{"Peer Disconnected: Bob left.", "Lobby Disconnected", "Quit?"}));
}

// The frame's check of the states that need the peer, with the front end's boxes and escapes.
TEST_F(ModalStackTest, ConnectionStatesLeadToEscapesAndBoxes) {
  static int ticks;
  // States 0 to 2 leave the match menu for a lobby screen and put a box over it, 3 puts its box
  // over the match menu itself, and 4 and 5 let the menu tick normally.
  struct {
    int state;
    uint32_t under;   // the screen under the box (or the state itself)
    const char* box;  // the box's title, null for none
    bool ticked;
  } const cases[] = {
      {0, CHOOSE_LOBBY, "Lobby Disconnected", false}, {1, CHOOSE_LOBBY, "Lobby Disconnected", false},
      {2, IN_LOBBY, "Peer Disconnected", false},      {3, MATCH_MENU, "Connection Problem", false},
      {4, MATCH_MENU, nullptr, true},                 {5, MATCH_MENU, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    ResetGlobals();
    ticks = 0;
    GameStateTicks[MATCH_MENU] = [](float) { ++ticks; };
    GameState = MATCH_MENU;
    services.connection_state = c.state;
    DispatchGameState(0, 0);
    // When the check opens a box, the interrupted state's own tick does not run in that frame.
    EXPECT_EQ(ticks, c.ticked ? 1 : 0);
    if (c.box) {
      ASSERT_EQ(frontend::ModalStack.size(), 1u);
      EXPECT_EQ(frontend::ModalStack.back().Title, c.box);
      EXPECT_EQ(GameState, uint32_t(MODAL_MESSAGE));
      EXPECT_EQ(frontend::LastNonModalGameState(), c.under);
    } else {
      EXPECT_TRUE(frontend::ModalStack.empty());
      EXPECT_EQ(GameState, c.under);
    }
  }
  // The tick table outlives this test, so the counting lambda is taken out again.
  GameStateTicks[MATCH_MENU] = nullptr;
}

// Each case first opens the box with connection state 3, then changes the state or the time left
// under it and ticks once.
TEST_F(ModalStackTest, ConnectionProblemBoxCountsDownClosesOrLeaves) {
  struct {
    int state_after;
    float seconds_left;
    uint32_t state;
    const char* message;  // null: the box is gone
    const char* next_box;  // the box the frame's check shows next, under it the lobby
  } const cases[] = {
      {3, 20.0f, MODAL_MESSAGE, "Retrying...20.0", nullptr},
      {5, 20.0f, MATCH_MENU, nullptr, nullptr},  // the link is back: the match menu returns
      // Gone for good: the frame's check leaves with the box the peer is shown too.
      {2, 20.0f, MATCH_MENU, nullptr, "Peer Disconnected"},
      {3, 0.0f, IN_LOBBY, nullptr, nullptr},  // out of time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state_after);
    ResetGlobals();
    GameState = MATCH_MENU;
    services.connection_state = 3;
    DispatchGameState(0, 0);
    ASSERT_EQ(GameState, uint32_t(MODAL_MESSAGE));
    // Set once the box is open, so that the next Tick works with the case's own value.
    ConnectionRetrySeconds = c.seconds_left;
    services.connection_state = c.state_after;
    Tick();
    EXPECT_EQ(GameState, c.state);
    if (c.message) {
      ASSERT_EQ(frontend::ModalStack.size(), 1u);
      EXPECT_EQ(frontend::ModalStack.back().Message, c.message);
    } else {
      EXPECT_TRUE(frontend::ModalStack.empty());
      EXPECT_NE(GameMode, MODE_MODAL);
    }
    if (c.next_box) {
      // With state 2 the Tick merely closes the retry box and returns to the match menu. This
      // second check then finds the peer gone, moves to the lobby and shows the new box over it.
      DispatchGameState(0, 0);
      ASSERT_EQ(frontend::ModalStack.size(), 1u);
      EXPECT_EQ(frontend::ModalStack.back().Title, c.next_box);
      EXPECT_EQ(frontend::LastNonModalGameState(), uint32_t(IN_LOBBY));
    }
  }
}

}  // namespace
