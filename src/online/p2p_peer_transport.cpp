#include "online/p2p_peer_transport.h"

namespace online {

namespace {
// A peer's last words are a few short packets; a flood of them is not kept.
constexpr size_t LAST_WORDS_LIMIT = 64;
}  // namespace

void P2PPeerTransport::KeepUnread(IP2PSocket* socket) {
  while (socket->HasPacket() && last_words_.size() < LAST_WORDS_LIMIT) {
    const uint32_t n = socket->GetPacketSize();
    if (n > P2P_MESSAGE_LIMIT) break;
    std::vector<uint8_t> message(n);
    if (!socket->ReadPacket(message.data(), n)) break;
    last_words_.push_back(std::move(message));
  }
}

void P2PPeerTransport::Reset(IP2PSocket* socket) {
  if (socket_ && socket_ != socket) {
    last_words_.clear();
    KeepUnread(socket_);
  }
  socket_ = socket;
}

std::vector<std::vector<uint8_t>> P2PPeerTransport::TakeLastWords() {
  // A socket the peer closed still hands out what came ahead of the close.
  if (socket_ && socket_->IsClosed()) KeepUnread(socket_);
  std::vector<std::vector<uint8_t>> out;
  out.swap(last_words_);
  return out;
}

bool P2PPeerTransport::IsClosed() { return !socket_ || socket_->IsClosed(); }
bool P2PPeerTransport::IsWritable() { return socket_ && socket_->IsWritable(); }
bool P2PPeerTransport::IsReadable() { return socket_ && socket_->IsReadable(); }
bool P2PPeerTransport::CanSend() { return socket_ && !socket_->IsClosed() && socket_->CanSend(); }

int P2PPeerTransport::Send(const void* data, uint32_t length, bool reliable, bool nagle) {
  if (!socket_ || !data || length == 0) return 0;
  int sent = socket_->Send(data, length, reliable, nagle);
  // A datagram of the combined mode counts its selector byte; the caller sent only its own bytes.
  if (!reliable && socket_->GetMode() == 2 && sent > 0) --sent;
  return sent > 0 ? sent : 0;
}

bool P2PPeerTransport::HasPacket() { return socket_ && socket_->HasPacket(); }
uint32_t P2PPeerTransport::GetPacketSize() { return socket_ ? socket_->GetPacketSize() : 0; }

bool P2PPeerTransport::ReadPacket(void* buffer, uint32_t size) {
  return socket_ && buffer && socket_->ReadPacket(buffer, size);
}

void P2PPeerTransport::SetTimeout(uint32_t ms) {
  if (socket_) socket_->SetTimeout(ms);
}

const char* P2PPeerTransport::GetConnectionText() { return socket_ ? socket_->GetConnectionText() : "no socket"; }

}  // namespace online
