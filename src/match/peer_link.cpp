/*
 * Carries game packets between match play and whatever lobby connection is installed, and folds
 * the state of lobby, socket and authentication into one number that gates the traffic. Send and
 * receive ask for that number on each call, so a link that drops takes effect at once, and they
 * add to byte counters that network_Tick turns into rates once a frame. The free functions act on
 * the single global Link. FakeNetwork short-circuits the gate, so it has to be tested before
 * anything touches the lobby.
 */
#include "match/peer_link.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/assert.h"
#include "base/profiler.h"
#include "match/game_packets.h"

namespace network {

bool FakeNetwork = false;
PeerLink Link;

int PeerLink::GetConnectionState() {
  // A fake network reports 5 even with no lobby installed, so code that goes on to use the lobby
  // must test FakeNetwork itself and not rely on the 5.
  if (FakeNetwork) return 5;
  if (!lobby) return 0;
  const int state = lobby->State();
  if (state < LOBBY_CONNECTED) return 0;
  if (state == LOBBY_CONNECTED) return 1;
  PeerTransport* socket = lobby->Socket();
  // The lobby states from LOBBY_IN_LOBBY to LOBBY_CONNECTING_MATCH give 2 here even when a socket
  // is already open.
  if (!socket || socket->IsClosed() || state < LOBBY_IN_MATCH) return 2;
  if (!socket->IsWritable() || !socket->IsReadable()) return 3;
  return lobby->PeerAuthenticated() ? 5 : 4;
}

uint8_t PeerLink::TakePeerFarewell() {
  PeerTransport* socket = lobby ? lobby->Socket() : nullptr;
  if (!socket) return 0;
  uint8_t farewell = 0;
  for (const std::vector<uint8_t>& m : socket->TakeLastWords()) {
    // Only one-byte messages can be an escape packet; if several are found, the last one wins.
    if (m.size() != 1) continue;
    if (m[0] == TYPE_ESCAPE_TO_MAIN_MENU || m[0] == TYPE_ESCAPE_TO_LOBBY || m[0] == TYPE_ESCAPE_TO_LOBBY_CHOOSER)
      farewell = m[0];
  }
  return farewell;
}

bool PeerLink::SendPacket(const uint8_t* data, int length, bool reliable) {
  if (FakeNetwork) return true;
  if (GetConnectionState() != 5) return false;
  PeerTransport* socket = lobby ? lobby->Socket() : nullptr;
  ASSERT(socket);
  if (!socket || !data || length <= 0) return false;
  if (!socket->CanSend()) return false;
  const int sent = socket->Send(data, uint32_t(length), reliable, false);
  // Bytes the socket took are counted even when it accepted less than the whole message, which is
  // still reported to the caller as a failure.
  if (sent > 0) BytesSent += uint64_t(sent);
  return sent == length;
}

unsigned PeerLink::ReceivePacket(uint8_t* buffer, unsigned size) {
  if (FakeNetwork || GetConnectionState() != 5) return 0;
  PeerTransport* socket = lobby ? lobby->Socket() : nullptr;
  ASSERT(socket);
  if (!socket) return 0;
  while (socket->HasPacket()) {
    const uint32_t n = socket->GetPacketSize();
    if (n > size || n == 0) {
      // Never let a message run past the caller's buffer: take it off the queue and drop it.
      ProtocolError("Message of %u bytes from the peer does not fit a %u-byte buffer; dropped\n", n, size);
      // At least one byte is allocated so that an empty message still gets a real pointer. The
      // loop then tries the next message, so one bad message does not hide a good one behind it.
      std::vector<uint8_t> scratch(n ? n : 1);
      if (!socket->ReadPacket(scratch.data(), n)) return 0;
      continue;
    }
    if (!socket->ReadPacket(buffer, n)) return 0;
    BytesReceived += n;
    return n;
  }
  return 0;
}

void PeerLink::SetPeerTimeout(float seconds) {
  PeerTransport* socket = lobby ? lobby->Socket() : nullptr;
  if (socket) socket->SetTimeout(uint32_t(seconds * 1000));
}

const char* PeerLink::GetConnectionStatusText() {
  if (FakeNetwork) return "fake";
  if (GetConnectionState() != 5) return "not connected";
  // State 5 without a fake network implies a lobby and an open socket, so neither needs a null
  // check.
  return lobby->Socket()->GetConnectionText();
}

void PeerLink::UpdateRates(float dt) {
  // Written as a negation so that a NaN is refused too. The byte counters are kept in that case
  // and go into the next frame with a positive dt.
  if (!(dt > 0)) return;
  SendRate = float(double(BytesSent) / dt);
  ReceiveRate = float(double(BytesReceived) / dt);
  const float k = std::pow(0.1f, dt * 0.5f);
  BytesSent = 0;
  BytesReceived = 0;
  SmoothedSendRate = SmoothedSendRate * k + SendRate * (1 - k);
  SmoothedReceiveRate = SmoothedReceiveRate * k + ReceiveRate * (1 - k);
}

void SetLobbyConnection(LobbyConnection* lobby) { Link.lobby = lobby; }

int GetConnectionState() { return Link.GetConnectionState(); }
uint8_t TakePeerFarewell() { return Link.TakePeerFarewell(); }
bool IsConnectedToLobby() { return GetConnectionState() > 1; }
bool IsPeerConnected() { return GetConnectionState() == 5; }
bool SendPacket(const uint8_t* data, int length, bool reliable) { return Link.SendPacket(data, length, reliable); }
unsigned ReceivePacket(uint8_t* buffer, unsigned size) { return Link.ReceivePacket(buffer, size); }
void SetPeerTimeout(float seconds) { Link.SetPeerTimeout(seconds); }
const char* GetConnectionStatusText() { return Link.GetConnectionStatusText(); }
uint16_t GetPlayIDFloor() { return 0; }

bool CycleCurrentRoom(bool forward) {
  std::vector<uint32_t> rooms;
  uint32_t current = 0;
  if (!Link.lobby || Link.lobby->State() < LOBBY_IN_LOBBY || !Link.lobby->Rooms(&rooms, &current)) return false;
  ASSERT_MESSAGE(!rooms.empty(), "!RoomIDs.empty()");
  uint32_t next = 0;
  if (!rooms.empty()) {
    const size_t n = rooms.size();
    // With three rooms and the current one at index 2, forward gives (2 + 1) % 3 = 0 and back
    // gives (2 + 2) % 3 = 1. Adding n before taking 1 away keeps the unsigned index from wrapping
    // below zero.
    const size_t i = size_t(std::find(rooms.begin(), rooms.end(), current) - rooms.begin());
    next = rooms[forward ? (i + 1) % n : (i + n - 1) % n];
  }
  if (next == current) return false;
  Link.lobby->SetCurrentRoom(next);
  return true;
}
uint32_t GetClientID() { return Link.lobby ? Link.lobby->ClientID() : 0; }
uint32_t GetPeerClientID() { return Link.lobby ? Link.lobby->PeerClientID() : 0; }

bool GetConnectionNames(char* us, unsigned usSize, char* them, unsigned themSize, uint32_t* usSpyWins,
                        uint32_t* usSniperWins, uint32_t* themSpyWins, uint32_t* themSniperWins) {
  std::string our_name = "us", their_name = "them";
  uint32_t wins[4] = {5, 10, 345, 4257};
  if (!FakeNetwork) {
    if (GetConnectionState() != 5) return false;
    wins[0] = wins[1] = wins[2] = wins[3] = 0;
    our_name.clear();
    their_name.clear();
    Link.lobby->ConnectionNames(&our_name, &their_name, wins);
  }
  if (us && usSize) std::snprintf(us, usSize, "%s", our_name.c_str());
  if (them && themSize) std::snprintf(them, themSize, "%s", their_name.c_str());
  if (usSpyWins) *usSpyWins = wins[0];
  if (usSniperWins) *usSniperWins = wins[1];
  if (themSpyWins) *themSpyWins = wins[2];
  if (themSniperWins) *themSniperWins = wins[3];
  // The size must be strictly smaller because of the terminator: a 16-byte buffer holds 15
  // characters. A longer name is cut but still terminated, and the result is false.
  return (!us || our_name.size() < usSize) && (!them || their_name.size() < themSize);
}

}  // namespace network

void network_Tick(float dt) {
  PROF_ZONE("network_Tick");
  if (network::LobbyConnection* lobby = network::Link.lobby) {
    // Last words are for the frame check right after the link went, within this frame.
    if (network::PeerTransport* socket = lobby->Socket()) socket->ForgetLastWords();
    lobby->Tick();
  }
  network::Link.UpdateRates(dt);
}
