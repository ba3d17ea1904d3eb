// Async sockets destroyed while their thread's loop is delivering events to them: from another
// thread, and from one of their own slots.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "online/netrt/netrt.h"
#include "online/netrt_loopback.h"

namespace {

using talk_base::AsyncSocket;

// Generous for a loaded 2-core machine running under the sanitizers.
template <class F>
bool WaitFor(F done) {
  return netrt_test::WaitFor(done, 20);
}

int ListenOnLoopback(int* port) { return netrt_test::ListenOnLoopback(port, 8); }

// Reads whatever arrives, so that the loop keeps delivering read events.
class Reader : public talk_base::has_slots {
 public:
  void OnRead(AsyncSocket* s) {
    char buffer[4096];
    int n;
    while ((n = s->Recv(buffer, sizeof buffer)) > 0) received += n;
  }
  // Reading again also arms reading: the loop may have seen the socket before it was connected.
  void OnConnect(AsyncSocket* s) { OnRead(s); }
  std::atomic<long> received{0};
};

TEST(NetrtSocketTeardown, SocketsDestroyedOnAnotherThreadWhileTheLoopDeliversToThem) {
  int port = 0;
  int listener = ListenOnLoopback(&port);
  std::atomic<bool> stop{false};
  // A peer that writes to each connection until the connection is gone.
  std::thread peer([&] {
    std::vector<char> chunk(1024, 'x');
    while (!stop) {
      int c = accept(listener, nullptr, nullptr);
      if (c < 0) break;
      timeval limit = {5, 0};
      setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      while (!stop && send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
      }
      close(c);
    }
  });
  talk_base::Thread worker;
  worker.Start();
  Reader reader;
  const int kCycles = 300;
  int cycles = 0;
  for (; cycles < kCycles; ++cycles) {
    reader.received = 0;
    AsyncSocket* s = nullptr;
    worker.Invoke([&] {
      s = talk_base::CreateAsyncSocket(&worker, AsyncSocket::STREAM);
      ASSERT_NE(s, nullptr);
      s->SignalConnectEvent.connect(&reader, &Reader::OnConnect);
      s->SignalReadEvent.connect(&reader, &Reader::OnRead);
      EXPECT_EQ(s->Connect(talk_base::SocketAddress("127.0.0.1", port)), 0);
    });
    ASSERT_NE(s, nullptr);
    const bool flowing = WaitFor([&] { return reader.received > 0; });
    delete s;  // here, not on the worker: its loop is busy delivering this socket's reads
    ASSERT_TRUE(flowing) << "cycle " << cycles;
  }
  EXPECT_EQ(cycles, kCycles);
  stop = true;
  shutdown(listener, SHUT_RDWR);
  peer.join();
  close(listener);
}

// Deletes the socket from its read slot; counts the write events that reach it after that.
class Deleter : public talk_base::has_slots {
 public:
  void OnRead(AsyncSocket* s) {
    if (s != socket) ++stray;
    delete socket;
    socket = nullptr;
  }
  void OnWrite(AsyncSocket*) {
    if (!socket) ++stray;
  }
  // Connected after OnRead, which deletes the socket at its first read: never called.
  void OnLaterRead(AsyncSocket*) { ++stray; }
  AsyncSocket* socket = nullptr;
  std::atomic<int> stray{0};
};

TEST(NetrtSocketTeardown, ASlotThatDeletesItsSocketEndsThatSocketsEvents) {
  int port = 0;
  int listener = ListenOnLoopback(&port);
  talk_base::Thread worker;
  worker.Start();
  Deleter deleter, later;
  for (int cycle = 0; cycle < 30; ++cycle) {
    AsyncSocket* s = talk_base::CreateAsyncSocket(&worker, AsyncSocket::STREAM);
    ASSERT_NE(s, nullptr);
    std::atomic<bool> connected{false};
    Reader ignore;
    s->SignalConnectEvent.connect(&ignore, [&](AsyncSocket*) { connected = true; });
    ASSERT_EQ(s->Connect(talk_base::SocketAddress("127.0.0.1", port)), 0);
    int c = accept(listener, nullptr, nullptr);
    ASSERT_GE(c, 0);
    ASSERT_TRUE(WaitFor([&] { return connected.load(); }));
    s->SignalConnectEvent.disconnect(&ignore);
    // With the loop held: fill the socket until it would block (so it wants a write event), then
    // let the peer send a byte and take everything, so that reading and writing are both ready
    // when the loop next looks.
    worker.Invoke([&] {
      deleter.socket = s;
      s->SignalReadEvent.connect(&deleter, &Deleter::OnRead);
      s->SignalReadEvent.connect(&later, &Deleter::OnLaterRead);
      s->SignalWriteEvent.connect(&deleter, &Deleter::OnWrite);
      char none;
      EXPECT_LT(s->Recv(&none, 1), 0);  // arms reading again: the loop may have seen it unconnected
      std::vector<char> chunk(65536, 'y');
      long sent = 0;
      int n;
      while ((n = s->Send(chunk.data(), chunk.size())) > 0) sent += n;
      ASSERT_EQ(s->GetError(), talk_base::SOCKET_EWOULDBLOCK);
      ASSERT_EQ(send(c, "z", 1, MSG_NOSIGNAL), 1);
      std::vector<char> sink(65536);
      long taken = 0;
      while (taken < sent) {
        ssize_t got = recv(c, sink.data(), sink.size(), 0);
        ASSERT_GT(got, 0);
        taken += got;
      }
      // The acknowledgements that free the sender's buffer travel on loopback in well under this.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(WaitFor([&] { return deleter.socket == nullptr; }));
    worker.Invoke([] {});  // what the loop was dispatching when the socket went has finished
    close(c);
  }
  EXPECT_EQ(deleter.stray, 0);
  EXPECT_EQ(later.stray, 0);
  close(listener);
}

}  // namespace
