// The match menu and the greeting drawn in a real GL context, and the chat drawn by the frame with
// the front end's formatting.
#include <GL/glew.h>

#include "frontend/chat_window.h"
#include "frontend/front_end_switches.h"
#include "frontend/invitations.h"
#include "frontend/match_menu.h"
#include "chat_fixture.h"
#include "frontend_fixture.h"
#include "match/loopback_transport.h"
#include "match/peer_link.h"
#include "shell/input_text.h"
#include "shell/shared_routines.h"
#include "shell/startup.h"

namespace {

class MatchMenuGLTest : public FrontEndTest {
 protected:
  network::LoopbackWire wire;
  network::LoopbackLobby us{&wire.End(0)}, them{&wire.End(1)};
  void SetUp() override {
    FrontEndTest::SetUp();
    network::SetLobbyConnection(&us);
    GameStateTicks[HELLO] = &frontend::Tick_HELLO;
    GameStateTicks[MATCH_MENU] = &frontend::Tick_MATCH_MENU;
    frontend::MatchTally = {};
    Clear();
  }
  void TearDown() override {
    network::SetLobbyConnection(nullptr);
    frontend::MatchTally = {};
    FrontEndTest::TearDown();
  }
  static void Clear() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // Pixels of the area whose colour passes the test.
  template <typename F>
  static int Count(int x, int y, int w, int h, F f) {
    const auto px = ReadPixelsRGBA(x, y, w, h);
    int n = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) n += f(px[i], px[i + 1], px[i + 2]) ? 1 : 0;
    return n;
  }
};

TEST_F(MatchMenuGLTest, GreetingPulsesRedInTheMiddle) {
  GameState = HELLO;
  Tick();
  EXPECT_EQ(GameState, uint32_t(HELLO));
  const int red = Count(0, TEST_GL_HEIGHT / 2 - 5, TEST_GL_WIDTH, 45,
                        [](uint8_t r, uint8_t g, uint8_t b) { return r > 150 && g < 90 && b < 90; });
  EXPECT_GT(red, 50);
}

TEST_F(MatchMenuGLTest, MenuDrawsItsRowsAndTallyAndFollowsThePeersRole) {
  TimesBoldFont18.Init(18, "Times New Roman", true, false);
  auto grey_top_left = [] {
    return Count(0, TEST_GL_HEIGHT - 110, 160, 110, [](uint8_t r, uint8_t g, uint8_t b) {
      return r > 90 && r < 170 && g > 90 && g < 170 && b > 90 && b < 170;
    });
  };
  GameState = MATCH_MENU;
  Tick();
  EXPECT_EQ(ChooserType, uint32_t(CHOOSER_LIST));
  EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
  const int without_tally = grey_top_left();
  // One game in the tally: its grey lines appear at the top left.
  frontend::MatchTally.SpyMissionWins = 1;
  Clear();
  Tick();
  EXPECT_GT(grey_top_left(), without_tally + 10);

  network::SetLobbyConnection(&them);
  const uint8_t be_spy = frontend::PACKET_BE_SPY;
  ASSERT_TRUE(network::SendPacket(&be_spy, 1, true));
  network::SetLobbyConnection(&us);
  Tick();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_LEVEL));
}

// The version at the top right, as on the main menu: in the 18-pixel bold Times, 3 pixels from
// the right edge and 5 below the top.
TEST_F(MatchMenuGLTest, TheVersionStandsAtTheTopRightAsOnTheMainMenu) {
  TimesBoldFont18.Init(18, "Times New Roman", true, false);
  GameState = MATCH_MENU;
  Tick();
  const int w = 120, h = 30, x0 = TEST_GL_WIDTH - w, y0 = TEST_GL_HEIGHT - h;
  const auto px = ReadPixelsRGBA(x0, y0, w, h);
  int left = w, right = -1, bottom = h, top = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &px[size_t(y * w + x) * 4];
      if (p[0] != 128 || p[1] != 128 || p[2] != 128) continue;
      left = std::min(left, x), right = std::max(right, x);
      bottom = std::min(bottom, y), top = std::max(top, y);
    }
  ASSERT_GE(right, 0) << "no version drawn in grey 0.5";
  const float text_w = TimesBoldFont18.GetStringWidth("v0.1.2805.0");
  EXPECT_GE(x0 + right, TEST_GL_WIDTH - 3 - 3) << "3 pixels from the right edge";
  EXPECT_LT(x0 + right, TEST_GL_WIDTH - 3 + 1);
  EXPECT_LE(x0 + left, int(TEST_GL_WIDTH - 3 - text_w) + 2);
  EXPECT_GE(top - bottom + 1, 11) << "the digits of an 18-pixel font";
  EXPECT_LE(y0 + top, TEST_GL_HEIGHT - 5);
  EXPECT_GE(y0 + top, TEST_GL_HEIGHT - 5 - 8);
}

