/*
 * Stacks message and yes/no boxes over the running screen. PushModal saves the state, mode,
 * camera, chooser and chat display, and PopModal puts them back or, on discard, leaves what the
 * caller has already set. Only the top box is ticked, and its ticker may rewrite its text, close
 * it or drop the whole stack. An answer leaves through PoppedYesNoAnswer and
 * PoppedYesNoQuestioner, which hold one result: the asker must take it before another question is
 * pushed or another box popped.
 */
#include "frontend/modal_stack.h"

#include <GL/gl.h>

#include <algorithm>
#include <cstring>

#include "base/assert.h"
#include "base/camera.h"
#include "base/gl/simple_font.h"
#include "frontend/chat_window.h"
#include "base/log.h"
#include "base/utils.h"
#include "frontend/chooser.h"
#include "frontend/game_states.h"
#include "frontend/hud.h"
#include "frontend/settings_screen.h"
#include "frontend/widget_fonts.h"
#include "frontend/widgets.h"
#include "shell/chat_display.h"
#include "shell/dispatch.h"
#include "shell/frame.h"
#include "shell/game_init.h"
#include "shell/input_mapping.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "shell/render_world.h"
#include "shell/startup.h"
#include "world/world_services.h"

namespace frontend {

// The back is the visible box; the front holds the saved state of the screen beneath them all.
std::vector<modal_entry> ModalStack;
uint8_t& ChatAboutModalDialog = Settings.chat_about_modal_dialog;
settings_screen_fn SettingsScreen = &ShowSettingsScreen;

namespace {

bool IsModalState(uint32_t s) { return s == MODAL_MESSAGE || s == MODAL_YESNO || s == MODAL_SETTINGS; }

// The modals animate while the game is paused: their step comes from the clock.
float ModalStep() {
  // Zero before the first frame and never negative, even if the clock steps back. A last frame at
  // 12.00 and a clock of 12.02 give 0.02.
  const double now = GetTimeSeconds();
  return LastFrameTime > 0 ? float(std::max(0.0, now - LastFrameTime)) : 0.0f;
}

}  // namespace

std::string ModalChatLine(const char* message, const char* title) {
  // Longer text is cut at 1023 characters. Title "A" with message "B" gives "A: B", one alone
  // stands by itself, and two nulls give an empty line.
  char line[1024];
  if (title && message) snprintf(line, sizeof line, "%s: %s", title, message);
  else snprintf(line, sizeof line, "%s", title ? title : message ? message : "");
  return line;
}

void PushModal(const char* message, const char* title, uintptr_t questioner, modal_ticker_fn ticker,
               bool show_settings) {
  modal_entry e;
  e.SavedGameState = GameState;
  e.SavedGameMode = GameMode;
  e.SavedCameraMode = ::CameraMode;
  e.SavedChooserIndex = ChooserIndex;
  e.SavedChooserType = ChooserType;
  if (message) e.Message = message;
  if (title) e.Title = title;
  e.Ticker = ticker;
  // A question needs the result slot empty, because the box has room for only one questioner.
  // Answer 0 means not answered yet.
  if (questioner) {
    ASSERT(!PoppedYesNoQuestioner);
    e.Questioner = questioner;
    e.Answer = 0;
    e.ShowSettings = show_settings;
  } else {
    // A result not yet taken rides in the box and is handed out again when it closes.
    e.Answer = PoppedYesNoAnswer;
    e.Questioner = PoppedYesNoQuestioner;
    PoppedYesNoQuestioner = 0;
    ASSERT(!show_settings);
  }
  e.ChatShown = ChatState.Shown;
  // A player in the middle of typing keeps the chat open under the box; otherwise it is hidden.
  // ChatShown is saved just above, before that change, so that closing the box can restore it.
  if (ChatState.TypingStage > 0) {
    ASSERT(IsTypingString && GameServices->ChatDisplayedState(ChatState));
    ChatTypingBeforeModal = 1;
  } else {
    IsTypingString = 0;
    ChatState.Shown = 0;
  }
  ModalStack.push_back(std::move(e));
  // Row 0 of a question is "No", so the box opens with the harmless answer selected.
  ChooserIndex = 0;
  ChooserChosen = 0;
  ResetChooser();
  // Without this, the Escape press that raised the box would close it on its first tick.
  EscapePressed[0] = EscapePressed[1] = 0;
  GameState = MODAL_YESNO;
  GameMode = MODE_MODAL;
  ::CameraMode = 0;
}

void ShowModalMessage(const char* message, const char* title, modal_ticker_fn ticker, bool echo_to_chat, bool beep) {
  ASSERT_MESSAGE(message || title, "msg || title");
  PushModal(message, title, 0, ticker, false);
  // Comes after the push, which leaves every new box in MODAL_YESNO.
  GameState = MODAL_MESSAGE;
  if (echo_to_chat && ChatAboutModalDialog && (message || title))
    PrintChatLine(ModalChatLine(message, title).c_str(), beep, 0);
}

void AskYesNo(const char* question, uintptr_t questioner, bool show_settings, bool echo_to_chat, bool beep,
              modal_ticker_fn ticker) {
  ASSERT(questioner);
  PushModal(question, nullptr, questioner, ticker, show_settings);
  if (echo_to_chat && ChatAboutModalDialog && question) PrintChatLine(question, beep, 0);
}

// With a retry box over the match and a quit question over that, a plain pop returns to the retry
// box, while to_bottom goes straight to the match. With discard nothing is restored, so the caller
// must already have left the modal state.
void PopModal(bool discard, bool to_bottom) {
  ASSERT(!ModalStack.empty());
  ASSERT(!PoppedYesNoQuestioner);
  if (ModalStack.empty()) return;
  const modal_entry& top = ModalStack.back();
  // Copied first, because top refers into the stack and is gone once entries are removed. Even
  // with to_bottom, the result comes from the top box.
  PoppedYesNoAnswer = top.Answer;
  PoppedYesNoQuestioner = top.Questioner;
  if (discard) {
    ModalStack.clear();
  } else {
    const modal_entry& from = to_bottom ? ModalStack.front() : ModalStack.back();
    GameState = from.SavedGameState;
    GameMode = from.SavedGameMode;
    ::CameraMode = from.SavedCameraMode;
    // Runs before the saved index and type are put back, so that it cannot disturb them.
    ResetChooser();
    ChooserIndex = from.SavedChooserIndex;
    ChooserType = from.SavedChooserType;
    ChatState.Shown = from.ChatShown;
    EscapePressed[0] = EscapePressed[1] = 0;
    // The key or button that closed the modal must not act on the restored screen too: the mouse
    // by its click latch, the pad's A and the action key by the action latch.
    IgnoreClickLatch = 1;
    SpyTakeoverLatch = 1;
    if (to_bottom) ModalStack.clear();
    else ModalStack.pop_back();
  }
  if (ModalStack.empty()) SkipWorldThisFrame = 1;
  ASSERT_MESSAGE(!ModalStack.empty() || GameMode != MODE_MODAL, "!ModalStack.empty() || (GameMode != MODE_MODAL)");
}

uint32_t LastNonModalGameState() {
  if (GameMode == MODE_MODAL) {
    ASSERT_MESSAGE(!ModalStack.empty(), "!ModalStack.empty()");
    // Searches from the top down for the box that was pushed directly over a screen. If B lies on
    // A, B's saved mode is modal and is passed over, and A yields the screen's state.
    for (auto it = ModalStack.rbegin(); it != ModalStack.rend(); ++it)
      if (it->SavedGameMode != MODE_MODAL) return it->SavedGameState;
    LogPrintf(0, "Could not find a non-modal game state in stack!\n");
    return GameState;
  }
  ASSERT_MESSAGE(!IsModalState(GameState),
                 "(GameState != MODAL_MESSAGE) && (GameState != MODAL_YESNO) && (GameState != MODAL_SETTINGS)");
  return GameState;
}

namespace {

void DrawMessageBox(const modal_entry& e) {
  const morricklib::simple_font& tf = FontCourier30Bold;
  const morricklib::simple_font& mf = FontTimes24Bold;
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  PushOrthoPixels(false);
  const float Wn = float(WindowWidth), Hn = float(WindowHeight);
  const float L = 1.1f * mf.GetHeight(), T = tf.GetHeight();
  const float W = std::max(500.0f, tf.GetStringWidth(e.Title.c_str()));
  // A copy, since the wrapping splits the text in place into n zero-terminated lines, while the
  // entry's message is needed whole on the next frame.
  std::string text = e.Message;
  float widest = 0;
  const int n = text.empty() ? 0 : WrapTextToWidth(text, W, &mf, &widest, nullptr);
  // Title, n message lines and 1.3 lines for the prompt. With L 30, T 40 and two lines that makes
  // 60 + 40 + 39 = 139.
  const float H = float(n) * L + T + 1.3f * L;
  const float x0 = (Wn - W) / 2, y0 = (Hn - H) / 2, m = 0.5f * L;
  DrawPanel(x0 - m, y0 - m, x0 + W + m, y0 + H + m, -0.2f);
  glColor4f(0, 0, 0, 1);
  const float title_y = y0 + H - T;
  // A title wider than the window starts at the left edge instead of outside it.
  tf.DrawStringOrthoPixels(std::max((Wn - tf.GetStringWidth(e.Title.c_str())) / 2, 0.0f), title_y, e.Title.c_str());
  const char* line = text.c_str();
  float y = title_y - L;
  for (int k = 0; k < n; ++k) {
    mf.DrawStringOrthoPixels(x0 + (W - mf.GetStringWidth(line)) / 2, y, line);
    line += std::strlen(line) + 1;
    y -= L;
  }
  glColor4f(0.7f, 0.7f, 0.7f, 1);
  // Its grey would hardly show on the white box: the outline makes it read.
  DrawButtonPrompt(x0 + W / 2, y + L - 0.3f * L - L, "Hit ", " to return.", "Escape", 0, StartButtonTexId, mf, true);
  PopOrthoPixels();
  glDisable(GL_BLEND);
}

// The top box's ticker; true when the box is to be drawn and to take input this frame.
bool RunTicker() {
  // The ticker may push or remove boxes, which makes e stale, so nothing below reads it after the
  // call.
  modal_entry& e = ModalStack.back();
  if (!e.Ticker) return true;
  const int r = e.Ticker(ModalStep(), e.Message);
  // The ticker has already moved the game to another screen, so the stack is dropped without
  // restoring anything over it.
  if (r == 1) {
    ASSERT_MESSAGE(!IsModalState(GameState) && GameMode != MODE_MODAL,
                   "(GameState != MODAL_MESSAGE) && (GameState != MODAL_YESNO) && (GameState != MODAL_SETTINGS) "
                   "&& (GameMode != MODE_MODAL)");
    PopModal(true, false);
    return false;
  }
  // Another box may now be on top; it gets its own tick on the next frame.
  if (r == 2) return false;
  if (r != 3) {
    // A click or key of this frame was meant for what has just closed.
    ChooserChosen = 0;
    PopModal(false, false);
    return false;
  }
  return true;
}

}  // namespace

void Tick_MODAL_MESSAGE(float) {
  ASSERT(!ModalStack.empty());
  if (ModalStack.empty()) return;
  if (!RunTicker()) return;
  if (EscapePressed[0]) {
    PopModal(false, false);
    return;
  }
  DrawMessageBox(ModalStack.back());
}

void Tick_MODAL_YESNO(float) {
  ASSERT(!ModalStack.empty());
  if (ModalStack.empty()) return;
  if (!RunTicker()) return;
  modal_entry& e = ModalStack.back();
  const uint32_t rows = e.ShowSettings ? 3 : 2;
  // A pick is acted on in the tick after it was made; until then the box is drawn and takes input.
  if (!ChooserChosen) {
    static const char* const Rows[] = {"No", "Yes", "Settings"};
    ChooserType = CHOOSER_LIST;
    RenderAndHittestChooser(ModalStep(), Camera.MousePosition.x, Camera.MousePosition.y, e.Message.c_str(), rows, Rows, nullptr,
                            nullptr, 0, nullptr, nullptr, 0, nullptr, false, nullptr);
    ApplyChooserStep(rows);
    if (EscapePressed[0]) {
      // Escape counts as No. The answer must be stored before PopModal, which copies it out and
      // then destroys the entry e refers to.
      e.Answer = 2;
      EscapePressed[0] = EscapePressed[1] = 0;
      PopModal(false, false);
    }
    return;
  }
  // The question stays on the stack with its saved state while only GameState moves to the
  // settings.
  if (ChooserIndex == 2 && rows == 3) {
    ChooserIndex = 0;
    ChooserChosen = 0;
    GameState = MODAL_SETTINGS;
    SettingsReturnGameState = MODAL_YESNO;
    return;
  }
  // Yes becomes 1 and No becomes 2, which keeps 0 free for a question still open.
  e.Answer = ChooserIndex == 1 ? 1 : 2;
  ChooserChosen = 0;
  PopModal(false, false);
}

// Leaving the settings, by Escape or when the screen reports it is done, answers the question
// beneath with No and returns to the screen under the whole stack, so the question is not shown
// again.
void Tick_MODAL_SETTINGS(float) {
  ASSERT_MESSAGE(SettingsReturnGameState == MAIN_MENU || SettingsReturnGameState == MATCH_MENU ||
                     SettingsReturnGameState == MODAL_YESNO,
                 "(SettingsReturnGameState == MAIN_MENU) || (SettingsReturnGameState == MATCH_MENU) || "
                 "(SettingsReturnGameState == MODAL_YESNO)");
  if (ModalStack.empty()) return;
  if (EscapePressed[0]) {
    ChooserChosen = 0;
    ChooserIndex = 0;
    EscapePressed[0] = EscapePressed[1] = 0;
    ModalStack.back().Answer = 2;
    PopModal(false, true);
    return;
  }
  if (SettingsScreen(ModalStep(), false)) {
    ModalStack.back().Answer = 2;
    PopModal(false, true);
  }
}

}  // namespace frontend
