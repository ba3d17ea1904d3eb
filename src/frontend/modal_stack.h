// The modal stack: message boxes and yes/no questions shown over any screen, which save the
// interrupted screen (state, mode, camera, chooser, chat window) and restore it on close. The
// answer of a question waits in the shell's pending record (PoppedYesNoQuestioner and
// PoppedYesNoAnswer) until the asker takes it with TakeModalResult.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace frontend {

// Called every frame while its box is on top, before the box looks at any input, with the step and
// the box's text: 0 close and restore (a question closes unanswered: its asker takes the answer 0),
// 1 the ticker switched the state itself (drop the stack), 2 keep and do not draw this frame,
// 3 keep and draw.
using modal_ticker_fn = int (*)(float dt, std::string& message);

struct modal_entry {
  uint32_t SavedGameState = 0;
  uint32_t SavedGameMode = 0;
  uint32_t SavedCameraMode = 0;
  uint32_t SavedChooserIndex = 0, SavedChooserType = 0;
  uint8_t ChatShown = 0;
  uint32_t Answer = 0;  // 0 not answered, 1 yes, 2 no
  uintptr_t Questioner = 0;
  uint8_t ShowSettings = 0;
  std::string Message;
  std::string Title;
  modal_ticker_fn Ticker = nullptr;
};

extern std::vector<modal_entry> ModalStack;
// "settings|chat_about_modal_dialog": modal texts are echoed to the chat.
extern uint8_t& ChatAboutModalDialog;

void PushModal(const char* message, const char* title, uintptr_t questioner, modal_ticker_fn ticker,
               bool show_settings);
void ShowModalMessage(const char* message, const char* title, modal_ticker_fn ticker, bool echo_to_chat, bool beep);
// A question whose subject can go away while it is open (an invitation the inviter withdraws)
// passes a ticker that closes it.
void AskYesNo(const char* question, uintptr_t questioner, bool show_settings, bool echo_to_chat, bool beep,
              modal_ticker_fn ticker = nullptr);
void PopModal(bool discard, bool to_bottom);

// The game state under the modal stack.
uint32_t LastNonModalGameState();

void Tick_MODAL_MESSAGE(float dt);
void Tick_MODAL_YESNO(float dt);
void Tick_MODAL_SETTINGS(float dt);

// The settings screen of the "Settings" detour and the in-play overlay; true on "Done". Tests
// may put a scripted screen here.
using settings_screen_fn = bool (*)(float dt, bool on_top);
extern settings_screen_fn SettingsScreen;

// The chat line a modal adds: "%s: %s" of title and message, or whichever is given.
std::string ModalChatLine(const char* message, const char* title);

}  // namespace frontend
