/*
 * Turns a TCP byte stream into whole packets and back, with one buffer and one lock for each
 * direction. SendPacket prefixes a payload and appends it to Output; the flush that hands Output
 * to the socket in order is reached from there, from a posted message or from the socket's write
 * event. The read event appends raw bytes to Input and counts the packets, and the reader later
 * cuts them out again by their prefixes. Attach starts both directions afresh and is the one place
 * that holds both locks.
 */
#include "online/framing.h"

#include <cstring>

#include "base/assert.h"
#include "base/log.h"
#include "base/profiler.h"
#include "online/netrt/tick.h"

namespace {

// Tells a send that has to wait from one that failed: for these codes the flush keeps the queued
// bytes and reports no error. A connect still in progress counts as waiting, so packets can be
// queued before the connection is up.
bool IsBlocking(int error) {
  return error == talk_base::SOCKET_EWOULDBLOCK || error == 11 || error == talk_base::SOCKET_EINPROGRESS;
}

}  // namespace

BufferedPacketizedAsyncSocketAdapter::BufferedPacketizedAsyncSocketAdapter(talk_base::AsyncSocket* socket)
    : Input(FRAMING_BUFFER_SIZE) {
  // Input has its full size from the start, but Output only reserves: its size is the number of
  // unsent bytes.
  Output.reserve(FRAMING_BUFFER_SIZE);
  Attach(socket);
}

BufferedPacketizedAsyncSocketAdapter::~BufferedPacketizedAsyncSocketAdapter() {
  StopMessages();  // its read-on posts may be delivering on another thread
  AsyncSocketAdapter::Attach(nullptr);
}

void BufferedPacketizedAsyncSocketAdapter::ResetLocked() {
  InputRead = InputWrite = 0;
  PacketsReceived = PacketsSent = 0;
  // The counting must go back to the start of a prefix along with Input, or the first bytes of a
  // new connection would count as the rest of an old packet.
  BytesLeftInWaitingOnPacketLength = PACKET_SIZE_BYTES;
  PacketLength = 0;
  Output.clear();
  LastReceiveTime = LastSendTime = talk_base::Time();
}

void BufferedPacketizedAsyncSocketAdapter::Attach(talk_base::AsyncSocket* socket) {
  {
    std::lock_guard<std::mutex> in(InputLock);
    std::lock_guard<std::mutex> out(OutputLock);
    ResetLocked();
    RemoteAddress = socket ? socket->GetRemoteAddress() : talk_base::SocketAddress();
  }
  // Called with the locks let go, because an event handler entered from here would take one of
  // them again.
  AsyncSocketAdapter::Attach(socket);
}

// A result of 0 does not mean that everything went out. With 1000 bytes queued, a send that takes
// 600 and then one that blocks, the 600 are erased and 400 stay at the front for the next flush.
int BufferedPacketizedAsyncSocketAdapter::FlushOutputLocked() {
  // Until everything is sent or a send would block: only a blocked send has the socket report when
  // it can take more, so stopping after a partial send would leave the rest for the next packet.
  while (!Output.empty()) {
    int sent = AsyncSocketAdapter::Send(Output.data(), Output.size());
    if (sent > 0) {
      Output.erase(Output.begin(), Output.begin() + sent);
      LastSendTime = talk_base::Time();
      continue;
    }
    if (sent < 0) {
      int error = GetError();
      // A failed send without an error code must not come back as 0, which the callers read as
      // success.
      if (!IsBlocking(error)) return error ? error : talk_base::SOCKET_EFAILED;
    }
    break;
  }
  return 0;
}

