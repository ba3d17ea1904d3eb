/*
 * Runs the main menu frame by frame and carries out what the player picks. A tick first takes the
 * answer to the quit question, then reads the update status, then either acts on a pick already
 * made or draws the chooser, banner and links and looks for a new one. Row 0 is shared between
 * going online and updating, so its text, its enabled flag and its action all follow the update
 * status and must agree. Installing an update blocks until the helper program ends, then requests
 * a quit and a restart. Web pages and the helper are both started through the StartProgram
 * pointer.
 */
#include "frontend/main_menu.h"

#include <GL/gl.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

#include "base/assert.h"
#include "base/camera.h"
#include "base/fileutils.h"
#include "base/gl/gl_utils.h"
#include "base/gl/simple_font.h"
#include "base/log.h"
#include "base/profiler.h"
#include "frontend/chooser.h"
#include "frontend/front_end_switches.h"
#include "frontend/game_states.h"
#include "frontend/lobby_wrappers.h"
#include "frontend/match_menu.h"
#include "frontend/modal_stack.h"
#include "frontend/widget_fonts.h"
#include "frontend/widgets.h"
#include "match/game_packets.h"
#include "match/peer_link.h"
#include "object/subsystems/animation/animation.h"
#include "online/async_krb5_wrapper.h"
#include "platform/events.h"
#include "platform/process.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/shared_routines.h"
#include "shell/startup.h"

