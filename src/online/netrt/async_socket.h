// Non-blocking TCP and UDP sockets whose events arrive on the thread that made them.
//
// Events: read (data or an incoming close is waiting; re-armed by the next Recv), write (room
// again after a would-block), connect (a Connect finished), close (the peer closed or the
// connection failed, with the error). Errors are the original platform's numbers below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "online/netrt/sigslot.h"
#include "online/netrt/socket_address.h"

typedef struct _GSocket GSocket;
typedef struct _GSource GSource;

namespace talk_base {

class Thread;

// Socket errors as the callers know them.
constexpr int SOCKET_EBADF = 9;
constexpr int SOCKET_EPIPE = 32;
constexpr int SOCKET_EWOULDBLOCK = 10035;
constexpr int SOCKET_EINPROGRESS = 10036;
constexpr int SOCKET_EMSGSIZE = 10040;
constexpr int SOCKET_EADDRINUSE = 10048;
constexpr int SOCKET_ENETUNREACH = 10051;
constexpr int SOCKET_ECONNRESET = 10054;
constexpr int SOCKET_ENOTCONN = 10057;
constexpr int SOCKET_ECONNREFUSED = 10061;
constexpr int SOCKET_EFAILED = 10060;  // anything else (a timed-out or otherwise failed call)

class AsyncSocket : public has_slots {
 public:
  enum ConnState { CS_CLOSED, CS_CONNECTING, CS_CONNECTED };
  enum Option { OPT_BROADCAST, OPT_NODELAY };
  enum Type { STREAM, DATAGRAM };

  virtual ~AsyncSocket();

  virtual SocketAddress GetLocalAddress() const = 0;
  virtual SocketAddress GetRemoteAddress() const = 0;
  virtual int Bind(const SocketAddress& addr) = 0;
  virtual int Connect(const SocketAddress& addr) = 0;
  virtual int Send(const void* data, size_t size) = 0;
  virtual int SendTo(const void* data, size_t size, const SocketAddress& addr) = 0;
  virtual int Recv(void* buffer, size_t size) = 0;
  virtual int RecvFrom(void* buffer, size_t size, SocketAddress* from) = 0;
  virtual int Close() = 0;
  virtual int GetError() const = 0;
  virtual void SetError(int error) = 0;
  virtual ConnState GetState() const = 0;
  virtual int SetOption(Option option, int value) = 0;

  signal<AsyncSocket*> SignalReadEvent;
  signal<AsyncSocket*> SignalWriteEvent;
  signal<AsyncSocket*> SignalConnectEvent;
  signal<AsyncSocket*, int> SignalCloseEvent;
};

// Makes a socket whose events the given thread's loop reports (the calling thread when null).
// Null when the system refuses a socket.
AsyncSocket* CreateAsyncSocket(Thread* thread, AsyncSocket::Type type);

// Forwards every operation and event to a wrapped socket; a base for sockets that add a layer.
// The wrapped socket stays its owner's: the adapter only listens to it.
class AsyncSocketAdapter : public AsyncSocket {
 public:
  explicit AsyncSocketAdapter(AsyncSocket* socket = nullptr);
  ~AsyncSocketAdapter() override;
  // Replaces the wrapped socket; null detaches.
  void Attach(AsyncSocket* socket);
  AsyncSocket* wrapped() const { return socket_; }

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Bind(const SocketAddress& addr) override;
  int Connect(const SocketAddress& addr) override;
  int Send(const void* data, size_t size) override;
  int SendTo(const void* data, size_t size, const SocketAddress& addr) override;
  int Recv(void* buffer, size_t size) override;
  int RecvFrom(void* buffer, size_t size, SocketAddress* from) override;
  int Close() override;
  int GetError() const override;
  void SetError(int error) override;
  ConnState GetState() const override;
  int SetOption(Option option, int value) override;

 protected:
  virtual void OnConnectEvent(AsyncSocket* socket) { SignalConnectEvent(this); (void)socket; }
  virtual void OnReadEvent(AsyncSocket* socket) { SignalReadEvent(this); (void)socket; }
  virtual void OnWriteEvent(AsyncSocket* socket) { SignalWriteEvent(this); (void)socket; }
  virtual void OnCloseEvent(AsyncSocket* socket, int error) { SignalCloseEvent(this, error); (void)socket; }

 private:
  AsyncSocket* socket_ = nullptr;
};

}  // namespace talk_base
