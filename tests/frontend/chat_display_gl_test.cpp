// The chat window as the frame draws it, by its pixels: the time stamps in the font one size
// below the text, the completion hint in the smallest font, a fading line's text fading faster
// than its bar, and a wrapped line going on at the left edge of its first line.
#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/utils.h"
#include "frontend/chat_window.h"
#include "frontend_fixture.h"

namespace {

// The chat window's services, with the completion hint the test sets.
struct chat_services : chat_window_services {
  std::string ChatBuildHint(const chat_state&) override { return hint; }
  std::string hint;
};

class ChatDisplayTest : public FrontEndTest {
 protected:
  chat_services chat;
  uint8_t saved_stamps = 0, saved_small = 0;

  void SetUp() override {
    FrontEndTest::SetUp();
    SetGameServices(&chat);
    SmallChatFont.Init(11, "Lucida Console", false, false);
    saved_stamps = TimestampChats;
    saved_small = UseSmallChatFont;
    TimestampChats = 0;
    UseSmallChatFont = 1;
    GameState = MATCH_MENU;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  void TearDown() override {
    TimestampChats = saved_stamps;
    UseSmallChatFont = saved_small;
    SetGameServices(&services);
    FrontEndTest::TearDown();
  }
  // The ink of one colour in the lower part of the window: its leftmost and rightmost columns
  // and lowest and highest rows, or an empty box (left > right).
  struct box {
    int left = 1 << 20, right = -1, bottom = 1 << 20, top = -1;
  };
  template <typename F>
  static box Ink(F colour, int height = 80) {
    const auto px = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, height);
    box b;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < TEST_GL_WIDTH; ++x) {
        const uint8_t* p = &px[size_t(y * TEST_GL_WIDTH + x) * 4];
        if (!colour(p[0], p[1], p[2])) continue;
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.bottom = std::min(b.bottom, y), b.top = std::max(b.top, y);
      }
    return b;
  }
};

// The height of the ink a font draws a text with (white, alone in the window).
int InkHeight(const morricklib::simple_font& font, const char* text) {
  glClear(GL_COLOR_BUFFER_BIT);
  PushOrthoPixels(false);
  glColor4f(1, 1, 1, 1);
  font.DrawStringOrthoPixels(10, 100, text);
  PopOrthoPixels();
  const auto px = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
  int bottom = TEST_GL_HEIGHT, top = -1;
  for (int y = 0; y < TEST_GL_HEIGHT; ++y)
    for (int x = 0; x < TEST_GL_WIDTH; ++x)
      if (px[size_t(y * TEST_GL_WIDTH + x) * 4] > 128) bottom = std::min(bottom, y), top = std::max(top, y);
  glClear(GL_COLOR_BUFFER_BIT);
  return top - bottom + 1;
}

// Lines of the program in their grey (0.9): bright and even.
bool LineGrey(uint8_t r, uint8_t g, uint8_t b) { return r > 100 && r == g && g == b; }

TEST_F(ChatDisplayTest, TimeStampsAreOneFontSizeBelowTheText) {
  const int nine = InkHeight(LucidaFont9, "00:00:00"), eleven = InkHeight(SmallChatFont, "00:00:00");
  ASSERT_LT(nine, eleven) << "the two fonts must tell apart";
  TimestampChats = 1;
  frontend::PrintChatLine("x", false, 0);
  DrawChatWindow(0);
  // The stamp's colour (0.6, 0.8, 0.7) on the bar.
  const box stamp = Ink([](uint8_t r, uint8_t g, uint8_t b) { return g > r + 20 && g > b + 10; });
  ASSERT_LE(stamp.left, stamp.right) << "no time stamp drawn";
  EXPECT_EQ(stamp.top - stamp.bottom + 1, nine) << "the stamp is drawn in the text's own font";
  // The text follows the stamp's column.
  const box text = Ink(LineGrey);
  EXPECT_GE(text.left, 10 + int(LucidaFont9.GetStringWidth("00:00:00 ")) - 1);
}

TEST_F(ChatDisplayTest, TheHintIsInTheSmallestFont) {
  chat.hint = "(hit <enter>)";
  ChatState.Shown = 1;
  ChatState.TypingStage = 3;
  IsTypingString = 1;
  TypingString = "hello";
  TypingStringCursorPos = 5;
  const int nine = InkHeight(LucidaFont9, chat.hint.c_str()), eleven = InkHeight(SmallChatFont, chat.hint.c_str());
  ASSERT_LT(nine, eleven) << "the two fonts must tell apart";
  DrawChatWindow(0);
  // The hint in grey (0.6), after the typed line in the own-text colour (0.77, 1, 0.88).
  const box typed = Ink([](uint8_t r, uint8_t g, uint8_t b) { return g > 200 && r > 150 && r < 230 && b > 180; });
  const box hint = Ink([](uint8_t r, uint8_t g, uint8_t b) { return r == g && g == b && r > 140 && r < 165; });
  ASSERT_LE(hint.left, hint.right) << "no hint drawn";
  EXPECT_GE(hint.left, typed.right + 8);
  EXPECT_EQ(hint.top - hint.bottom + 1, nine);
  ChatState.TypingStage = 0;
  IsTypingString = 0;
  TypingString.clear();
  TypingStringCursorPos = 0;
}

TEST_F(ChatDisplayTest, AFadingLinesTextFadesFasterThanItsBar) {
  frontend::PrintChatLine("WWWWWWWW", false, 0);
  // Halfway through the fade (10 s to 12 s).
  ChatState.Messages.back().ArrivalTime = GetTimeSeconds() - 11.0;
  DrawChatWindow(0);
  const auto px = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, 80);
  int brightest = 0, bar = 0;
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    if (px[i] != px[i + 1] || px[i + 1] != px[i + 2]) continue;
    brightest = std::max<int>(brightest, px[i]);
    if (px[i] > 30 && px[i] < 80) bar = px[i];
  }
  // Bar: grey 0.3 at 0.9 x 0.5^0.3 over black; text: grey 0.9 at 0.5 over the bar.
  const float bar_alpha = 0.9f * std::pow(0.5f, 0.3f), bar_value = 0.3f * bar_alpha;
  EXPECT_NEAR(bar, 255 * bar_value, 4);
  EXPECT_NEAR(brightest, 255 * (0.9f * 0.5f + bar_value * 0.5f), 5);
}

TEST_F(ChatDisplayTest, AWrappedLineGoesOnAtItsFirstLinesLeftEdge) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "word" + std::to_string(i) + " ";
  frontend::PrintChatLine(text.c_str(), false, 0);
  DrawChatWindow(0);
  const int lh = int(std::floor(SmallChatFont.GetHeight() * 1.1f));
  // The two lines' leftmost ink, each in its band above the bottom offset.
  const int y0 = 20;
  const auto left_in = [&](int from, int to) {
    const auto px = ReadPixelsRGBA(0, from, TEST_GL_WIDTH, to - from);
    int left = TEST_GL_WIDTH;
    for (int y = 0; y < to - from; ++y)
      for (int x = 0; x < TEST_GL_WIDTH; ++x) {
        const uint8_t* p = &px[size_t(y * TEST_GL_WIDTH + x) * 4];
        if (LineGrey(p[0], p[1], p[2])) left = std::min(left, x);
      }
    return left;
  };
  const int second = left_in(y0, y0 + lh - 1), first = left_in(y0 + lh, y0 + 2 * lh - 1);
  ASSERT_LT(first, TEST_GL_WIDTH) << "the message wraps into two lines";
  ASSERT_LT(second, TEST_GL_WIDTH);
  EXPECT_NEAR(second, first, 1);
}

}  // namespace
