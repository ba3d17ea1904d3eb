/*
 * Keeps the chat history in ChatState and decides how much of it is shown, where, and in which
 * colours. Incoming says, emotes, whispers and local lines reach AddChatMessage, which stores
 * them, keeps a paged view on its place and decides on the alert. FormatChatMessage then turns a
 * stored message into text with colour spans, and the layout functions count wrapped lines of that
 * text to page through the history. Lobby questions go through the replaceable ChatLobby object
 * and measurements through ChatMetrics, so the model holds no direct dependence on either.
 * PagingOffset is shared by storing and paging, and counts back from the newest message.
 */
#include "frontend/chat_window.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/assert.h"
#include "base/code_page.h"
#include "base/audio/zsound.h"
#include "base/gl/simple_font.h"
#include "base/log.h"
#include "base/utils.h"
#include "frontend/chat_commands.h"
#include "frontend/game_states.h"
#include "frontend/lobby_screens.h"
#include "frontend/players_list.h"
#include "match/peer_link.h"
#include "online/async_krb5_wrapper.h"
#include "online/lobby_client.h"
#include "platform/window.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "shell/game_init.h"
#include "shell/input_state.h"
#include "shell/input_text.h"
#include "shell/render_world.h"
#include "shell/startup.h"

namespace frontend {

namespace {
// The lobby the player is logged in to, when there is exactly that one.
lobby::LobbyClient::server* ActiveLobby() {
  if (!lobby::client) return nullptr;
  // The first server in the ACTIVE state wins; list entries may be null and are skipped.
  for (const auto& s : lobby::client->Servers)
    if (s && s->State == lobby::LobbyClient::server::ACTIVE) return s.get();
  return nullptr;
}
}  // namespace

bool chat_lobby::IsConnectedToLobby() { return network::IsConnectedToLobby(); }
// Only whether an ID exists matters here, so the 16 bytes are fetched into a local buffer and
// dropped.
bool chat_lobby::GetSessionID() {
  uint8_t id[16];
  return lobby::client && lobby::client->GetSessionID(id);
}
bool chat_lobby::GetMatchID() {
  uint8_t id[16];
  return lobby::client && lobby::client->GetMatchID(id);
}
uint32_t chat_lobby::GetCurrentRoomID() { return lobby::client ? lobby::client->DefaultRoomID : 0; }
bool chat_lobby::CycleCurrentRoom(bool forward) { return network::CycleCurrentRoom(forward); }
// On failure out is left untouched, so callers must check the result before reading it.
bool chat_lobby::GetRoomInfo(uint32_t room, room_info* out) {
  auto* s = ActiveLobby();
  const auto* r = s ? s->FindRoom(room) : nullptr;
  if (!r) return false;
  out->name = r->Name;
  out->creator = r->Creator;
  out->description = r->Description;
  out->members = r->ClientIDs;
  return true;
}
std::vector<uint32_t> chat_lobby::GetOwnRooms() {
  return lobby::client ? lobby::client->ClientRoomIDs : std::vector<uint32_t>();
}
uint32_t chat_lobby::GetRoomsPerClientLimit() { return lobby::client ? lobby::client->GetRoomsPerClientLimit() : 0; }
// True means the text was passed to the client while a lobby was active, not that it was
// delivered. A null text is sent as an empty string.
bool chat_lobby::SendChat(uint32_t kind, uint32_t target, uint32_t extra, const char* text) {
  if (!lobby::client || !ActiveLobby()) return false;
  lobby::client->SendChat(kind, target, extra, text ? text : "");
  return true;
}
void chat_lobby::CreateRoom(const std::string& name, const std::string& description) {
  if (lobby::client)
    lobby::client->CreateRoom(name.c_str(), uint32_t(name.size()), description.c_str(), uint32_t(description.size()));
}
void chat_lobby::JoinRoom(uint32_t room) {
  if (lobby::client) lobby::client->JoinRoom(room, 0);
}
void chat_lobby::LeaveRoom(uint32_t room) {
  if (lobby::client) lobby::client->LeaveRoom(room);
}
bool chat_lobby::GetClientInfo(uint32_t id, client_info* out) {
  auto* s = ActiveLobby();
  const auto* c = s ? s->FindClient(id) : nullptr;
  if (!c) return false;
  out->username = c->Username;
  out->playing_name = c->PlayingName;
  out->away = c->AwayText;
  out->state = c->State;
  // Bounded by both array sizes: 14 slots in client_info and NUM_PLAYER_STATS in the source. If
  // the source has fewer, the remaining slots keep what the caller had in them.
  for (uint32_t i = 0; i < 14 && i < lobby::NUM_PLAYER_STATS; ++i) out->data[i] = c->Stats[i];
  out->login = time_t(c->LoginTimestamp);
  out->away_since = time_t(c->AwayTimestamp);
  out->idle_since = time_t(c->IdleTimestamp);
  return true;
}
// Found by searching the member lists of the active lobby's rooms, so the cost grows with total
// membership. A client in no room gives true with an empty list; false means there is no active
// lobby, and then out is not cleared.
bool chat_lobby::GetRoomsOfClient(uint32_t id, std::vector<uint32_t>* out) {
  auto* s = ActiveLobby();
  if (!s) return false;
  out->clear();
  for (const auto& r : s->Rooms)
    if (std::find(r.ClientIDs.begin(), r.ClientIDs.end(), id) != r.ClientIDs.end()) out->push_back(r.RoomID);
  return true;
}
// The frontend:: qualifier is needed: inside the class the bare name would find this method
// instead of the free function that sorts.
void chat_lobby::SortLobbyClientIDs(std::vector<uint32_t>& ids) {
  if (lobby::client && lobby::client->FindServer(0) && !ids.empty())
    frontend::SortLobbyClientIDs(ids.data(), uint32_t(ids.size()));
}
bool chat_lobby::IsPeerConnected() { return network::IsPeerConnected(); }
uint32_t chat_lobby::GetClientID() { return network::GetClientID(); }
std::string chat_lobby::ClientUsername() {
  if (auto* krb5 = async_krb5_wrapper::Get()) return krb5->ClientUsername();
  return "";
}
// The leading :: picks the shell's global variable, which has the same name as this method.
bool chat_lobby::WindowHasFocus() { return ::WindowHasFocus != 0; }
// The taskbar flash is for an unfocused window only, while the sound plays either way. The focus
// test is the virtual method, so a replaced lobby object also steers the flash.
void chat_lobby::Alert(bool from_server) {
  if (!WindowHasFocus() && MainWindow) platform::FlashWindowUntilFocused(MainWindow);
  zsoundPlay(from_server ? "content/sounds/lobby-message.wav" : "content/sounds/chat-message.wav", false, 1.0f, 0.0f,
             1.0f);
}

namespace {
chat_lobby NeutralLobby;
// The client ID that marks a message as coming from the server. Such messages get the server
// colours and the plain "name: text" form.
constexpr uint32_t NO_CLIENT = ~0u;
constexpr uint32_t VK_PRIOR_KEY = 0x21, VK_NEXT_KEY = 0x22;
}  // namespace

chat_lobby* ChatLobby = &NeutralLobby;
void SetChatLobby(chat_lobby* lobby) { ChatLobby = lobby ? lobby : &NeutralLobby; }

chat_completion ChatCompletion;
void (*ChatMessageTrace)(const chat_message& m) = nullptr;
uint8_t ChatMuted = 0;

// Indexed by the low four bits of a client or room ID, so the colour is stable for an ID but not
// unique: clients 3 and 19 both get entry 3.
const float ChatColors[16][3] = {
    {1, 0.6f, 0.6f},      {0.6f, 1, 0.6f},  {0.6f, 0.6f, 1},    {1, 1, 0.6f},         {0.6f, 1, 1},    {1, 0.6f, 1},
    {1, 0.8f, 0.6f},      {0.85f, 1, 0.6f}, {0.8f, 0.6f, 1},    {0.6f, 1, 0.85f},     {0.6f, 0.8f, 1}, {1, 0.6f, 0.8f},
    {1, 11.f / 15, 0.6f}, {0.6f, 1, 1},     {1, 0.6f, 5.f / 7}, {0.6f, 1, 11.f / 15},
};
const float ChatOwnNameColor[3] = {1, 1, 1};
const float ChatServerColor[3] = {0.6f, 0.9f, 0.5f};
// The dim variants, used for whispers, are the normal colours with each channel scaled by 0.88;
// red here is 0.6 x 0.88 = 0.528.
const float ChatDimServerColor[3] = {0.6f * 0.88f, 0.9f * 0.88f, 0.5f * 0.88f};
const float ChatOwnTextColor[3] = {0.77f, 1, 0.88f};
const float ChatDimOwnTextColor[3] = {0.77f * 0.88f, 0.88f, 0.88f * 0.88f};
const float ChatOtherTextColor[3] = {1, 1, 0.8f};
const float ChatDimOtherTextColor[3] = {0.88f, 0.88f, 0.8f * 0.88f};
const float ChatLineColor[3] = {0.9f, 0.9f, 0.9f};
const float ChatNoticeColor[3] = {0.9f, 0.6f, 0.5f};
const float ChatTimeStampColor[3] = {0.6f, 0.8f, 0.7f};

namespace {

void Copy3(const float in[3], float out[3]) { std::copy(in, in + 3, out); }

// Reads fonts, window size and settings afresh on each call, so a changed font or resized window
// takes effect at the next query without any invalidation.
chat_metrics ShellMetrics() {
  chat_metrics m;
  const morricklib::simple_font& font = UseSmallChatFont ? SmallChatFont : ChatFont;
  // Rounded down to whole pixels: a font height of 12 gives floor(13.2) = 13. The lower bound of 1
  // keeps the result from reaching zero, which callers divide by.
  m.line_height = std::floor(std::max(1.0f, font.GetHeight()) * 1.1f);
  m.window_width = float(WindowWidth);
  m.window_height = float(WindowHeight);
  m.strip_height = PortraitStripHeight;
  m.lobby_panel_width = GameServices->LobbyListWidth();
  // The lobby's chat stops below the welcome block that the lobby screens drew.
  m.welcome_height = LobbyWelcomeHeight;
  if (TimestampChats) m.stamp_width = (UseSmallChatFont ? LucidaFont9 : SmallChatFont).GetStringWidth("00:00:00 ");
  // The lambda must capture nothing, because count_lines is a plain function pointer; that is why
  // it picks the font again instead of using the one above. It wraps a copy, since wrapping edits
  // the string, and never reports fewer than one line.
  m.count_lines = [](const std::string& text, float width) {
    const morricklib::simple_font& f = UseSmallChatFont ? SmallChatFont : ChatFont;
    std::string copy = text;
    float widest = 0;
    return uint32_t(std::max(1, WrapTextToWidth(copy, std::max(10.0f, width), &f, &widest, nullptr)));
  };
  return m;
}

// Room names are cut to 32 bytes. A room the lobby does not know trips the verify and otherwise
// falls back to "<unknown>".
std::string RoomNameOf(uint32_t room) {
  std::string name = "<unknown>";
  chat_lobby::room_info info;
  const bool found = ChatLobby->GetRoomInfo(room, &info);
  verify(found);
  if (found) name = info.name.substr(0, 32);
  return name;
}

// The formatted line, built piece by piece into a fixed buffer.
struct line_builder {
  char* buf;
  uint32_t nbuf, len = 0;
  bool full = false;
  std::vector<chat_color_span>* spans;

