// The lobby's players list by its pixels, on a real lobby client record: the list stays in its
// half of the window beside the chat, a re-sort keeps the player under the mouse under it, and a
// step past the header wraps to the other end of the list with the list scrolled there.
#include "frontend/players_list.h"

#include <gtest/gtest.h>

#include <GL/glew.h>

#include <filesystem>
#include <string>

#include "base/camera.h"
#include "frontend/chooser.h"
#include "frontend/invitations.h"
#include "frontend/lobby_screens.h"
#include "frontend/login_screens.h"
#include "frontend/modal_stack.h"
#include "frontend_fixture.h"
#include "lobby_fixture.h"
#include "online/async_krb5_wrapper.h"

namespace {

using namespace frontend;
using LobbyClient = lobby::LobbyClient;

constexpr int W = 900, H = 600;

class PlayersListScreen : public LobbyClientFixtureT<FrontEndTest> {
 protected:
  std::unique_ptr<async_krb5_wrapper> krb5;
  std::unique_ptr<OffscreenPicture> picture;
  LobbyClient::server* s = nullptr;
  game_settings saved_settings;

  void SetUp() override {
    LobbyClientFixtureT<FrontEndTest>::SetUp();
    std::filesystem::create_directories(DataPath("player"));
    krb5 = std::make_unique<async_krb5_wrapper>();
    krb5->SetClientDirectory(DataPath("player").c_str(), "Velquist-");
    krb5->SetUsername("ann");
    LoginWrapper = krb5.get();
    picture = std::make_unique<OffscreenPicture>(W, H);
    ASSERT_TRUE(picture->ok());
    WindowWidth = W;
    WindowHeight = H;
    saved_settings = Settings;
    Settings.lobby_help_spew = 0;
    Settings.lobby_tiny_fonts = 0;
    Settings.force_old_lobby_layout = 0;
    LobbyChatToLeft = 1;
    LobbySortColumn = 0;
    LobbySortReversed = 0;
    LobbySelectedPlayer = 0;
    ChooserFirstVisible = 0;
    GameState = IN_LOBBY;
  }
  void TearDown() override {
    Settings = saved_settings;
    LobbySelectedPlayer = 0;
    LobbySortColumn = 1;
    LoginWrapper = nullptr;
    krb5.reset();
    picture.reset();
    WindowWidth = TEST_GL_WIDTH;
    WindowHeight = TEST_GL_HEIGHT;
    Camera.MousePosition = {-100, -100};
    LobbyClientFixtureT<FrontEndTest>::TearDown();
  }
  // Us (ann, 1) and `others` more players in one room; player k has k spy wins. The list has a
  // header row, the players and "Practice".
  void Lobby(int others, const std::string& prefix = "p") {
    s = InLobby(1);
    LobbyClient::room room;
    room.RoomID = 1;
    room.Name = "Lobby";
    LobbyClient::client ann = Player(1, "ann");
    ann.Flags = 1;
    s->Clients.push_back(ann);
    room.ClientIDs.push_back(1);
    for (int k = 1; k <= others; ++k) {
      char name[64];
      snprintf(name, sizeof name, "%s%02d", prefix.c_str(), k);
      LobbyClient::client p = Player(uint32_t(10 + k), name);
      p.Flags = 1;
      p.Stats[6] = uint32_t(k);
      s->Clients.push_back(p);
      room.ClientIDs.push_back(p.ID);
    }
    s->Rooms = {room};
    c_->DefaultRoomID = 1;
    c_->ClientRoomIDs = {1};
  }
  static void Frame() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Tick_IN_LOBBY(0);
  }
  // The rows shaded yellow (the selected player), bottom and top, in window pixels.
  static std::pair<int, int> YellowRows() {
    const auto px = ReadPixelsRGBA(0, 0, W, H);
    int bottom = H, top = -1;
    for (int y = 0; y < H; ++y)
      for (int x = W / 2; x < W; ++x) {
        const uint8_t* p = &px[size_t(y * W + x) * 4];
        if (p[0] > 200 && p[1] > 200 && p[2] > 140 && p[2] < 180 && p[0] - p[2] > 40)
          bottom = std::min(bottom, y), top = std::max(top, y);
      }
    return {bottom, top};
  }
};

