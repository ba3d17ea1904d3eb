// Packet framing over a scripted socket: reads cut anywhere, the size edge, back-pressure with a
// socket that takes little or nothing, partial sends in order, and listeners that call back in.
#include <algorithm>
#include <cstring>
#include <deque>
#include <numeric>

#include "online/framing.h"
#include "support/test_fixture.h"

namespace {

using talk_base::AsyncSocket;

// A socket whose peer is the test: reads come from `incoming` in the chunks queued there, sends
// are taken up to `accept_per_send` bytes (0: would block) and kept in `sent`.
class ScriptedSocket : public AsyncSocket {
 public:
  talk_base::SocketAddress GetLocalAddress() const override { return {}; }
  talk_base::SocketAddress GetRemoteAddress() const override { return talk_base::SocketAddress("10.0.0.9", 46003); }
  int Bind(const talk_base::SocketAddress&) override { return 0; }
  int Connect(const talk_base::SocketAddress&) override { return 0; }
  int Send(const void* data, size_t size) override {
    size_t n = std::min({size, accept_per_send, room});
    if (fail_with) {
      error = fail_with;
      return -1;
    }
    if (n == 0 && size > 0) {
      error = talk_base::SOCKET_EWOULDBLOCK;
      would_block = true;  // a real socket now owes its sender a write event
      return -1;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    sent.insert(sent.end(), p, p + n);
    if (room != SIZE_MAX) room -= n;
    return int(n);
  }
  int SendTo(const void* d, size_t n, const talk_base::SocketAddress&) override { return Send(d, n); }
  int Recv(void* buffer, size_t size) override {
    if (incoming.empty()) {
      error = talk_base::SOCKET_EWOULDBLOCK;
      return -1;
    }
    std::vector<uint8_t>& chunk = incoming.front();
    size_t n = std::min(size, chunk.size());
    std::memcpy(buffer, chunk.data(), n);
    chunk.erase(chunk.begin(), chunk.begin() + n);
    if (chunk.empty()) incoming.pop_front();
    return int(n);
  }
  int RecvFrom(void* b, size_t n, talk_base::SocketAddress*) override { return Recv(b, n); }
  int Close() override {
    closed = true;
    return 0;
  }
  int GetError() const override { return error; }
  void SetError(int e) override { error = e; }
  ConnState GetState() const override { return closed ? CS_CLOSED : CS_CONNECTED; }
  int SetOption(Option, int) override { return 0; }

  // Delivers every queued chunk through read events, as the worker thread would.
  void DeliverAll() {
    while (!incoming.empty()) SignalReadEvent(this);
  }

  std::deque<std::vector<uint8_t>> incoming;
  std::vector<uint8_t> sent;
  size_t accept_per_send = SIZE_MAX;
  size_t room = SIZE_MAX;  // bytes the send buffer takes in all, as a kernel's does
  bool would_block = false;
  int fail_with = 0;
  int error = 0;
  bool closed = false;
};

std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(2 + payload.size());
  out[0] = uint8_t(payload.size() >> 8);
  out[1] = uint8_t(payload.size());
  std::copy(payload.begin(), payload.end(), out.begin() + 2);
  return out;
}

std::vector<uint8_t> Payload(size_t n, uint8_t seed) {
  std::vector<uint8_t> p(n);
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(seed + i * 7);
  return p;
}

class FramingTest : public VqAssertTest {
 protected:
  ScriptedSocket socket;
};

TEST_F(FramingTest, PacketsComeOutWholeAndCountedHoweverTheReadsAreCut) {
  const std::vector<std::vector<uint8_t>> payloads = {Payload(1, 1), Payload(300, 2), Payload(2, 3), Payload(65535, 4)};
  std::vector<uint8_t> stream;
  for (auto& p : payloads) {
    auto f = Frame(p);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // 1: every length split after its high byte; 2, 3: splits everywhere; 301: several packets in
  // one read and reads that end inside a body; the whole stream in one read.
  for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(301), size_t(4099), stream.size()}) {
    ScriptedSocket s;
    BufferedPacketizedAsyncSocketAdapter adapter(&s);
    for (size_t at = 0; at < stream.size(); at += chunk)
      s.incoming.emplace_back(stream.begin() + at, stream.begin() + std::min(stream.size(), at + chunk));
    std::vector<std::vector<uint8_t>> got;
    std::vector<uint8_t> buffer(MAX_PACKET_SIZE);
    uint32_t counted = 0;
    while (!s.incoming.empty()) {
      s.SignalReadEvent(&s);
      uint32_t count = 0;
      adapter.GetLastReceive(nullptr, &count);
      counted += count;
      while (uint32_t n = adapter.GetNextPacketSize()) {
        ASSERT_EQ(adapter.ReadPacket(buffer.data(), uint32_t(buffer.size())), n);
        got.emplace_back(buffer.begin(), buffer.begin() + n);
      }
    }
    EXPECT_EQ(got, payloads) << "reads of " << chunk;
    EXPECT_EQ(counted, payloads.size()) << "reads of " << chunk;
  }
}