  // Appends one coloured piece and records its span. Once a piece has been cut, full makes later
  // pieces do nothing, so the text ends at the cut instead of resuming with a later fragment. The
  // attribute counts arguments from 3 because the hidden this is the first.
  void piece(const float colour[3], const char* format, ...) __attribute__((format(printf, 3, 4))) {
    if (full || nbuf == 0) return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buf + len, nbuf - len, format, args);
    va_end(args);
    if (n < 0) return;
    uint32_t added = uint32_t(n);
    // vsnprintf returns the length it wanted, not what it wrote. With nbuf 8, len 5 and a piece of
    // 4, 9 >= 8, so only 8 - 1 - 5 = 2 characters count and the last byte stays for the
    // terminator.
    if (len + added >= nbuf) {
      added = nbuf - 1 - len;
      full = true;
    }
    if (spans && added > 0) {
      chat_color_span s;
      s.Start = len;
      s.End = len + added;
      Copy3(colour, s.Colour);
      spans->push_back(s);
    }
    len += added;
    buf[len] = 0;
  }
};

// The room is named only when it tells the reader something: the message is from a room other than
// the current one and no peer is connected.
bool RoomShown(const chat_message& m, bool always_show_room) {
  if (always_show_room) return true;
  return !(m.RoomID == ChatLobby->GetCurrentRoomID() || ChatLobby->IsPeerConnected());
}

}  // namespace

