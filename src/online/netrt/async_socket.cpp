/*
 * Wraps a non-blocking IPv4 GIO socket and turns its readiness into signals on one thread's GLib
 * loop. Calls such as Connect, Send and Recv set flags under lock_ and rebuild a single GSource to
 * match them. When that source fires, OnEvent takes the signal lock, and HandleEvent turns the
 * flags into events under lock_ and emits them after releasing it. The lock order is therefore the
 * signal lock first, then lock_. The adapter at the end passes calls down to a wrapped socket and
 * its events back up.
 */
#include "online/netrt/async_socket.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <memory>
#include <mutex>

#include "online/netrt/thread.h"

namespace talk_base {

AsyncSocket::~AsyncSocket() = default;

namespace {

// A null error gives 0, and an error from another GLib domain gives SOCKET_EFAILED, because codes
// are unique only within their domain.
int MapError(const GError* error) {
  if (!error) return 0;
  if (error->domain != G_IO_ERROR) return SOCKET_EFAILED;
  switch (error->code) {
    case G_IO_ERROR_WOULD_BLOCK: return SOCKET_EWOULDBLOCK;
    case G_IO_ERROR_PENDING: return SOCKET_EINPROGRESS;
    case G_IO_ERROR_MESSAGE_TOO_LARGE: return SOCKET_EMSGSIZE;
    case G_IO_ERROR_ADDRESS_IN_USE: return SOCKET_EADDRINUSE;
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_HOST_UNREACHABLE: return SOCKET_ENETUNREACH;
    case G_IO_ERROR_CONNECTION_REFUSED: return SOCKET_ECONNREFUSED;
    case G_IO_ERROR_NOT_CONNECTED: return SOCKET_ENOTCONN;
    case G_IO_ERROR_BROKEN_PIPE: return SOCKET_EPIPE;
    case G_IO_ERROR_CLOSED: return SOCKET_EBADF;
    default: return SOCKET_EFAILED;
  }
}

GSocketAddress* ToGio(const SocketAddress& addr) {
  struct sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(addr.port());
  sin.sin_addr.s_addr = htonl(addr.ip());
  return g_socket_address_new_from_native(&sin, sizeof sin);
}

// Leaves the reference with the caller; null or a non-IPv4 address yields a default SocketAddress.
SocketAddress FromGio(GSocketAddress* gaddr) {
  SocketAddress result;
  if (!gaddr) return result;
  struct sockaddr_in sin = {};
  if (g_socket_address_get_family(gaddr) == G_SOCKET_FAMILY_IPV4 &&
      g_socket_address_to_native(gaddr, &sin, sizeof sin, nullptr)) {
    result = SocketAddress(ntohl(sin.sin_addr.s_addr), ntohs(sin.sin_port));
  }
  return result;
}

class GioSocket : public AsyncSocket {
 public:
  // Takes over the caller's reference to the socket but adds its own to the context. A datagram
  // socket is watched for reading from here on, so events may start at once; a stream gets no
  // source until Connect.
  GioSocket(GSocket* socket, GMainContext* context, Type type)
      : socket_(socket), context_(context), type_(type), dispatch_(std::make_shared<Dispatch>(this)) {
    g_main_context_ref(context_);
    g_socket_set_blocking(socket_, FALSE);
    std::lock_guard<std::mutex> hold(lock_);
    UpdateWatchLocked();
  }
  ~GioSocket() override {
    {
      // Waits for a dispatch under way on the loop's thread; one that starts later finds no owner.
      std::lock_guard<std::recursive_mutex> hold(SignalLock());
      // The signal lock is recursive, so a slot may delete the socket that is calling it without
      // deadlocking.
      dispatch_->owner = nullptr;
      Close();
    }
    g_object_unref(socket_);
    g_main_context_unref(context_);
  }

