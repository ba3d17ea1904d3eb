/*
 * Holds the neutral service object and the default answers that need complete types or globals
 * from other headers. GameServices points at this object until SetGameServices installs another;
 * only the pointer is stored, so the installed object must outlive its use.
 */
#include "shell/frame_services.h"

#include "base/log.h"
#include "shell/chat_display.h"
#include "shell/dispatch.h"

namespace {
game_services NeutralServices;
}

game_services* GameServices = &NeutralServices;

void SetGameServices(game_services* services) { GameServices = services ? services : &NeutralServices; }

uint32_t game_services::LastNonModalGameState() { return GameState; }

bool game_services::ChatInit(chat_state& chat) {
  chat.Lines = 6;
  chat.StartFade = 10.0f;
  chat.EndFade = 12.0f;
  return true;
}

void game_services::ChatBeginTyping(chat_state& chat) {
  chat.TypingStage = 1;
  chat.CommandState = completion_state();
  for (completion_state& s : chat.ParamStates) s = completion_state();
  chat.Message.clear();
}

void game_services::ChatOfferCommands(chat_state& chat) { chat.CommandState.State = completion_state::LEAF_CHOSEN; }

// AlwaysShown wins over Shown: 2 when always shown, otherwise 1 or 0.
uint32_t game_services::ChatDisplayedState(const chat_state& chat) {
  if (chat.AlwaysShown) return 2;
  return chat.Shown ? 1 : 0;
}

void game_services::ChatSetDisplayed(chat_state& chat, bool shown) { chat.Shown = shown; }

std::string game_services::FormatChatMessage(const chat_message& m, std::vector<text_run>* runs) {
  if (runs) {
    text_run all;
    all.End = uint32_t(m.Text.size());
    // One run in the default white covers the whole text: "hello" gives [0, 5).
    runs->assign(1, all);
  }
  return m.Text;
}

uint32_t game_services::ChatLinesToDisplay(const chat_state& chat) { return chat.Lines; }

float game_services::GetMarkedModeScale(int marked_mode) {
  switch (marked_mode) {
    case -1: return 0.2f;
    case 0: return 1.0f;
    case 1: return 2.25f;
    // An unknown mode is logged and keeps the scale at 1.
    default: LogPrintf(0, "unknown marked_mode %d\n", marked_mode); return 1.0f;
  }
}
