/*
 * Takes two players from an invitation to the match menu, one tick a frame. The inviting and
 * invited ticks read the lobby state through MatchLobby and either leave for a lobby or menu
 * screen or go on waiting. While they wait, WaitOrSayHello draws the text until the peer
 * connection is up, then SayHello sends the greeting and moves GameState to HELLO. Tick_HELLO only
 * receives, and the peer's greeting opens the match menu. NoteAskedInvitation has to run before
 * the invited side's answer is taken, since that answer is checked against the peer and room it
 * stored.
 */
#include "frontend/invitations.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "base/gl/simple_font.h"
#include "base/log.h"
#include "base/profiler.h"
#include "frontend/game_states.h"
#include "frontend/hud.h"
#include "frontend/match_menu.h"
#include "frontend/modal_stack.h"
#include "frontend/ping.h"
#include "frontend/widget_fonts.h"
#include "frontend/widgets.h"
#include "match/game_packets.h"
#include "match/peer_link.h"
#include "online/lobby_client.h"
#include "shell/dispatch.h"
#include "shell/game_init.h"
#include "shell/shared_routines.h"
#include "shell/startup.h"

namespace frontend {

bool match_lobby::HasClient() { return lobby::client != nullptr || network::Link.lobby != nullptr; }
// The lobby client's state wins over the link's. With neither present the result is LOBBY_WAITING,
// which both invitation ticks treat as a lost lobby.
int match_lobby::State() {
  if (lobby::client) return int(lobby::client->State);
  return network::Link.lobby ? network::Link.lobby->State() : network::LOBBY_WAITING;
}
uint32_t match_lobby::PeerClientID() {
  return lobby::client ? lobby::client->PeerClientID : network::GetPeerClientID();
}
// Without a lobby client the queries from here on give neutral values (0, an empty name, false)
// and the commands do nothing, so callers need no null check.
uint32_t match_lobby::InviteRoomID() { return lobby::client ? lobby::client->InviteRoomID : 0; }
std::string match_lobby::PeerClientName() { return lobby::client ? lobby::client->PeerClientName : ""; }
bool match_lobby::Invite(uint32_t peer, uint32_t room) { return lobby::client && lobby::client->Invite(peer, room); }
bool match_lobby::SetUpEndTold() { return lobby::client && lobby::client->SetUpEndTold; }
void match_lobby::ReturnToLobby(bool notify) {
  if (lobby::client) lobby::client->ReturnToLobby(notify);
}
void match_lobby::ReturnToMatch() {
  if (lobby::client) lobby::client->ReturnToMatch();
}
void match_lobby::Reset() {
  if (lobby::client) lobby::client->Reset();
}

namespace {
match_lobby NeutralMatchLobby;

void DrawWaitingTextGL(const char* text, bool cancel_prompt) {
  const float w = float(WindowWidth), h = float(WindowHeight);
  PushOrthoPixels(false);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // The sine swings the red between 0.7 (sine at -1) and 1.0 (sine at 1), while green and blue
  // stay at 0.2.
  const float red = float((std::sin(6.0 * FrameClock()) + 1) * 0.15 + 0.7);
  glColor4f(red, 0.2f, 0.2f, 1);
  const float y = h * 0.5f;
  FontLucida40.DrawStringOrthoPixels((w - FontLucida40.GetStringWidth(text)) * 0.5f, y, text);
  PopOrthoPixels();
  // Escape cancels (START on a gamepad); a click does not.
  if (cancel_prompt) {
    glColor4f(0.2f, 0.2f, 0.5f, 1);
    // The 0 means no mouse icon, so keyboard players read the plain text "Hit Escape to cancel.".
    // The baseline lies 1.1 font heights under the waiting text.
    DrawButtonPrompt(w * 0.5f, y - LucidaFont25.GetHeight() * 1.1f, "Hit ", " to cancel.", "Escape", 0,
                     StartButtonTexId, LucidaFont25);
  }
  glDisable(GL_BLEND);
}

void LobbyDisconnectedBox() { ShowModalMessage(nullptr, "Lobby Disconnected", nullptr, true, true); }

// The format must hold exactly one %s, which takes the peer's name; a text over 255 characters is
// cut. When the hello fails to go out, control falls through to the waiting text, so the screen
// keeps drawing and the next frame tries again.
void WaitOrSayHello(const char* waiting_format) {
  if (network::IsPeerConnected()) {
    if (SayHello()) return;
  }
  char text[256];
  snprintf(text, sizeof text, waiting_format, MatchLobby->PeerClientName().c_str());
  DrawWaitingText(text, true);
  ChooserChosen = 0;
}

}  // namespace

match_lobby* MatchLobby = &NeutralMatchLobby;
// Only the pointer is kept, so the caller still owns the lobby and must keep it alive until
// another one is set.
void SetMatchLobby(match_lobby* lobby) { MatchLobby = lobby ? lobby : &NeutralMatchLobby; }
void (*DrawWaitingText)(const char* text, bool cancel_prompt) = &DrawWaitingTextGL;
// All three questioners start at 0, and Tick_INVITED skips an entry until its questioner is filled
// in.
invitation_questioner InvitationQuestioners[3] = {{0, IN_LOBBY}, {0, CHOOSE_ROOM}, {0, LOBBY_ESCAPE_MENU}};
uint32_t LobbySelectedPlayer = 0;

// The first line that begins with "TracerPid:" decides; 10 is the length of that prefix, and
// strtol skips the blanks after it. "TracerPid: 0" gives false, "TracerPid: 4321" gives true, and
// a text without the line gives false.
bool ParseTracerPid(const std::string& status) {
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
  return false;
}

// Reads the file afresh at each call. If it cannot be opened the text stays empty and the answer
// is false.
bool IsDebuggerPresent() {
  std::ifstream file("/proc/self/status");
  std::stringstream text;
  text << file.rdbuf();
  return ParseTracerPid(text.str());
}

// The packet is two bytes, the type and the debugger flag, which Tick_HELLO on the other side
// reads as two 8-bit values. The tally and GameState change only after a successful send, so a
// failed one leaves the calling screen in force.
bool SayHello() {
  const bool debugging = IsDebuggerPresent();
  const uint8_t packet[2] = {PACKET_HELLO, uint8_t(debugging ? 1 : 0)};
  const bool sent = network::SendPacket(packet, sizeof(packet), true);
  verify(sent && "network::SendPacket(packet,sizeof(packet),true)");
  const std::string name = MatchLobby->PeerClientName();
  if (!sent) {
    // The peer would wait for it for ever: stay and try again next frame.
    LogPrintf(0, "Hello to %s not sent, trying again.\n", name.c_str());
    return false;
  }
  LogPrintf(0, "Saying hello to %s%s.\n", name.c_str(), debugging ? ", debugging" : "");
  // A new match connection starts a new tally.
  MatchTally = {};
  MatchTallyCounted = 0;
  GameState = HELLO;
  return true;
}

void Tick_INVITING(float) {
  PROF_ZONE("Tick_INVITING");
  ASSERT(MatchLobby->HasClient() && "client");
  if (PromptQuitToLobby()) return;
  switch (MatchLobby->State()) {
    case network::LOBBY_DISCONNECTED:
      EscapeToMainMenuFromMatch(false);
      LobbyDisconnectedBox();
      break;
    case network::LOBBY_IN_LOBBY:
      // A set-up that failed has told why in a box of its own: one failure, one box.
      GameState = IN_LOBBY;
      LobbySelectedPlayer = 0;
      if (!MatchLobby->SetUpEndTold()) ShowModalMessage(nullptr, "Invite Failed", nullptr, true, true);
      break;
    case network::LOBBY_INVITING:
      WaitOrSayHello("Inviting %s...");
      break;
    case network::LOBBY_INVITED:
    case network::LOBBY_CONNECTING_MATCH:
    case network::LOBBY_IN_MATCH:
    case network::LOBBY_IN_GAME:
      WaitOrSayHello("Connecting to %s...");
      break;
    // Covers the remaining states, among them the LOBBY_WAITING that State gives when there is no
    // client at all.
    default:
      EscapeToLobbyChooser(false);
      LobbyDisconnectedBox();
      break;
  }
}

asked_invitation AskedInvitation;

void NoteAskedInvitation() {
  AskedInvitation.peer = MatchLobby->PeerClientID();
  AskedInvitation.room = MatchLobby->InviteRoomID();
}

// A noted peer of 0 means nothing was asked. The room counts too: after a question about peer 7
// and room 2, an invitation from peer 7 to room 3 does not stand.
bool AskedInvitationStands() {
  return AskedInvitation.peer && MatchLobby->State() == network::LOBBY_INVITED &&
         MatchLobby->PeerClientID() == AskedInvitation.peer && MatchLobby->InviteRoomID() == AskedInvitation.room;
}

int InvitationQuestionTicker(float, std::string&) { return AskedInvitationStands() ? 3 : 0; }

void ShowInvitationGone() { ShowModalMessage(nullptr, "Connection Failed", nullptr, true, true); }

// Answers are handled first and the lobby state is read afterwards, so an acceptance sent in this
// frame is already behind the state that picks the next screen.
void Tick_INVITED(float) {
  PROF_ZONE("Tick_INVITED");
  ASSERT(MatchLobby->HasClient() && "client");
  if (PromptQuitToLobby()) return;
  bool gone = false;
  for (const invitation_questioner& q : InvitationQuestioners) {
    uint32_t answer = 0;
    if (!q.questioner || !TakeModalResult(q.questioner, &answer)) continue;
    // The inviter can withdraw while the question is open (it then closed unanswered, 0) or as it
    // is answered: the lobby client no longer holds the invitation and may hold another one,
    // which this answer is not about. A refusal of it still returns to the asking screen.
    if (answer == 0 || !AskedInvitationStands()) {
      // A late refusal does not call ReturnToLobby, because that would act on whatever the client
      // holds now, perhaps another player's invitation.
      if (answer == 2) {
        GameState = q.refusal_state;
        return;
      }
      gone = true;
      break;
    }
    // Accepting means inviting the same peer to the same room in return; the loop then ends and
    // the waiting text follows in the same frame.
    if (answer == 1) {
      MatchLobby->Invite(MatchLobby->PeerClientID(), MatchLobby->InviteRoomID());
      break;
    }
    MatchLobby->ReturnToLobby(true);
    GameState = q.refusal_state;
    return;
  }
  const int state = MatchLobby->State();
  if (state == network::LOBBY_DISCONNECTED) {
    EscapeToMainMenuFromMatch(false);
    // The gone flag matters when the client already holds another invitation: its state is then
    // LOBBY_INVITED, and without the flag the screen would claim to be accepting it. These
    // comparisons rely on the order of the lobby_state values.
    LobbyDisconnectedBox();
  } else if (state == network::LOBBY_IN_LOBBY || (gone && state >= network::LOBBY_IN_LOBBY)) {
    // The inviter withdrew or the match set-up failed (which told why in a box of its own).
    // Another invitation that came meanwhile is asked by the players list.
    GameState = IN_LOBBY;
    LobbySelectedPlayer = 0;
    if (!MatchLobby->SetUpEndTold()) ShowInvitationGone();
  } else if (state >= network::LOBBY_INVITING && state <= network::LOBBY_IN_GAME) {
    WaitOrSayHello(state == network::LOBBY_INVITED ? "Accepting %s..." : "Connecting to %s...");
  } else {
    EscapeToLobbyChooser(false);
    LobbyDisconnectedBox();
  }
}

// Takes at most one packet a frame. The hello and the three escape packets leave the screen at
// once; a ping is handled and the greeting text is still drawn.
void Tick_HELLO(float) {
  PROF_ZONE("Tick_HELLO");
  ASSERT(network::IsPeerConnected());
  if (PromptQuitToLobby()) return;
  static uint8_t buffer[65536];
  if (const unsigned size = network::ReceivePacket(buffer, sizeof buffer)) {
    arithmetic_decoder decoder(buffer, size);
    const uint32_t type = decoder.decode_bits(8);
    switch (type) {
      case PACKET_HELLO: {
        const bool debugging = decoder.decode_bits(8) != 0;
        // The flag is the peer's own: a peer stopped in a debugger falls silent, so this side must
        // wait longer before counting it lost.
        if (debugging) PeerTimeoutSeconds = network::DEBUG_PEER_TIMEOUT_SECONDS;
        // The socket counts the peer lost after the same time as the frame's retry box.
        network::SetPeerTimeout(PeerTimeoutSeconds);
        LogPrintf(0, "Got hello from %s%s.\n", MatchLobby->PeerClientName().c_str(), debugging ? ", debugging" : "");
        ResetHelloState();
        network::ResetNextPlayID();
        GameState = MATCH_MENU;
        return;
      }
      case PACKET_ESCAPE_TO_MAIN_MENU:
        EscapeToMainMenuFromMatch(false);
        return;
      case PACKET_ESCAPE_TO_LOBBY:
        EscapeToLobby(false);
        return;
      case PACKET_ESCAPE_TO_LOBBY_CHOOSER:
        EscapeToLobbyChooser(false);
        return;
      case PACKET_PING:
        HandlePingPacket(decoder);
        break;
      default:
        ASSERT_FAILED("unknown packet type: %d", int(type));
        break;
    }
  }
  DrawWaitingText("Greeting...", false);
}

}  // namespace frontend