chat_metrics (*ChatMetrics)() = &ShellMetrics;
chat_metrics_source chat_metrics_default() { return &ShellMetrics; }

// Rebuilds the command completion tree and resets the chat to its starting state. The stored
// messages are not cleared.
bool ChatInit() {
  chat_completion& c = ChatCompletion;
  FreeCompletionTree(c.CommandTree);
  c.CommandTree = BuildCompletionTree(ChatAliases(), NUM_CHAT_ALIASES);
  for (uint32_t i = 0; i < completion_leaf::NUM_PARAMS; ++i) {
    // The commands entry points at the tree that CommandTree owns. Freeing it here would destroy
    // the tree just built, so only the other parameters' trees are released.
    if (i != completion_leaf::PARAM_COMMANDS) {
      FreeCompletionTree(c.Params[i].Tree);
      c.Params[i].Tree = nullptr;
    }
    c.Params[i].State = completion_state();
  }
  c.Params[completion_leaf::PARAM_COMMANDS].Tree = c.CommandTree;
  chat_state& s = ChatState;
  s.Message.clear();
  s.LastToUsername.clear();
  s.LastFromUsername.clear();
  s.LastToClientID = s.LastFromClientID = 0;
  s.Shown = s.Paged = 0;
  s.PagingOffset = 0;
  // The line limit outside the lobby layout; GetNumLinesToDisplay lowers it further when the
  // window has less room.
  s.Lines = 6;
  s.StartFade = 10.0f;
  s.EndFade = 12.0f;
  return true;
}

