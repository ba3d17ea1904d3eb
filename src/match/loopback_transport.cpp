/*
 * Passes messages between two in-memory ends without threads or timers. Send stamps a message with
 * a delivery time and queues it at the peer, whose HasPacket compares that time with the wire's
 * clock. Update runs through IsClosed, so time-outs and held reliable messages advance only when
 * an end is polled or sends.
 */
#include "match/loopback_transport.h"

#include <algorithm>
#include <cstring>

namespace network {

LoopbackWire::LoopbackWire() {
  for (int i = 0; i < 2; ++i) {
    ends[i].wire = this;
    ends[i].peer = &ends[1 - i];
  }
}

void LoopbackWire::SetUp(bool on) {
  up = on;
  for (LoopbackTransport& end : ends) {
    // Keeps the first moment of an outage, so repeated calls with false do not restart the
    // time-out.
    if (!on && end.unwritable_since < 0) end.unwritable_since = now;
    if (on) end.unwritable_since = -1;
  }
}

void LoopbackTransport::Update() {
  if (closed) return;
  if (!wire->up) {
    // With 15000 ms and a link lost at 2 s, the end closes once now reaches 17; a timeout_ms of 0
    // disables this.
    if (timeout_ms && unwritable_since >= 0 && wire->now >= unwritable_since + timeout_ms / 1000.0) closed = true;
    return;
  }
  while (!waiting.empty()) {
    peer->in_flight.push_back({wire->now + wire->delay, std::move(waiting.front())});
    waiting.pop_front();
  }
}

bool LoopbackTransport::IsClosed() {
  Update();
  return closed;
}
bool LoopbackTransport::IsWritable() { return !IsClosed() && wire->up; }
bool LoopbackTransport::IsReadable() { return !IsClosed() && wire->up; }
bool LoopbackTransport::CanSend() { return IsWritable() && waiting.empty(); }

int LoopbackTransport::Send(const void* data, uint32_t length, bool reliable, bool) {
  if (IsClosed()) return 0;
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  bytes_sent += length;
  if (reliable) {
    waiting.push_back(std::move(bytes));
    Update();
    return int(length);
  }
  ++wire->datagram_count;
  if (!wire->up || (wire->lose_every && wire->datagram_count % wire->lose_every == 0)) {
    ++datagrams_lost;
    // A lost datagram still reports its full length, so the sender cannot notice the loss.
    return int(length);
  }
  peer->in_flight.push_back({wire->now + wire->delay, std::move(bytes)});
  return int(length);
}

bool LoopbackTransport::HasPacket() {
  if (IsClosed() || in_flight.empty()) return false;
  return in_flight.front().deliver_at <= wire->now;
}

uint32_t LoopbackTransport::GetPacketSize() { return HasPacket() ? uint32_t(in_flight.front().bytes.size()) : 0; }

bool LoopbackTransport::ReadPacket(void* buffer, uint32_t size) {
  if (!HasPacket()) return false;
  const std::vector<uint8_t>& bytes = in_flight.front().bytes;
  // A message longer than the buffer is cut, and its remainder is discarded with it.
  std::memcpy(buffer, bytes.data(), std::min<size_t>(size, bytes.size()));
  in_flight.pop_front();
  return true;
}

void LoopbackTransport::Close() {
  closed = true;
  peer->closed = true;
}

}  // namespace network
