// The peer link: how game packets reach the other player's machine.
//
// Match play sees the online services through two narrow interfaces of its own, so that it needs
// nothing above it: `PeerTransport`, the peer socket (an ordered reliable stream of whole messages
// beside unreliable datagrams, one message per send and per read), and `LobbyConnection`, the lobby
// client's state, its socket and the peer's authentication. The online services implement both and
// install the lobby connection with `SetLobbyConnection`; tests and practice use the in-memory
// loopback of match/loopback_transport.h.
//
// The connection state folds all of it into one number that the frame checks before the tick of
// every match state:
//   5 fake network, or the socket writable and readable and the peer authenticated
//   0 no lobby client, or it is not yet logged in     1 logged in, not yet in the lobby
//   2 in the lobby but no open socket or no match     3 in a match, the socket not writable/readable
//   4 the socket works but the peer is not authenticated yet
// Packets pass only at 5. A message larger than the reader's buffer is dropped whole and counted
// as a protocol error; it never reaches the buffer.
//
// Traffic counters feed a smoothed bandwidth estimate for the debug panel: once a frame the rates
// of the last frame are blended in with k = 0.1^(dt/2), so after 2 s the old estimate keeps a
// tenth of its weight.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace network {

class PeerTransport {
 public:
  virtual ~PeerTransport() = default;
  virtual bool IsClosed() = 0;
  virtual bool IsWritable() = 0;
  virtual bool IsReadable() = 0;
  // A send would be accepted now (no reliable bytes waiting).
  virtual bool CanSend() = 0;
  // One message; returns the bytes the socket accepted (reliable: the length once queued).
  virtual int Send(const void* data, uint32_t length, bool reliable, bool nagle) = 0;
  virtual bool HasPacket() = 0;
  virtual uint32_t GetPacketSize() = 0;
  // Takes the next message off the queue and copies at most size bytes of it.
  virtual bool ReadPacket(void* buffer, uint32_t size) = 0;
  // Milliseconds the socket may stay unwritable before it closes; 0 never.
  virtual void SetTimeout(uint32_t ms) = 0;
  virtual const char* GetConnectionText() = 0;
  // The messages the peer sent that were still unread when the link went (the peer closed it, or
  // it was let go), taken once; nothing while the link is up.
  virtual std::vector<std::vector<uint8_t>> TakeLastWords() { return {}; }
  virtual void ForgetLastWords() {}
};

// The lobby client's states, as the connection state reads them.
enum lobby_state : int {
  LOBBY_WAITING = 0,
  LOBBY_DISCONNECTED = 1,
  LOBBY_LOGIN_FAILED = 2,
  LOBBY_CHOOSING = 3,
  LOBBY_CONNECTED = 4,
  LOBBY_IN_LOBBY = 5,
  LOBBY_INVITING = 6,
  LOBBY_INVITED = 7,
  LOBBY_CONNECTING_MATCH = 8,
  LOBBY_IN_MATCH = 9,
  LOBBY_IN_GAME = 10,
};

class LobbyConnection {
 public:
  virtual ~LobbyConnection() = default;
  virtual int State() = 0;
  // The peer socket, or null.
  virtual PeerTransport* Socket() = 0;
  virtual bool PeerAuthenticated() = 0;
  // The lobby client's work of one frame.
  virtual void Tick() {}
  virtual uint32_t ClientID() { return 0; }
  virtual uint32_t PeerClientID() { return 0; }
  // Our player name and the peer's, and the wins of each as spy and as sniper (us spy, us sniper,
  // them spy, them sniper); false when the lobby does not know them.
  virtual bool ConnectionNames(std::string*, std::string*, uint32_t[4]) { return false; }
  // The player's rooms in order and the current one, while logged in to exactly one active lobby
  // server; false otherwise.
  virtual bool Rooms(std::vector<uint32_t>* /*rooms*/, uint32_t* /*current*/) { return false; }
  virtual void SetCurrentRoom(uint32_t /*room*/) {}
};

// One end of a link: its lobby connection, counters and rates.
class PeerLink {
 public:
  LobbyConnection* lobby = nullptr;
  uint64_t BytesSent = 0;
  uint64_t BytesReceived = 0;
  float SendRate = 0, ReceiveRate = 0;
  float SmoothedSendRate = 0, SmoothedReceiveRate = 0;

  int GetConnectionState();
  // The escape packet (main menu, lobby, lobby chooser) among the peer's last words, or 0: the
  // peer ended the match on purpose just before its link went.
  uint8_t TakePeerFarewell();
  bool SendPacket(const uint8_t* data, int length, bool reliable);
  unsigned ReceivePacket(uint8_t* buffer, unsigned size);
  void SetPeerTimeout(float seconds);
  const char* GetConnectionStatusText();
  // The bandwidth step of the frame.
  void UpdateRates(float dt);
};

// Set by the front end: the spy's side plays without a peer; sends succeed and carry nothing.
extern bool FakeNetwork;
// The peer time-out the hello exchange sets: 20 s, or 120 s towards a peer being debugged.
constexpr float PEER_TIMEOUT_SECONDS = 20.0f;
constexpr float DEBUG_PEER_TIMEOUT_SECONDS = 120.0f;

// The game's one link.
extern PeerLink Link;
void SetLobbyConnection(LobbyConnection* lobby);

int GetConnectionState();
uint8_t TakePeerFarewell();
bool IsConnectedToLobby();
bool IsPeerConnected();
bool SendPacket(const uint8_t* data, int length, bool reliable);
unsigned ReceivePacket(uint8_t* buffer, unsigned size);
void SetPeerTimeout(float seconds);
const char* GetConnectionStatusText();
uint16_t GetPlayIDFloor();
uint32_t GetClientID();
uint32_t GetPeerClientID();
// In the lobby: the next (or previous) of the player's rooms becomes the current one, wrapping
// around; a current room missing from the list counts as just past its end. True when it changed.
bool CycleCurrentRoom(bool forward);
// Our name and the peer's with their wins; every pointer may be null. True when each name fits its
// buffer.
bool GetConnectionNames(char* us, unsigned usSize, char* them, unsigned themSize, uint32_t* usSpyWins,
                        uint32_t* usSniperWins, uint32_t* themSpyWins, uint32_t* themSniperWins);

}  // namespace network

// Once a frame: the lobby client's work, then the bandwidth estimate.
void network_Tick(float dt);