int BufferedPacketizedAsyncSocketAdapter::SendPacket(const void* data, uint32_t len, talk_base::Thread* thread) {
  ASSERT(data);
  if (!data && len) return -1;
  // The prefix has 16 bits: a longer payload would go out with a cut length and put the peer out
  // of step with the stream.
  if (len > MAX_PACKET_SIZE) {
    SetError(talk_base::SOCKET_EMSGSIZE);
    return -1;
  }
  std::unique_lock<std::mutex> hold(OutputLock, std::defer_lock);
  {
    PROF_ZONE("Send_CritSec");
    hold.lock();
  }
  // Checked before the packet is added, so the queue can pass the limit by one packet: 262148
  // bytes still admit 65537 more.
  if (Output.size() > SEND_BACKLOG_LIMIT) {
    SetError(talk_base::SOCKET_EWOULDBLOCK);
    LogPrintf(0, "Send overflowed, %u bytes to %s (%p, %p), failing.\n", len, RemoteAddress.ToString().c_str(),
              static_cast<void*>(wrapped()), static_cast<void*>(this));
    return -1;
  }
  // High byte first: a length of 300 goes out as 1, 44.
  Output.push_back(uint8_t(len >> 8));
  Output.push_back(uint8_t(len));
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (len) Output.insert(Output.end(), bytes, bytes + len);
  ++PacketsSent;
  // The flush is left to OnMessage on that thread, so a send error there reaches the log but not
  // this caller.
  if (thread) {
    PROF_ZONE("Send_Post");
    thread->Post(this, 0);
    return static_cast<int>(len);
  }
  PROF_ZONE("Send_Send");
  size_t queued = Output.size();
  int error = FlushOutputLocked();
  if (error) {
    LogPrintf(0, "Send failed, %u bytes to %s (%p, %p): %d\n", static_cast<unsigned>(queued),
              RemoteAddress.ToString().c_str(), static_cast<void*>(wrapped()), static_cast<void*>(this), error);
    if (error == talk_base::SOCKET_EBADF || error == talk_base::SOCKET_EPIPE) Close();
    return -1;
  }
  return static_cast<int>(len);
}

void BufferedPacketizedAsyncSocketAdapter::OnMessage(talk_base::Message*) {
  std::lock_guard<std::mutex> hold(OutputLock);
  // Several posts may wait for the same queue: the first sends what it can, and later ones may
  // find nothing left.
  if (Output.empty()) return;
  size_t queued = Output.size();
  if (int error = FlushOutputLocked())
    LogPrintf(0, "Send failed in OnMessage, %u bytes to %s (%p, %p): %d\n", static_cast<unsigned>(queued),
              RemoteAddress.ToString().c_str(), static_cast<void*>(wrapped()), static_cast<void*>(this), error);
}

void BufferedPacketizedAsyncSocketAdapter::OnWriteEvent(talk_base::AsyncSocket* socket) {
  ASSERT(socket == wrapped());
  {
    std::lock_guard<std::mutex> hold(OutputLock);
    size_t queued = Output.size();
    if (int error = FlushOutputLocked())
      LogPrintf(0, "Send failed in OnWriteEvent, %u bytes to %s (%p, %p): %d\n", static_cast<unsigned>(queued),
                RemoteAddress.ToString().c_str(), static_cast<void*>(wrapped()), static_cast<void*>(this), error);
  }
  // Told after the lock is let go: the listener may send again from its slot.
  SignalWriteEvent(this);
}

