/*
 * Ticks the screens between the main menu and the lobby chooser, where GameState names the screen
 * and each tick moves it on. An account pick leads to LOGIN, which polls Kerberos frame by frame
 * and ends in CHOOSE_LOBBY, the main menu, or the username box when a name is lacking or refused.
 * The username box passes its text through EnteredUsername to the password box, which writes a
 * keytab and returns to LOGIN. Both boxes share the global TypingString, so it must be emptied
 * between them.
 */
#include "frontend/login_screens.h"

#include <algorithm>
#include <cerrno>

#include "base/assert.h"
#include "base/camera.h"
#include "base/log.h"
#include "base/profiler.h"
#include "base/utils.h"
#include "frontend/chooser.h"
#include "frontend/game_states.h"
#include "frontend/invitations.h"
#include "frontend/match_menu.h"
#include "frontend/modal_stack.h"
#include "frontend/widgets.h"
#include "match/game_packets.h"
#include "match/peer_link.h"
#include "object/subsystems/animation/animation.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_client.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "shell/input_text.h"

namespace frontend {

std::string EnteredUsername;
async_krb5_wrapper* LoginWrapper = nullptr;

namespace {

constexpr uint32_t USERNAME_LIMIT = 33, PASSWORD_LIMIT = 256;

// Looked up afresh by each tick that needs it, so a changed LoginWrapper takes effect on the next
// one. Callers still test for null after the assertion.
async_krb5_wrapper* Krb5() {
  async_krb5_wrapper* w = LoginWrapper ? LoginWrapper : async_krb5_wrapper::Get();
  ASSERT(w && "krb5");
  return w;
}

void StartTyping(const std::string& text) {
  TypingFinished = 0;
  TypingString = text;
  TypingStringCursorPos = uint32_t(TypingString.size());
}

void LoginFailedBox() { ShowModalMessage("Error while logging in!", "Login", nullptr, true, true); }

void GoOnline() {
  GameState = LOGIN;
  ChooserChosen = 0;
  ChooserIndex = 0;
  nettest_mode = false;
  LocalOnlyMode = false;
  network::FakeNetwork = false;
  animation::SetNetTestMode(false);
}

}  // namespace

void BlankAndClear(std::string& text) {
  // Has to come before clear(), which sets the size to zero and would leave fill nothing to
  // overwrite.
  std::fill(text.begin(), text.end(), ' ');
  // Keep the compiler from dropping the blanking of memory about to be released.
  asm volatile("" : : "r"(text.data()) : "memory");
  text.clear();
}

void Tick_PROMPT_USERNAME_MENU(float dt) {
  PROF_ZONE("Tick_PROMPT_USERNAME_MENU");
  if (PromptQuitToMainMenu()) return;
  async_krb5_wrapper* krb5 = Krb5();
  if (!krb5) return;
  static std::vector<std::string> names;
  names.clear();
  const krb5_error_code err = krb5->GetKeytabUsernames(names);
  ASSERT(!err);
  const uint32_t n = uint32_t(names.size());
  if (ChooserChosen) {
    // With two stored names, 0 and 1 pick an account, 2 is "New Account", and a higher index left
    // by a longer list is dropped.
    if (ChooserIndex <= n) {
      krb5->SetUsername(ChooserIndex == n ? "" : names[ChooserIndex].c_str());
      GoOnline();
    } else {
      ChooserChosen = 0;
    }
    return;
  }
  static std::vector<const char*> rows;
  rows.clear();
  for (const std::string& name : names) rows.push_back(name.c_str());
  // The chooser shows its done text in place of the last row: "New Account" needs a row of its own.
  rows.push_back("New Account");
  ChooserType = CHOOSER_LIST;
  RenderAndHittestChooser(dt, Camera.MousePosition.x, Camera.MousePosition.y, "Pick Account", n + 1, rows.data(),
                          nullptr, "New Account", 0x24, nullptr, nullptr, 0, nullptr, false, nullptr);
  ApplyChooserStep(n + 1);
}

void Tick_LOGIN(float) {
  PROF_ZONE("Tick_LOGIN");
  ASSERT(lobby::client && "client");
  if (PromptQuitToMainMenu()) return;
  async_krb5_wrapper* krb5 = Krb5();
  if (!krb5) return;
  // A failure left from an earlier update would trip the NOT_UPDATING assertion after a successful
  // login.
  if (lobby::client && lobby::client->UpdateState == lobby::UPDATE_FAILURE) lobby::client->ClearFailedUpdate();
  if (krb5->ReadUsernameFromKeytab() != 0) {
    GameState = ENTER_USERNAME;
    IsTypingString = 1;
    TypingStringLimit = USERNAME_LIMIT;
    TypingLowercase = 1;
    StartTyping(krb5->ClientUsername());
    return;
  }
  // Called again each frame: while it reports EINPROGRESS the state stays LOGIN, so the next tick
  // polls once more.
  const krb5_error_code err = krb5->Login(true);
  if (err == 0) {
    const std::string& name = krb5->ClientUsername();
    LogPrintf(0, "Logged in as %s\n", name.c_str());
    ASSERT(!lobby::client || lobby::client->UpdateState == lobby::NOT_UPDATING);
    SetSubPropertyStdString(Config, "username", name);
    GameState = CHOOSE_LOBBY;
  } else if (err == KRB5_WRAPPER_EINPROGRESS) {
    DrawWaitingText("Logging in...", true);
  } else if (err == KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN || err == KRB5KRB_AP_ERR_BAD_INTEGRITY ||
             err == KRB5_PREAUTH_FAILED || async_krb5_wrapper::IsBadUserOrPassword(err)) {
    GameState = ENTER_USERNAME;
    // Copies the refused name into the box before ClearCredentials runs, so the player can correct
    // it instead of retyping it.
    StartTyping(krb5->ClientUsername());
    ShowModalMessage("Username/Password failed, please try again!", "Login", nullptr, true, true);
    krb5->LogError(err, "while logging in");
    krb5->ClearCredentials(true, true);
  } else {
    krb5->LogError(err, "while logging in");
    krb5->ClearCredentials(true, false);
    EscapeToMainMenu(false);
    LoginFailedBox();
  }
}

void Tick_ENTER_USERNAME(float) {
  PROF_ZONE("Tick_ENTER_USERNAME");
  ASSERT(lobby::client && "client");
  // Set on every tick because a refused login enters this state without setting the typing mode or
  // limits.
  IsTypingString = 1;
  TypingStringLimit = USERNAME_LIMIT;
  TypingLowercase = 1;
  if (PromptQuitToMainMenu()) {
    TypingStringCursorPos = 0;
    TypingString.clear();
    IsTypingString = 0;
    return;
  }
  if (TextEntryBox("Username", false)) {
    // Must be saved before TypingString is cleared for the password box.
    EnteredUsername = TypingString;
    GameState = ENTER_PASSWORD;
    TypingStringCursorPos = 0;
    TypingString.clear();
    TypingFinished = 0;
    TypingLowercase = 0;
    TypingStringLimit = PASSWORD_LIMIT;
  }
}

void Tick_ENTER_PASSWORD(float) {
  PROF_ZONE("Tick_ENTER_PASSWORD");
  ASSERT(lobby::client && "client");
  IsTypingString = 1;
  TypingStringLimit = PASSWORD_LIMIT;
  TypingLowercase = 0;
  if (PromptQuitToMainMenu()) {
    TypingStringCursorPos = 0;
    BlankAndClear(TypingString);
    IsTypingString = 0;
    return;
  }
  if (!TextEntryBox("Password", true)) return;
  async_krb5_wrapper* krb5 = Krb5();
  // EINVAL sends a null wrapper down the failure path, so err == 0 below also proves krb5 is not
  // null.
  const krb5_error_code err = krb5 ? krb5->CreateKeytab(EnteredUsername.c_str(), TypingString.c_str()) : EINVAL;
  IsTypingString = 0;
  TypingStringCursorPos = 0;
  TypingFinished = 0;
  // Blanked after CreateKeytab has read it but before the result is examined, so success and
  // failure both drop the password.
  BlankAndClear(TypingString);
  if (err == 0) {
    GameState = LOGIN;
    // The result is not needed here: Tick_LOGIN polls for it from the next frame.
    krb5->Login(false);
  } else {
    if (krb5) krb5->LogError(err, "while creating keytab");
    EscapeToMainMenu(false);
    LoginFailedBox();
  }
}

}  // namespace frontend