  SocketAddress GetLocalAddress() const override {
    GSocketAddress* a = g_socket_get_local_address(socket_, nullptr);
    SocketAddress r = FromGio(a);
    if (a) g_object_unref(a);
    return r;
  }
  SocketAddress GetRemoteAddress() const override {
    GSocketAddress* a = g_socket_get_remote_address(socket_, nullptr);
    SocketAddress r = FromGio(a);
    if (a) g_object_unref(a);
    return r;
  }
  int Bind(const SocketAddress& addr) override {
    GSocketAddress* a = ToGio(addr);
    GError* error = nullptr;
    // TRUE asks for address reuse, so a TCP port with old connections in TIME_WAIT can be bound
    // again.
    gboolean ok = g_socket_bind(socket_, a, TRUE, &error);
    g_object_unref(a);
    return Result(ok ? 0 : -1, error);
  }
  // Returns 0 when the connect succeeded or is under way. A stream's outcome then comes as a
  // connect or close event; a datagram socket only fixes its peer and gets no connect event.
  int Connect(const SocketAddress& addr) override {
    if (addr.IsUnresolved() || !addr.IsValid()) {
      SetError(SOCKET_ENOTCONN);
      return -1;
    }
    GSocketAddress* a = ToGio(addr);
    GError* error = nullptr;
    gboolean ok = g_socket_connect(socket_, a, nullptr, &error);
    g_object_unref(a);
    std::unique_lock<std::mutex> hold(lock_);
    if (ok) {
      // A stream stays CS_CONNECTING even after instant success, because HandleEvent emits the
      // connect event only from that state.
      state_ = type_ == STREAM ? CS_CONNECTING : CS_CONNECTED;
      if (type_ == STREAM) {
        // Connected at once (loopback): still reported through the connect event.
        write_wanted_ = true;
        UpdateWatchLocked();
      }
      return 0;
    }
    if (error && error->code == G_IO_ERROR_PENDING) {
      g_error_free(error);
      state_ = CS_CONNECTING;
      write_wanted_ = true;
      UpdateWatchLocked();
      // Although the call returns 0, GetError gives SOCKET_EINPROGRESS for callers that look
      // there.
      error_ = SOCKET_EINPROGRESS;
      return 0;
    }
    error_ = MapError(error);
    g_error_free(error);
    return -1;
  }
  // On a stream the returned count may be less than size. A short count does not arm the write
  // event; only a would-block failure does.
  int Send(const void* data, size_t size) override {
    GError* error = nullptr;
    gssize n = g_socket_send(socket_, static_cast<const gchar*>(data), size, nullptr, &error);
    return SendResult(n, error);
  }
  int SendTo(const void* data, size_t size, const SocketAddress& addr) override {
    GSocketAddress* a = ToGio(addr);
    GError* error = nullptr;
    gssize n = g_socket_send_to(socket_, a, static_cast<const gchar*>(data), size, nullptr, &error);
    g_object_unref(a);
    return SendResult(n, error);
  }
  int Recv(void* buffer, size_t size) override { return RecvFrom(buffer, size, nullptr); }
  int RecvFrom(void* buffer, size_t size, SocketAddress* from) override {
    GError* error = nullptr;
    GSocketAddress* source = nullptr;
    gssize n = g_socket_receive_from(socket_, from ? &source : nullptr, static_cast<gchar*>(buffer), size, nullptr,
                                     &error);
    if (from) {
      *from = FromGio(source);
      if (source) g_object_unref(source);
    }
    std::lock_guard<std::mutex> hold(lock_);
    // Re-armed whatever the result, since a failed read would otherwise end all read events.
    // Unread stream data fires the source again: 1000 waiting bytes read with a 400-byte buffer
    // can take three events, for 400, 400 and 200.
    read_armed_ = true;
    // Zero means end of stream only for a stream and a non-empty buffer; an empty datagram is a
    // valid message and returns 0.
    if (n == 0 && type_ == STREAM && size > 0) {
      // The peer closed: say "nothing yet" now and report the close from the loop, so a reader
      // never has to treat 0 specially.
      close_pending_ = true;
      error_ = SOCKET_EWOULDBLOCK;
      UpdateWatchLocked();
      return -1;
    }
    UpdateWatchLocked();
    if (n < 0) {
      error_ = MapError(error);
      g_error_free(error);
      return -1;
    }
    return static_cast<int>(n);
  }
  int Close() override {
    std::lock_guard<std::mutex> hold(lock_);
    // The source goes first, so the loop does not poll a closed descriptor. Close itself emits no
    // close event, and a repeated call changes nothing more.
    StopWatchLocked();
    if (!g_socket_is_closed(socket_)) g_socket_close(socket_, nullptr);
    state_ = CS_CLOSED;
    return 0;
  }
  int GetError() const override {
    std::lock_guard<std::mutex> hold(lock_);
    return error_;
  }
  void SetError(int error) override {
    std::lock_guard<std::mutex> hold(lock_);
    error_ = error;
  }
  ConnState GetState() const override {
    std::lock_guard<std::mutex> hold(lock_);
    return state_;
  }
  int SetOption(Option option, int value) override {
    GError* error = nullptr;
    gboolean ok = FALSE;
    if (option == OPT_BROADCAST) {
      g_socket_set_broadcast(socket_, value != 0);
      // The setter reports no failure, so the value is read back to learn whether it took effect.
      ok = g_socket_get_broadcast(socket_) == (value != 0);
    } else if (option == OPT_NODELAY) {
      ok = g_socket_set_option(socket_, IPPROTO_TCP, TCP_NODELAY, value, &error);
    }
    return Result(ok ? 0 : -1, error);
  }

