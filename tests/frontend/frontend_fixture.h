// The front end's test fixture: a real GL context with the widget fonts made, a 320 x 240
// window as the widgets see it, and the state, chooser, modal and chat globals put back to the
// main menu around each test. The services route the shell's modal and escape calls to the
// front end, with a connection state the test sets.
#pragma once

#include <string>
#include <vector>

#include "frontend/chat_window.h"
#include "frontend/chooser.h"
#include "frontend/game_states.h"
#include "frontend/modal_stack.h"
#include "frontend/widget_fonts.h"
#include "frontend/widgets.h"
#include "shell/chat_display.h"
#include "shell/dispatch.h"
#include "shell/frame.h"
#include "shell/frame_services.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "shell/render_world.h"
#include "shell/shared_routines.h"
#include "shell/startup.h"
#include "support/gl_context.h"
#include "world/world_services.h"

// Stands in for the shell around the front end: service calls go on to the real frontend
// functions, and the fixture sets the globals those functions read and write. SetUp makes the
// fonts, installs the services, fills the modal entries of the tick table and then resets the
// globals; TearDown resets them again and removes what was installed. Between the two, a test
// changes state through helpers such as Escape and Pick and moves the current state on with Tick.
class frontend_services : public game_services {
 public:
  // GetConnectionState returns this as it stands, so a test can change it at any moment and the
  // next query sees the new value.
  int connection_state = 5;
  std::vector<std::string> calls;
  int GetConnectionState() override { return connection_state; }
  // The shell names its ticker by an enum while the front end takes a function pointer; a ticker
  // other than ConnectionRetry becomes null.
  void ShowModalMessage(const char* message, const char* title, modal_ticker ticker, bool echo, bool beep) override {
    frontend::ShowModalMessage(message, title,
                               ticker == modal_ticker::ConnectionRetry ? &frontend::ConnectionRetryTicker : nullptr,
                               echo, beep);
  }
  void AskYesNo(const char* q, uintptr_t who, bool settings, bool echo, bool beep) override {
    frontend::AskYesNo(q, who, settings, echo, beep);
  }
  void EscapeToLobbyChooser(bool quiet) override { frontend::EscapeToLobbyChooser(quiet); }
  void EscapeToLobby(bool quiet) override { frontend::EscapeToLobby(quiet); }
  bool ModalStackEmpty() override { return frontend::ModalStack.empty(); }
  // Sends nothing and only leaves a "pings" entry for each call, which a test can count.
  void TickPings(float) override { calls.push_back("pings"); }
};

// The chat's own formatting and filter behind the frame's drawing of the chat window.
class chat_window_services : public frontend_services {
 public:
  // The state passed in is ignored; the front end's function takes no argument.
  uint32_t ChatDisplayedState(const chat_state&) override { return frontend::GetDisplayedState(); }
  bool ShouldDisplayChatMessage(const chat_message& m) override { return frontend::ShouldDisplayChatMessage(m); }
  std::string FormatChatMessage(const chat_message& m, std::vector<text_run>* runs) override {
    return frontend::FormatChatMessage(m, runs);
  }
  uint32_t ChatLinesToDisplay(const chat_state&) override { return frontend::GetNumLinesToDisplay(); }
};

// Derived fixtures call this SetUp first and this TearDown last, so their own changes sit inside
// the reset state.
class FrontEndTest : public VqGLTest {
 protected:
  frontend_services services;