void BufferedPacketizedAsyncSocketAdapter::OnReadEvent(talk_base::AsyncSocket* socket) {
  ASSERT(socket == wrapped());
  {
    std::lock_guard<std::mutex> hold(InputLock);
    // Moves the unread bytes to the front so that the free space is one piece behind them. With
    // InputRead 100 and InputWrite 150, 50 bytes move and InputWrite becomes 50.
    if (InputRead > 0) {
      std::memmove(Input.data(), Input.data() + InputRead, InputWrite - InputRead);
      InputWrite -= InputRead;
      InputRead = 0;
    }
    ASSERT(Input.size() >= InputWrite);
    size_t space = Input.size() - InputWrite;
    if (space > 0) {
      int n = AsyncSocketAdapter::Recv(Input.data() + InputWrite, space);
      if (n > 0) {
        // Count the packets as their last bytes arrive; they stay in Input for the reader.
        const uint8_t* p = Input.data() + InputWrite;
        size_t left = size_t(n);
        // PacketLength first collects the prefix, then counts down the payload still to come, and
        // keeps its value between reads. If 100 bytes of a 300-byte payload arrive, it drops to
        // 200; a next read of 250 bytes completes that packet and leaves 50 for the following one.
        // An empty packet is counted as soon as its prefix is in.
        while (left > 0) {
          while (BytesLeftInWaitingOnPacketLength > 0 && left > 0) {
            ASSERT(BytesLeftInWaitingOnPacketLength <= PACKET_SIZE_BYTES);
            PacketLength = (PacketLength << 8) | *p++;
            --left;
            --BytesLeftInWaitingOnPacketLength;
          }
          if (BytesLeftInWaitingOnPacketLength > 0) break;
          if (left < PacketLength) {
            PacketLength -= uint32_t(left);
            break;
          }
          p += PacketLength;
          left -= PacketLength;
          LastReceiveTime = talk_base::Time();
          ++PacketsReceived;
          BytesLeftInWaitingOnPacketLength = PACKET_SIZE_BYTES;
          PacketLength = 0;
        }
        InputWrite += size_t(n);
      }
    }
  }
  // Also when nothing was read, so that a reader with a full buffer drains it.
  SignalReadEvent(this);
}

// An empty packet gives 0 too, so 0 alone does not tell that nothing is waiting.
uint32_t BufferedPacketizedAsyncSocketAdapter::GetNextPacketSize() {
  std::lock_guard<std::mutex> hold(InputLock);
  size_t have = InputWrite - InputRead;
  if (have < PACKET_SIZE_BYTES) return 0;
  uint32_t len = (uint32_t(Input[InputRead]) << 8) | Input[InputRead + 1];
  return have >= len + PACKET_SIZE_BYTES ? len : 0;
}

uint32_t BufferedPacketizedAsyncSocketAdapter::ReadPacket(void* buf, uint32_t size) {
  std::lock_guard<std::mutex> hold(InputLock);
  size_t have = InputWrite - InputRead;
  if (have < PACKET_SIZE_BYTES) return 0;
  uint32_t len = (uint32_t(Input[InputRead]) << 8) | Input[InputRead + 1];
  // A packet larger than `size` stays at the front and blocks those behind it until the reader
  // brings a larger buffer. An empty packet is taken, though the result is 0.
  if (have < len + PACKET_SIZE_BYTES || len > size) return 0;
  if (len) std::memcpy(buf, Input.data() + InputRead + PACKET_SIZE_BYTES, len);
  InputRead += len + PACKET_SIZE_BYTES;
  return len;
}

bool BufferedPacketizedAsyncSocketAdapter::HasUnsentData() {
  std::lock_guard<std::mutex> hold(OutputLock);
  return !Output.empty();
}

void BufferedPacketizedAsyncSocketAdapter::GetLastReceive(uint32_t* time, uint32_t* count) {
  std::lock_guard<std::mutex> hold(InputLock);
  if (time) *time = LastReceiveTime;
  if (count) {
    *count = PacketsReceived;
    PacketsReceived = 0;
  }
}

void BufferedPacketizedAsyncSocketAdapter::GetLastSend(uint32_t* time, uint32_t* count) {
  std::lock_guard<std::mutex> hold(OutputLock);
  if (time) *time = LastSendTime;
  if (count) {
    *count = PacketsSent;
    PacketsSent = 0;
  }
}

int BufferedPacketizedAsyncSocketAdapter::SendTo(const void* data, size_t size, const talk_base::SocketAddress&) {
  ASSERT(!"why are you calling SendTo on a tcp socket?");
  // Clamped before narrowing: a size of 0x100000005 would otherwise become 5 and pass the length
  // check.
  return SendPacket(data, static_cast<uint32_t>(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size), nullptr);
}

int BufferedPacketizedAsyncSocketAdapter::Recv(void*, size_t) {
  ASSERT(!"why are you calling Recv on a packetized socket?");
  return -1;
}

int BufferedPacketizedAsyncSocketAdapter::RecvFrom(void*, size_t, talk_base::SocketAddress*) {
  ASSERT(!"why are you calling RecvFrom on a packetized socket?");
  return -1;
}