// The single entry to the history. Types as the formatter treats them: 0 say, 1 whisper, 2 emote,
// 3 plain line, 4 notice, 5 own name followed by text. Null strings are stored as empty ones. The
// message is kept and traced first; muting only stops the alert and the reappearing of the window.
void AddChatMessage(uint32_t type, const char* message, uint32_t client_id, const char* username, uint32_t room_id,
                    const char* roomname, bool incoming, bool beep, uint32_t indent) {
  chat_state& s = ChatState;
  // A bounded history: a flood from the lobby cannot take all memory. A tenth goes at once so
  // that the copy is not paid for every message.
  if (s.Messages.size() >= MAX_CHAT_MESSAGES) {
    // At 10000 messages the oldest 1000 go, leaving 9000 before the new one is added. PagingOffset
    // counts from the newest end, so it still names the same message unless that one was just
    // dropped, which the clamp below handles.
    const size_t drop = MAX_CHAT_MESSAGES / 10;
    s.Messages.erase(s.Messages.begin(), s.Messages.begin() + ptrdiff_t(drop));
  }
  chat_message m;
  m.Type = type;
  m.Indent = indent;
  m.Text = message ? message : "";
  m.ClientID = client_id;
  m.Username = username ? username : "";
  m.RoomID = room_id;
  m.Roomname = roomname ? roomname : "";
  m.InMatch = ChatLobby->GetMatchID() ? 1 : 0;
  // Remembers who whispered last. Server whispers are left out, since there is no client behind
  // them.
  if (type == 1 && incoming && client_id != NO_CLIENT) {
    ASSERT(client_id && username && "ClientID && Username");
    s.LastFromClientID = client_id;
    s.LastFromUsername = m.Username;
  }
  m.ArrivalTime = GetTimeSeconds();
  m.TimeStamp = time(nullptr);
  m.Incoming = incoming ? 1 : 0;
  s.Messages.push_back(std::move(m));
  if (ChatMessageTrace) ChatMessageTrace(s.Messages.back());
  // Keeps a scrolled-back view still while messages arrive. With 20 messages and offset 5 the view
  // ends at index 14; after one more, offset 6 gives 21 - 1 - 6 = 14 again. Offset 0 is left alone
  // so that it follows the newest message.
  if (s.PagingOffset != 0) s.PagingOffset += 1;
  // The list holds at least the message just added, so size - 1 cannot wrap.
  if (s.PagingOffset >= s.Messages.size()) s.PagingOffset = uint32_t(s.Messages.size() - 1);
  if (ChatMuted) return;
  const chat_message& added = s.Messages.back();
  if (beep && ShouldDisplayChatMessage(added)) {
    bool alert = Settings.beep_on_all_chats != 0;
    if (!alert) {
      // Counts as seen only if the window has focus and the view is not paged back, because a new
      // message lies below a scrolled-back view.
      const bool seen = ChatLobby->WindowHasFocus() && (!s.Paged || s.PagingOffset == 0);
      alert = !seen && (Settings.beep_on_unseen_chat || (type == 1 && Settings.beep_on_unseen_whisper));
    }
    if (alert) ChatLobby->Alert(client_id == NO_CLIENT);
  }
  s.Shown = 1;
}

