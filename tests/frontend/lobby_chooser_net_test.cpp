// A lobby found on the local network, picked on the lobby chooser as a player picks it: the real
// lobby server and a real KDC on loopback, the real lobby client (its query sent to the lobby's
// own port on loopback in place of the broadcast), the lobby screens drawn in a real GL context
// and the clicks taken by the window procedure. The pick starts the login, the room chooser waits
// for it with "Connecting to lobby..." and then shows the lobby's rooms, and a room joins it.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/camera.h"
#include "frontend/chooser.h"
#include "frontend/front_end_switches.h"
#include "frontend/game_states.h"
#include "frontend/invitations.h"
#include "frontend/lobby_screens.h"
#include "frontend/lobby_wrappers.h"
#include "frontend/login_screens.h"
#include "frontend/modal_stack.h"
#include "frontend/players_list.h"
#include "frontend_fixture.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_client.h"
#include "platform/events.h"
#include "platform/keys.h"
#include "shell/game_init.h"
#include "shell/window_proc.h"
#include "support/kdc.h"
#include "support/server_process.h"

namespace {

using namespace frontend;
using lobby::LobbyClient;

constexpr int W = 800, H = 600;

struct drawn_chooser {
  std::string title;
  std::vector<std::string> rows;
};
drawn_chooser LastChooser;
void RecordChooser(const char* title, uint32_t num, const char* const* choices, uint32_t, int32_t) {
  LastChooser.title = title ? title : "";
  LastChooser.rows.assign(choices, choices + num);
}

std::vector<std::string> Waiting;
void (*DrawWaitingTextOnScreen)(const char*, bool) = nullptr;
void RecordWaiting(const char* text, bool cancel) {
  Waiting.push_back(text);
  DrawWaitingTextOnScreen(text, cancel);
}

class LocalLobbyPick : public KdcSuite<FrontEndTest> {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    ASSERT_NE(kdc_, nullptr) << start_error_;
    krb5_settings::Domain = kdc_->Domain();
    krb5_settings::Realm = kdc_->Realm();
    krb5_settings::KdcHost = "127.0.0.1";
    krb5_settings::KdcPort = kdc_->Port();
    ASSERT_TRUE(worker_.Start());
    ASSERT_TRUE(dns_.Start());
    port_ = FreeLoopbackPort();
    const std::vector<std::string> args{LobbyServerProgram(), "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                        "--db", DataPath("lobby.db"), "--keytab", kdc_->ServiceKeytab(), "--service",
                                        kdc_->ServiceName(), "--realm", kdc_->Realm(), "--domain", kdc_->Domain()};
    ASSERT_TRUE(server_.Start(args, DataPath("lobby.log"), port_)) << ReadFile(DataPath("lobby.log"));
    picture_ = std::make_unique<OffscreenPicture>(W, H);
    ASSERT_TRUE(picture_->ok());
    WindowWidth = W;
    WindowHeight = H;
    GameStateTicks[CHOOSE_LOBBY] = &Tick_CHOOSE_LOBBY;
    GameStateTicks[CHOOSE_ROOM] = &Tick_CHOOSE_ROOM;
    GameStateTicks[IN_LOBBY] = &Tick_IN_LOBBY;
    GameStateTicks[LOBBY_ESCAPE_MENU] = &Tick_LOBBY_ESCAPE_MENU;
    ChooserTrace = &RecordChooser;
    DrawWaitingTextOnScreen = DrawWaitingText;
    DrawWaitingText = &RecordWaiting;
    saved_settings_ = Settings;
    Settings.lobby_help_spew = 0;
    // The choosers' "to select" prompt shows the mouse button's picture.
    const uint8_t white[4] = {255, 255, 255, 255};
    glGenTextures(1, &button_texture_);
    glBindTexture(GL_TEXTURE_2D, button_texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
    saved_button_texture_ = ActionNormalButtonMouseTexId;
    ActionNormalButtonMouseTexId = button_texture_;
    ChosenServerID = 0;
    LobbySelectedPlayer = 0;
  }
  void TearDown() override {
    lobby::client = nullptr;
    LoginWrapper = nullptr;
    client_.reset();
    krb5_.reset();
    if (DrawWaitingTextOnScreen) DrawWaitingText = DrawWaitingTextOnScreen;
    ChooserTrace = nullptr;
    LobbyChooserEnabled = LobbyChooserHidden = false;
    for (uint32_t s : {CHOOSE_LOBBY, CHOOSE_ROOM, IN_LOBBY, LOBBY_ESCAPE_MENU}) GameStateTicks[s] = nullptr;
    Settings = saved_settings_;
    ActionNormalButtonMouseTexId = saved_button_texture_;
    glDeleteTextures(1, &button_texture_);
    picture_.reset();
    WindowWidth = TEST_GL_WIDTH;
    WindowHeight = TEST_GL_HEIGHT;
    Camera.MousePosition = {-100, -100};
    server_.Stop();
    if (HasFailure()) fprintf(stderr, "---- lobby ----\n%s\n", ReadFile(DataPath("lobby.log")).c_str());
    worker_.Stop();
    dns_.Stop();
    FrontEndTest::TearDown();
  }

  // The player's client: no master lobby that answers, the query to the lobby on loopback.
  void StartClient(const std::string& user) {
    std::filesystem::create_directories(DataPath(user));
    krb5_ = std::make_unique<async_krb5_wrapper>();
    krb5_->SetClientDirectory(DataPath(user).c_str(), "Velquist-");
    ASSERT_EQ(krb5_->CreateKeytab(user.c_str(), kdc_->Password(user).c_str()), 0);
    LoginWrapper = krb5_.get();
    client_ = std::make_unique<LobbyClient>(0, 1, 2805, 0, false, talk_base::Thread::Current(), &worker_, &dns_,
                                            nullptr, "master.invalid", port_, kdc_->ServiceName().c_str(), true,
                                            krb5_.get());
    client_->LanQueryAddress = INADDR_LOOPBACK;
    client_->LanPort = port_;
    lobby::client = client_.get();
  }

