// The front end's peer packets under fuzzing: an in-memory link whose far end delivers the input
// as one reliable message, and a lobby that is always in a match with the peer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/assert.h"
#include "frontend/invitations.h"
#include "frontend/modal_stack.h"
#include "frontend/ping.h"
#include "fuzz_quiet.h"
#include "match/loopback_transport.h"
#include "match/peer_link.h"
#include "shell/dispatch.h"

namespace peer_fuzz {

struct in_match_lobby : frontend::match_lobby {
  bool HasClient() override { return true; }
  int State() override { return network::LOBBY_IN_MATCH; }
  uint32_t PeerClientID() override { return 2; }
  uint32_t InviteRoomID() override { return 1; }
  std::string PeerClientName() override { return "peer"; }
  bool Invite(uint32_t, uint32_t) override { return true; }
  void ReturnToLobby(bool) override {}
  void ReturnToMatch() override {}
  void Reset() override {}
};

inline void NoWaitingText(const char*, bool) {}

struct link {
  network::LoopbackWire wire;
  network::LoopbackLobby us{&wire.End(0)}, peer{&wire.End(1)};
  in_match_lobby lobby;
};

inline link& Link() {
  static link* l = [] {
    QuietDecoderMessages();
    AssertsEnabled = 0;
    frontend::SetP2PLogging = [](bool) { return false; };
    return new link;
  }();
  return *l;
}

// Everything either end still holds is read and dropped.
inline void Drain(link& l) {
  static uint8_t sink[65536];
  for (int i = 0; i < 2; ++i)
    while (l.wire.End(i).HasPacket()) l.wire.End(i).ReadPacket(sink, sizeof sink);
}

// The input as one message from the peer, read by our end; false when it cannot be one.
inline bool FromPeer(link& l, const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return false;
  Drain(l);
  network::SetLobbyConnection(&l.peer);
  const bool sent = network::SendPacket(data, int(size), true);
  network::SetLobbyConnection(&l.us);
  frontend::SetMatchLobby(&l.lobby);
  frontend::DrawWaitingText = &NoWaitingText;
  frontend::ModalStack.clear();
  EscapePressed[0] = EscapePressed[1] = 0;
  return sent;
}

}  // namespace peer_fuzz