TEST_F(PlayersListScreen, TheListKeepsToItsHalfOfTheWindowBesideTheChat) {
  // A name as long as the list's name column allows asks for more than half the window.
  Lobby(3, std::string(28, 'w'));
  Frame();
  EXPECT_EQ(LobbyPanelWidth, W / 2);
  // The list's white box (0.7 over black) at the right edge, never over the chat's half.
  const auto px = ReadPixelsRGBA(0, H / 4, W, H / 2);
  int left = W;
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = &px[size_t(y * W + x) * 4];
      if (p[0] == 178 && p[1] == 178 && p[2] == 178) left = std::min(left, x);
    }
  ASSERT_LT(left, W) << "no list drawn";
  EXPECT_GE(left, W - W / 2 - 1);
}

TEST_F(PlayersListScreen, AReSortKeepsThePlayerUnderTheMouse) {
  Lobby(30);
  Frame();
  const chooser_geometry g = LastChooserGeometry;
  ASSERT_LT(NumVisibleChoices, 33u) << "the list must scroll";
  // The pointer on the fourth row shown: that player is selected, shaded yellow.
  const float y = g.first_row_y - 3 * g.row_height + g.row_height / 2;
  Camera.MousePosition = {(g.box_left + g.box_right) / 2, y};
  Frame();
  Frame();
  const uint32_t under = LobbySelectedPlayer;
  ASSERT_GE(under, 11u);
  auto [bottom, top] = YellowRows();
  ASSERT_LE(bottom, int(y));
  ASSERT_GE(top, int(y));
  // Sorted by spy wins, reversed: the player moves far through the list.
  LobbySortColumn = 2;
  LobbySortReversed = 1;
  Frame();
  std::tie(bottom, top) = YellowRows();
  EXPECT_LE(bottom, int(y)) << "the selected player left the mouse";
  EXPECT_GE(top, int(y)) << "the selected player left the mouse";
  EXPECT_EQ(LobbySelectedPlayer, under);
  // Once the mouse leaves the rows, the list comes back into its range.
  Camera.MousePosition = {-100, -100};
  Frame();
  EXPECT_GE(int32_t(ChooserFirstVisible), 0);
  EXPECT_LE(int32_t(ChooserFirstVisible), 33 - int32_t(NumVisibleChoices));
}

TEST_F(PlayersListScreen, AStepPastTheHeaderWrapsWithTheListScrolledThere) {
  Lobby(30);
  LastKeyTime = 2;  // the keys, not the mouse
  Frame();
  ASSERT_EQ(ChooserIndex, 1u);
  // Up from the first player: "Practice", with the list at its end.
  ChooserStep = -1;
  Frame();
  EXPECT_EQ(ChooserIndex, 32u);
  EXPECT_EQ(LobbySelectedPlayer, 0xFFFFFFFFu);
  EXPECT_EQ(int32_t(ChooserFirstVisible), 33 - int32_t(NumVisibleChoices));
  // Down from "Practice": the first player, with the header shown again above him.
  ChooserStep = 1;
  Frame();
  EXPECT_EQ(ChooserIndex, 1u);
  EXPECT_EQ(ChooserFirstVisible, 0u);
  Frame();
  const chooser_geometry g = LastChooserGeometry;
  // The first player's row, right under the header, is the yellow one.
  const auto [bottom, top] = YellowRows();
  const float row1 = g.first_row_y - g.row_height;
  EXPECT_NEAR(bottom, row1, 2);
  EXPECT_NEAR(top, row1 + g.row_height, 2);
}

// The welcome block's exit prompt: with a pad, its START button's picture stands where the mouse
// and keyboard read "Escape".
TEST_F(PlayersListScreen, TheWelcomeShowsThePadsStartButtonToExit) {
  Lobby(2);
  const uint8_t magenta[4 * 4 * 4] = {255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255,
                                      255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255,
                                      255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255,
                                      255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255, 255, 0, 255, 255};
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, magenta);
  const uint32_t saved = StartButtonTexId;
  StartButtonTexId = texture;
  auto magenta_at_top = [] {
    const auto px = ReadPixelsRGBA(0, H - 80, W, 80);
    int n = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) n += px[i] > 200 && px[i + 1] < 60 && px[i + 2] > 200;
    return n;
  };
  Frame();
  EXPECT_EQ(magenta_at_top(), 0) << "the keyboard's prompt names the key";
  ActiveInputDevice = GAMEPAD_ACTIVE;
  Frame();
  EXPECT_GT(magenta_at_top(), 50) << "no START button in the welcome's prompt";
  ActiveInputDevice = MOUSEKEYBOARD_ACTIVE;
  StartButtonTexId = saved;
  glDeleteTextures(1, &texture);
}

}  // namespace