 private:
  // Takes ownership of the error and frees it. Success leaves an earlier error_ in place, so
  // GetError means something only after a failure.
  int Result(int result, GError* error) {
    std::lock_guard<std::mutex> hold(lock_);
    if (error) {
      error_ = MapError(error);
      g_error_free(error);
    } else if (result < 0) {
      error_ = SOCKET_EFAILED;
    }
    return result;
  }
  // Like Result, but a would-block failure also asks for one write event, which tells the sender
  // to try again.
  int SendResult(gssize n, GError* error) {
    std::lock_guard<std::mutex> hold(lock_);
    if (n >= 0) return static_cast<int>(n);
    error_ = MapError(error);
    g_error_free(error);
    if (error_ == SOCKET_EWOULDBLOCK) {
      write_wanted_ = true;
      UpdateWatchLocked();
    }
    return -1;
  }

  // What a watch's callback holds instead of the socket: g_source_destroy from another thread
  // neither waits for a callback that is running nor stops one that is about to run. The owner is
  // read and cleared under the signal lock, which every slot runs under anyway, so waiting for it
  // adds no new lock order.
  struct Dispatch {
    explicit Dispatch(GioSocket* socket) : owner(socket) {}
    GioSocket* owner;
  };
  using DispatchRef = std::shared_ptr<Dispatch>;

  static gboolean OnEvent(GSocket*, GIOCondition condition, gpointer data) {
    // This copy keeps the Dispatch alive through the whole call, even if a slot deletes the socket
    // and its source.
    DispatchRef dispatch = *static_cast<DispatchRef*>(data);
    std::lock_guard<std::recursive_mutex> hold(SignalLock());
    if (!dispatch->owner) return G_SOURCE_REMOVE;
    dispatch->owner->HandleEvent(condition, dispatch);
    // HandleEvent may already have destroyed this source and attached another; continuing has no
    // effect on a destroyed one.
    return G_SOURCE_CONTINUE;
  }
  static void FreeDispatchRef(gpointer data) { delete static_cast<DispatchRef*>(data); }

