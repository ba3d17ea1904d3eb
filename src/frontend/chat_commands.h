// The chat's slash commands: the 25 command records, the 46 aliases the command trie is built
// from (in this order, which is also the order in which completion offers them), and the handlers
// that run when a line is finished. Handlers work on ChatState and ChatCompletion and return false
// after a refusal (reported in the chat as a notice), true otherwise.
#pragma once

#include <cstdint>

#include "frontend/chat_trie.h"

namespace frontend {

// The lobby's chat kinds (sent as the kind of the lobby chat message) and the client's own ids.
enum : uint32_t {
  CHAT_COMMAND_ID_SAY = 1,
  CHAT_COMMAND_ID_EMOTE = 2,
  CHAT_COMMAND_ID_WHISPER = 3,
  CHAT_COMMAND_ID_AWAY = 6,
  CHAT_COMMAND_ID_TIME = 7,
  CHAT_COMMAND_ID_HELP = 1001,
  CHAT_COMMAND_ID_TECHINFO = 1002,
  CHAT_COMMAND_ID_LINES = 1003,
  CHAT_COMMAND_ID_REPLY = 1004,
  CHAT_COMMAND_ID_RETELL = 1005,
  CHAT_COMMAND_ID_INVITE = 1006,
  CHAT_COMMAND_ID_STATS = 1007,
  CHAT_COMMAND_ID_IGNORE = 1008,
  CHAT_COMMAND_ID_UNIGNORE = 1009,
  CHAT_COMMAND_ID_FADE = 1010,
  CHAT_COMMAND_ID_MUTE = 1011,
  CHAT_COMMAND_ID_PING = 1012,
  CHAT_COMMAND_ID_WIN = 1013,
  CHAT_COMMAND_ID_JOINROOM = 1014,
  CHAT_COMMAND_ID_LEAVEROOM = 1015,
  CHAT_COMMAND_ID_MAKEROOM = 1016,
  CHAT_COMMAND_ID_SAYROOM = 1017,
  CHAT_COMMAND_ID_EMOTEROOM = 1018,
  CHAT_COMMAND_ID_ROOMINFO = 1019,
  CHAT_COMMAND_ID_STATSROOM = 1020,
};

constexpr uint32_t NUM_CHAT_COMMANDS = 25;
constexpr uint32_t NUM_CHAT_ALIASES = 46;

const chat_alias* ChatAliases();
// The record of a command id; null for an unknown id.
completion_leaf* ChatCommand(uint32_t id);

bool CommandFunctionSay();
bool CommandFunctionEmote();
bool CommandFunctionWhisper();
bool CommandFunctionReply();
bool CommandFunctionRetell();
bool CommandFunctionHelp();
bool CommandFunctionStats();
bool CommandFunctionAway();
bool CommandFunctionTechInfo();
bool CommandFunctionTime();
bool CommandFunctionMute();
bool CommandFunctionPing();
bool CommandFunctionLines();
bool CommandFunctionFade();
bool CommandFunctionWin();
bool CommandFunctionMakeRoom();
bool CommandFunctionJoinRoom();
bool CommandFunctionLeaveRoom();
bool CommandFunctionRoomInfo();
bool CommandFunctionIgnore();
bool CommandFunctionUnignore();
bool CommandFunctionInvite();

void EchoChatCommand();
void PrintChatHelp();

// The window /win works on; the game window unless a test installs its own.
struct chat_window_control {
  // Outer top-left corner, client size, maximised, borderless.
  virtual void Get(int* x, int* y, int* w, int* h, bool* maximized, bool* borderless);
  // False when the window is minimised and was left alone.
  virtual bool Set(int x, int y, int w, int h, bool maximize, bool borderless);
  // The area a window may take (the displays' usable area).
  virtual void Bounds(int* x, int* y, int* w, int* h);
  virtual ~chat_window_control() = default;
};
extern chat_window_control* ChatWindowControl;

}  // namespace frontend
