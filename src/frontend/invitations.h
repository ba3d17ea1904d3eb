// Between the players list and the match menu: the inviting side waits in INVITING, the invited
// side in INVITED, and both exchange the hello (packet 6) over the new peer connection in HELLO
// before the match menu. The lobby client carries the invitation and sets up the authenticated
// peer connection; these screens watch its state, show what goes on and send and read the hello.
#pragma once

#include <cstdint>
#include <string>

namespace frontend {

constexpr uint8_t PACKET_HELLO = 6;

// What these screens ask of the lobby client: the game's lobby client when there is one; the
// tests give their own.
class match_lobby {
 public:
  virtual ~match_lobby() = default;
  virtual bool HasClient();
  virtual int State();  // network::lobby_state
  virtual uint32_t PeerClientID();
  virtual uint32_t InviteRoomID();
  virtual std::string PeerClientName();
  virtual bool Invite(uint32_t peer, uint32_t room);
  // The match set-up that ended last has told the player why (its own notice box).
  virtual bool SetUpEndTold();
  virtual void ReturnToLobby(bool notify);
  // The lobby client goes from in-game back to in-match.
  virtual void ReturnToMatch();
  // Back to the waiting state (the main menu's escape).
  virtual void Reset();
};
extern match_lobby* MatchLobby;          // never null
void SetMatchLobby(match_lobby* lobby);  // null restores the neutral one

// A debugger is attached to this process (the tracer of /proc/self/status).
bool IsDebuggerPresent();
bool ParseTracerPid(const std::string& status);

// The questioners that can ask the incoming-invitation question, and where a refusal returns.
struct invitation_questioner {
  uintptr_t questioner = 0;  // 0: that screen does not exist yet
  uint32_t refusal_state = 0;
};
extern invitation_questioner InvitationQuestioners[3];
extern uint32_t LobbySelectedPlayer;

// The invitation the open question is about, as the lobby client held it when the question went
// up. The inviter may withdraw it at any moment (the lobby client is then back in the lobby, or
// already holds another player's invitation): an answer counts only while it still stands.
struct asked_invitation {
  uint32_t peer = 0, room = 0;
};
extern asked_invitation AskedInvitation;
void NoteAskedInvitation();
bool AskedInvitationStands();
// The ticker of the invitation question: closes it, unanswered, once the invitation is gone.
int InvitationQuestionTicker(float dt, std::string& message);
// The player is told that the invitation he was asked about is gone.
void ShowInvitationGone();

// The pulsing waiting text with the cancel prompt; replaceable for the tests.
extern void (*DrawWaitingText)(const char* text, bool cancel_prompt);

void Tick_INVITING(float dt);
void Tick_INVITED(float dt);
void Tick_HELLO(float dt);

// Sends the hello once the peer connection is up; true when it went out (the state is then HELLO).
bool SayHello();

}  // namespace frontend