  // Decides under lock_ what happened, in one of three exclusive cases: a stream connecting, a
  // close found by RecvFrom, or ordinary reading and writing. The flags are cleared before
  // emitting, so a slot that calls Recv or Send can set them again.
  void HandleEvent(GIOCondition condition, const DispatchRef& dispatch) {
    bool emit_connect = false, emit_read = false, emit_write = false, emit_close = false;
    int close_error = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (state_ == CS_CONNECTING && type_ == STREAM) {
        // A finished connect shows as writable and a failed one as an error or hang-up, so all
        // three lead to the check of the result.
        if (condition & (G_IO_OUT | G_IO_ERR | G_IO_HUP)) {
          GError* error = nullptr;
          if (g_socket_check_connect_result(socket_, &error)) {
            state_ = CS_CONNECTED;
            // The wish for writability served the connect only; leaving it set would cause a write
            // event nobody asked for.
            write_wanted_ = false;
            emit_connect = true;
          } else {
            // A failed connect is reported as a close event carrying the error, with no connect
            // event before it.
            state_ = CS_CLOSED;
            error_ = close_error = MapError(error);
            g_error_free(error);
            emit_close = true;
          }
        }
      } else if (close_pending_) {
        // An ended stream still polls readable, which brings the loop here. close_error stays 0,
        // which marks an orderly close.
        close_pending_ = false;
        state_ = CS_CLOSED;
        emit_close = true;
      } else {
        // Hang-up and error count as readable, so the next Recv picks up the end of stream or the
        // error.
        if ((condition & (G_IO_IN | G_IO_HUP | G_IO_ERR)) && read_armed_) {
          read_armed_ = false;
          emit_read = true;
        }
        if ((condition & G_IO_OUT) && write_wanted_) {
          write_wanted_ = false;
          emit_write = true;
        }
      }
      if (emit_close) {
        // No more events follow a close event, but the descriptor stays open until Close or the
        // destructor.
        StopWatchLocked();
      } else {
        UpdateWatchLocked();
      }
    }
    // Signals go out with no lock of ours held. A slot may delete this socket: nothing more then.
    if (emit_connect) SignalConnectEvent(this);
    // Reads the parameter and not the member dispatch_, because this object may already be freed.
    if (!dispatch->owner) return;
    if (emit_close) SignalCloseEvent(this, close_error);
    if (!dispatch->owner) return;
    if (emit_read) SignalReadEvent(this);
    if (!dispatch->owner) return;
    if (emit_write) SignalWriteEvent(this);
  }

  // Needs lock_ held. A source's conditions are fixed when it is made, so any change of the flags
  // replaces the source.
  void UpdateWatchLocked() {
    // A receive on a closed socket still arms reading, but must not create a source.
    if (g_socket_is_closed(socket_)) return;
    int wanted = 0;
    // A stream socket is not watched for reading before it is connected: it polls as hung up
    // until then, and a read on another thread would take the pending connect's error that the
    // connect check needs, or close the socket while Connect is still setting it up.
    const bool readable = type_ == DATAGRAM || state_ == CS_CONNECTED;
    // With Linux's poll values, an idle connected stream wants 1 + 8 + 16 = 25, and a blocked send
    // adds 4 to make 29.
    if (readable && (read_armed_ || close_pending_)) wanted |= G_IO_IN | G_IO_HUP | G_IO_ERR;
    if (write_wanted_) wanted |= G_IO_OUT | G_IO_ERR | G_IO_HUP;
    if (wanted == watching_ && (source_ || wanted == 0)) return;
    StopWatchLocked();
    watching_ = wanted;
    if (!wanted) return;
    source_ = g_socket_create_source(socket_, static_cast<GIOCondition>(wanted), nullptr);
    // GLib calls a socket source's callback with three arguments, hence the cast from a type
    // GSourceFunc does not match. The source owns the heap-allocated reference and releases it
    // through FreeDispatchRef.
    g_source_set_callback(source_, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&GioSocket::OnEvent)),
                          new DispatchRef(dispatch_), &GioSocket::FreeDispatchRef);
    // The context decides which thread runs the callback, whichever thread made this call.
    g_source_attach(source_, context_);
  }
  // Needs lock_ held. Destroying detaches the source from the loop; the unref then drops the
  // reference kept in source_.
  void StopWatchLocked() {
    if (source_) {
      g_source_destroy(source_);
      g_source_unref(source_);
      source_ = nullptr;
    }
    watching_ = 0;
  }

  GSocket* socket_;
  GMainContext* context_;
  Type type_;
  DispatchRef dispatch_;
  mutable std::mutex lock_;
  GSource* source_ = nullptr;
  // The conditions source_ was made with, or 0 when there is none.
  int watching_ = 0;
  // Cleared when a read event is decided and set by a receive, so unread data does not flood the
  // loop with events.
  bool read_armed_ = true;
  bool write_wanted_ = false;
  bool close_pending_ = false;
  ConnState state_ = CS_CLOSED;
  int error_ = 0;
};

}  // namespace