namespace frontend {

// DrawLinks loops to 5 and divides its row by 5, so a change in the number of links must be made
// there and in the header too.
const main_menu_link MainMenuLinks[5] = {
    {"My Beta Page", "Your beta home page, with the beta forums and the leaderboard.",
     "https://www.velquist.com/beta/"},
    {"Twitter", "Follow Velquist on Twitter.", "https://twitter.com/velquist"},
    {"Facebook", "Velquist on Facebook.", "https://www.facebook.com/velquist"},
    {"Who's Streaming", "Find out when somebody starts streaming Velquist.", "https://www.twitch.tv/directory/game/Velquist"},
    {"Blog", "The Velquist development blog.", "https://www.velquist.com/blog/"},
};

namespace {

// Entry 0 of the labels, descriptions and flags is rewritten by Tick_MAIN_MENU as the update
// status changes, which is why these tables are not const. The order of the rows must match the
// switch at the end of that tick.
const char* MainMenuLabels[] = {"Play", "Practice", "Settings", "Quit"};
const char* MainMenuDescriptions[] = {
    "Connect to the lobby and play the game.",
    "Practice Spy and Sniper controls locally, and preview Spy missions.",
    "Change configuration settings.",
    "Quit the game.",
};
uint8_t MainMenuRowFlags[] = {CHOOSER_ROW_ENABLED, CHOOSER_ROW_ENABLED, CHOOSER_ROW_ENABLED, CHOOSER_ROW_ENABLED};
// The address of a static array serves as a unique id: AskYesNo is given it and TakeModalResult
// asks with it, so the menu takes only the answer to its own question.
uintptr_t MainMenuQuestioner() { return reinterpret_cast<uintptr_t>(&MainMenuLabels); }

constexpr const char* HELPER_NAME = "velquist-helper";
constexpr const char* GAME_NAME = "velquist";

// Tries the folders of PATH from left to right and returns the first executable match, or an empty
// string. With "/usr/bin:/bin" the first folder spans 0 to 8 and the second 9 to 13; start then
// becomes 14, past the size of 13, and the loop ends.
std::string FindInPath(const char* program) {
  const char* path = getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string candidate = folders.substr(start, end - start) + "/" + program;
    // An empty entry, as in "/bin::/usr/bin", is skipped; it would otherwise yield a candidate in
    // the root folder.
    if (end > start && platform::IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return "";
}

// argv[0] is both the program to start and its first argument, so argv must not be empty.
int SpawnProgram(const std::vector<std::string>& argv, std::string* error) {
  return platform::SpawnProcess(argv[0], argv, {}, error);
}

// Leaves *out untouched when no update is ready.
bool ReadyUpdatePath(std::string* out) {
  char buffer[260];
  buffer[0] = 0;
  if (!GetReadyUpdatePath(buffer, sizeof buffer)) return false;
  *out = buffer;
  return true;
}

// A 400 pixel wide text in a 1280 pixel window starts at x = 440.
void DrawCentered(const morricklib::simple_font& font, float y, const char* text) {
  font.DrawStringOrthoPixels((float(WindowWidth) - font.GetStringWidth(text)) * 0.5f, y, text);
}

void DrawBanner() {
  // The logo start-up loaded.
  const uint32_t logo = TitleTexId;
  const int logo_w = TitleWidth, logo_h = TitleHeight;
  const float w = float(WindowWidth), h = float(WindowHeight);
  PushOrthoPixels(false);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // Heights count up from the lower edge, and the text below hangs from this value. In a window
  // 800 high, a logo 200 high is drawn 160 high with its lower edge at 628; without a logo the
  // text starts from 788.
  float bottom = h - 12;
  if (logo) {
    const float lw = logo_w * 0.8f, lh = logo_h * 0.8f, x0 = (w - lw) * 0.5f;
    bottom = h - 12 - lh;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, logo);
    glColor4f(0.2f, 0.2f, 0.5f, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(x0, bottom);
    glTexCoord2f(1, 0);
    glVertex2f(x0 + lw, bottom);
    glTexCoord2f(1, 1);
    glVertex2f(x0 + lw, bottom + lh);
    glTexCoord2f(0, 1);
    glVertex2f(x0, bottom + lh);
    glEnd();
    glDisable(GL_TEXTURE_2D);
  }
  glColor4f(0.2f, 0.2f, 0.5f, 1);
  const float big = LucidaBoldFont25.GetHeight();
  DrawCentered(LucidaBoldFont25, bottom - 1.4f * big, "Early-Access Beta - Please Do Not Distribute!");
  DrawCentered(FontLucida18, bottom - (1.4f + 0.87f) * big, "This is unfinished software, run at your own risk!");
  // The sine is shifted into 0 to 1 before the power, so pow never gets a negative base and pulse
  // stays within 0.7 and 1. The exponent 0.3 keeps the text bright for most of the cycle: at a
  // sine of 0 pulse is already about 0.94.
  const float pulse = 0.7f + 0.3f * std::pow(0.5f * float(std::sin(8 * FrameClock()) + 1), 0.3f);
  glColor4f(pulse, 0.2f, 0.2f, 1);
  DrawCentered(FontLucida18, 2, "You've read the manual, readme.txt, and beta forums, right?");
  DrawVersionText();
  glDisable(GL_BLEND);
  glEnable(GL_DEPTH_TEST);
  PopOrthoPixels();
}

void DrawLinks(float dt) {
  // The links share a centred row of at most 800 pixels. In a 1280 pixel window left is 240 and
  // column 160, which centres them at x = 320, 480, 640, 800 and 960.
  const float row = std::min(800.0f, float(WindowWidth)), left = (float(WindowWidth) - row) * 0.5f;
  const float column = row / 5;
  // Clears the line of FontLucida18 text that DrawBanner puts at y = 2; moving that line means
  // changing this sum as well.
  const float y = 2 + FontLucida18.GetHeight() + 12 + FontTimes16Bold.GetHeight() * 0.5f;
  for (int i = 0; i < 5; ++i) {
    const main_menu_link& link = MainMenuLinks[i];
    if (LinkButton(dt, Camera.MousePosition.x, Camera.MousePosition.y, link.label, link.description,
                   left + column * (float(i) + 0.5f), y, FontTimes16Bold, 2))
      OpenWebPage(link.url);
  }
}

// Expects GameState to be MAIN_MENU. With the prompt setting on and at least one stored account it
// opens the account chooser, and the mode resets below are then left to that screen's own pick.
void PlayOnline() {
  if (Settings.prompt_before_play) {
    async_krb5_wrapper* krb5 = async_krb5_wrapper::Get();
    ASSERT(krb5 && "krb5");
    std::vector<std::string> names;
    if (krb5) {
      const krb5_error_code err = krb5->GetKeytabUsernames(names);
      ASSERT(!err);
    }
    if (!names.empty()) {
      GameState = PROMPT_USERNAME_MENU;
      ChooserChosen = 0;
      ChooserIndex = 0;
    }
  }
  // A changed state means the account chooser has taken over, so login must not start yet.
  if (GameState != MAIN_MENU) return;
  GameState = LOGIN;
  ChooserChosen = 0;
  ChooserIndex = 0;
  nettest_mode = false;
  LocalOnlyMode = false;
  network::FakeNetwork = false;
  animation::SetNetTestMode(false);
}

// Tests an available download before a ready file, in the same order as MainMenuUpdateRow, so that
// the row does what its label says. A failed update falls through to PlayOnline, where the login
// tick clears the failure.
void PickFirstRow(bool has_ready, const std::string& ready) {
  if (IsLobbyUpdateAvailable())
    verify(StartLobbyUpdating());
  else if (has_ready)
    InstallReadyUpdate(ready);
  else
    PlayOnline();
}

}  // namespace

int (*StartProgram)(const std::vector<std::string>& argv, std::string* error) = &SpawnProgram;

// The order decides when several conditions hold: failure is tested before updating, so a failed
// fetch offers a retry instead of a disabled row. Passing a null buffer only asks whether an
// update is ready.
bool MainMenuUpdateRow(main_menu_update_row* out) {
  if (IsLobbyUpdateAvailable())
    *out = {"Download Update", "Start downloading the latest Velquist version in the background.", true};
  else if (GetReadyUpdatePath(nullptr, 0))
    *out = {"Update Velquist", "Update Velquist to the latest version.", true};
  else if (IsLobbyUpdateFailed())
    *out = {"Try Update Again", "Go online and try to update Velquist again.", true};
  else if (IsLobbyUpdating())
    *out = {"Updating...", "Downloading update, feel free to practice while you wait.", false};
  else
    return false;
  return true;
}

const char* MainMenuQuitQuestion() {
  if (GetReadyUpdatePath(nullptr, 0)) return "Quit Velquist without updating?";
  if (IsLobbyUpdating() && !IsLobbyUpdateFailed()) return "Quit Velquist while downloading update?";
  return "Quit Velquist?";
}

std::vector<std::string> UpdateHelperArguments(const std::string& helper, const std::string& update_path) {
  return {helper, "-update", update_path};
}

// True means that the opener was started, not that a page was shown.
bool OpenWebPage(const std::string& url) {
  const std::string opener = FindInPath("xdg-open");
  if (opener.empty()) {
    LogPrintf(0, "No URL opener (xdg-open) to show %s.\n", url.c_str());
    return false;
  }
  std::string error;
  const int pid = StartProgram({opener, url}, &error);
  if (pid < 0) {
    LogPrintf(0, "Cannot open %s: %s\n", url.c_str(), error.c_str());
    return false;
  }
  // Reaped off the main thread: the opener may wait for the browser.
  std::thread([pid] {
    // pid is captured by value because the detached thread outlives this call.
    int code = 0;
    platform::WaitForProcess(pid, -1, &code);
  }).detach();
  return true;
}

bool InstallReadyUpdate(const std::string& update_path) {
  // The game stands still until the helper is done: the busy cursor says so.
  platform::ShowWaitCursor(true);
  // Done before the helper starts, so no package is still registered while it works.
  UnregisterPackages();
  ASSERT(IsDiskFile(update_path.c_str()) && "IsDiskFile(UpdatePathname)");
  const std::string folder = platform::FolderOfPath(platform::ExecutablePath());
  const std::string helper = folder + "/" + HELPER_NAME;
  std::string error;
  const int pid = StartProgram(UpdateHelperArguments(helper, update_path), &error);
  ASSERT_MESSAGE(pid > 0, "cannot start %s: %s", helper.c_str(), error.c_str());
  // Kept apart from the assertion so that a failed start still goes through the clean-up and
  // restart below. The helper's exit code does not change the returned value.
  bool started = pid > 0;
  if (started) {
    int exitcode = -1;
    const bool ended = platform::WaitForProcess(pid, -1, &exitcode);
    ASSERT(ended);
    ASSERT_MESSAGE(exitcode == 0, "exit code: %u", unsigned(exitcode));
  }
  // Forgets the path that a quit with a ready update stores in Config, whether or not the helper
  // started.
  DestroyProperty(FindSubPropertyByName(Config, "UpdatePathname"));
  platform::ShowWaitCursor(false);
  RestartPath = folder + "/" + GAME_NAME;
  RestartOnExit = true;
  QuitRequested = true;
  return started;
}

// The order of the steps matters: the quit answer comes first, then unattended play, then stale
// picks and Escape, and only then drawing. A pick made while drawing is acted on in the same
// frame.
void Tick_MAIN_MENU(float dt) {
  PROF_ZONE("Tick_MAIN_MENU");
  uint32_t answer = 0;
  if (TakeModalResult(MainMenuQuestioner(), &answer)) {
    if (answer == 1) {
      std::string path;
      // Quitting with an update ready keeps its path in Config; InstallReadyUpdate removes the
      // same entry.
      if (ReadyUpdatePath(&path)) SetSubPropertyString(Config, "UpdatePathname", path.c_str());
      QuitRequested = true;
      return;
    }
  }
  std::string ready;
  const bool has_ready = ReadyUpdatePath(&ready);
  const bool fetching = IsLobbyUpdating() && !has_ready && !IsLobbyUpdateFailed();
  if (AutoPlay) {
    // Unattended, every frame is a pick of the first row, which waits like the disabled row does
    // while an update is fetched: going online then would only bounce back from the lobby.
    if (!fetching) PickFirstRow(has_ready, ready);
    ChooserType = CHOOSER_NONE;
    ChooserChosen = 0;
    return;
  }
  // Drops a pick of row 0 carried into this frame while the update is being fetched, so the menu
  // is drawn again. Escape is handled afterwards and still works.
  if (ChooserChosen && ChooserIndex == 0 && fetching) ChooserChosen = 0;
  // Escape counts as a pick of "Quit": index 3 skips the drawing and goes straight to the
  // question.
  if (EscapePressed[0]) {
    EscapePressed[0] = EscapePressed[1] = 0;
    ChooserChosen = 1;
    ChooserIndex = 3;
  }
  const uint32_t rows = 4;
  if (!ChooserChosen) {
    main_menu_update_row row;
    if (MainMenuUpdateRow(&row)) {
      MainMenuLabels[0] = row.label;
      MainMenuDescriptions[0] = row.description;
      MainMenuRowFlags[0] = row.enabled ? CHOOSER_ROW_ENABLED : 0;
    }
    ChooserType = CHOOSER_LIST;
    // The index also selects from MainMenuDescriptions in the call below, so a larger one left by
    // a longer list, say 7, has to become 3 first.
    if (ChooserIndex > 3) ChooserIndex = 3;
    RenderAndHittestChooser(dt, Camera.MousePosition.x, Camera.MousePosition.y, "Main Menu", rows, MainMenuLabels,
                            MainMenuDescriptions[ChooserIndex], nullptr, CHOOSER_PLACE_LOW, MainMenuRowFlags, nullptr,
                            0, nullptr, false, nullptr);
    DrawBanner();
    DrawLinks(dt);
    ApplyChooserStep(rows);
    if (!ChooserChosen) return;
    // A pick of the disabled update row from this very frame is dropped as well.
    if (ChooserIndex == 0 && !MainMenuRowFlags[0]) {
      ChooserChosen = 0;
      return;
    }
  }
  switch (ChooserIndex) {
    case 0:
      PickFirstRow(has_ready, ready);
      break;
    case 1:
      PracticeReturnGameState = MAIN_MENU;
      DeferredGameStartPending = 0;
      PracticeMode = 1;
      GameState = PRACTICE_CHOOSE_TYPE;
      // The next screen's list starts at its top row instead of at the row picked here.
      ChooserIndex = 0;
      break;
    case 2:
      SettingsReturnGameState = MAIN_MENU;
      GameState = SETTINGS_MENU;
      ChooserIndex = 0;
      break;
    case 3:
      AskYesNo(MainMenuQuitQuestion(), MainMenuQuestioner(), false, true, true);
      return;
  }
  // Clears the pick so that the next screen does not take it for its own: the account chooser, for
  // one, reads ChooserChosen before it draws anything.
  ChooserType = CHOOSER_NONE;
  ChooserChosen = 0;
}

}  // namespace frontend