// The peer took both back to the match menu: the box says so, and its echo in the chat beeps like
// every other box's.
TEST_F(MatchMenuGLTest, APeersReturnToTheMatchMenuIsEchoedWithItsBeep) {
  fake_chat_lobby lobby;
  frontend::SetChatLobby(&lobby);
  const uint8_t saved = Settings.beep_on_all_chats;
  Settings.beep_on_all_chats = 1;
  frontend::ChatAboutModalDialog = 1;
  GameState = SPY_SERVER_PLAYING;
  GameMode = MODE_SPY;
  frontend::EscapeToMatchMenuFromMatch(true);
  EXPECT_EQ(GameState, uint32_t(MODAL_MESSAGE));
  ASSERT_FALSE(ChatState.Messages.empty());
  EXPECT_EQ(ChatState.Messages.back().Text, "Returned to Match Menu");
  EXPECT_EQ(lobby.alerts, 1);
  Settings.beep_on_all_chats = saved;
  frontend::SetChatLobby(nullptr);
}

TEST_F(MatchMenuGLTest, ChatLinesAreDrawnInTheirColoursInTheLowerLeft) {
  chat_window_services chat;
  SetGameServices(&chat);
  SmallChatFont.Init(11, "Lucida Console", false, false);
  GameState = MATCH_MENU;
  frontend::PrintChatNotice("NOTICE NOTICE NOTICE", false);
  EXPECT_EQ(frontend::GetDisplayedState(), 1u);
  DrawChatWindow(0);
  // Notice orange (0.9, 0.6, 0.5) over the grey bar.
  const int orange = Count(0, 0, TEST_GL_WIDTH / 2, 60, [](uint8_t r, uint8_t g, uint8_t b) {
    return r > 180 && g > 100 && g < 170 && b < 140 && r > g + 40;
  });
  EXPECT_GT(orange, 10);
  SetGameServices(&services);
}

// Another player's say: the name in its palette colour, then " says: ..." in the other-text
// colour starting where the name ends on screen, never over it.
TEST_F(MatchMenuGLTest, ASayLineDrawsTheNameAndItsTextSideBySide) {
  chat_window_services chat;
  SetGameServices(&chat);
  SmallChatFont.Init(11, "Lucida Console", false, false);
  GameState = MATCH_MENU;
  frontend::AddChatSay("hello there", 2, "bobby", 0, true);
  ASSERT_EQ(frontend::GetDisplayedState(), 1u);
  DrawChatWindow(0);
  const auto px = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH / 2, 60);
  int name_right = -1, text_left = TEST_GL_WIDTH;
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    const int x = int((i / 4) % size_t(TEST_GL_WIDTH / 2)), r = px[i], g = px[i + 1], b = px[i + 2];
    if (b > 220 && r > 120 && r < 190 && g > 120 && g < 190) name_right = std::max(name_right, x);  // (0.6, 0.6, 1)
    if (r > 220 && g > 220 && b > 170 && b < 230) text_left = std::min(text_left, x);              // (1, 1, 0.8)
  }
  ASSERT_GE(name_right, 0) << "the name is drawn";
  ASSERT_LT(text_left, TEST_GL_WIDTH) << "the text is drawn";
  EXPECT_LT(name_right, text_left) << "\" says:\" is drawn over the name";
  SetGameServices(&services);
}

// The lobby's chat panel: one bar under all lines, the text standing out on it.
struct lobby_chat_services : chat_window_services {
  uint32_t ChatDisplayedState(const chat_state&) override { return 2; }
  uint32_t ChatLinesToDisplay(const chat_state&) override { return 10; }
  float LobbyListWidth() override { return 100; }
};

TEST_F(MatchMenuGLTest, TheLobbyChatTextLiesOnItsBar) {
  lobby_chat_services chat;
  SetGameServices(&chat);
  SmallChatFont.Init(11, "Lucida Console", false, false);
  GameState = MATCH_MENU;
  frontend::PrintChatNotice("NOTICE NOTICE NOTICE", false);
  frontend::PrintChatNotice("NOTICE NOTICE NOTICE", false);
  DrawChatWindow(0);
  const int bar = Count(0, 0, TEST_GL_WIDTH, 80, [](uint8_t r, uint8_t g, uint8_t b) {
    return std::abs(r - 69) < 12 && std::abs(g - 69) < 12 && std::abs(b - 69) < 12;
  });
  const int orange = Count(0, 0, TEST_GL_WIDTH, 80, [](uint8_t r, uint8_t g, uint8_t b) {
    return r > 180 && g > 100 && g < 170 && b < 140 && r > g + 40;
  });
  EXPECT_GT(bar, 200) << "the bar is drawn";
  EXPECT_GT(orange, 20) << "the text is not covered by its bar";
  SetGameServices(&services);
}

