// An in-memory peer socket: two ends joined by a wire that delivers whole messages after a delay,
// reliable ones in order and never lost, unreliable ones subject to injected loss. Used by the tests
// and by anything that wants a peer link without the network.
//
// The wire has its own clock (`now`, seconds) that the owner advances; a message sent at t is
// readable from t + delay. Taking the link down makes both ends unwritable and unreadable: datagrams
// are lost, reliable messages wait in the sender's buffer (CanSend is false meanwhile) and leave
// when it comes back up. An end that stays unwritable longer than its time-out closes, like the real
// socket; closing an end tells the other, which closes too.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "match/peer_link.h"

namespace network {

class LoopbackWire;

class LoopbackTransport final : public PeerTransport {
 public:
  bool IsClosed() override;
  bool IsWritable() override;
  bool IsReadable() override;
  bool CanSend() override;
  int Send(const void* data, uint32_t length, bool reliable, bool nagle) override;
  bool HasPacket() override;
  uint32_t GetPacketSize() override;
  bool ReadPacket(void* buffer, uint32_t size) override;
  void SetTimeout(uint32_t ms) override { timeout_ms = ms; }
  const char* GetConnectionText() override { return "loopback"; }

  // Closes this end and tells the other.
  void Close();

  uint32_t timeout_ms = 15000;
  uint64_t bytes_sent = 0;
  uint64_t datagrams_lost = 0;

 private:
  friend class LoopbackWire;
  struct message {
    double deliver_at;
    std::vector<uint8_t> bytes;
  };
  void Update();
  LoopbackWire* wire = nullptr;
  LoopbackTransport* peer = nullptr;
  bool closed = false;
  double unwritable_since = -1;
  std::deque<std::vector<uint8_t>> waiting;  // reliable messages not yet on the wire
  std::deque<message> in_flight;             // towards this end
};

class LoopbackWire {
 public:
  LoopbackWire();
  LoopbackTransport& End(int i) { return ends[i]; }

  double now = 0;
  double delay = 0;
  // Every n-th datagram is lost (0: none), counted over both directions.
  uint32_t lose_every = 0;

  void SetUp(bool up);
  bool IsUp() const { return up; }

 private:
  friend class LoopbackTransport;
  LoopbackTransport ends[2];
  bool up = true;
  uint32_t datagram_count = 0;
};

// A lobby connection that is always in a match with an authenticated peer over one loopback end.
class LoopbackLobby final : public LobbyConnection {
 public:
  explicit LoopbackLobby(PeerTransport* socket_) : socket(socket_) {}
  int State() override { return state; }
  PeerTransport* Socket() override { return socket; }
  bool PeerAuthenticated() override { return authenticated; }

  PeerTransport* socket;
  int state = LOBBY_IN_MATCH;
  bool authenticated = true;
};

}  // namespace network
