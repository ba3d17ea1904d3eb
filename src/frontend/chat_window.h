// The chat window's model: the history of every chat message, system line and notice of the run
// (kept in the shell's ChatState, which the frame draws), how a message is formatted and coloured,
// which messages the filter shows, the window's display state and line budget, and paging through
// the history. The completion half of the chat state (command trie, parameter tries and their
// cursors, the hint) lives in ChatCompletion.
//
// The lobby is reached through ChatLobby, an interface with neutral answers that the online
// services replace and the tests fake.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "frontend/chat_trie.h"
#include "shell/chat_display.h"

namespace frontend {

// What the chat asks of the lobby client: the game's lobby client when there is one (neutral
// answers without it); the tests give their own.
class chat_lobby {
 public:
  virtual ~chat_lobby() = default;
  virtual bool IsConnectedToLobby();
  virtual bool IsPeerConnected();
  virtual bool GetSessionID();
  // A match is in progress.
  virtual bool GetMatchID();
  virtual uint32_t GetClientID();
  virtual std::string ClientUsername();
  virtual uint32_t GetCurrentRoomID();
  struct room_info {
    std::string name, creator, description;
    std::vector<uint32_t> members;
  };
  virtual bool GetRoomInfo(uint32_t room, room_info* out);
  // The rooms the player is in.
  virtual std::vector<uint32_t> GetOwnRooms();
  virtual uint32_t GetRoomsPerClientLimit();
  // The lobby's chat message; true when it was handed to the lobby connection.
  virtual bool SendChat(uint32_t kind, uint32_t target, uint32_t extra, const char* text);
  virtual void CreateRoom(const std::string& name, const std::string& description);
  virtual void JoinRoom(uint32_t room);
  virtual void LeaveRoom(uint32_t room);
  struct client_info {
    std::string username, playing_name, away;
    uint32_t state = 0;  // 0 lobby, 1 away, 2 inviting, 3 playing, 4 leaving
    uint32_t data[14] = {};
    time_t login = 0, away_since = 0, idle_since = 0;
  };
  virtual bool GetClientInfo(uint32_t client, client_info* out);
  virtual bool GetRoomsOfClient(uint32_t client, std::vector<uint32_t>* out);
  // In the order of the lobby's player list; left as they are without an active lobby.
  virtual void SortLobbyClientIDs(std::vector<uint32_t>& ids);
  // The next (or previous) of the player's rooms becomes the current one; true when it changed.
  virtual bool CycleCurrentRoom(bool forward);
  // The window's keyboard focus, and the alert when a message comes unseen.
  virtual bool WindowHasFocus();
  virtual void Alert(bool from_server);
};
extern chat_lobby* ChatLobby;          // never null
void SetChatLobby(chat_lobby* lobby);  // null restores the neutral one

struct chat_color_span {
  uint32_t Start = 0, End = 0;
  float Colour[3] = {0, 0, 0};
};

struct chat_param {
  completion_state State;
  completion_node* Tree = nullptr;
};

// The completion half of the chat state.
struct chat_completion {
  completion_state CommandState;
  completion_node* CommandTree = nullptr;
  chat_param Params[completion_leaf::NUM_PARAMS];
  std::string Hint;
};
extern chat_completion ChatCompletion;

extern uint8_t ChatMuted;
extern const float ChatColors[16][3];
// Fixed colours.
extern const float ChatOwnNameColor[3], ChatServerColor[3], ChatDimServerColor[3], ChatOwnTextColor[3],
    ChatDimOwnTextColor[3], ChatOtherTextColor[3], ChatDimOtherTextColor[3], ChatLineColor[3], ChatNoticeColor[3],
    ChatTimeStampColor[3];

// The history never grows past this; the oldest messages go first.
constexpr size_t MAX_CHAT_MESSAGES = 10000;

bool ChatInit();

// Sees every message added (the test mode's trace); null: none.
extern void (*ChatMessageTrace)(const chat_message& m);

void AddChatMessage(uint32_t type, const char* message, uint32_t client_id, const char* username, uint32_t room_id,
                    const char* roomname, bool incoming, bool beep, uint32_t indent);
void PrintChatLine(const char* text, bool beep, uint32_t indent);
void PrintChatNotice(const char* text, bool beep);
void AddChatSay(const char* text, uint32_t client_id, const char* username, uint32_t room_id, bool incoming);
void AddChatEmote(const char* text, uint32_t client_id, const char* username, uint32_t room_id, bool incoming);
void AddChatWhisper(const char* text, uint32_t client_id, const char* username, bool incoming);

uint32_t FormatChatMessage(const chat_message& m, char* buf, uint32_t nbuf, bool always_show_room,
                           std::vector<chat_color_span>* spans);
// The same into a string with the shell's colour runs (2048-byte buffer).
std::string FormatChatMessage(const chat_message& m, std::vector<text_run>* runs);
void ChatUsernameColor(const chat_message& m, float out[3]);
void ChatTextColor(const chat_message& m, float out[3]);
void ChatRoomColor(const chat_message& m, float out[3]);
bool ShouldDisplayChatMessage(const chat_message& m);
bool IsChatAvailable();

// Layout. The metrics are read from the shell's fonts and window unless a test installs its own.
struct chat_metrics {
  float line_height = 13;  // floor(chat font height x 1.1)
  float window_width = 1280, window_height = 720;
  float strip_height = 0;    // the portrait strip during play
  float welcome_height = 0;  // the lobby's welcome panel
  float lobby_panel_width = 0;
  float stamp_width = 0;  // the time stamps' column ("00:00:00 " in their font) while they are on
  // Lines a formatted message takes when wrapped at width (at least 1).
  uint32_t (*count_lines)(const std::string& text, float width) = nullptr;
};
extern chat_metrics (*ChatMetrics)();
// The shell's metrics, which ChatMetrics starts with.
using chat_metrics_source = chat_metrics (*)();
chat_metrics_source chat_metrics_default();

uint32_t GetDisplayedState();
void SetDisplayed(bool shown);
struct chat_origin {
  float bottom, available;
};
chat_origin GetWindowOrigin();
uint32_t GetNumLinesToDisplay();
float ChatMaxWidth();
uint32_t CountMessagesThatFit(int direction, bool count_partial);
int StepPagingOffset(int direction);
// Page Up (0x21) or Page Down (0x22); control moves by one displayable message.
void PageChat(uint32_t vk, bool control);

// Text helpers of /makeroom.
const char* SkipSpaces(const char* p);
const char* SkipSpacesBackward(const char* p, const char* begin);
const char* FindClosingQuote(const char* p);
bool HasPrintableText(const char* begin, const char* end);

}  // namespace frontend