TEST_F(FramingTest, APacketIsCountedOnlyWhenItsLastByteArrives) {
  BufferedPacketizedAsyncSocketAdapter adapter(&socket);
  auto f = Frame(Payload(10, 9));
  socket.incoming.push_back({f[0]});  // the high byte of the length alone
  socket.incoming.push_back(std::vector<uint8_t>(f.begin() + 1, f.end() - 1));
  socket.incoming.push_back({f.back()});
  uint32_t count = 0;
  socket.SignalReadEvent(&socket);
  socket.SignalReadEvent(&socket);
  adapter.GetLastReceive(nullptr, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(adapter.GetNextPacketSize(), 0u);
  socket.SignalReadEvent(&socket);
  adapter.GetLastReceive(nullptr, &count);
  EXPECT_EQ(count, 1u);
  adapter.GetLastReceive(nullptr, &count);
  EXPECT_EQ(count, 0u);  // reading the count resets it
  EXPECT_EQ(adapter.GetNextPacketSize(), 10u);
}

TEST_F(FramingTest, ASmallBufferLeavesThePacketForALaterRead) {
  BufferedPacketizedAsyncSocketAdapter adapter(&socket);
  socket.incoming.push_back(Frame(Payload(50, 5)));
  socket.DeliverAll();
  uint8_t small[49], big[50];
  EXPECT_EQ(adapter.ReadPacket(small, sizeof small), 0u);
  EXPECT_EQ(adapter.ReadPacket(big, sizeof big), 50u);
  EXPECT_EQ(std::vector<uint8_t>(big, big + 50), Payload(50, 5));
  EXPECT_EQ(adapter.GetNextPacketSize(), 0u);
}

TEST_F(FramingTest, LargestPayloadGoesAndOneByteMoreIsRefused) {
  BufferedPacketizedAsyncSocketAdapter adapter(&socket);
  auto largest = Payload(65535, 1);
  EXPECT_EQ(adapter.SendPacket(largest.data(), 65535, nullptr), 65535);
  EXPECT_EQ(socket.sent, Frame(largest));
  std::vector<uint8_t> too_long(65536);
  EXPECT_EQ(adapter.SendPacket(too_long.data(), 65536, nullptr), -1);
  EXPECT_EQ(socket.GetError(), talk_base::SOCKET_EMSGSIZE);
  EXPECT_EQ(socket.sent.size(), 65537u);
  EXPECT_FALSE(adapter.HasUnsentData());
}

TEST_F(FramingTest, BacklogOverTheLimitRefusesEvenOneByteUntilTheSocketDrains) {
  BufferedPacketizedAsyncSocketAdapter adapter(&socket);
  socket.accept_per_send = 0;  // the peer reads nothing
  auto payload = Payload(60000, 3);
  int queued = 0;
  while (adapter.SendPacket(payload.data(), uint32_t(payload.size()), nullptr) > 0) ++queued;
  EXPECT_EQ(queued, 5);  // 4 x 60002 = 240008 is not over 262148, 5 x 60002 is
  EXPECT_EQ(socket.GetError(), talk_base::SOCKET_EWOULDBLOCK);
  uint8_t one = 1;
  EXPECT_EQ(adapter.SendPacket(&one, 1, nullptr), -1);
  EXPECT_TRUE(MatchesPattern(CapturedLog(), "*Send overflowed, 1 bytes to 10.0.0.9:46003 (*), failing.\n*"));
  uint32_t sent_count = 0;
  adapter.GetLastSend(nullptr, &sent_count);
  EXPECT_EQ(sent_count, 5u);

  socket.accept_per_send = 100000;  // the socket takes some: below the limit again
  socket.SignalWriteEvent(&socket);
  EXPECT_EQ(adapter.SendPacket(&one, 1, nullptr), 1);
  socket.accept_per_send = SIZE_MAX;
  socket.SignalWriteEvent(&socket);
  EXPECT_FALSE(adapter.HasUnsentData());
  std::vector<uint8_t> expected;
  for (int i = 0; i < queued; ++i) {
    auto f = Frame(payload);
    expected.insert(expected.end(), f.begin(), f.end());
  }
  expected.insert(expected.end(), {0, 1, 1});
  EXPECT_EQ(socket.sent, expected);
}

TEST_F(FramingTest, PartialSendsKeepTheirOrderAcrossWriteEventsAndDeferredSends) {
  talk_base::Thread* main = talk_base::Thread::Current();
  BufferedPacketizedAsyncSocketAdapter adapter(&socket);
  socket.accept_per_send = 3;
  std::vector<uint8_t> expected;
  for (uint8_t i = 0; i < 5; ++i) {
    auto p = Payload(10 + i, i);
    // Some go at once, some through a post to the (main) thread.
    ASSERT_EQ(adapter.SendPacket(p.data(), uint32_t(p.size()), i % 2 ? main : nullptr), int(p.size()));
    auto f = Frame(p);
    expected.insert(expected.end(), f.begin(), f.end());
  }
  for (int guard = 0; adapter.HasUnsentData() && guard < 100; ++guard) {
    talk_base::Thread::Current()->ProcessMessages();
    socket.SignalWriteEvent(&socket);
  }
  EXPECT_EQ(socket.sent, expected);
}

// A socket that takes part of a send tells its sender nothing more until a send would block; a
// sender that stopped at the part would leave the rest until its next packet, maybe the keep-alive
// many seconds later.
TEST_F(FramingTest, APartOfASendLeftOverWaitsForAWriteEventNotForTheNextPacket) {
  for (const bool deferred : {false, true}) {
    ScriptedSocket kernel;
    BufferedPacketizedAsyncSocketAdapter adapter(&kernel);
    kernel.room = 1000;
    auto p = Payload(5000, 7);
    ASSERT_EQ(adapter.SendPacket(p.data(), uint32_t(p.size()), deferred ? talk_base::Thread::Current() : nullptr),
              int(p.size()));
    talk_base::Thread::Current()->ProcessMessages();
    EXPECT_EQ(kernel.sent.size(), 1000u) << deferred;
    ASSERT_TRUE(adapter.HasUnsentData()) << deferred;
    EXPECT_TRUE(kernel.would_block) << deferred << ": the rest waits for nothing";
    // The peer reads; the socket says it can take more.
    kernel.room = SIZE_MAX;
    kernel.SignalWriteEvent(&kernel);
    EXPECT_FALSE(adapter.HasUnsentData()) << deferred;
    EXPECT_EQ(kernel.sent, Frame(p)) << deferred;
  }
}

TEST_F(FramingTest, BrokenSocketIsClosedOnTheImmediatePathAndOnlyLoggedOnWriteEvents) {
  BufferedPacketizedAsyncSocketAdapter adapter(&socket);
  socket.fail_with = talk_base::SOCKET_ECONNRESET;
  uint8_t b = 1;
  EXPECT_EQ(adapter.SendPacket(&b, 1, nullptr), -1);
  EXPECT_FALSE(socket.closed);
  socket.SignalWriteEvent(&socket);
  EXPECT_TRUE(MatchesPattern(CapturedLog(), "*Send failed in OnWriteEvent, 3 bytes to 10.0.0.9:46003 (*): 10054\n*"));
  socket.fail_with = talk_base::SOCKET_EPIPE;
  EXPECT_EQ(adapter.SendPacket(&b, 1, nullptr), -1);
  EXPECT_TRUE(socket.closed);
}

// A listener that reads and sends from inside the adapter's signals: the adapter must have let
// go of its locks by then.
class CallsBack : public talk_base::has_slots {
 public:
  explicit CallsBack(BufferedPacketizedAsyncSocketAdapter* a) : adapter(a) {
    a->SignalReadEvent.connect(this, &CallsBack::OnRead);
    a->SignalWriteEvent.connect(this, &CallsBack::OnWrite);
  }
  void OnRead(talk_base::AsyncSocket*) {
    uint8_t buffer[64];
    while (uint32_t n = adapter->ReadPacket(buffer, sizeof buffer)) {
      got += n;
      adapter->SendPacket(buffer, n, nullptr);  // echo
    }
  }
  void OnWrite(talk_base::AsyncSocket*) { writes += adapter->HasUnsentData() ? 0 : 1; }
  BufferedPacketizedAsyncSocketAdapter* adapter;
  uint32_t got = 0;
  int writes = 0;
};

TEST_F(FramingTest, ListenersMayCallBackIntoTheAdapterFromItsSignals) {
  BufferedPacketizedAsyncSocketAdapter adapter(&socket);
  CallsBack listener(&adapter);
  socket.incoming.push_back(Frame(Payload(20, 1)));
  socket.DeliverAll();
  EXPECT_EQ(listener.got, 20u);
  EXPECT_EQ(socket.sent, Frame(Payload(20, 1)));
  socket.SignalWriteEvent(&socket);
  EXPECT_EQ(listener.writes, 1);
}

TEST_F(FramingTest, DatagramAndRawCallsAreMistakesThatStillBehave) {
  BufferedPacketizedAsyncSocketAdapter adapter(&socket);
  EXPECT_EQ(adapter.SendTo("ab", 2, talk_base::SocketAddress("1.2.3.4", 5)), 2);
  EXPECT_EQ(socket.sent, (std::vector<uint8_t>{0, 2, 'a', 'b'}));
  char buffer[4];
  EXPECT_EQ(adapter.Recv(buffer, 4), -1);
  EXPECT_EQ(adapter.RecvFrom(buffer, 4, nullptr), -1);
  EXPECT_EQ(TakeAsserts(), (std::vector<std::string>{"!\"why are you calling SendTo on a tcp socket?\"",
                                                     "!\"why are you calling Recv on a packetized socket?\"",
                                                     "!\"why are you calling RecvFrom on a packetized socket?\""}));
}

TEST_F(FramingTest, AFullInputStopsReceivingUntilTheReaderDrains) {
  BufferedPacketizedAsyncSocketAdapter adapter(&socket);
  for (int i = 0; i < 3; ++i) socket.incoming.push_back(Frame(Payload(65535, uint8_t(i))));
  socket.SignalReadEvent(&socket);
  socket.SignalReadEvent(&socket);
  socket.SignalReadEvent(&socket);  // full: nothing more is taken
  EXPECT_FALSE(socket.incoming.empty());
  std::vector<uint8_t> buffer(65535);
  for (int i = 0; i < 3; ++i) {
    while (adapter.GetNextPacketSize() == 0) socket.SignalReadEvent(&socket);
    ASSERT_EQ(adapter.ReadPacket(buffer.data(), 65535), 65535u);
    EXPECT_EQ(buffer, Payload(65535, uint8_t(i)));
  }
}

}  // namespace