void PrintChatLine(const char* text, bool beep, uint32_t indent) {
  AddChatMessage(3, text, 0, nullptr, 0, nullptr, false, beep, indent);
}

void PrintChatNotice(const char* text, bool beep) { AddChatMessage(4, text, 0, nullptr, 0, nullptr, false, beep, 0); }

namespace {
// Gives says and emotes a room label: a match takes precedence over the session's room, and
// without either the label stays "<unknown>". The incoming flag doubles as the beep flag, so the
// player's own messages make no sound.
void AddRoomMessage(uint32_t type, const char* text, uint32_t client_id, const char* username, uint32_t room_id,
                    bool incoming) {
  std::string room = "<unknown>";
  if (ChatLobby->GetMatchID())
    room = "<match>";
  else if (ChatLobby->GetSessionID())
    room = RoomNameOf(room_id);
  AddChatMessage(type, text, client_id, username, room_id, room.c_str(), incoming, incoming, 0);
}
}  // namespace

void AddChatSay(const char* text, uint32_t client_id, const char* username, uint32_t room_id, bool incoming) {
  AddRoomMessage(0, text, client_id, username, room_id, incoming);
}
void AddChatEmote(const char* text, uint32_t client_id, const char* username, uint32_t room_id, bool incoming) {
  AddRoomMessage(2, text, client_id, username, room_id, incoming);
}
// Stored with room 0, which lets whispers pass the default-room filter.
void AddChatWhisper(const char* text, uint32_t client_id, const char* username, bool incoming) {
  AddChatMessage(1, text, client_id, username, 0, nullptr, incoming, incoming, 0);
}

void ChatUsernameColor(const chat_message& m, float out[3]) {
  const uint32_t own = ChatLobby->GetClientID();
  switch (m.Type) {
    case 0:
      if (m.ClientID == own) return Copy3(ChatOwnNameColor, out);
      if (m.ClientID == NO_CLIENT) return Copy3(ChatServerColor, out);
      return Copy3(ChatColors[m.ClientID & 15], out);
    case 1:
      // A whisper's ClientID is the other party in both directions, so it must never be the
      // player's own; an outgoing whisper colours the addressee's name.
      ASSERT(m.ClientID != own && "m.ClientID != network::GetClientID()");
      if (m.ClientID == NO_CLIENT) return Copy3(ChatDimServerColor, out);
      return Copy3(ChatColors[m.ClientID & 15], out);
    case 2:
      if (m.ClientID == own) return Copy3(ChatOwnNameColor, out);
      ASSERT(m.ClientID != NO_CLIENT && "m.ClientID != ~0");
      return Copy3(ChatColors[m.ClientID & 15], out);
    case 5:
      ASSERT(m.ClientID == own && "m.ClientID == network::GetClientID()");
      return Copy3(ChatOwnNameColor, out);
    default:
      ASSERT(!"bad type");
      out[0] = out[1] = out[2] = 0;
  }
}

