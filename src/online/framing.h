// Packet framing for the lobby's TCP connections: each payload goes out as a two-byte big-endian
// length and the payload (0 to 65535 bytes), and comes back one whole packet at a time.
//
// Sending runs on the main thread, the socket's events on the worker thread; OutputLock and
// InputLock keep the two sides apart. The input buffer is fixed (two maximal packets with their
// prefixes): a reader that does not drain it stops the receiving, and it resumes on the next read
// event. The output buffer grows, but a sender that is more than SEND_BACKLOG_LIMIT bytes ahead of
// the socket is refused (would block) until the socket catches up.
//
// The adapter re-emits the socket's read and write events as its own, after letting go of its
// locks, so a listener may call straight back into it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "online/netrt/async_socket.h"
#include "online/netrt/thread.h"

constexpr uint32_t PACKET_SIZE_BYTES = 2;
constexpr uint32_t MAX_PACKET_SIZE = 65535;
constexpr uint32_t FRAMING_BUFFER_SIZE = 2 * (MAX_PACKET_SIZE + PACKET_SIZE_BYTES);  // 131074
constexpr uint32_t SEND_BACKLOG_LIMIT = 2 * FRAMING_BUFFER_SIZE;                     // 262148

class BufferedPacketizedAsyncSocketAdapter : public talk_base::AsyncSocketAdapter, public talk_base::MessageHandler {
 public:
  explicit BufferedPacketizedAsyncSocketAdapter(talk_base::AsyncSocket* socket);
  ~BufferedPacketizedAsyncSocketAdapter() override;

  // A new connection (or null to detach): both buffers emptied, times now, counters 0.
  void Attach(talk_base::AsyncSocket* socket);

  // Frames and queues one payload; sends at once, or on `thread` when one is given. len when
  // queued (sent or not), -1 when refused (too long: 10040; backlog full: 10035) or when the
  // socket failed for good.
  virtual int SendPacket(const void* data, uint32_t len, talk_base::Thread* thread);
  // The payload length of the first packet when all of it is here, else 0.
  uint32_t GetNextPacketSize();
  // Takes the first packet when it is whole and fits `size`; returns its length, else 0.
  uint32_t ReadPacket(void* buf, uint32_t size);
  bool HasUnsentData();
  // Time of the last packet received (sent) and the count since the last call, which resets it.
  void GetLastReceive(uint32_t* time, uint32_t* count);
  void GetLastSend(uint32_t* time, uint32_t* count);

  // A packet socket has no datagrams and no raw reads.
  int SendTo(const void* data, size_t size, const talk_base::SocketAddress& addr) override;
  int Recv(void* buffer, size_t size) override;
  int RecvFrom(void* buffer, size_t size, talk_base::SocketAddress* from) override;

  void OnMessage(talk_base::Message* msg) override;

 protected:
  void OnReadEvent(talk_base::AsyncSocket* socket) override;
  void OnWriteEvent(talk_base::AsyncSocket* socket) override;

 private:
  // Offers all of Output to the socket (OutputLock held); the socket's error when it failed for
  // good, else 0.
  int FlushOutputLocked();
  void ResetLocked();

  talk_base::SocketAddress RemoteAddress;

  std::mutex InputLock;
  std::vector<uint8_t> Input;  // fixed size; [InputRead, InputWrite) is unread
  size_t InputRead = 0, InputWrite = 0;
  uint32_t LastReceiveTime = 0;
  uint32_t PacketsReceived = 0;
  uint32_t BytesLeftInWaitingOnPacketLength = PACKET_SIZE_BYTES;
  uint32_t PacketLength = 0;

  std::mutex OutputLock;
  std::vector<uint8_t> Output;
  uint32_t LastSendTime = 0;
  uint32_t PacketsSent = 0;
};
