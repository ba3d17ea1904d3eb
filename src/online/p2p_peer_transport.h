// The match's peer transport over the real peer socket. The match sees only its narrow
// `network::PeerTransport`; this adapter forwards each call to an `IP2PSocket` made by the
// wrapper. It does not own the socket: whoever made it destroys it through the wrapper, after
// clearing the adapter with `Reset`. Without a socket the transport is closed and carries nothing.
#pragma once

#include "match/peer_link.h"
#include "online/p2p_socket.h"

namespace online {

class P2PPeerTransport final : public network::PeerTransport {
 public:
  explicit P2PPeerTransport(IP2PSocket* socket = nullptr) : socket_(socket) {}
  void Reset(IP2PSocket* socket) { socket_ = socket; }
  IP2PSocket* socket() const { return socket_; }

  bool IsClosed() override;
  bool IsWritable() override;
  bool IsReadable() override;
  bool CanSend() override;
  int Send(const void* data, uint32_t length, bool reliable, bool nagle) override;
  bool HasPacket() override;
  uint32_t GetPacketSize() override;
  bool ReadPacket(void* buffer, uint32_t size) override;
  void SetTimeout(uint32_t ms) override;
  const char* GetConnectionText() override;

 private:
  IP2PSocket* socket_;
};

}  // namespace online