// Handles only types 0, 1 and 2. The formatter gives the remaining types fixed colours and must
// not ask here for them.
void ChatTextColor(const chat_message& m, float out[3]) {
  const uint32_t own = ChatLobby->GetClientID();
  switch (m.Type) {
    case 0:
      if (m.ClientID == own) return Copy3(ChatOwnTextColor, out);
      if (m.ClientID == NO_CLIENT) return Copy3(ChatServerColor, out);
      return Copy3(ChatOtherTextColor, out);
    case 1:
      // The direction comes from Incoming, since the ID names the other party and cannot tell who
      // wrote the whisper.
      if (!m.Incoming) return Copy3(ChatDimOwnTextColor, out);
      if (m.ClientID == NO_CLIENT) return Copy3(ChatDimServerColor, out);
      return Copy3(ChatDimOtherTextColor, out);
    case 2:
      return Copy3(m.ClientID == own ? ChatOwnTextColor : ChatOtherTextColor, out);
    default:
      ASSERT(!"bad type");
      out[0] = out[1] = out[2] = 0;
  }
}

void ChatRoomColor(const chat_message& m, float out[3]) { Copy3(ChatColors[m.RoomID & 15], out); }

// Builds the line from coloured pieces, such as "In ", room, ", ", name, " says: text". Returns
// the length without the terminator. If spans is given, ranges are appended that follow each other
// without gaps and cover the written text.
uint32_t FormatChatMessage(const chat_message& m, char* buf, uint32_t nbuf, bool always_show_room,
                           std::vector<chat_color_span>* spans) {
  ASSERT(buf && (nbuf > m.Text.size()) && "buf && (nbuf > m.Message.size())");
  if (!buf || nbuf == 0) return 0;
  buf[0] = 0;
  line_builder b{buf, nbuf, 0, false, spans};
  const char* text = m.Text.c_str();
  const char* name = m.Username.c_str();
  float name_c[3], text_c[3], room_c[3];
  switch (m.Type) {
    case 0:
    case 2:
      if (m.Type == 0 && m.ClientID == NO_CLIENT) {
        b.piece(ChatServerColor, "%s: %s", name, text);
        break;
      }
      ChatUsernameColor(m, name_c);
      ChatTextColor(m, text_c);
      ChatRoomColor(m, room_c);
      if (RoomShown(m, always_show_room)) {
        b.piece(text_c, "%s", "In ");
        b.piece(room_c, "%s", m.Roomname.c_str());
        b.piece(text_c, "%s", ", ");
      }
      b.piece(name_c, "%s", name);
      if (m.Type == 0)
        b.piece(text_c, " says: %s", text);
      else
        b.piece(text_c, " %s", text);
      break;
    case 1:
      if (m.ClientID == NO_CLIENT) {
        b.piece(ChatDimServerColor, "%s: %s", name, text);
        break;
      }
      ChatUsernameColor(m, name_c);
      ChatTextColor(m, text_c);
      if (m.Incoming) {
        b.piece(name_c, "%s", name);
        b.piece(text_c, " whispers: %s", text);
      } else {
        // The stored name is the addressee's, so the sender's name has to come from the lobby.
        b.piece(ChatOwnNameColor, "%s", ChatLobby->ClientUsername().c_str());
        b.piece(text_c, "%s", " whispers to ");
        b.piece(name_c, "%s", name);
        b.piece(text_c, ": %s", text);
      }
      break;
    case 3:
      b.piece(ChatLineColor, "%s", text);
      break;
    case 4:
      b.piece(ChatNoticeColor, "%s", text);
      break;
    case 5:
      ChatUsernameColor(m, name_c);
      b.piece(name_c, "%s", name);
      b.piece(ChatOwnTextColor, ": %s", text);
      break;
    default:
      ASSERT_FAILED("bad chat message type: %d", int(m.Type));
      return 0;
  }
  ASSERT(buf[b.len] == 0);
  return b.len;
}

std::string FormatChatMessage(const chat_message& m, std::vector<text_run>* runs) {
  // Together with the terminator this limits the result to 2047 characters. The runs are appended
  // to the caller's vector, which is not cleared first.
  char buf[2048];
  std::vector<chat_color_span> spans;
  const uint32_t n = FormatChatMessage(m, buf, sizeof buf, false, runs ? &spans : nullptr);
  if (runs)
    for (const chat_color_span& s : spans) {
      text_run r;
      r.Begin = s.Start;
      r.End = s.End;
      Copy3(s.Colour, r.Color);
      runs->push_back(r);
    }
  return std::string(buf, n);
}

