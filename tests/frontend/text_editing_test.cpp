// The editing table of a text entry as the screens rely on it: the window procedure's keys and
// characters change TypingString and its cursor, the limit and lower-casing of the user name box,
// Enter ends the input and leaves the text, Escape never touches it.
#include <gtest/gtest.h>

#include <string>

#include "platform/events.h"
#include "platform/keys.h"
#include "shell/chat_display.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "support/test_fixture.h"

namespace {

using namespace platform;

// Sends key and character messages to the text entry and checks the globals they change: the
// string, its cursor and the flags for finished and escaped. Reset gives a known empty entry with
// typing switched on, and runs around each test as well as between table rows. Keys and characters
// take separate paths, so Key and Type call different handlers.
class TextEditingTest : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    Reset();
  }
  void TearDown() override {
    Reset();
    // Has to follow Reset, which switches typing on.
    IsTypingString = 0;
    VqTest::TearDown();
  }
  static void Reset() {
    ClearVirtualKeyStates();
    ChatState.TypingStage = 0;
    ChatState.Shown = 0;
    TypingString.clear();
    TypingStringCursorPos = 0;
    TypingStringLimit = 256;
    TypingLowercase = 0;
    TypingFinished = 0;
    EscapePressed[0] = EscapePressed[1] = 0;
    IsTypingString = 1;
  }
  static void Key(int vk, bool control = false) {
    // The message carries only the key itself; Control is read from the key state, so it is held
    // down around the call and released after it.
    if (control) SetVirtualKeyState(VK_CONTROL, true);
    window_message m;
    m.kind = window_message_kind::KeyDown;
    m.vk = vk;
    HandleKeyMessage(m);
    if (control) SetVirtualKeyState(VK_CONTROL, false);
  }
  static void Type(const std::string& s) {
    // Unsigned, so bytes above 127 do not arrive as negative numbers where char is signed.
    for (unsigned char c : s) HandleCharMessage(c);
  }
};

TEST_F(TextEditingTest, EditingKeys) {
  // In "one two" the second word starts at 4. Ctrl+Left goes from 6 to 4, and from 4, already a
  // word start, on to 0. Ctrl+Backspace at 7 removes 4 to 6 and keeps the space, leaving "one "
  // with the cursor at 4.
  struct {
    const char* name;
    const char* text;
    uint32_t cursor;
    int vk;
    bool control;
    const char* after;
    uint32_t cursor_after;
  } const cases[] = {
      {"left", "abc", 2, VK_LEFT, false, "abc", 1},
      {"left at the start", "abc", 0, VK_LEFT, false, "abc", 0},
      {"right", "abc", 1, VK_RIGHT, false, "abc", 2},
      {"right at the end", "abc", 3, VK_RIGHT, false, "abc", 3},
      {"home", "abc", 2, VK_HOME, false, "abc", 0},
      {"end", "abc", 1, VK_END, false, "abc", 3},
      {"backspace", "abc", 2, VK_BACK, false, "ac", 1},
      {"backspace at the start", "abc", 0, VK_BACK, false, "abc", 0},
      {"delete", "abc", 1, VK_DELETE, false, "ac", 1},
      {"delete at the end", "abc", 3, VK_DELETE, false, "abc", 3},
      {"ctrl left: start of the word", "one two", 6, VK_LEFT, true, "one two", 4},
      {"ctrl left from a word start", "one two", 4, VK_LEFT, true, "one two", 0},
      {"ctrl right in the last word", "one two", 5, VK_RIGHT, true, "one two", 7},
      {"ctrl backspace: the word before", "one two", 7, VK_BACK, true, "one ", 4},
      {"ctrl delete in the last word", "one two", 4, VK_DELETE, true, "one ", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous row left, and must come before the row's text and cursor are set.
    Reset();
    TypingString = c.text;
    TypingStringCursorPos = c.cursor;
    Key(c.vk, c.control);
    EXPECT_EQ(TypingString, c.after);
    EXPECT_EQ(TypingStringCursorPos, c.cursor_after);
  }
}

TEST_F(TextEditingTest, CharactersInsertAtTheCursorWithinTheLimit) {
  TypingString = "ac";
  TypingStringCursorPos = 1;
  Type("b");
  EXPECT_EQ(TypingString, "abc");
  EXPECT_EQ(TypingStringCursorPos, 2u);

  // The user name box: limit 33 takes 32 characters, folded to lower case.
  Reset();
  // The limit is one more than the number of characters accepted: of the 40 typed, 32 remain.
  TypingStringLimit = 33;
  TypingLowercase = 1;
  Type(std::string(40, 'X'));
  EXPECT_EQ(TypingString, std::string(32, 'x'));
  Type("\x01\x1f");
  EXPECT_EQ(TypingString.size(), 32u) << "control characters are not typed";
}

TEST_F(TextEditingTest, EnterEndsTheInputAndEscapeLeavesTheText) {
  TypingString = "secret";
  TypingStringCursorPos = 6;
  // Escape comes first because Enter ends the input. Escape merely raises its flag, and typing
  // goes on.
  Key(VK_ESCAPE);
  EXPECT_EQ(TypingString, "secret");
  EXPECT_EQ(EscapePressed[0], 1);
  EXPECT_EQ(IsTypingString, 1);
  Key(VK_RETURN);
  EXPECT_EQ(IsTypingString, 0);
  EXPECT_EQ(TypingFinished, 1);
  // Enter moves the cursor back to the start although the text stays, so the cursor no longer
  // tells its length.
  EXPECT_EQ(TypingStringCursorPos, 0u);
  EXPECT_EQ(TypingString, "secret") << "the screen takes the text";
}

}  // namespace
