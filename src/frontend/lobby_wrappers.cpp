/*
 * Performs the escapes out of a running state, passes small requests on to the lobby client, and
 * turns its queued messages and download progress into chat lines, a message box and a bar. The
 * escapes, the reset and the invitation answer go through MatchLobby and assert that a client
 * exists; the other functions fetch lobby::client on each call and test it for null. Both escapes
 * tell the peer first, then deal with the client, and last set GameState and clear the game's
 * objects and input.
 */
#include "frontend/lobby_wrappers.h"

#include <GL/gl.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/assert.h"
#include "base/gl/simple_font.h"
#include "base/log.h"
#include "base/profiler.h"
#include "frontend/chat_window.h"
#include "frontend/game_states.h"
#include "frontend/invitations.h"
#include "frontend/match_menu.h"
#include "frontend/modal_stack.h"
#include "frontend/widgets.h"
#include "match/peer_link.h"
#include "online/lobby_client.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "shell/shared_routines.h"
#include "shell/startup.h"

namespace frontend {

uint32_t ChosenServerID = 0;

namespace {

lobby::LobbyClient* Client() { return lobby::client; }

// The packet is the type byte alone. Nothing goes out when the peer already knows or no peer is
// connected.
void SendEscapePacket(uint8_t type, bool peer_told) {
  if (peer_told || !network::IsPeerConnected()) return;
  const uint8_t packet = type;
  verify(network::SendPacket(&packet, sizeof(packet), true) && "network::SendPacket(&packet,sizeof(packet),true)");
}

// Must run before the caller sets GameState, since the log line reports the state being left. The
// format needs exactly one %d.
void BeginEscape(const char* log_format, uint8_t packet, bool peer_told) {
  ShowGameCursor(true);
  EscapePressed[0] = EscapePressed[1] = 0;
  LogPrintf(0, log_format, int(GameState));
  SendEscapePacket(packet, peer_told);
}

}  // namespace

// Keeps the client and its lobby and merely calls it back from the match, whereas
// EscapeToLobbyChooser resets it.
bool EscapeToLobby(bool peer_told) {
  BeginEscape("Escaping to lobby from %d.\n", PACKET_ESCAPE_TO_LOBBY, peer_told);
  ASSERT(MatchLobby->HasClient() && "client");
  MatchLobby->ReturnToLobby(true);
  GameState = IN_LOBBY;
  LobbySelectedPlayer = 0;
  GameMode = MODE_NONE;
  ResetGameObjects();
  ResetGameInput();
  return true;
}

bool EscapeToLobbyChooser(bool peer_told) {
  BeginEscape("Escaping to choose lobby from %d.\n", PACKET_ESCAPE_TO_LOBBY_CHOOSER, peer_told);
  ResetLobbyClient();
  GameState = CHOOSE_LOBBY;
  GameMode = MODE_NONE;
  // The client was reset above, so the ID of the old lobby must not survive it.
  ChosenServerID = 0;
  ResetGameObjects();
  ResetGameInput();
  return true;
}

void ResetLobbyClient() {
  ASSERT(MatchLobby->HasClient() && "client");
  MatchLobby->Reset();
}

// A yes is sent as an invitation back to the inviter for the same room; a no simply returns the
// client to the lobby.
bool AnswerInvitation(bool accept) {
  ASSERT(MatchLobby->HasClient() && MatchLobby->PeerClientID() && MatchLobby->InviteRoomID() &&
         "client && client->PeerClientID && client->InviteRoomID");
  if (accept)
    MatchLobby->Invite(MatchLobby->PeerClientID(), MatchLobby->InviteRoomID());
  else
    MatchLobby->ReturnToLobby(true);
  return true;
}

void SendJournalToLobby(const uint8_t GameID[16], const void* Journal, uint32_t Length, const char Name[24]) {
  if (Client()) Client()->SendJournal(GameID, Journal, Length, Name);
}

bool SendPlayIDToLobby(uint16_t PlayID, uint8_t GameID[16], bool Request) {
  return Client() && Client()->GetGameID(PlayID, GameID, nullptr, Request);
}

bool ConfirmGameIDToLobby(uint16_t PlayID, const uint8_t GameID[16]) {
  return Client() && Client()->ConfirmGameID(PlayID, GameID);
}

void LobbyReturnToMatch() {
  if (Client()) Client()->ReturnToMatch();
}

// Relies on the order of the state values: those before IN_GAME count. Without a client the answer
// is false as well, so false doesn't prove that a game is running.
bool IsLobbyNotInGame() { return Client() && Client()->State < lobby::IN_GAME; }

bool IsLobbyUpdateAvailable() { return Client() && Client()->UpdateState == lobby::WAITING_TO_DOWNLOAD; }

bool StartLobbyUpdating() { return Client() && Client()->StartUpdating(); }

bool IsLobbyUpdateFailed() { return Client() && Client()->UpdateState == lobby::UPDATE_FAILURE; }

// An update that is ready or has failed counts too; only the wait before the download is left out.
bool IsLobbyUpdating() {
  return Client() && Client()->UpdateState != lobby::NOT_UPDATING &&
         Client()->UpdateState != lobby::WAITING_TO_DOWNLOAD;
}

// True speaks of the update, not of the buffer: it is also returned when the path was too long to
// copy. The size must exceed the length to leave room for the ending zero, so 259 characters fit
// into 260.
bool GetReadyUpdatePath(char* buffer, uint32_t size) {
  lobby::LobbyClient* c = Client();
  if (!c || c->UpdateState != lobby::UPDATE_READY) return false;
  ASSERT(!c->UpdateFullPath.empty());
  // A path that does not fit is not cut short: the buffer is left as it was.
  if (buffer && size && c->UpdateFullPath.size() < size)
    std::memcpy(buffer, c->UpdateFullPath.c_str(), c->UpdateFullPath.size() + 1);
  return true;
}

void HandleLobbyMessages() {
  PROF_ZONE("HandleLobbyMessages");
  lobby::LobbyClient* c = Client();
  if (!c) return;
  std::string notice;
  // Stands in for the sender's ID in lines that come from the lobby itself.
  constexpr uint32_t NO_PLAYER = ~0u;
  for (const lobby::lobby_message& m : c->LobbyMessages) {
    switch (m.Kind & lobby::LOBBY_MESSAGE_KIND_MASK) {
      case 1:
        // Notices are collected with a blank line between them and shown after the loop.
        if (!notice.empty()) notice += "\n\n";
        notice += m.Text;
        break;
      case 2: AddChatSay(m.Text.c_str(), NO_PLAYER, "lobby", m.ToID, true); break;
      case 3: AddChatWhisper(m.Text.c_str(), NO_PLAYER, "lobby", true); break;
      case 4: AddChatSay(m.Text.c_str(), m.FromID, m.Name.c_str(), m.ToID, true); break;
      case 5: AddChatWhisper(m.Text.c_str(), m.FromID, m.Name.c_str(), true); break;
      case 6: AddChatEmote(m.Text.c_str(), m.FromID, m.Name.c_str(), m.ToID, true); break;
      default: LogPrintf(0, "HandleLobbyMessages: Unknown subtype: %d\n", int(m.Kind & 0x0F)); break;
    }
  }
  if (!notice.empty()) ShowModalMessage(notice.c_str(), "LOBBY MESSAGE", nullptr, true, true);
  // Cleared after the loop, which still refers to the messages.
  c->ClearLobbyMessages(false);
}

std::string LobbyUpdatingText(int update_state, uint64_t received, uint64_t total) {
  switch (update_state) {
    case lobby::WAITING_TO_DOWNLOAD: return "Waiting to download...";
    case lobby::UPDATE_DOWNLOADING: {
      char text[64];
      // Multiplies before dividing, as integer division would otherwise give 0 until the end: 50
      // of 200 makes 25. An unknown total gives 0 instead of a division by zero.
      const int percent = total ? int(received * 100 / total) : 0;
      snprintf(text, sizeof text, "Downloading update, %d%% complete.", percent);
      return text;
    }
    case lobby::UPDATE_CHECKING: return "Download complete, checking archive.";
    case lobby::UPDATE_READY: return "Download complete, update now.";
    case lobby::UPDATE_FAILURE: return "Update download failed, choose Try Update Again from Main Menu.";
    default: LogPrintf(0, "DrawLobbyUpdating: bad update state: %d\n", update_state); return "";
  }
}

void DrawLobbyUpdating() {
  lobby::LobbyClient* c = Client();
  ASSERT(c && (c->UpdateState != lobby::NOT_UPDATING) && "client && (client->UpdateState != LobbyClient::NOT_UPDATING)");
  if (!c) return;
  const uint64_t total = c->Update().Total();
  // Starts as the full amount, so states after the download show a complete bar; the states below
  // replace it.
  uint64_t received = total;
  if (c->UpdateState == lobby::WAITING_TO_DOWNLOAD)
    received = 0;
  else if (c->UpdateState == lobby::UPDATE_DOWNLOADING || c->UpdateState == lobby::UPDATE_CHECKING)
    received = c->Update().Received();
  const std::string text = LobbyUpdatingText(c->UpdateState, received, total);
  const float fraction = total ? std::clamp(float(received) / float(total), 0.0f, 1.0f) : 0.0f;

  const float w = float(WindowWidth), bar = w * 0.33f, x0 = (w - bar) * 0.5f;
  PushOrthoPixels(false);
  glColor3f(1, 1, 1);
  Quad(x0, 5, x0 + bar, 9, -0.1f);
  glColor3f(0.4f, 0.4f, 0.4f);
  // The fill lies one pixel inside the white quad. For a bar of 300, half done gives a width of
  // 149, and at zero the max turns -1 into 0.
  Quad(x0 + 1, 6, x0 + 1 + std::max(0.0f, bar * fraction - 1), 8, -0.1f);
  const float tx = (w - DefaultFont.GetStringWidth(text.c_str())) * 0.5f;
  // The dark copy, slightly offset, is drawn first so that it lies under the yellow text as a
  // shadow.
  glColor3f(0.2f, 0.2f, 0.2f);
  DefaultFont.DrawStringOrthoPixels(tx + 1, 9.1f, text.c_str());
  glColor3f(1, 1, 0);
  DefaultFont.DrawStringOrthoPixels(tx, 10, text.c_str());
  PopOrthoPixels();
}

}  // namespace frontend