bool ShouldDisplayChatMessage(const chat_message& m) {
  if (!Settings.only_display_default_room_chats) return true;
  // Room 0 covers messages stored without a room: whispers, plain lines and notices stay visible
  // whatever the current room is.
  return m.InMatch || m.RoomID == 0 || m.RoomID == ChatLobby->GetCurrentRoomID();
}

bool IsChatAvailable() {
  // A modal screen takes the chat away unless the player was already typing when it opened.
  if (GameMode == MODE_MODAL && !ChatTypingBeforeModal) return false;
  return OnTopMenu == 0 && ChatLobby->IsConnectedToLobby();
}

// Returns 2 for the lobby layout, 1 for the chat shown over other screens and 0 for hidden. The
// lobby test comes first, so there the chat shows even when Shown is 0. The settings menu counts
// as lobby only when it will return to the lobby's escape menu.
uint32_t GetDisplayedState() {
  if (ChatLobby->IsConnectedToLobby() && !Settings.force_old_lobby_layout &&
      (GameState == CHOOSE_ROOM || GameState == LOBBY_ESCAPE_MENU || GameState == IN_LOBBY ||
       (GameState == SETTINGS_MENU && SettingsReturnGameState == LOBBY_ESCAPE_MENU)))
    return 2;
  if (!ChatState.Shown) return 0;
  if (GameMode == MODE_MODAL && !ChatTypingBeforeModal) return 0;
  return 1;
}

void SetDisplayed(bool shown) { ChatState.Shown = shown ? 1 : 0; }

// Bottom edge and usable height in pixels. With no portrait strip, a 720-pixel window and 13-pixel
// lines, bottom is 20 and available is 720 - 20 - 13 - 10 = 677.
chat_origin GetWindowOrigin() {
  const chat_metrics m = ChatMetrics();
  const float b = std::ceil(10 + m.strip_height + 10);
  if (GetDisplayedState() == 2) return {b, m.window_height - b - m.line_height - m.welcome_height - 5};
  return {b, m.window_height - b - m.line_height - 10};
}

uint32_t GetNumLinesToDisplay() {
  const chat_metrics m = ChatMetrics();
  const float a = GetWindowOrigin().available;
  // The sign test comes before the cast, because converting a negative float to unsigned is
  // undefined. An available height of 677 with 13-pixel lines gives 52, which Lines then caps
  // outside the lobby.
  const uint32_t n = (a > 0 && m.line_height > 0) ? uint32_t(std::floor(a / m.line_height)) : 0;
  return GetDisplayedState() == 2 ? n : std::min(ChatState.Lines, n);
}

float ChatMaxWidth() {
  const chat_metrics m = ChatMetrics();
  if (GetDisplayedState() == 2) return m.window_width - 10 - m.lobby_panel_width - 5;
  return m.window_width - 20;
}

// Counts displayable messages from the paging position until the line budget is used up, towards
// newer ones for a negative direction and older ones otherwise. With count_partial, the message
// that overflows the budget is counted too.
uint32_t CountMessagesThatFit(int direction, bool count_partial) {
  const chat_state& s = ChatState;
  const chat_metrics metrics = ChatMetrics();
  const uint32_t budget = GetNumLinesToDisplay();
  const int64_t count = int64_t(s.Messages.size());
  // Wrapped as the window draws them: beside the time stamps when they are on.
  const float wrap_width = ChatMaxWidth() - 10 - metrics.stamp_width;
  uint32_t lines = 0, fitted = 0;
  for (int64_t i = 0;; ++i) {
    // Offsets run backwards from the newest message. With 20 messages and offset 5 both directions
    // start at index 14; older goes on to 13 and 12, newer to 15 and 16.
    const int64_t index = direction < 0 ? count - 1 - (int64_t(s.PagingOffset) - i) : count - 1 - (s.PagingOffset + i);
    if (index < 0 || index >= count) break;
    const chat_message& m = s.Messages[size_t(index)];
    if (!ShouldDisplayChatMessage(m)) continue;
    const uint32_t n = metrics.count_lines ? metrics.count_lines(FormatChatMessage(m, nullptr), wrap_width) : 1;
    if (lines + n > budget) {
      if (count_partial) ++fitted;
      break;
    }
    ++fitted;
    lines += n;
    if (lines == budget) break;
  }
  return fitted;
}

