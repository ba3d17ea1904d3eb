// Input through the window's messages: key state and focus, text entry and its word rules, game
// keys, the wheel, the click latch, window keys, the action buttons, the spy take-over latch,
// and the mouse ray.
#include <cmath>

#include "base/camera.h"
#include "base/utils.h"
#include "fake_services.h"
#include "platform/keys.h"
#include "platform/platform.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "shell/mouse_ray.h"
#include "shell/window_proc.h"

namespace {

using namespace platform;
using k = window_message_kind;

window_message Key(int vk, bool down, bool repeat = false) {
  window_message m;
  m.kind = down ? k::KeyDown : k::KeyUp;
  m.vk = vk;
  m.repeat = repeat;
  return m;
}
window_message Char(const char* text) {
  window_message m;
  m.kind = k::Char;
  snprintf(m.text, sizeof m.text, "%s", text);
  return m;
}
window_message Button(int vk, bool down) {
  window_message m;
  m.kind = down ? k::ButtonDown : k::ButtonUp;
  m.button = vk;
  return m;
}
void Send(const window_message& m) { WindowProc(m); }

class InputTest : public FrameTest {};

TEST_F(InputTest, KeyQueriesNeedTheFocus) {
  Send(Key('W', true));
  EXPECT_TRUE(IsKeyDown('w'));
  EXPECT_TRUE(IsVirtualKeyDown('W'));
  EXPECT_TRUE(WasKeyPressed('w'));
  WindowHasFocus = 0;
  EXPECT_FALSE(IsKeyDown('w'));
  EXPECT_FALSE(IsShiftDown());
  EXPECT_TRUE(WasKeyPressed('w'));  // the frame's event, not a query of the keyboard
  WindowHasFocus = 1;
  Send(Key('W', false));
  EXPECT_FALSE(IsKeyDown('w'));
}

TEST_F(InputTest, RepeatsAreNotFirstPresses) {
  Send(Key('Q', true));
  const double first = LastKeyTime;
  KeyPressedThisFrame[size_t('Q')] = 0;
  SleepSeconds(0.002f);
  Send(Key('Q', true, true));
  EXPECT_EQ(KeyPressedThisFrame[size_t('Q')], 0);
  EXPECT_EQ(LastKeyTime, first);
  Send(Key('Q', false));
  EXPECT_EQ(LastKeyTime, first);  // key-ups never count
}

TEST_F(InputTest, TOpensChatAndItsOwnCharacterIsSwallowed) {
  Send(Key('T', true));
  EXPECT_EQ(IsTypingString, 1);
  EXPECT_EQ(ChatState.Shown, 1);
  EXPECT_EQ(ChatState.TypingStage, 1u);
  EXPECT_EQ(std::string(services.typed_keys.begin(), services.typed_keys.end()), "/say ");
  Send(Char("t"));
  EXPECT_EQ(TypingString, "");
  Send(Char("t"));
  EXPECT_EQ(TypingString, "t");
}

TEST_F(InputTest, WhisperCommandsByLastPartner) {
  struct {
    uint32_t from, to;
    const char* command;
  } cases[] = {{3, 0, "/reply "}, {0, 4, "/retell "}, {0, 0, "/whisper "}, {3, 4, "/reply "}};
  for (const auto& c : cases) {
    IsTypingString = 0;
    services.typed_keys.clear();
    ChatState.LastFromClientID = c.from;
    ChatState.LastToClientID = c.to;
    Send(Key('I', true));
    EXPECT_EQ(std::string(services.typed_keys.begin(), services.typed_keys.end()), c.command);
    EXPECT_EQ(SwallowChar, 'i');
  }
}

TEST_F(InputTest, WordRules) {
  struct {
    const char* text;
    uint32_t cursor;
    bool next;
    uint32_t want;
  } cases[] = {
      {"foo bar", 0, true, 4},  {"foo bar", 3, true, 7},  // the search starts one byte after the cursor
      {"foo bar", 7, false, 4}, {"foo  bar", 8, false, 5}, {"foo  bar", 5, false, 0},
      {"foo", 1, false, 0},     {"", 0, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.next ? NextWordStart(c.text, c.cursor) : PreviousWordStart(c.text, c.cursor), c.want)
        << c.text << " " << c.cursor;
}

TEST_F(InputTest, EditingKeys) {
  IsTypingString = 1;
  TypingString = "foo bar";
  TypingStringCursorPos = 7;
  Send(Key(VK_CONTROL, true));
  Send(Key(VK_BACK, true));
  EXPECT_EQ(TypingString, "foo ");
  EXPECT_EQ(TypingStringCursorPos, 4u);
  TypingString = "foo  bar";
  TypingStringCursorPos = 8;
  Send(Key(VK_LEFT, true));
  EXPECT_EQ(TypingStringCursorPos, 5u);
  Send(Key(VK_DELETE, true));  // from 5 to the end of the text
  EXPECT_EQ(TypingString, "foo  ");
  Send(Key(VK_CONTROL, false));
  Send(Key(VK_HOME, true));
  EXPECT_EQ(TypingStringCursorPos, 0u);
  Send(Key(VK_DELETE, true));
  EXPECT_EQ(TypingString, "oo  ");
  // Only printable characters, never past the limit.
  TypingStringLimit = 6;
  TypingStringCursorPos = 4;
  Send(Char("\x7f"));
  Send(Char("xyz"));
  EXPECT_EQ(TypingString, "oo  x");
}

// Typed, pasted and copied text is the code page's bytes: "é" can be typed and pasted, and a
// copied chat line reaches the clipboard as the characters it shows.
TEST_F(InputTest, TypedPastedAndCopiedTextInTheCodePage) {
  struct {
    const char* what;
    const char* typed;
    std::string text;
  } const cases[] = {
      {"an accented letter", "caf\xC3\xA9", "caf\xE9"},
      {"the euro and a no-break space", "\xE2\x82\xAC\xC2\xA0", "\x80\xA0"},
      {"a character the code page lacks is left out", "a\xE6\x97\xA5" "b", "ab"},
      {"control characters are not typed", "a\x01\x7f", "a"},
  };
  TypingStringLimit = 256;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IsTypingString = 1;
    TypingString.clear();
    TypingStringCursorPos = 0;
    Send(Char(c.typed));
    EXPECT_EQ(TypingString, c.text);
  }

  ::SetClipboardText("probe", 5);
  if (::GetClipboardText() != "probe") GTEST_SKIP() << "no clipboard";
  platform::SetClipboardText("Caf\xC3\xA9 \xE2\x80\x93 ok");
  TypingString.clear();
  TypingStringCursorPos = 0;
  ChatState.TypingStage = 3;
  Send(Key(VK_CONTROL, true));
  Send(Key('V', true));
  EXPECT_EQ(TypingString, "Caf\xE9 \x96 ok");
  ChatState.TypingStage = 0;
  IsTypingString = 0;
  chat_message m;
  m.Text = "na\xEFve";
  ChatState.Messages.push_back(m);
  Send(Key('C', true));
  Send(Key(VK_CONTROL, false));
  EXPECT_EQ(platform::GetClipboardText(), "na\xC3\xAFve");
}

TEST_F(InputTest, PasteStopsBelowTheLimit) {
  const std::string clip(300, 'a');
  ::SetClipboardText(clip.c_str(), uint32_t(clip.size()));
  if (::GetClipboardText() != clip) GTEST_SKIP() << "no clipboard";
  IsTypingString = 1;
  ChatState.TypingStage = 3;
  TypingStringLimit = 256;
  Send(Key(VK_CONTROL, true));
  Send(Key('V', true));
  EXPECT_EQ(TypingString, std::string(255, 'a'));
  EXPECT_EQ(ChatState.Message, TypingString);
  EXPECT_EQ(services.chat_lines, std::vector<std::string>{"Clipboard contents too long, truncated."});
}

TEST_F(InputTest, GameKeys) {
  // Alt+F4 quits; Alt alone does nothing.
  Send(Key(VK_MENU, true));
  EXPECT_FALSE(QuitRequested);
  window_message f4 = Key(VK_F4, true);
  f4.alt = true;
  Send(f4);
  EXPECT_TRUE(QuitRequested);
  QuitRequested = false;
  Send(Key(VK_MENU, false));
  // W steers an open list chooser and goes no further.
  ChooserType = CHOOSER_LIST;
  Send(Key('W', true));
  EXPECT_EQ(ChooserStep, -1);
  Send(Key(VK_DOWN, true));
  EXPECT_EQ(ChooserStep, 1);
  ChooserType = CHOOSER_NONE;
  // Ctrl+C with no chat messages leaves the chat alone.
  Send(Key(VK_CONTROL, true));
  Send(Key('C', true));
  Send(Key(VK_CONTROL, false));
  EXPECT_TRUE(services.chat_lines.empty());
  // Escape hides a shown chat, otherwise it is the game's Escape.
  ChatState.Shown = 1;
  Send(Key(VK_ESCAPE, true));
  EXPECT_EQ(ChatState.Shown, 0);
  EXPECT_EQ(EscapePressed[0], 0);
  Send(Key(VK_ESCAPE, true));
  EXPECT_EQ(EscapePressed[0], 1);
  // On the results screens ("Hit Escape to play again") one press both hides the chat and acts.
  for (uint32_t results : {uint32_t(PRACTICE_RESULTS), uint32_t(SPY_SERVER_RESULTS), uint32_t(SNIPER_CLIENT_RESULTS)}) {
    GameState = results;
    EscapePressed[0] = 0;
    ChatState.Shown = 1;
    Send(Key(VK_ESCAPE, true));
    EXPECT_EQ(ChatState.Shown, 0) << results;
    EXPECT_EQ(EscapePressed[0], 1) << results;
  }
  EscapePressed[0] = 0;
  // R moves between the lobby and its rooms.
  GameState = IN_LOBBY;
  Send(Key('R', true));
  EXPECT_EQ(GameState, uint32_t(CHOOSE_ROOM));
  Send(Key('R', true));
  EXPECT_EQ(GameState, uint32_t(IN_LOBBY));
  // The keep-awake key changes nothing.
  Send(Key(VK_F24, true));
  EXPECT_EQ(KeyPressedThisFrame[VK_F24], 0);
}

TEST_F(InputTest, Wheel) {
  struct {
    int delta;
    float want;
  } cases[] = {{30, 1}, {-240, -2}, {120, 1}, {-30, -1}, {0, 0}, {180, 1.5f}};
  for (const auto& c : cases) {
    window_message m;
    m.kind = k::MouseWheel;
    m.wheel = c.delta;
    Send(m);
    EXPECT_FLOAT_EQ(MouseWheelDelta, c.want) << c.delta;
  }
}

TEST_F(InputTest, ActivatingClickIsIgnoredUntilAllButtonsAreUp) {
  WindowHasFocus = 0;
  Send(Button(VK_LBUTTON, true));
  EXPECT_EQ(IgnoreClickLatch, 1);
  EXPECT_EQ(LeftButtonPressed, 0);
  WindowHasFocus = 1;
  EXPECT_FALSE(IsLeftButtonDown());
  Send(Button(VK_LBUTTON, false));
  EXPECT_EQ(LeftButtonReleased, 0);
  Idle();  // focused, no button down: the latch goes
  EXPECT_EQ(IgnoreClickLatch, 0);
  Send(Button(VK_LBUTTON, true));
  EXPECT_EQ(LeftButtonPressed, 1);
  EXPECT_TRUE(IsLeftButtonDown());
  // Alt+click records nothing.
  LeftButtonPressed = 0;
  Send(Button(VK_LBUTTON, false));
  Send(Key(VK_MENU, true));
  Send(Button(VK_LBUTTON, true));
  EXPECT_EQ(LeftButtonPressed, 0);
  Send(Key(VK_MENU, false));
}

TEST_F(InputTest, WindowKeys) {
  property* root = CreateProperty(SubGroupProp, "root", nullptr, false, nullptr);
  property* saved = Config;
  Config = root;
  window_message m;
  m.kind = k::Size;
  m.x = 1000, m.y = 700;
  Send(m);
  EXPECT_EQ(GetSubPropertyInt(Config, "window|width", 0), 1000);
  m.size_state = SIZE_MAXIMIZED, m.x = 1920, m.y = 1080;
  Send(m);
  EXPECT_EQ(GetSubPropertyInt(Config, "window|maximize", 0), 1);
  EXPECT_EQ(GetSubPropertyInt(Config, "window|width", 0), 1000);  // the restored size stays
  m.size_state = SIZE_MINIMIZED, m.x = 0, m.y = 0;
  Send(m);
  EXPECT_EQ(GetSubPropertyInt(Config, "window|maximize", 1), 0);
  EXPECT_EQ(GetSubPropertyInt(Config, "window|height", 0), 700);
  EXPECT_EQ(WindowWidth, 0);
  window_message move;
  move.kind = k::Move;
  move.x = 50, move.y = 60, move.minimized = true;
  Send(move);
  EXPECT_EQ(GetSubPropertyInt(Config, "window|x", -1), -1);
  move.minimized = false;
  Send(move);
  EXPECT_EQ(GetSubPropertyInt(Config, "window|x", -1), 50);
  m.size_state = SIZE_RESTORED, m.x = 1280, m.y = 720;
  Send(m);
  Config = saved;
  DestroyProperty(root);
}

TEST_F(InputTest, RepeatedMouseMoveIsNoActivity) {
  window_message m;
  m.kind = k::MouseMove;
  m.x = 10, m.y = 20;
  Send(m);  // the first move only sets what later moves are compared with
  m.x = 11;
  Send(m);
  const double moved = LastMouseMoveTime;
  EXPECT_GT(moved, 0);
  EXPECT_EQ(Camera.MousePosition.x, 11);
  EXPECT_EQ(Camera.MousePosition.y, float(WindowHeight - 1 - 20));  // counted from the bottom edge
  EXPECT_EQ(Camera.MouseMotion.x, 1);
  SleepSeconds(0.002f);
  Send(m);
  EXPECT_EQ(LastMouseMoveTime, moved);
  // Dragging needs the left button down and no clicked character.
  SetVirtualKeyState(VK_LBUTTON, true);
  m.x = 12;
  Send(m);
  EXPECT_EQ(LeftDragged, 1);
  SetVirtualKeyState(VK_LBUTTON, false);
}

TEST_F(InputTest, ActionButtonOverThreeFrames) {
  action_button b;
  const float dt = 1.0f / 60;
  b.Update(true, dt);
  EXPECT_EQ(b.Pressed, 1);
  b.Update(true, dt);
  EXPECT_EQ(b.Pressed, 0);
  b.Update(true, dt);
  EXPECT_EQ(b.Pressed, 0);
  EXPECT_FLOAT_EQ(b.HeldTime, 2 * dt);
  b.Update(false, dt);
  EXPECT_EQ(b.Released, 1);
  EXPECT_EQ(b.HeldTime, 0);
}

TEST_F(InputTest, TakeOverClickDoesNotAlsoAct) {
  services.spy = FakeCharacter(0);
  services.spy_ai = true;
  services.camera_mode = 1;
  GameState = PRACTICE_SPY;
  auto frame = [](bool left) {
    SetVirtualKeyState(VK_LBUTTON, left);
    MapFrameInput(1.0f / 60, 1.0f / 60, 1.0);
    LeftButtonWasDown = FrameLeftButtonDown;
  };
  frame(true);
  EXPECT_EQ(services.Count("take-over"), 1u);
  EXPECT_EQ(services.Count("event:Sai 101"), 1u);
  frame(true);
  frame(false);
  EXPECT_EQ(ActionButton1.Pressed, 0);
  EXPECT_EQ(services.Count("activate 0 3"), 0u);
  frame(true);
  EXPECT_EQ(services.Count("activate 0 3"), 1u);
}

// A click pressed and let go between two frames, as a quick click reaches a slow frame: it takes
// the spy over, with no action started by either button in that frame, and the next quick click
// starts the action.
TEST_F(InputTest, AQuickClickTakesOverAndTheNextActs) {
  services.spy = FakeCharacter(0);
  services.spy_ai = true;
  services.camera_mode = 1;
  GameState = PRACTICE_SPY;
  auto frame = [] {
    MapFrameInput(1.0f / 60, 1.0f / 60, 1.0);
    LeftButtonWasDown = FrameLeftButtonDown;
    LeftButtonPressed = RightButtonPressed = 0;
  };
  SetVirtualKeyState(VK_RBUTTON, true);  // the other button held through the takeover
  Send(Button(VK_LBUTTON, true));
  Send(Button(VK_LBUTTON, false));
  frame();
  EXPECT_EQ(services.Count("take-over"), 1u);
  EXPECT_EQ(services.Count("event:Sai 101"), 1u);
  EXPECT_EQ(services.Count("activate 0 3") + services.Count("activate 1 7"), 0u) << "the takeover acted";
  SetVirtualKeyState(VK_RBUTTON, false);
  frame();
  Send(Button(VK_LBUTTON, true));
  Send(Button(VK_LBUTTON, false));
  frame();
  EXPECT_EQ(services.Count("activate 0 3"), 1u) << "the next quick click did not act";
  EXPECT_EQ(services.Count("take-over"), 1u);
}

TEST_F(InputTest, BothButtonsStartOnlyTheSpyAction) {
  services.camera_mode = 1;
  SetVirtualKeyState(VK_LBUTTON, true);
  SetVirtualKeyState(VK_RBUTTON, true);
  MapFrameInput(1.0f / 60, 1.0f / 60, 1.0);
  EXPECT_EQ(services.Count("activate 1 7"), 1u);
  EXPECT_EQ(services.Count("activate 0 3"), 0u);
  // Camera mode 0 (menus): the buttons do not count.
  services.calls.clear();
  services.camera_mode = 0;
  ActionButton1 = action_button();
  ActionButton2 = action_button();
  MapFrameInput(1.0f / 60, 1.0f / 60, 1.0);
  EXPECT_TRUE(services.calls.empty());
}

TEST_F(InputTest, LobbyIdleAfterFiveMinutes) {
  MapFrameInput(0.016f, 0.016f, 299.0);
  EXPECT_EQ(services.Count("idle"), 0u);
  MapFrameInput(0.016f, 0.016f, 301.0);
  MapFrameInput(0.016f, 0.016f, 302.0);
  EXPECT_EQ(services.Count("idle"), 1u);
  LastMouseMoveTime = 302.0;
  MapFrameInput(0.016f, 0.016f, 302.5);
  EXPECT_EQ(services.Count("active"), 1u);
}

TEST_F(InputTest, MouseRay) {
  Camera.SetViewport(1279, 719);
  Camera.Update(nullptr);
  EXPECT_LT(Distance(Camera.Unproject(1279 / 2.0f, 719 / 2.0f), Camera.Target), 1e-4f);
  // The sniper aims through the centre pixel (639, 359), whatever the mouse does.
  WindowWidth = 1279, WindowHeight = 719;
  services.camera_mode = 2;
  Camera.MousePosition = morricklib::vector_2(5, 5);
  morricklib::vector_3 o, d;
  GetMouseRay(&o, &d);
  EXPECT_EQ(o, Camera.Position);
  EXPECT_LT(Distance(o + d, Camera.Unproject(639, 359)), 1e-4f);
  services.camera_mode = 1;
  GetMouseRay(&o, &d);
  EXPECT_LT(Distance(o + d, Camera.Unproject(5, 5)), 1e-4f);
  WindowWidth = 1280, WindowHeight = 720;
  Camera.SetViewport(1280, 720);
}

}  // namespace
