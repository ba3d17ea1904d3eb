// The peer's stream bytes cut into messages by the receive queue, in reads whose sizes the input
// chooses: the first byte is the read size, the rest is the stream. Datagrams interleave on
// every eighth read instead of stream bytes. Nothing over the message limit may ever come out.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/assert.h"
#include "online/p2p_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AssertsEnabled = 0;
  if (size < 1) return 0;
  size_t chunk = size_t(data[0]) + 1;
  CLengthPrefixedMessageBuffer queue;
  size_t reads = 0;
  for (size_t at = 1; at < size; at += chunk) {
    size_t n = std::min(chunk, size - at);
    if (++reads % 8 == 0) {
      queue.AddDatagram(data + at, n);  // this read is a datagram, not stream bytes
      continue;
    }
    if (queue.AddBytes(data + at, n) == CLengthPrefixedMessageBuffer::OVERSIZE) break;
  }
  std::vector<uint8_t> message;
  uint64_t total = 0;
  while (queue.HasMessage()) {
    uint32_t announced = queue.GetMessageSize();
    if (!queue.ReadMessage(&message) || message.size() != announced || announced > P2P_MESSAGE_LIMIT) __builtin_trap();
    total += message.size();
  }
  if (total > size) __builtin_trap();
  return 0;
}