// The caller owns the returned socket and must delete it.
AsyncSocket* CreateAsyncSocket(Thread* thread, AsyncSocket::Type type) {
  if (!thread) thread = Thread::Current();
  GError* error = nullptr;
  GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4,
                                 type == AsyncSocket::STREAM ? G_SOCKET_TYPE_STREAM : G_SOCKET_TYPE_DATAGRAM,
                                 G_SOCKET_PROTOCOL_DEFAULT, &error);
  if (!socket) {
    g_error_free(error);
    return nullptr;
  }
  return new GioSocket(socket, thread->context(), type);
}

AsyncSocketAdapter::AsyncSocketAdapter(AsyncSocket* socket) { Attach(socket); }

// Detaches here because has_slots would disconnect only after this class's part is gone.
AsyncSocketAdapter::~AsyncSocketAdapter() { Attach(nullptr); }

// The old socket must still be alive, as its signals are touched. Disconnecting first also keeps a
// repeated attach of the same socket from delivering events twice.
void AsyncSocketAdapter::Attach(AsyncSocket* socket) {
  if (socket_) {
    socket_->SignalConnectEvent.disconnect(this);
    socket_->SignalReadEvent.disconnect(this);
    socket_->SignalWriteEvent.disconnect(this);
    socket_->SignalCloseEvent.disconnect(this);
  }
  socket_ = socket;
  if (socket_) {
    // The handlers are virtual, so these connections reach a derived class's overrides.
    socket_->SignalConnectEvent.connect(this, &AsyncSocketAdapter::OnConnectEvent);
    socket_->SignalReadEvent.connect(this, &AsyncSocketAdapter::OnReadEvent);
    socket_->SignalWriteEvent.connect(this, &AsyncSocketAdapter::OnWriteEvent);
    socket_->SignalCloseEvent.connect(this, &AsyncSocketAdapter::OnCloseEvent);
  }
}

SocketAddress AsyncSocketAdapter::GetLocalAddress() const { return socket_ ? socket_->GetLocalAddress() : SocketAddress(); }
SocketAddress AsyncSocketAdapter::GetRemoteAddress() const { return socket_ ? socket_->GetRemoteAddress() : SocketAddress(); }
// With nothing attached, operations return -1 and GetError gives SOCKET_EBADF.
int AsyncSocketAdapter::Bind(const SocketAddress& addr) { return socket_ ? socket_->Bind(addr) : -1; }
int AsyncSocketAdapter::Connect(const SocketAddress& addr) { return socket_ ? socket_->Connect(addr) : -1; }
int AsyncSocketAdapter::Send(const void* data, size_t size) { return socket_ ? socket_->Send(data, size) : -1; }
int AsyncSocketAdapter::SendTo(const void* data, size_t size, const SocketAddress& addr) {
  return socket_ ? socket_->SendTo(data, size, addr) : -1;
}
int AsyncSocketAdapter::Recv(void* buffer, size_t size) { return socket_ ? socket_->Recv(buffer, size) : -1; }
int AsyncSocketAdapter::RecvFrom(void* buffer, size_t size, SocketAddress* from) {
  return socket_ ? socket_->RecvFrom(buffer, size, from) : -1;
}
int AsyncSocketAdapter::Close() { return socket_ ? socket_->Close() : -1; }
int AsyncSocketAdapter::GetError() const { return socket_ ? socket_->GetError() : SOCKET_EBADF; }
void AsyncSocketAdapter::SetError(int error) {
  if (socket_) socket_->SetError(error);
}
AsyncSocket::ConnState AsyncSocketAdapter::GetState() const { return socket_ ? socket_->GetState() : CS_CLOSED; }
int AsyncSocketAdapter::SetOption(Option option, int value) { return socket_ ? socket_->SetOption(option, value) : -1; }

}  // namespace talk_base
