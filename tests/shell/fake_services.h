// A recording stand-in for the subsystems above the shell, and a fixture that puts the frame's
// globals back to a known state around each test.
#pragma once

#include <string>
#include <vector>

#include "base/log.h"
#include "base/profiler.h"
#include "shell/chat_display.h"
#include "shell/dispatch.h"
#include "shell/frame.h"
#include "shell/frame_services.h"
#include "shell/input_mapping.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "shell/render_world.h"
#include "shell/startup.h"
#include "support/test_fixture.h"

// Answers the shell's service calls from plain fields and records what it was asked to do. A test
// sets fields such as connection_state or spy, runs frame code, then reads the recorded strings,
// keys and counters. Records pile up in call order until the test clears them. FrameTest holds one
// of these, installs it before each test together with a reset of the frame's globals, and
// detaches it afterwards.
class fake_services : public game_services {
 public:
  std::vector<std::string> calls;
  std::vector<std::string> chat_lines;
  int connection_state = 5;
  bool update_available = false;
  character_data* spy = nullptr;
  bool spy_ai = false;
  std::vector<character_data*> characters;
  int animation_ticks = 0;

  void Call(const std::string& what) { calls.push_back(what); }
  size_t Count(const std::string& what) const {
    size_t n = 0;
    // Only whole strings match, so "ping 7" does not count "ping 70"; arguments recorded as part
    // of the text must be given too.
    for (const auto& c : calls) n += c == what;
    return n;
  }

  int GetConnectionState() override { return connection_state; }
  void PrintChatLine(const char* text, uint32_t, uint32_t) override { chat_lines.push_back(text); }
  // Only the message is kept; the questioner and the flags are dropped, so tests cannot check them
  // through calls.
  void AskYesNo(const char* message, uintptr_t, bool, bool, bool) override { Call(std::string("ask:") + message); }
  void ShowModalMessage(const char*, const char* title, modal_ticker, bool, bool) override {
    Call(std::string("modal:") + title);
  }
  void EscapeToLobbyChooser(bool) override { Call("escape-chooser"); }
  void EscapeToLobby(bool) override { Call("escape-lobby"); }
  void TickPings(float) override { Call("tick-pings"); }
  void SendPings(uint32_t sequence) override { Call("ping " + std::to_string(sequence)); }
  bool IsLobbyUpdateAvailable() override { return update_available; }
  bool StartLobbyUpdating() override {
    Call("start-update");
    return true;
  }
  // Assignment replaces whatever the caller's vector held, so characters of an earlier frame do
  // not linger.
  void GatherCharacters(std::vector<character_data*>* out) override { *out = characters; }
  // Counted apart from calls, so animation does not disturb tests that compare the size of that
  // list.
  void TickCharacterAnimation(character_data*, float) override { ++animation_ticks; }
  character_data* SpyCharacter() override { return spy; }
  bool IsAIControlled(const character_data* c) override { return c == spy && spy_ai; }
  bool TakeOverCharacter(character_data* c) override {
    // Taking over the spy makes IsAIControlled answer false for it from then on; for another
    // character the call is recorded but changes no state.
    if (c == spy) spy_ai = false;
    Call("take-over");
    return true;
  }
  void PushRoundEvent(const char* code, uint32_t, uint32_t, uint32_t, uint32_t value) override {
    Call(std::string("event:") + code + " " + std::to_string(value));
  }
  void SetIdle(bool idle) override { Call(idle ? "idle" : "active"); }
  int ActionCount(int) override { return 1; }
  // The two indices differ, 7 for set 1 and 3 for other sets, so a recorded activation shows which
  // set's index was passed on.
  int ActionIndex(int set) override { return set == 1 ? 7 : 3; }
  void ActivatePlayerAction(int set, int index) override {
    // A negative index leaves no record.
    if (index >= 0) Call("activate " + std::to_string(set) + " " + std::to_string(index));
  }
  bool ChatHandleTypingKey(chat_state&, int key, bool) override {
    // The key is recorded whether or not it is then reported as consumed.
    typed_keys.push_back(key);
    return consume_typing;
  }
  std::vector<int> typed_keys;
  bool consume_typing = false;
  uint32_t camera_mode = 0;
  uint32_t CameraMode() override { return camera_mode; }
};

// Fake characters: only their addresses are ever used.
inline character_data* FakeCharacter(int i) {
  // An inline function's static is shared by the whole program, so the same i gives the same
  // address everywhere. The index must stay within 0 to 15.
  static char storage[16];
  return reinterpret_cast<character_data*>(&storage[i]);
}

// Puts the frame's globals back to a known state, with services answering for the subsystems.
inline void ResetFrameGlobals(fake_services* services) {
  Prof_init();
  SetGameServices(services);
  ResetFrameEnvironment();
  FrameEnvironment.has_focus = [] { return true; };
  FrameEnvironment.swap_buffers = [] {};
  FrameEnvironment.keep_awake = [](bool) {};
  FrameEnvironment.read_mouse_motion = nullptr;
  NextPresentTime = 0;
  GameState = MAIN_MENU;
  GameMode = MODE_NONE;
  OnTopMenu = 0;
  ChooserType = CHOOSER_NONE;
  QuitRequested = false;
  FrameReentryDepth = 0;
  TimeScale = 1.0f;
  WindowHasFocus = 1;
  IgnoreClickLatch = 0;
  IsTypingString = 0;
  TypingString.clear();
  TypingStringCursorPos = 0;
  SwallowChar = 0;
  ChatState = chat_state();
  ClearVirtualKeyStates();
  for (auto& k : KeyPressedThisFrame) k = 0;
  // A fixture that needs ticks must fill the table after this reset.
  for (auto& t : GameStateTicks) t = nullptr;
  EscapePressed[0] = EscapePressed[1] = 0;
  PingsRemaining = 0;
  PingTimer = 0;
  PingSequence = 0;
  UpdatePromptShown = 0;
  PoppedYesNoQuestioner = 0;
  ActiveInputDevice = MOUSEKEYBOARD_ACTIVE;
  SpyTakeoverLatch = 0;
  LeftButtonWasDown = 0;
  // Assigning a new object resets all of the button's fields, including any added later.
  ActionButton1 = action_button();
  ActionButton2 = action_button();
  LastMouseMoveTime = LastKeyTime = LastPadActivityTime = 0;
  LobbyIdleReported = 0;
  MouseWheelDelta = 0;
}

inline void RestoreFrameGlobals() {
  // The services belong to the fixture, which is destroyed after TearDown, so the global pointer
  // must not outlive it.
  SetGameServices(nullptr);
  ResetFrameEnvironment();
  QuitRequested = false;
  // The frames a test ran are not the process's: the log's frame stamp starts from 0 again.
  FrameCount = 0;
  // Nor are its presses the next test's: a chooser step or a button edge left over would be
  // read as that test's own input.
  ChooserStep = 0;
  LeftButtonPressed = LeftButtonReleased = RightButtonPressed = LeftDragged = 0;
  ClickedNoCharacter = 0;
}

class FrameTest : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    // Runs after the base SetUp; TearDown undoes the two in reverse order. A derived fixture that
    // overrides either must call this one.
    ResetFrameGlobals(&services);
  }
  void TearDown() override {
    RestoreFrameGlobals();
    VqTest::TearDown();
  }

  // The test framework builds a new fixture for each test, so records and answers start from their
  // defaults.
  fake_services services;
};