  // One frame of the game: the lobby client's, then the screen's, drawn on black.
  void Frame() {
    talk_base::Thread::Current()->ProcessMessages();
    client_->Tick();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    Tick();
  }
  // Frames until `done` (a hang guard, not a timing check).
  bool FramesUntil(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      Frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // A click on row `row` of the chooser drawn last, as the window procedure gets it.
  void ClickRow(uint32_t row) {
    const chooser_geometry g = LastChooserGeometry;
    const int x = int((g.box_left + g.box_right) / 2);
    const int y_up = int(g.first_row_y - float(row) * g.row_height + g.row_height / 2);
    platform::window_message m;
    m.kind = platform::window_message_kind::MouseMove;
    m.x = x;
    m.y = H - 1 - y_up;
    WindowProc(m);
    Frame();  // the row under the pointer becomes the hovered one
    m.button = platform::VK_LBUTTON;
    m.kind = platform::window_message_kind::ButtonDown;
    WindowProc(m);
    m.kind = platform::window_message_kind::ButtonUp;
    WindowProc(m);
    Frame();
  }
  static bool Shows(const std::string& row) {
    return std::find(LastChooser.rows.begin(), LastChooser.rows.end(), row) != LastChooser.rows.end();
  }
  // Pixels of the pulsing waiting text (red over the black), in the window's middle band.
  static int RedInTheMiddle() {
    const auto px = ReadPixelsRGBA(0, H / 2 - 10, W, 60);
    int n = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) n += px[i] > 150 && px[i + 1] < 90 && px[i + 2] < 90;
    return n;
  }
  static int LitAtTheTop() {
    const auto px = ReadPixelsRGBA(0, H - 120, W, 120);
    int n = 0;
    for (size_t i = 0; i + 3 < px.size(); i += 4) n += px[i] + px[i + 1] + px[i + 2] > 0;
    return n;
  }

  uint16_t port_ = 0;
  ServerProcess server_;
  talk_base::Thread worker_, dns_;
  std::unique_ptr<async_krb5_wrapper> krb5_;
  std::unique_ptr<LobbyClient> client_;
  std::unique_ptr<OffscreenPicture> picture_;
  game_settings saved_settings_;
  GLuint button_texture_ = 0;
  uint32_t saved_button_texture_ = 0;
};

TEST_F(LocalLobbyPick, PickingALocalLobbyLogsInShowsItsRoomsAndJoins) {
  const struct {
    const char* user;
    bool hidden;  // the first lobby found is taken without a list
  } rows[] = {{"alice", false}, {"bob", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.user);
    StartClient(r.user);
    LobbyChooserEnabled = true;
    LobbyChooserHidden = r.hidden;
    ModalStack.clear();
    Waiting.clear();
    LastChooser = {};
    GameState = CHOOSE_LOBBY;
    ASSERT_TRUE(FramesUntil([&] { return GameState != CHOOSE_LOBBY || Shows("Local lobby/localhost"); }));
    if (!r.hidden) {
      ASSERT_EQ(LastChooser.title, "Choose Lobby");
      EXPECT_EQ(LastChooser.rows, std::vector<std::string>{"Local lobby/localhost"});
      EXPECT_TRUE(client_->Servers.empty()) << "logged in before the pick";
      ClickRow(0);
    }
    ASSERT_EQ(GameState, uint32_t(CHOOSE_ROOM));
    ASSERT_NE(ChosenServerID, 0u);
    ASSERT_NE(client_->FindServer(ChosenServerID), nullptr) << "the pick started no login";

    // Its login under way: the waiting text, drawn, and no welcome yet.
    Waiting.clear();
    Frame();
    ASSERT_EQ(Waiting, std::vector<std::string>{"Connecting to lobby..."});
    EXPECT_GT(RedInTheMiddle(), 100) << "the waiting text was not drawn";
    EXPECT_EQ(LitAtTheTop(), 0) << "a welcome drawn before the login";

    // Then the lobby's rooms, under its welcome.
    ASSERT_TRUE(FramesUntil([&] { return GameState != CHOOSE_ROOM || Shows("Lobby\t0"); }));
    ASSERT_EQ(GameState, uint32_t(CHOOSE_ROOM)) << (ModalStack.empty() ? "" : ModalStack.back().Title);
    EXPECT_TRUE(ModalStack.empty());
    EXPECT_EQ(LastChooser.title, "Welcome to the Velquist Lobby\nChoose a Room to Join");
    EXPECT_GT(LitAtTheTop(), 0) << "no welcome above the rooms";
    ClickRow(1);
    ASSERT_EQ(GameState, uint32_t(IN_LOBBY));
    ASSERT_TRUE(
        FramesUntil([&] { return client_->State != lobby::CONNECTED && client_->State != lobby::CHOOSING; }));
    EXPECT_EQ(client_->State, lobby::IN_LOBBY);
    ASSERT_EQ(client_->Servers.size(), 1u);
    EXPECT_FALSE(client_->Servers[0]->IsMaster);
    EXPECT_EQ(client_->Servers[0]->Name, kdc_->ServiceName());
    EXPECT_TRUE(ModalStack.empty());

    lobby::client = nullptr;
    client_.reset();
  }
}

}  // namespace
