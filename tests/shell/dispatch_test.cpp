// Which tick runs for which game state, the connection check, pings, the update offer, the
// in-play menu on Escape and the animation rule of the tick phase.
#include "fake_services.h"
#include "shell/shared_routines.h"

namespace {

// Drives DispatchGameState and TickPhase against the fake services and reads back what happened.
// The fixture puts a recorder in each slot of the tick table; a recorder stores its state number
// and time step in the two variables here, so a test can tell which tick ran. The value ~0u means
// none did, and it has to be set again before a dispatch whose result matters. Effects on other
// subsystems are read from the services' recorded calls, which tests clear between cases.
uint32_t TickedState = ~0u;
float TickedDt = 0;

// A tick is handed only a time step, so the state number is carried by the instantiation itself.
template <uint32_t S>
void RecordTick(float dt) {
  TickedState = S;
  TickedDt = dt;
}

// The fold over the comma operator makes one assignment per number in the sequence, from 0 to
// NUM_GAME_STATES - 1.
template <uint32_t... S>
void FillTicks(std::integer_sequence<uint32_t, S...>) {
  ((GameStateTicks[S] = &RecordTick<S>), ...);
}

class DispatchTest : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    // This has to follow the base SetUp, which sets every entry of the tick table to null.
    FillTicks(std::make_integer_sequence<uint32_t, NUM_GAME_STATES>());
    TickedState = ~0u;
  }
};

TEST_F(DispatchTest, EveryStateRunsItsOwnTickWhenConnected) {
  services.connection_state = 5;
  for (uint32_t s = 0; s < NUM_GAME_STATES; ++s) {
    TickedState = ~0u;
    GameState = s;
    // The two time steps differ so that the check on TickedDt shows the second one, 0.02, is what
    // reaches the tick.
    DispatchGameState(0.016f, 0.02f);
    // FillTicks gave this state a recorder too, so an unchanged ~0u means the dispatcher itself
    // declined to run it.
    if (s == NO_GAME_STATE_38) {
      EXPECT_EQ(TickedState, ~0u);
    } else {
      EXPECT_EQ(TickedState, s) << GameStateInfo(s).name;
      EXPECT_FLOAT_EQ(TickedDt, 0.02f);
    }
  }
  GameState = 43;  // past the table: the unknown state's handling
  TickedState = ~0u;
  DispatchGameState(0.016f, 0.02f);
  EXPECT_EQ(TickedState, ~0u);
}

TEST_F(DispatchTest, ConnectionCheckedStates) {
  // Exactly HELLO, MATCH_MENU, the spy-server and sniper-client states and the unknown 38.
  for (uint32_t s = 0; s < NUM_GAME_STATES; ++s) {
    // The range leans on the enumerators' order: a state numbered between SPY_SERVER_CHOOSE_LEVEL
    // and 38 is expected to need a connection. States outside it are checked to need none.
    const bool expected = s == HELLO || s == MATCH_MENU || (s >= SPY_SERVER_CHOOSE_LEVEL && s <= 38);
    EXPECT_EQ(GameStateInfo(s).needs_connection, expected) << s;
  }
}

TEST_F(DispatchTest, ConnectionLossTable) {
  struct {
    int state;
    bool ticks;
    const char* call;
    const char* modal;
    const char* log;
  } cases[] = {
      {0, false, "escape-chooser", "modal:Lobby Disconnected", "Lobby disconnected, bailing to choose lobby.\n"},
      {1, false, "escape-chooser", "modal:Lobby Disconnected", "Lobby disconnected, bailing to choose lobby.\n"},
      {2, false, "escape-lobby", "modal:Peer Disconnected", "Connection lost permanently, bailing to lobby.\n"},
      {3, false, nullptr, "modal:Connection Problem", "Connection lost temporarily, will keep trying for 20 seconds...\n"},
      {4, true, "tick-pings", nullptr, nullptr},
      {5, true, "tick-pings", nullptr, nullptr},
      {6, false, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Both records are emptied for each row, since rows 0 and 1 expect the same call, title and
    // log text and each must produce its own.
    services.calls.clear();
    ClearCapturedLog();
    services.connection_state = c.state;
    GameState = SPY_SERVER_PLAYING;
    TickedState = ~0u;
    DispatchGameState(0.016f, 0.016f);
    EXPECT_EQ(TickedState == SPY_SERVER_PLAYING, c.ticks) << c.state;
    // A null column is skipped, not asserted to be absent; for state 6 the row checks only that no
    // tick ran.
    if (c.call) {
      EXPECT_EQ(services.Count(c.call), 1u) << c.state;
    }
    if (c.modal) {
      EXPECT_EQ(services.Count(c.modal), 1u) << c.state;
    }
    if (c.log) {
      EXPECT_NE(CapturedLog().find(c.log), std::string::npos) << c.state << CapturedLog();
    }
  }
  // The temporary loss waits for the peer's time-out.
  EXPECT_FLOAT_EQ(ConnectionRetrySeconds, PeerTimeoutSeconds);
  // Menu states run without a connection.
  services.connection_state = 0;
  GameState = MAIN_MENU;
  DispatchGameState(0.016f, 0.016f);
  EXPECT_EQ(TickedState, MAIN_MENU);
}

TEST_F(DispatchTest, PingsGoOutOneSecondApart) {
  GameState = SPY_SERVER_PLAYING;
  PingsRemaining = 3;
  PingSequence = 7;
  std::vector<std::string> pings;
  std::vector<int> frames;
  // With pings due near frames 0, 60 and 120, a fourth would fall near frame 180, so 200 frames
  // are enough to show that PingsRemaining stops them. The gaps may be off by one frame because
  // summed float steps of 1/60 need not reach a second exactly.
  for (int frame = 0; frame < 200; ++frame) {  // 3.33 s
    services.calls.clear();
    DispatchGameState(1.0f / 60, 1.0f / 60);
    // Matching at position 0 leaves out "tick-pings", which is recorded in the same list.
    for (const auto& c : services.calls)
      if (c.rfind("ping ", 0) == 0) pings.push_back(c), frames.push_back(frame);
  }
  EXPECT_EQ(pings, (std::vector<std::string>{"ping 7", "ping 8", "ping 9"}));
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], 0);
  EXPECT_NEAR(frames[1] - frames[0], 60, 1);
  EXPECT_NEAR(frames[2] - frames[1], 60, 1);
  EXPECT_EQ(PingsRemaining, 0u);
}

