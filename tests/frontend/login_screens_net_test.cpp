// The login poll against a real KDC on loopback: a good login reaches the lobby chooser and
// remembers the user, a wrong password or an unknown user returns to the user name box and drops
// the keytab, a KDC that does not answer sends the player to the main menu. And the password box
// blanks what was typed.
#include "frontend/login_screens.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "frontend/game_states.h"
#include "frontend/invitations.h"
#include "frontend/modal_stack.h"
#include "lobby_fixture.h"
#include "online/async_krb5_wrapper.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "shell/input_text.h"
#include "support/kdc.h"
#include "support/service_ports.h"

namespace {

using namespace frontend;

std::vector<std::string> Waiting;

void RecordWaiting(const char* text, bool) { Waiting.push_back(text); }

class LoginNet : public KdcSuite<LobbyClientFixture> {
 protected:
  std::unique_ptr<async_krb5_wrapper> krb5;
  property* saved_config = nullptr;

  void SetUp() override {
    LobbyClientFixture::SetUp();
    ASSERT_NE(kdc_, nullptr) << start_error_;
    krb5_settings::Domain = kdc_->Domain();
    krb5_settings::Realm = kdc_->Realm();
    krb5_settings::KdcHost = "127.0.0.1";
    krb5_settings::KdcPort = kdc_->Port();
    std::filesystem::create_directories(DataPath("player"));
    krb5 = std::make_unique<async_krb5_wrapper>();
    krb5->SetClientDirectory(DataPath("player").c_str(), "Velquist-");
    LoginWrapper = krb5.get();
    saved_config = Config;
    Config = CreateProperty(SubGroupProp, "Config", nullptr, false, nullptr);
    DrawWaitingText = &RecordWaiting;
    Waiting.clear();
    ModalStack.clear();
    GameState = LOGIN;
  }
  void TearDown() override {
    LoginWrapper = nullptr;
    krb5.reset();
    DestroyProperty(Config);
    Config = saved_config;
    ModalStack.clear();
    IsTypingString = 0;
    TypingString.clear();
    if (kdc_) {
      const std::string log = CapturedLog();
      for (const char* user : {"alice", "bob"})
        EXPECT_EQ(log.find(kdc_->Password(user)), std::string::npos) << "password of " << user << " in the log";
    }
    LobbyClientFixture::TearDown();
  }
  // Types the password into the box's text and finishes it as Enter would, then polls the login.
  void EnterPassword(const std::string& user, const std::string& password) {
    EnteredUsername = user;
    TypingString = password;
    // The box itself needs a window; its Enter is what the tick acts on.
    const krb5_error_code err = krb5->CreateKeytab(EnteredUsername.c_str(), TypingString.c_str());
    BlankAndClear(TypingString);
    ASSERT_EQ(err, 0);
    krb5->Login(false);
    GameState = LOGIN;
  }
  void PollLogin() {
    for (int i = 0; i < 3000 && GameState == LOGIN; ++i) {
      krb5->ProcessReplies();
      Tick_LOGIN(0);
      if (GameState == LOGIN) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

TEST_F(LoginNet, WithoutAKeytabTheUserNameIsAskedFor) {
  krb5->SetUsername("");
  Tick_LOGIN(0);
  EXPECT_EQ(GameState, uint32_t(ENTER_USERNAME));
  EXPECT_TRUE(IsTypingString);
  EXPECT_EQ(TypingString, "");
  EXPECT_EQ(TypingStringLimit, 33u);

  // A stored account whose keytab vanished: the box comes filled with its name.
  krb5->SetUsername("alice");
  GameState = LOGIN;
  Tick_LOGIN(0);
  EXPECT_EQ(GameState, uint32_t(ENTER_USERNAME));
  EXPECT_EQ(TypingString, "alice");
  EXPECT_EQ(TypingStringCursorPos, 5u);
}

TEST_F(LoginNet, AGoodPasswordReachesTheLobbyChooserAndIsRemembered) {
  EnterPassword("alice", kdc_->Password("alice"));
  PollLogin();
  EXPECT_EQ(GameState, uint32_t(CHOOSE_LOBBY));
  EXPECT_STREQ(GetSubPropertyString(Config, "username", ""), "alice");
  EXPECT_TRUE(ModalStack.empty());
  if (!Waiting.empty()) {
    EXPECT_EQ(Waiting[0], "Logging in...");
  }
  EXPECT_NE(CapturedLog().find("Logged in as alice"), std::string::npos);
}

TEST_F(LoginNet, BadCredentialsReturnToTheUserNameBoxAndDropTheKeytab) {
  // A wrong password, and a user the realm does not know.
  const char* users[] = {"alice", "nobody"};
  for (const char* user : users) {
    SCOPED_TRACE(user);
    ModalStack.clear();
    EnterPassword(user, "not the password");
    const std::string keytab = krb5->KeytabFilename();
    ASSERT_TRUE(std::filesystem::exists(keytab));
    PollLogin();
    EXPECT_EQ(TypingString, user);
    ASSERT_EQ(ModalStack.size(), 1u);
    EXPECT_EQ(ModalStack[0].SavedGameState, uint32_t(ENTER_USERNAME));  // under the box
    EXPECT_EQ(ModalStack[0].Title, "Login");
    EXPECT_EQ(ModalStack[0].Message, "Username/Password failed, please try again!");
    EXPECT_FALSE(std::filesystem::exists(keytab));
  }
}

TEST_F(LoginNet, AKdcThatIsDownSendsThePlayerToTheMainMenu) {
  const service_ports::unused_port dead;  // nothing answers there
  ASSERT_NE(dead.port(), 0);
  krb5_settings::KdcPort = dead.port();
  krb5 = std::make_unique<async_krb5_wrapper>();  // the KDC address is read when the wrapper is made
  krb5->SetClientDirectory(DataPath("player").c_str(), "Velquist-");
  LoginWrapper = krb5.get();
  EnterPassword("alice", kdc_->Password("alice"));
  const std::string keytab = krb5->KeytabFilename();
  PollLogin();
  ASSERT_FALSE(ModalStack.empty());
  EXPECT_EQ(ModalStack.back().SavedGameState, uint32_t(MAIN_MENU));
  EXPECT_EQ(ModalStack.back().Message, "Error while logging in!");
  EXPECT_TRUE(std::filesystem::exists(keytab)) << "only the credential cache goes";
}

TEST(LoginPassword, IsBlankedBeforeItIsReleased) {
  std::string password = "Secret-Word";
  const char* data = password.data();
  BlankAndClear(password);
  EXPECT_TRUE(password.empty());
  // The first byte now holds the terminating NUL; the rest must be blanks.
  EXPECT_EQ(std::string(data + 1, 10), std::string(10, ' '));
}

}  // namespace
