// The chat window as the frame draws it, by its pixels: the time stamps in the font one size
// below the text, the completion hint in the smallest font, a fading line's text fading faster
// than its bar, a wrapped line going on at the left edge of its first line, the caret's blink and
// the completion column over the proposed rest of the word.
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
  int ChatCandidates(const chat_state& c, int param_state, std::vector<std::string>* out, int limit) override {
    if (candidates.empty()) return chat_window_services::ChatCandidates(c, param_state, out, limit);
    out->assign(candidates.begin(), candidates.begin() + std::min<size_t>(candidates.size(), size_t(limit)));
    return int(out->size());
  }
  std::string hint;
  std::vector<std::string> candidates;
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
    ChatState.TypingStage = 0;
    ChatState.CommandState = {};
    IsTypingString = 0;
    TypingString.clear();
    TypingStringCursorPos = 0;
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
  static box Ink(F colour, int height = 80, int from = 0) {
    const auto px = ReadPixelsRGBA(0, from, TEST_GL_WIDTH, height - from);
    box b;
    for (int y = 0; y < height - from; ++y)
      for (int x = 0; x < TEST_GL_WIDTH; ++x) {
        const uint8_t* p = &px[size_t(y * TEST_GL_WIDTH + x) * 4];
        if (!colour(p[0], p[1], p[2])) continue;
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.bottom = std::min(b.bottom, y + from), b.top = std::max(b.top, y + from);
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

// The own-text colour (0.77, 1, 0.88) of the typed line and the caret.
bool OwnText(uint8_t r, uint8_t g, uint8_t b) { return g > 200 && r > 150 && r < 230 && b > 180; }

// The caret is shown while the clock times three, rounded to the nearest whole number, is odd: in
// the second half of each third of a second it shows what the first half of the next shows. Each
// case is drawn inside one such half, known from the clock read before and after the drawing.
TEST_F(ChatDisplayTest, TheCaretBlinksOnTheRoundedClock) {
  ChatState.Shown = 1;
  ChatState.TypingStage = 3;
  IsTypingString = 1;
  TypingString = "hello";
  TypingStringCursorPos = 5;
  // After "hello " the caret's column holds no letter.
  const int caret = 10 + int(std::lround(SmallChatFont.GetStringWidth("hello ")));
  for (const bool floor_odd : {true, false}) {
    bool drawn = false;
    for (int attempt = 0; attempt < 50 && !drawn; ++attempt) {
      double t = GetTimeSeconds();
      // Wait for the second half of a third of a second whose whole part has the parity sought.
      while (!(std::fmod(3 * t, 1.0) >= 0.5 && std::fmod(3 * t, 1.0) < 0.9 &&
               (int64_t(std::floor(3 * t)) % 2 == 1) == floor_odd)) {
        SleepSeconds(0.01f);
        t = GetTimeSeconds();
      }
      glClear(GL_COLOR_BUFFER_BIT);
      DrawChatWindow(0);
      const double after = GetTimeSeconds();
      drawn = std::floor(3 * after) == std::floor(3 * t);
    }
    ASSERT_TRUE(drawn) << "no drawing fell inside one half of a blink";
    const box ink = Ink([](uint8_t r, uint8_t g, uint8_t b) { return OwnText(r, g, b); });
    ASSERT_LE(ink.left, ink.right) << "no typed line drawn";
    const bool shown = ink.right >= caret - 1 && ink.right <= caret + 1;
    // Rounded, 3t in [k + 0.5, k + 1) counts as k + 1: shown when k is even.
    EXPECT_EQ(shown, !floor_odd) << (floor_odd ? "whole part odd" : "whole part even");
  }
}

// The names the completion proposes stand in a column over the grey rest of the word, the first
// (the one whose rest is shown) at the bottom, on a white backdrop three pixels wider on each side.
TEST_F(ChatDisplayTest, TheCompletionColumnStandsOverTheProposedRest) {
  chat.hint = "";
  ChatState.Shown = 1;
  IsTypingString = 1;
  completion_leaf whisper;
  whisper.Name = "whisper";
  whisper.ParamType = 0;
  struct stage {
    uint32_t number;
    const char* typed;
    std::vector<std::string> candidates;
  } const stages[] = {{1, "wh", {"whisper", "who", "whois"}}, {2, "al", {"alice", "alfred", "albert"}}};
  for (const stage& s : stages) {
    glClear(GL_COLOR_BUFFER_BIT);
    ChatState.TypingStage = s.number;
    ChatState.CommandState.CurrentLeaf = s.number == 2 ? &whisper : nullptr;
    TypingString = s.typed;
    TypingStringCursorPos = uint32_t(TypingString.size());
    chat.candidates = s.candidates;
    DrawChatWindow(0);
    // The rest in grey 0.6 on the line's bar (from 20 pixels up, a font high), the backdrop white
    // above it.
    const int above = 20 + int(SmallChatFont.GetHeight());
    const box rest =
        Ink([](uint8_t r, uint8_t g, uint8_t b) { return r == g && g == b && r > 140 && r < 165; }, above);
    const box typed = Ink([](uint8_t r, uint8_t g, uint8_t b) { return OwnText(r, g, b); }, above);
    const box backdrop = Ink([](uint8_t r, uint8_t g, uint8_t b) { return r > 250 && g > 250 && b > 250; }, 160);
    ASSERT_LE(rest.left, rest.right) << "stage " << s.number << ": no rest drawn";
    ASSERT_LE(backdrop.left, backdrop.right) << "stage " << s.number << ": no column drawn";
    EXPECT_GE(rest.left, typed.right - 1) << "stage " << s.number;
    // The rest's first letter may stand a pixel inside its cell.
    EXPECT_GE(backdrop.left, rest.left - 4) << "stage " << s.number;
    EXPECT_LE(backdrop.left, rest.left - 2) << "stage " << s.number;
    EXPECT_GE(backdrop.bottom, above - 1) << "stage " << s.number << ": the column stands above the line";
  }
}

}  // namespace
