// The drawing's rules that need no picture: strip layout and marking, clock colours and text,
// chat runs, fading and ageing, the typing line, shared routines.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/mathutils.h"
#include "base/utils.h"
#include "fake_services.h"
#include "shell/render_overlay.h"
#include "shell/shared_routines.h"

namespace {

class RenderRulesTest : public FrameTest {};

TEST_F(RenderRulesTest, StripLayout) {
  EXPECT_NEAR(ComputePortraitStripHeight(PRACTICE_SNIPER, 1280, 720, 20), 61.9f, 1e-4);
  EXPECT_NEAR(ComputePortraitStripHeight(SNIPER_CLIENT_PLAYING, 1280, 720, 5), 86.4f, 1e-4);
  EXPECT_EQ(ComputePortraitStripHeight(PRACTICE_SPY, 1280, 720, 20), 0.0f);
  EXPECT_EQ(PortraitStripX0(1280, 60, 10), 331.0f);
  EXPECT_EQ(PortraitStripX0(1280, 60, 10) + 62 * 9, 889.0f);
}

TEST_F(RenderRulesTest, MarkingSequences) {
  struct {
    int from;
    mark_input in;
    int to;
  } cases[] = {
      {0, {.up = true}, 1},   {1, {.up = true}, 1},    {0, {.down = true}, -1},
      {1, {.down = true}, 0}, {1, {.down = true, .control = true}, -1},
      {-1, {.up = true, .right_shoulder = true}, 1},   {0, {}, 0},
      {1, {.down = true, .left_shoulder = true}, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(NextMarkedMode(c.from, c.in), c.to) << c.from;
}

TEST_F(RenderRulesTest, HighlightScales) {
  struct {
    int mode;
    bool ati;
    float want;
  } cases[] = {{-1, false, 0.2f}, {1, false, 2.25f}, {-1, true, 0.05f}, {1, true, 0.5625f}, {0, false, 1.0f},
               {7, false, 1.0f}};
  for (const auto& c : cases) {
    float k[4];
    HighlightConstant(GameServices->GetMarkedModeScale(c.mode), c.ati, k);
    EXPECT_FLOAT_EQ(k[0], c.want) << c.mode << c.ati;
    EXPECT_FLOAT_EQ(k[3], c.ati ? 0.25f : 1.0f);
  }
}

// An 8 x 8 picture framed in one opaque colour; what differs from it is what the scope lets through.
TEST_F(RenderRulesTest, PictureFrames) {
  const uint8_t frame[4] = {40, 30, 20, 255};
  struct {
    const char* what;
    std::vector<std::pair<int, int>> differ;  // texels (x, y) that are not the frame colour
    uint8_t corner_alpha;
    bool framed;
    float inside[4];
  } cases[] = {
      // A linear sample reaches one texel either way, and one more is kept for the sampler's
      // rounding: texel 3 of 8 is inside from (3 - 1.5) / 8 to (3 + 2.5) / 8.
      {"one texel", {{3, 4}}, 255, true, {0.1875f, 0.3125f, 0.6875f, 0.8125f}},
      {"a box", {{1, 2}, {6, 5}}, 255, true, {-0.0625f, 0.0625f, 1.0625f, 0.9375f}},
      {"all frame", {}, 255, true, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"an edge that differs", {{3, 7}}, 255, false, {}},
      {"a translucent frame", {{3, 4}}, 254, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> rgba(8 * 8 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) std::copy(frame, frame + 4, &rgba[i]);
    for (const auto& [x, y] : c.differ) rgba[size_t(y * 8 + x) * 4 + 3] = 0;
    for (size_t i = 0; i < rgba.size(); i += 4)
      if (rgba[i + 3] == 255) rgba[i + 3] = c.corner_alpha;
    picture_frame f;
    ASSERT_EQ(FindPictureFrame(rgba.data(), 8, 8, &f), c.framed) << c.what;
    if (!c.framed) continue;
    for (int k = 0; k < 4; ++k) {
      EXPECT_FLOAT_EQ(f.inside[k], c.inside[k]) << c.what << k;
      EXPECT_EQ(f.colour[k], frame[k]) << c.what << k;
    }
  }
}

TEST_F(RenderRulesTest, MatchClock) {
  float rgb[3];
  MatchClockColor(121, 0, rgb);
  EXPECT_FLOAT_EQ(rgb[1], 1.0f);
  // 31 s: the blend one ninetieth of the way from the late colour.
  MatchClockColor(31, 0, rgb);
  const vector_3 hsv = (1 / 90.0f) * RGBToHSV(vector_3(0, 1, 0.1f)) + (89 / 90.0f) * RGBToHSV(vector_3(1, 0.1f, 0.1f));
  const vector_3 want = HSVToRGB(hsv);
  EXPECT_NEAR(rgb[0], want.x, 1e-5);
  EXPECT_NEAR(rgb[1], want.y, 1e-5);
  // Pulsing red: 6, 12 and 24 per second at 29 s, 10 s and 0.
  struct {
    float remaining, f;
  } pulses[] = {{29, 6}, {10, 12}, {0, 24}};
  for (const auto& p : pulses) {
    MatchClockColor(p.remaining, 0.1, rgb);
    EXPECT_NEAR(rgb[0], (std::sin(p.f * 0.1) + 1) * 0.15 + 0.7, 1e-5) << p.remaining;
    EXPECT_FLOAT_EQ(rgb[1], 0.1f);
  }
  EXPECT_EQ(MatchClockText(125.9f), "2:05");
  EXPECT_EQ(MatchClockText(59.99f), "0:59");
  EXPECT_EQ(MatchClockText(0), "0:00");
}

// Every whole second of a ten-minute match shows itself, and a moment before it the second below.
TEST_F(RenderRulesTest, MatchClockAtEveryWholeSecond) {
  for (int s = 0; s <= 600; ++s) {
    char expected[16];
    snprintf(expected, sizeof expected, "%d:%02d", s / 60, s % 60);
    EXPECT_EQ(MatchClockText(float(s)), expected) << s << " s";
    if (s > 0) {
      snprintf(expected, sizeof expected, "%d:%02d", (s - 1) / 60, (s - 1) % 60);
      EXPECT_EQ(MatchClockText(float(s) - 0.01f), expected) << s << " s less a little";
    }
  }
  EXPECT_EQ(MatchClockText(61.0f), "1:01");
  EXPECT_EQ(MatchClockText(-3.0f), "0:00");
}

TEST_F(RenderRulesTest, ClearColours) {
  float rgb[3] = {9, 9, 9};
  EXPECT_FALSE(ClearColorForState(38, rgb));
  EXPECT_FALSE(ClearColorForState(MODAL_MESSAGE, rgb));
  EXPECT_EQ(rgb[0], 9.0f);  // an unknown state keeps the colour
  EXPECT_TRUE(ClearColorForState(NETTEST_PLAYING, rgb));
  EXPECT_FLOAT_EQ(rgb[0], 0.25f);
  EXPECT_TRUE(ClearColorForState(PRACTICE_PREVIEW, rgb));
  EXPECT_FLOAT_EQ(rgb[0], 0.85f);
}

TEST_F(RenderRulesTest, TextRuns) {
  std::vector<text_run> runs(3);
  runs[0].Begin = 0, runs[0].End = 4;
  runs[1].Begin = 4, runs[1].End = 10;
  runs[2].Begin = 10, runs[2].End = 12;
  EXPECT_EQ(FindTextRunAt(runs, 0), &runs[0]);
  EXPECT_EQ(FindTextRunAt(runs, 4), &runs[1]);
  EXPECT_EQ(FindTextRunAt(runs, 12), nullptr);
  ShiftRunsForInsertedBlank(runs, 6);
  EXPECT_EQ(runs[0].End, 4u);
  EXPECT_EQ(runs[1].End, 11u);
  EXPECT_EQ(runs[2].Begin, 11u);
  EXPECT_EQ(runs[2].End, 13u);
}

TEST_F(RenderRulesTest, FadingAndAgeing) {
  struct {
    double age;
    float want;
  } cases[] = {{0, 1}, {9.99, 1}, {11, 0.5f}, {12, 0}, {30, 0}};
  for (const auto& c : cases) EXPECT_NEAR(ChatMessageOpacity(c.age, 10, 12), c.want, 1e-4) << c.age;
  // Away from the keyboard the messages do not age; back at it, they do.
  chat_message m;
  m.ArrivalTime = 100;
  ChatState.Messages = {m};
  LastMouseMoveTime = LastKeyTime = 0;
  AgeChatMessages(5, 200);
  EXPECT_EQ(ChatState.Messages[0].ArrivalTime, 105);
  LastKeyTime = 195;
  AgeChatMessages(5, 200);
  EXPECT_EQ(ChatState.Messages[0].ArrivalTime, 105);
}

TEST_F(RenderRulesTest, TypingLines) {
  completion_leaf whisper;
  whisper.Name = "/retell";
  whisper.UsesLastToUsername = true;
  whisper.TakesMessage = true;
  ChatState.CommandState.CurrentLeaf = &whisper;
  ChatState.LastToUsername = "ann";
  ChatState.TypingStage = 3;
  ChatState.Message = "hi there";
  typing_line line = ComposeTypingLine(ChatState, "hi there", 2, "(lobby)");
  EXPECT_EQ(line.text, "/retell (ann) hi there");
  EXPECT_EQ(line.cursor, 16u);
  ChatState.TypingStage = 4;
  EXPECT_EQ(ComposeTypingLine(ChatState, "", 0, "(lobby)").text, "/retell (ann)");
  completion_leaf say;
  say.Name = "/say";
  say.DisplayRoom = true;
  ChatState.CommandState.CurrentLeaf = &say;
  ChatState.TypingStage = 3;
  EXPECT_EQ(ComposeTypingLine(ChatState, "hi there", 8, "(lobby)").text, "/say (lobby) hi there");
  ChatState.TypingStage = 1;
  line = ComposeTypingLine(ChatState, "/sa", 3, "(lobby)");
  EXPECT_EQ(line.text, "/sa");
  EXPECT_EQ(line.cursor, 3u);
}

// The grey rest after the typed text is the current candidate (the first) beyond what was typed.
TEST_F(RenderRulesTest, CompletionRest) {
  const struct {
    const char* typed;
    std::vector<std::string> candidates;
    const char* rest;
  } cases[] = {
      {"/wh", {"/whisper", "/who"}, "isper"},
      {"/WH", {"/whisper"}, "isper"},  // the case of the typed text does not matter
      {"", {"/say", "/emote"}, "/say"},
      {"/say", {"/say"}, ""},          // complete: nothing left
      {"/x", {"/whisper"}, ""},        // not a continuation
      {"/wh", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CompletionRest(c.typed, c.candidates), c.rest) << c.typed;
}

TEST_F(RenderRulesTest, ChatClosesWhenEverythingHasFaded) {
  chat_message m;
  m.ArrivalTime = GetTimeSeconds() - 13;
  ChatState.Messages = {m};
  ChatState.Shown = 1;
  WindowHasFocus = 1;
  LastKeyTime = GetTimeSeconds();  // present, so nothing is held back
  DrawChatWindow(0.016f);
  EXPECT_EQ(ChatState.Shown, 0);
  ChatState.Shown = 1;
  ChatState.Paged = 1;  // a paged window stays
  DrawChatWindow(0.016f);
  EXPECT_EQ(ChatState.Shown, 1);
}

// Message texts stand for their widths (the text "w300" is 300 pixels wide on one line; "wrap"
// needs three lines at the maximum width).
chat_message_extent MeasureByText(const chat_message& m, void*) {
  chat_message_extent e;
  if (m.Text == "wrap") {
    e.width = 1e9f;
    e.lines = 3;
  } else {
    e.width = float(std::stoi(m.Text.substr(1)));
  }
  return e;
}

// Every bar takes the width of the widest message shown, whichever comes first when drawing
// newest-first; what is not shown (paged past, faded, hidden, beyond the line limit) does not
// count; the width never passes the maximum.
TEST_F(RenderRulesTest, ChatWidthIsTheWidestShownMessage) {
  struct hiding_services : fake_services {
    bool ShouldDisplayChatMessage(const chat_message& m) override { return m.Text != "w900"; }
  } hiding;
  SetGameServices(&hiding);
  const double now = 1000;
  auto messages = [now](std::vector<std::pair<const char*, double>> texts_and_ages) {
    std::vector<chat_message> out;
    for (auto& [text, age] : texts_and_ages) {
      chat_message m;
      m.Text = text;
      m.ArrivalTime = now - age;
      out.push_back(m);
    }
    return out;  // oldest first, as the chat keeps them
  };
  const struct {
    std::vector<chat_message> messages;
    uint32_t paging_offset, lines;
    bool fading;
    float width;
  } cases[] = {
      {messages({{"w120", 1}, {"w300", 1}, {"w50", 1}}), 0, 6, true, 300},  // the widest is in the middle
      {messages({{"w300", 1}, {"w120", 1}, {"w50", 1}}), 0, 6, true, 300},
      {messages({{"w300", 1}, {"w120", 1}, {"w50", 1}}), 2, 6, true, 300},  // paged: the older ones are shown
      {messages({{"w300", 1}, {"w120", 1}, {"w50", 1}}), 1, 1, true, 200},  // one line: only "w120", under the minimum
      {messages({{"w300", 20}, {"w250", 1}}), 0, 6, true, 250},             // faded: ends the walk
      {messages({{"w300", 20}, {"w250", 1}}), 0, 6, false, 300},            // paged windows do not fade
      {messages({{"w900", 1}, {"w250", 1}}), 0, 6, true, 250},              // hidden by the front end
      {messages({{"w2000", 1}}), 0, 6, true, 780},
      {messages({{"wrap", 1}, {"w100", 1}}), 0, 6, true, 780},
      {messages({{"w700", 1}, {"wrap", 1}}), 0, 3, true, 780},             // "wrap" fills the line limit
      {messages({{"w700", 1}, {"w100", 1}, {"wrap", 1}}), 0, 3, true, 780},
      {messages({{"w700", 1}, {"w100", 1}}), 0, 1, true, 200},
  };
  for (const auto& c : cases) {
    ChatState.Messages = c.messages;
    ChatState.PagingOffset = c.paging_offset;
    ChatState.Lines = c.lines;
    EXPECT_EQ(ChatWindowWidth(ChatState, now, c.fading, 200, 780, &MeasureByText, nullptr), c.width)
        << &c - cases;
  }
}

TEST_F(RenderRulesTest, ResetGameInput) {
  ClickedCharacter = FakeCharacter(1);
  ClickedObjectID = 9;
  GameMode = MODE_SPY;
  TimeScale = 0.5f;
  IsPractice = 1;
  ResetGameInput();
  EXPECT_EQ(ClickedCharacter, nullptr);
  EXPECT_EQ(ClickedObjectID, 0u);
  EXPECT_EQ(GameMode, MODE_NONE);
  EXPECT_EQ(TimeScale, 1.0f);
  EXPECT_EQ(IsPractice, 0);
}

TEST_F(RenderRulesTest, PathFileName) {
  char buffer[260];
  EXPECT_STREQ(GetPathFileName(buffer, sizeof buffer, "anims/walk.caf"), "walk.caf");
  EXPECT_STREQ(GetPathFileName(buffer, sizeof buffer, "/a/b/../c.txt"), "c.txt");
  char tiny[4];
  EXPECT_STREQ(GetPathFileName(tiny, sizeof tiny, "/long/path"), "");
}

}  // namespace
