// The text entry box on screen: a masked box shows only mask characters (two different secrets
// of one length draw the same pixels, and the same as a run of the mask byte), an open box shows
// the text; the box reports Enter until the screen clears it; a long text scrolls so that the
// cursor stays in the field.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include "frontend_fixture.h"
#include "platform/events.h"
#include "shell/window_proc.h"

namespace {

using TextEntryTest = FrontEndTest;

std::vector<uint8_t> DrawBox(const std::string& text, bool masked) {
  TypingString = text;
  TypingStringCursorPos = uint32_t(text.size());
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  frontend::TextEntryBox("Password", masked);
  return ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
}

TEST_F(TextEntryTest, MaskedBoxNeverDrawsTheText) {
  frontend::FixedFrameClock = 0.5;  // cursor shown: floor(1.5) is odd
  const auto secret1 = DrawBox("hunt2", true);
  const auto secret2 = DrawBox("xyzzy", true);
  const auto dots = DrawBox(std::string(5, frontend::TEXT_MASK_CHAR), false);
  const auto empty = DrawBox("", true);
  const auto open = DrawBox("hunt2", false);
  EXPECT_EQ(secret1, secret2) << "what is drawn does not depend on the secret";
  EXPECT_EQ(secret1, dots) << "five mask characters and the cursor after the fifth";
  EXPECT_NE(secret1, empty) << "the mask is drawn";
  EXPECT_NE(open, secret1) << "an open box shows the text";
}

// "é" typed on the keyboard (the window system's UTF-8) lands in the box as the code page's byte
// and is drawn as that letter.
TEST_F(TextEntryTest, AnAccentedLetterIsTypedAndShown) {
  frontend::FixedFrameClock = 0.7;  // cursor hidden
  IsTypingString = 1;
  TypingStringLimit = 256;
  TypingString.clear();
  TypingStringCursorPos = 0;
  platform::window_message m;
  m.kind = platform::window_message_kind::Char;
  snprintf(m.text, sizeof m.text, "caf\xC3\xA9");
  WindowProc(m);
  const std::string typed = TypingString;
  const auto shown = DrawBox(typed, false);
  EXPECT_EQ(typed, "caf\xE9");
  EXPECT_EQ(shown, DrawBox("caf\xE9", false));
  EXPECT_NE(shown, DrawBox("caf", false)) << "the letter is drawn";
  EXPECT_NE(shown, DrawBox("cafe", false)) << "with its accent";
  IsTypingString = 0;
}

TEST_F(TextEntryTest, ReportsEnterUntilTheScreenClearsIt) {
  TypingFinished = 0;
  EXPECT_FALSE(frontend::TextEntryBox("Name", false));
  TypingFinished = 1;
  EXPECT_TRUE(frontend::TextEntryBox("Name", false));
  EXPECT_TRUE(frontend::TextEntryBox("Name", false));
  TypingFinished = 0;
  EXPECT_FALSE(frontend::TextEntryBox("Name", false));
}

TEST_F(TextEntryTest, CursorBlinksAThirdOfASecond) {
  const auto on = (frontend::FixedFrameClock = 0.4, DrawBox("abc", false));
  const auto off = (frontend::FixedFrameClock = 0.7, DrawBox("abc", false));
  const auto on2 = (frontend::FixedFrameClock = 1.1, DrawBox("abc", false));
  EXPECT_NE(on, off);
  EXPECT_EQ(on, on2);
}

TEST_F(TextEntryTest, LongTextKeepsTheCursorInsideTheField) {
  // With the cursor at the end of a long text, the cursor line is drawn inside the field: the
  // blink on and off frames differ only within the box.
  const std::string text(200, 'w');
  frontend::FixedFrameClock = 0.4;
  const auto on = DrawBox(text, false);
  frontend::FixedFrameClock = 0.7;
  const auto off = DrawBox(text, false);
  int min_x = TEST_GL_WIDTH, max_x = -1;
  for (int y = 0; y < TEST_GL_HEIGHT; ++y)
    for (int x = 0; x < TEST_GL_WIDTH; ++x) {
      const size_t i = (size_t(y) * TEST_GL_WIDTH + size_t(x)) * 4;
      if (on[i] != off[i] || on[i + 1] != off[i + 1]) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
      }
    }
  ASSERT_GE(max_x, 0) << "the cursor is drawn";
  const float bw = 0.8f * TEST_GL_WIDTH, fw = 0.8f * bw, field_left = (TEST_GL_WIDTH - fw) / 2 - 10;
  EXPECT_GE(min_x, int(field_left));
  EXPECT_LE(max_x, int(field_left + fw + 20));
}

}  // namespace
