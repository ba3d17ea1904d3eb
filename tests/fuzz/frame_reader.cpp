// The lobby connection's frame reader: the input is the byte stream from the lobby, delivered in
// reads whose sizes the first byte chooses, with the reader draining after every read event (or,
// on odd seeds, only every fourth, so the fixed input buffer fills). Every packet handed out must
// be exactly as long as announced and never longer than the largest payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "base/assert.h"
#include "online/framing.h"

namespace {

class StreamSocket : public talk_base::AsyncSocket {
 public:
  StreamSocket(const uint8_t* data, size_t size, size_t chunk) : data_(data), size_(size), chunk_(chunk) {}
  talk_base::SocketAddress GetLocalAddress() const override { return {}; }
  talk_base::SocketAddress GetRemoteAddress() const override { return {}; }
  int Bind(const talk_base::SocketAddress&) override { return 0; }
  int Connect(const talk_base::SocketAddress&) override { return 0; }
  int Send(const void*, size_t size) override { return int(size); }
  int SendTo(const void*, size_t size, const talk_base::SocketAddress&) override { return int(size); }
  int Recv(void* buffer, size_t size) override {
    size_t n = std::min({size, chunk_, size_ - at_});
    if (n == 0) return -1;
    std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    return int(n);
  }
  int RecvFrom(void* b, size_t n, talk_base::SocketAddress*) override { return Recv(b, n); }
  int Close() override { return 0; }
  int GetError() const override { return talk_base::SOCKET_EWOULDBLOCK; }
  void SetError(int) override {}
  ConnState GetState() const override { return CS_CONNECTED; }
  int SetOption(Option, int) override { return 0; }
  bool done() const { return at_ == size_; }

 private:
  const uint8_t* data_;
  size_t size_, chunk_, at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AssertsEnabled = 0;
  if (size < 1) return 0;
  size_t chunk = (size_t(data[0]) + 1) * (data[0] & 0x80 ? 97 : 1);
  bool lazy = data[0] & 1;
  StreamSocket socket(data + 1, size - 1, chunk);
  BufferedPacketizedAsyncSocketAdapter adapter(&socket);
  static std::vector<uint8_t> buffer(MAX_PACKET_SIZE);
  size_t handed_out = 0;
  for (int event = 0; event < 100000; ++event) {
    bool finished = socket.done();
    socket.SignalReadEvent(&socket);
    if (!lazy || event % 4 == 3 || finished) {
      while (uint32_t n = adapter.GetNextPacketSize()) {
        if (adapter.ReadPacket(buffer.data(), uint32_t(buffer.size())) != n || n > MAX_PACKET_SIZE) __builtin_trap();
        handed_out += n + PACKET_SIZE_BYTES;
      }
    }
    if (finished && adapter.GetNextPacketSize() == 0) break;
  }
  if (handed_out > size - 1) __builtin_trap();
  return 0;
}
