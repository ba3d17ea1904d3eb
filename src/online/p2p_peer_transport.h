// The match's peer transport over the real peer socket. The match sees only its narrow
// `network::PeerTransport`; this adapter forwards each call to an `IP2PSocket` made by the
// wrapper. It does not own the socket: whoever made it destroys it through the wrapper, after
// clearing the adapter with `Reset`. Without a socket the transport is closed and carries nothing.
// What the peer sent and the game had not read when a socket was let go is kept as its last words
// (see `network::PeerTransport::TakeLastWords`).
#pragma once

#include <cstdint>
#include <vector>

#include "match/peer_link.h"
#include "online/p2p_socket.h"

namespace online {

class P2PPeerTransport final : public network::PeerTransport {
 public:
  explicit P2PPeerTransport(IP2PSocket* socket = nullptr) : socket_(socket) {}
  void Reset(IP2PSocket* socket);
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
  std::vector<std::vector<uint8_t>> TakeLastWords() override;
  void ForgetLastWords() override { last_words_.clear(); }

 private:
  // Moves what the socket still holds from the peer to the end of the last words.
  void KeepUnread(IP2PSocket* socket);

  IP2PSocket* socket_;
  std::vector<std::vector<uint8_t>> last_words_;
};

}  // namespace online