  void SetUp() override {
    VqGLTest::SetUp();
    // SetUp runs for each test, but the fonts are globals, so the flag has them made once per run
    // of the program.
    static bool fonts = false;
    if (!fonts) {
      fonts = true;
      struct {
        morricklib::simple_font* f;
        const char* face;
        int h;
        bool bold;
      } const list[] = {
          {&FontLucida40, "Lucida Console", 40, false},  {&FontLucida30, "Lucida Console", 30, false},
          {&FontLucida20, "Lucida Console", 20, false},  {&FontLucida18, "Lucida Console", 18, false},
          {&FontLucida16Bold, "Lucida Console", 16, true}, {&FontLucida9, "Lucida Console", 9, false},
          {&FontCourier30Bold, "Courier New", 30, true}, {&FontCourier24Bold, "Courier New", 24, true},
          {&FontCourier20Bold, "Courier New", 20, true}, {&FontCourier18Bold, "Courier New", 18, true},
          {&FontTimes24Bold, "Times New Roman", 24, true}, {&FontTimes20Bold, "Times New Roman", 20, true},
          {&FontTimes16Bold, "Times New Roman", 16, true}, {&FontTimes15Bold, "Times New Roman", 15, true},
          {&FontTimes18Bold, "Times New Roman", 18, true},
      };
      // The table lists the face before the height, while Init takes the height first.
      for (const auto& f : list) f.f->Init(f.h, f.face, f.bold, false);
    }
    SetGameServices(&services);
    WindowWidth = TEST_GL_WIDTH;
    WindowHeight = TEST_GL_HEIGHT;
    WindowHasFocus = 1;
    ActiveInputDevice = MOUSEKEYBOARD_ACTIVE;
    frontend::FixedFrameClock = 0;
    LastFrameTime = 0;
    // Only the modal states get a tick here. In another state Tick does nothing unless the test
    // fills that entry itself.
    GameStateTicks[MODAL_MESSAGE] = &frontend::Tick_MODAL_MESSAGE;
    GameStateTicks[MODAL_YESNO] = &frontend::Tick_MODAL_YESNO;
    GameStateTicks[MODAL_SETTINGS] = &frontend::Tick_MODAL_SETTINGS;
    ResetGlobals();
  }
  void TearDown() override {
    ResetGlobals();
    // The services object is a member of the fixture and dies with it, so the global pointer must
    // be cleared first.
    SetGameServices(nullptr);
    // Clears the whole table, including entries a test has added.
    for (auto& t : GameStateTicks) t = nullptr;
    frontend::FixedFrameClock = -1;
    VqGLTest::TearDown();
  }
  // Runs both before and after each test, so a test neither inherits state nor leaves any behind.
  // A global that a front end test changes belongs here, or in that test's own clean-up.
  static void ResetGlobals() {
    GameState = MAIN_MENU;
    GameMode = MODE_NONE;
    OnTopMenu = 0;
    ::CameraMode = 0;
    frontend::ModalStack.clear();
    frontend::ResetChooser();
    ChooserStep = 0;
    // Rows count from 0, so 0 would mean the first row; -1 stands for none.
    ChooserHoverRow = -1;
    PoppedYesNoQuestioner = 0;
    PoppedYesNoAnswer = 0;
    EscapePressed[0] = EscapePressed[1] = 0;
    IgnoreClickLatch = 0;
    SkipWorldThisFrame = 0;
    IsTypingString = 0;
    TypingString.clear();
    TypingStringCursorPos = 0;
    TypingFinished = 0;
    ChatTypingBeforeModal = 0;
    ChatState.Shown = 0;
    ChatState.TypingStage = 0;
    ChatState.Messages.clear();
    LeftButtonPressed = LeftButtonReleased = 0;
    MouseWheelDelta = 0;
    LastKeyTime = 0;
    // Later than LastKeyTime, 1 against 0, so the mouse counts as the more recent input.
    LastMouseMoveTime = 1;
    frontend::SettingsReturnGameState = MAIN_MENU;
    // Replaces the settings screen with one that draws nothing and returns true at once.
    frontend::SettingsScreen = [](float, bool) { return true; };
  }
  static void Escape() { EscapePressed[0] = EscapePressed[1] = 1; }
  // Picks a row of the chooser on screen, as a click does.
  static void Pick(uint32_t row) {
    // Sets the same two globals that a click leaves behind, so the next chooser call returns the
    // row without any mouse input. The row is not checked against the list's length.
    ChooserIndex = row;
    ChooserChosen = 1;
  }
  static void Tick() {
    // The state is looked up at each call, so a tick that changes GameState hands the next Tick to
    // the new state's function. The time step is 0, so timers do not advance.
    if (GameStateTicks[GameState]) GameStateTicks[GameState](0);
  }
};
