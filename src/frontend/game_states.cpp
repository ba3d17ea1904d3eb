#include "frontend/game_states.h"

#include <ctime>

#include "base/log.h"
#include "base/utils.h"
#include "shell/chat_display.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "shell/input_text.h"

namespace frontend {

void Tick_MAIN_MENU(float) {}
void Tick_NOTHING(float) {}

void AskYesNo(const char* message, uintptr_t, bool, bool echo, bool) {
  LogPrintf(0, "Question: %s\n", message ? message : "");
  if (echo) PrintChatLine(message, 0, 0);
  GameState = MODAL_YESNO;
}

void ShowModalMessage(const char* message, const char* title, bool echo, bool) {
  LogPrintf(0, "Message: %s%s%s\n", title ? title : "", title && message ? ": " : "", message ? message : "");
  if (echo && title) PrintChatLine(title, 0, 0);
  GameState = MODAL_MESSAGE;
}

void PrintChatLine(const char* text, uint32_t, uint32_t) {
  if (!text) return;
  chat_message m;
  m.TimeStamp = time(nullptr);
  m.ArrivalTime = GetTimeSeconds();
  m.Text = text;
  ChatState.Messages.push_back(m);
  ChatState.Shown = 1;
}

void EscapeToLobbyChooser(bool) { GameState = CHOOSE_LOBBY; }
void EscapeToLobby(bool) { GameState = IN_LOBBY; }
void ResetChooser() {
  ChooserType = CHOOSER_NONE;
  ChooserIndex = 0;
  ChooserFirstVisible = 0;
  ChooserStep = 0;
  ChooserChosen = 0;
  ChooserHoverRow = -1;
}
void ResetGameObjects() {}

bool IsChatAvailable() {
  return (GameMode != MODE_MODAL || ChatTypingBeforeModal) && OnTopMenu == 0 && GameServices->IsConnectedToLobby();
}

}  // namespace frontend