// While a command is typed: the rest of the proposed word in grey after the typed text, and the
// candidate list from the proposed word on (the bottom line of the list is that word).
struct typing_services : chat_window_services {
  uint32_t ChatDisplayedState(const chat_state&) override { return 1; }
  int ChatCandidates(const chat_state&, int, std::vector<std::string>* out, int) override {
    *out = {"/whisperlongname", "/w1", "/w2"};
    return 3;
  }
};

TEST_F(MatchMenuGLTest, TypingShowsTheProposedWordsRestAndListsItFirst) {
  typing_services chat;
  SetGameServices(&chat);
  SmallChatFont.Init(11, "Lucida Console", false, false);
  GameState = MATCH_MENU;
  glClearColor(0.5f, 0.5f, 0.5f, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ChatState.TypingStage = 1;
  IsTypingString = 1;
  TypingString = "/w";
  TypingStringCursorPos = 2;
  DrawChatWindow(0);
  const morricklib::simple_font& f = SmallChatFont;
  const int x = 10, y0 = 20, fh = int(f.GetHeight());
  const int typed_end = x + int(f.GetStringWidth("/w"));
  // The rest "hisperlongname" in grey (0.6) on the typing line's bar.
  const int grey = Count(typed_end, y0, int(f.GetStringWidth("hisperlongname")), fh + 2,
                         [](uint8_t r, uint8_t g, uint8_t b) { return r == g && g == b && r > 140 && r < 165; });
  EXPECT_GT(grey, 20) << "no grey completion rest after the typed text";
  // The list's bottom line, right above the typing line: the long proposed word, not "/w1".
  const int from = x + int(f.GetStringWidth("/w1")) + 10, to = x + int(f.GetStringWidth("/whisperlongname"));
  const int black = Count(from, y0 + fh + 2, to - from, fh, [](uint8_t r, uint8_t g, uint8_t b) {
    return r < 60 && g < 60 && b < 60;
  });
  EXPECT_GT(black, 10) << "the candidate list leaves out the proposed word";
  ChatState.TypingStage = 0;
  IsTypingString = 0;
  TypingString.clear();
  TypingStringCursorPos = 0;
  SetGameServices(&services);
}

// In quit mode (lobby chooser hidden, invitations and play automatic) Escape asks "Quit Velquist?";
// after No the menu is drawn in the same frame that takes the answer, as in every other: the
// screen never shows a frame without it.
TEST_F(MatchMenuGLTest, AfterNoToQuittingTheMenuIsStillDrawn) {
  const bool hidden = frontend::LobbyChooserHidden, invite = frontend::AutoInvite, play = frontend::AutoPlay;
  frontend::LobbyChooserHidden = frontend::AutoInvite = frontend::AutoPlay = true;
  GameState = MATCH_MENU;
  auto menu_pixels = [] {
    return Count(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT, [](uint8_t r, uint8_t g, uint8_t b) { return r + g + b > 60; });
  };
  Tick();
  const int drawn = menu_pixels();
  ASSERT_GT(drawn, 500) << "the match menu draws nothing";
  const uintptr_t questioner = reinterpret_cast<uintptr_t>(&frontend::Tick_MATCH_MENU);
  for (const uint32_t answer : {2u, 0u}) {
    Clear();
    PoppedYesNoQuestioner = questioner;
    PoppedYesNoAnswer = answer;
    Tick();
    EXPECT_EQ(PoppedYesNoQuestioner, 0u) << "the answer is taken";
    EXPECT_FALSE(QuitRequested);
    EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
    EXPECT_GT(menu_pixels(), drawn * 9 / 10) << "answer " << answer << ": the frame lacks the menu";
  }
  // Yes quits.
  PoppedYesNoQuestioner = questioner;
  PoppedYesNoAnswer = 1;
  Tick();
  EXPECT_TRUE(QuitRequested);
  QuitRequested = false;
  frontend::LobbyChooserHidden = hidden;
  frontend::AutoInvite = invite;
  frontend::AutoPlay = play;
}

}  // namespace