TEST_F(DispatchTest, UpdateOfferByState) {
  struct {
    uint32_t state;
    const char* expected;
  } cases[] = {
      {SNIPER_CLIENT_PLAYING, nullptr},
      {MAIN_MENU, "ask:Update Available!\nYou must update before you can play online.\nDownload now?"},
      {MATCH_MENU, "ask:Update Available!\nDownload now?"},
      {SPY_SERVER_SYNCING, "ask:Update Available!\nDownload now?"},
      {PRACTICE_SPY, "ask:Update Available!\nYou must update before you can play online.\nDownload now?"},
  };
  services.update_available = true;
  for (const auto& c : cases) {
    services.calls.clear();
    services.chat_lines.clear();
    // Cleared so that each row is a first offer; the second TickPhase below runs with whatever the
    // first one left here.
    UpdatePromptShown = 0;
    GameState = c.state;
    TickPhase(0.016f, 0.016f);
    if (c.expected) {
      EXPECT_EQ(services.Count(c.expected), 1u) << c.state;
    } else {
      EXPECT_EQ(services.chat_lines,
                std::vector<std::string>{"Update available, go to Match Menu to start downloading!"});
    }
    // Asked once a run.
    services.calls.clear();
    TickPhase(0.016f, 0.016f);
    // Equal counts mean that pings were the only calls in the second frame, so the question was
    // not repeated.
    EXPECT_EQ(services.calls.size(), services.Count("tick-pings")) << c.state;
  }
  // A yes starts the download on the frame that takes it.
  PoppedYesNoQuestioner = reinterpret_cast<uintptr_t>(&UpdatePromptShown);
  PoppedYesNoAnswer = 1;
  // With no update on offer, the download can only be started by the answer.
  services.update_available = false;
  TickPhase(0.016f, 0.016f);
  EXPECT_EQ(services.Count("start-update"), 1u);
  EXPECT_EQ(UpdatePromptShown, 0);
}

TEST_F(DispatchTest, EscapeOpensTheInPlayMenuOnlyWhilePlaying) {
  for (uint32_t state : {PRACTICE_SPY, MAIN_MENU}) {
    GameState = state;
    OnTopMenu = 0;
    // Starting from 4 tells an index reset to 0 by the opening menu from one left alone.
    ChooserIndex = 4;
    EscapePressed[0] = EscapePressed[1] = 1;
    TickPhase(0.016f, 0.016f);
    EXPECT_EQ(OnTopMenu, state == PRACTICE_SPY ? 1u : 0u) << state;
    EXPECT_EQ(ChooserIndex, state == PRACTICE_SPY ? 0u : 4u) << state;
  }
}

TEST_F(DispatchTest, NoAnimationUnderAModal) {
  services.characters = {FakeCharacter(0), FakeCharacter(1)};
  GameMode = MODE_SPY;
  TickPhase(0.016f, 0.016f);
  EXPECT_EQ(services.animation_ticks, 2);
  EXPECT_EQ(FrameCharacters.size(), 2u);
  GameMode = MODE_MODAL;
  TickPhase(0.016f, 0.016f);
  // The counter runs on across both frames: still 2 means that the modal frame animated neither
  // character.
  EXPECT_EQ(services.animation_ticks, 2);
}

TEST_F(DispatchTest, ModalResultIsTakenOnce) {
  PoppedYesNoQuestioner = 42;
  PoppedYesNoAnswer = 2;
  uint32_t answer = 0;
  // The wrong questioner, 41, gets nothing and leaves the result in place. Passing null only asks
  // whether there is one, so it can be repeated; passing a pointer copies the answer, 2, and uses
  // it up, so the last call fails.
  EXPECT_FALSE(TakeModalResult(41, &answer));
  EXPECT_TRUE(TakeModalResult(42, nullptr));
  EXPECT_TRUE(TakeModalResult(42, nullptr));
  EXPECT_TRUE(TakeModalResult(42, &answer));
  EXPECT_EQ(answer, 2u);
  EXPECT_FALSE(TakeModalResult(42, &answer));
}

}  // namespace
