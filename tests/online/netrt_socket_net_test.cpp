// The runtime's async sockets against real peers on loopback: a TCP echo server and UDP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "online/netrt/netrt.h"
#include "online/netrt_loopback.h"

namespace {

using talk_base::AsyncSocket;

using netrt_test::ListenOnLoopback;
using netrt_test::WaitFor;

// Collects a socket's events as they come in on the worker thread.
class Events : public talk_base::has_slots {
 public:
  void Watch(AsyncSocket* s) {
    s->SignalConnectEvent.connect(this, &Events::OnConnect);
    s->SignalReadEvent.connect(this, &Events::OnRead);
    s->SignalCloseEvent.connect(this, &Events::OnClose);
  }
  void OnConnect(AsyncSocket*) { connected = true; }
  void OnRead(AsyncSocket* s) {
    ++reads;
    char buffer[256];
    talk_base::SocketAddress from;
    int n;
    while ((n = s->RecvFrom(buffer, sizeof buffer, &from)) > 0) {
      std::lock_guard<std::mutex> hold(lock);
      received.append(buffer, size_t(n));
      last_from = from;
    }
    last_error = s->GetError();
  }
  void OnClose(AsyncSocket*, int error) {
    close_error = error;
    closed = true;
  }
  std::string Received() {
    std::lock_guard<std::mutex> hold(lock);
    return received;
  }
  std::atomic<bool> connected{false}, closed{false};
  std::atomic<int> close_error{-1}, last_error{0}, reads{0};
  std::mutex lock;
  std::string received;
  talk_base::SocketAddress last_from;
};

TEST(NetrtAsyncSocket, TcpConnectsEchoesAndReportsThePeersClose) {
  int port = 0;
  int listener = ListenOnLoopback(&port);
  std::thread server([listener] {
    int c = accept(listener, nullptr, nullptr);
    char buffer[64];
    ssize_t n = recv(c, buffer, sizeof buffer, 0);
    if (n > 0) send(c, buffer, size_t(n), 0);
    close(c);
  });
  talk_base::Thread worker;
  worker.Start();
  Events events;
  AsyncSocket* s = nullptr;
  worker.Invoke([&] {
    s = talk_base::CreateAsyncSocket(&worker, AsyncSocket::STREAM);
    events.Watch(s);
    EXPECT_EQ(s->Connect(talk_base::SocketAddress("127.0.0.1", port)), 0);
  });
  ASSERT_TRUE(WaitFor([&] { return events.connected.load(); }));
  EXPECT_EQ(s->GetState(), AsyncSocket::CS_CONNECTED);
  EXPECT_EQ(s->GetRemoteAddress().ToString(), "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(s->Send("ping", 4), 4);
  ASSERT_TRUE(WaitFor([&] { return events.Received() == "ping"; }));
  ASSERT_TRUE(WaitFor([&] { return events.closed.load(); }));
  EXPECT_EQ(events.close_error, 0);
  EXPECT_EQ(s->GetState(), AsyncSocket::CS_CLOSED);
  server.join();
  close(listener);
  worker.Invoke([&] { delete s; });
}

TEST(NetrtAsyncSocket, RefusedConnectionIsAClose) {
  int port = 0;
  int listener = ListenOnLoopback(&port);
  close(listener);  // the port is now free and nobody listens
  talk_base::Thread worker;
  worker.Start();
  Events events;
  AsyncSocket* s = nullptr;
  worker.Invoke([&] {
    s = talk_base::CreateAsyncSocket(&worker, AsyncSocket::STREAM);
    events.Watch(s);
    s->Connect(talk_base::SocketAddress("127.0.0.1", port));
  });
  ASSERT_TRUE(WaitFor([&] { return events.closed.load(); }));
  EXPECT_EQ(events.close_error, talk_base::SOCKET_ECONNREFUSED);
  EXPECT_FALSE(events.connected);
  worker.Invoke([&] { delete s; });
}

// The lobby client makes its socket on the main thread while the worker's loop already runs. Before
// its connect a stream socket has nothing to read: a read there would take the refusal from the
// connect check, or close the socket while Connect was still setting it up.
TEST(NetrtAsyncSocket, StreamSocketMadeOffItsLoopsThreadReportsNothingBeforeItsConnect) {
  int port = 0;
  int listener = ListenOnLoopback(&port);
  close(listener);
  talk_base::Thread worker;
  worker.Start();
  Events events;
  AsyncSocket* s = talk_base::CreateAsyncSocket(&worker, AsyncSocket::STREAM);
  events.Watch(s);
  // Two turns of the loop, the second begun after the socket was made: its poll saw the socket.
  worker.Invoke([] {});
  worker.Invoke([] {});
  EXPECT_EQ(events.reads, 0);
  EXPECT_EQ(s->Connect(talk_base::SocketAddress("127.0.0.1", port)), 0);
  ASSERT_TRUE(WaitFor([&] { return events.closed.load(); }));
  EXPECT_EQ(events.close_error, talk_base::SOCKET_ECONNREFUSED);
  EXPECT_FALSE(events.connected);
  EXPECT_EQ(events.reads, 0);
  EXPECT_EQ(s->GetState(), AsyncSocket::CS_CLOSED);
  worker.Invoke([&] { delete s; });
}

TEST(NetrtAsyncSocket, UdpWithBroadcastAllowedCarriesDatagramsAndTheirSource) {
  talk_base::Thread worker;
  worker.Start();
  Events events;
  AsyncSocket *a = nullptr, *b = nullptr;
  worker.Invoke([&] {
    a = talk_base::CreateAsyncSocket(&worker, AsyncSocket::DATAGRAM);
    b = talk_base::CreateAsyncSocket(&worker, AsyncSocket::DATAGRAM);
    ASSERT_EQ(a->Bind(talk_base::SocketAddress("127.0.0.1", 0)), 0);
    ASSERT_EQ(b->Bind(talk_base::SocketAddress("127.0.0.1", 0)), 0);
    EXPECT_EQ(a->SetOption(AsyncSocket::OPT_BROADCAST, 1), 0);
    events.Watch(b);
  });
  EXPECT_EQ(a->SendTo("query", 5, b->GetLocalAddress()), 5);
  ASSERT_TRUE(WaitFor([&] { return events.Received() == "query"; }));
  EXPECT_EQ(events.last_from, a->GetLocalAddress());
  // The reader read until the socket said "nothing more for now".
  EXPECT_TRUE(WaitFor([&] { return events.last_error == talk_base::SOCKET_EWOULDBLOCK; }));
  // The read event is armed again by the read: a second datagram is reported too.
  EXPECT_EQ(a->SendTo("again", 5, b->GetLocalAddress()), 5);
  ASSERT_TRUE(WaitFor([&] { return events.Received() == "queryagain"; }));
  worker.Invoke([&] {
    delete a;
    delete b;
  });
}

}  // namespace