// Returns the change to PagingOffset that reaches the next displayable message. Say position 3 is
// hidden, 4 shown, 5 hidden and 6 shown: a step to older gives k = 1 and step = 2, so +3 leads to
// 6. The result may overshoot the newest message, so PageChat clamps it.
int StepPagingOffset(int direction) {
  const chat_state& s = ChatState;
  const int64_t count = int64_t(s.Messages.size());
  if (count == 0) return 0;
  auto shown = [&](int64_t position) { return ShouldDisplayChatMessage(s.Messages[size_t(count - 1 - position)]); };
  // A filter change can leave the offset on a hidden message; k moves the base to the nearest
  // older one that is shown.
  int64_t k = 0;
  while (s.PagingOffset + k < count - 1 && !shown(s.PagingOffset + k)) ++k;
  const int64_t base = s.PagingOffset + k;
  int64_t step = 1;
  if (direction > 0) {
    while (base + step < count - 1 && !shown(base + step)) ++step;
    step = std::min(step, count - 1 - base);
    return int(k + step);
  }
  while (step < count && base - step >= 0 && !shown(base - step)) ++step;
  return int(k - step);
}

void PageChat(uint32_t vk, bool control) {
  ASSERT((vk == VK_NEXT_KEY) || (vk == VK_PRIOR_KEY));
  if (!IsChatAvailable() || GetNumLinesToDisplay() == 0) return;
  chat_state& s = ChatState;
  const bool lobby = GetDisplayedState() == 2;
  // Outside the lobby layout the first key press only opens the paged view at the newest message;
  // scrolling starts with the next press.
  if (!s.Paged && !lobby) {
    s.PagingOffset = 0;
  } else if (s.Messages.empty()) {
    s.PagingOffset = 0;
  } else {
    int64_t offset = s.PagingOffset;
    // A page moves one message less than fits, so one stays in view as an anchor: if ten fit, Page
    // Up adds 9 and Page Down subtracts 9.
    if (vk == VK_PRIOR_KEY)
      offset += control ? StepPagingOffset(+1) : int64_t(CountMessagesThatFit(+1, false)) - 1;
    else
      offset += control ? StepPagingOffset(-1) : 1 - int64_t(CountMessagesThatFit(-1, false));
    // The branch above has ruled out an empty history, so the upper bound is at least 0.
    offset = std::clamp<int64_t>(offset, 0, int64_t(s.Messages.size()) - 1);
    s.PagingOffset = uint32_t(offset);
  }
  s.Shown = 1;
  if (!lobby) s.Paged = 1;
}

// The cast matters: isspace is undefined for negative values, which bytes above 127 would give
// where char is signed.
const char* SkipSpaces(const char* p) {
  while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// p must point at a character, not one past the end. The search stops at begin even if that is a
// space itself.
const char* SkipSpacesBackward(const char* p, const char* begin) {
  while (p > begin && isspace(static_cast<unsigned char>(*p))) --p;
  return p;
}

// Skips a backslash together with the character after it, so in a\"b" the final quote is found.
// Without a closing quote the result points at the terminator, so test the character there, not
// for null.
const char* FindClosingQuote(const char* p) {
  while (*p) {
    if (*p == '\\') {
      if (!p[1]) return p + 1;
      p += 2;
      continue;
    }
    if (*p == '"') return p;
    ++p;
  }
  return p;
}

// One unprintable byte rejects the whole range, and a range that is empty or only spaces is false
// as well.
bool HasPrintableText(const char* begin, const char* end) {
  bool visible = false;
  for (const char* p = begin; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (!IsPrintableCp1252(c)) return false;
    if (!isspace(c)) visible = true;
  }
  return visible;
}

}  // namespace frontend
