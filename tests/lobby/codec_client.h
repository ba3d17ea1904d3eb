// A player's side of the lobby protocol for the lobby server's tests: a blocking socket, the
// shared codec and a real Kerberos login.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "online/async_krb5_wrapper.h"
#include "online/lobby_protocol.h"

namespace lobby {

template <typename F>
krb5_error_code Poll(async_krb5_wrapper& w, F call) {
  krb5_error_code err = KRB5_WRAPPER_EINPROGRESS;
  for (int i = 0; i < 3000 && err == KRB5_WRAPPER_EINPROGRESS; ++i) {
    w.ProcessReplies();
    err = call();
    if (err == KRB5_WRAPPER_EINPROGRESS) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return err;
}


// A player's side of the protocol: a blocking socket, the codec, and the Kerberos login.
class codec_client {
 public:
  // receive_buffer: a small kernel buffer makes a slow reader quickly.
  codec_client(async_krb5_wrapper& krb5, uint16_t port, int receive_buffer = 0) : krb5_(krb5) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (receive_buffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    timeval tv{20, 0};  // a guard against a hang, not a measured time
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);  // bounds the connect too
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~codec_client() {
    if (auth_) krb5_auth_con_free(krb5_.context(), auth_);
    close(fd_);
  }

  bool SendRaw(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame{uint8_t(payload.size() >> 8), uint8_t(payload.size())};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
  }
  template <typename T>
  bool Send(const T& m) {
    std::vector<uint8_t> bytes;
    return Encode(m, bytes) && SendRaw(bytes);
  }
  // The next payload; false when the server closed the connection.
  bool Read(std::vector<uint8_t>& payload) {
    uint8_t len[2];
    if (!ReadAll(len, 2)) return false;
    payload.resize(size_t(len[0]) << 8 | len[1]);
    return ReadAll(payload.data(), payload.size());
  }
  // The next message that is not a keep-alive; its type, or -1 when the connection closed.
  int Next(std::vector<uint8_t>& payload) {
    // The server's keep-alives would otherwise keep a wait for a message that never comes alive
    // for ever; a few in a row over several of their periods mean it is not coming. Those that
    // queued up while the test read nothing come at once and say nothing of the kind.
    const auto start = std::chrono::steady_clock::now();
    for (int keep_alives = 0;; ++keep_alives) {
      if (!Read(payload)) return -1;
      message_header h;
      if (!PeekHeader(payload, h)) return -2;
      if (h.Type != TYPE_LOBBY_KEEP_ALIVE_PACKET) return int(h.Type);
      if (keep_alives >= 3 && std::chrono::steady_clock::now() - start > std::chrono::seconds(25)) return -3;
    }
  }
  // Reads up to the first message of T's type, skipping others.
  template <typename T>
  bool Await(T& out) {
    std::vector<uint8_t> payload;
    for (int type; (type = Next(payload)) >= 0;)
      if (uint32_t(type) == T::TYPE) return Decode(payload, out);
    return false;
  }
  bool AwaitRooms(room_list_message& out) {
    std::vector<uint8_t> payload;
    for (int type; (type = Next(payload)) >= 0;)
      if (type == TYPE_LOBBY_ROOM_LIST_PACKET) return Decode(payload, out, limit_);
    return false;
  }
  // Types of everything before the answer to a time request, which the server answers in order.
  std::vector<int> TypesUntilBarrier() {
    chat_message time;
    time.Kind = 7;
    Send(time);
    std::vector<int> types;
    std::vector<uint8_t> payload;
    for (int type; (type = Next(payload)) >= 0;) {
      lobby_message_list list;
      if (type == TYPE_LOBBY_MESSAGE_PACKET && Decode(payload, list) && list.Messages.size() == 1 &&
          list.Messages[0].Kind == 3 && list.Messages[0].Text.rfind("Lobby time: ", 0) == 0)
        return types;
      types.push_back(type);
    }
    types.push_back(-1);
    return types;
  }
  // True once the server closed the connection; what it sent before is passed over. A receive
  // that times out is not a close.
  bool Closed() {
    std::vector<uint8_t> payload;
    uint8_t len[2];
    for (;;) {
      const ssize_t got = recv(fd_, len, 1, 0);
      if (got == 0 || (got < 0 && errno == ECONNRESET)) return true;
      if (got < 0) return false;
      if (!ReadAll(len + 1, 1)) return errno != EAGAIN;
      payload.resize(size_t(len[0]) << 8 | len[1]);
      if (!ReadAll(payload.data(), payload.size())) return errno != EAGAIN;
    }
  }

  // AP-REQ and the sealed version; the reply's type (3 accepted, 4 refused, -1 closed). The
  // request's bytes stay in login_bytes, as an eavesdropper would have them.
  int Login(const std::string& service, std::array<uint16_t, 4> version = {1, 0, 0, 0}) {
    krb5_creds* creds = nullptr;
    if (Poll(krb5_, [&] { return krb5_.GetCredsToServiceOrUser(service.c_str(), &creds, nullptr, false); }))
      return -3;
    krb5_context ctx = krb5_.context();
    if (krb5_.CreateClientAuthContext(&auth_)) return -3;
    // Without numbering at the request the library draws no first number: the session's then
    // start from 0.
    krb5_int32 flags = 0;
    krb5_auth_con_getflags(ctx, auth_, &flags);
    if (short_numbers_) krb5_auth_con_setflags(ctx, auth_, flags & ~KRB5_AUTH_CONTEXT_DO_SEQUENCE);
    if (clock_off_us_) {
      // Set last: reading the credential cache may set the context's clock again.
      timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      const int64_t t = int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 + clock_off_us_;
      if (krb5_set_real_time(ctx, krb5_timestamp(t / 1000000), krb5_int32(t % 1000000))) return -3;
    }
    krb5_data apreq{};
    if (krb5_mk_req_extended(ctx, &auth_, AP_OPTS_MUTUAL_REQUIRED | AP_OPTS_USE_SUBKEY, nullptr, creds, &apreq))
      return -3;
    krb5_auth_con_setflags(ctx, auth_, flags);
    const auto packed = PackClientVersion(version);
    krb5_data in{KV5M_DATA, 8, reinterpret_cast<char*>(const_cast<uint8_t*>(packed.data()))}, sealed{};
    if (krb5_mk_priv(ctx, auth_, &in, &sealed, nullptr)) return -3;
    login_request_message m;
    m.ApReq.assign(apreq.data, apreq.data + apreq.length);
    m.VersionPriv.assign(sealed.data, sealed.data + sealed.length);
    krb5_free_data_contents(ctx, &apreq);
    krb5_free_data_contents(ctx, &sealed);
    if (!Encode(m, login_bytes)) return -3;
    return LoginWith(login_bytes);
  }
  // A login request of any origin; the reply's type as for Login.
  int LoginWith(const std::vector<uint8_t>& request) {
    krb5_context ctx = krb5_.context();
    SendRaw(request);
    std::vector<uint8_t> payload;
    const int type = Next(payload);
    if (type == TYPE_LOBBY_LOGIN_ACCEPTED_PACKET && Decode(payload, accepted)) {
      krb5_data aprep{KV5M_DATA, unsigned(accepted.ApRep.size()), reinterpret_cast<char*>(accepted.ApRep.data())};
      krb5_ap_rep_enc_part* rep = nullptr;
      if (!auth_ || krb5_rd_rep(ctx, auth_, &aprep, &rep)) return -4;  // the server proved nothing
      krb5_free_ap_rep_enc_part(ctx, rep);
      limit_ = accepted.RoomMemberLimit;
    }
    if (type == TYPE_LOBBY_LOGIN_FAILED_PACKET) Decode(payload, failed);
    return type;
  }
  // Login, the lists, the join, its welcome and the lists again, now with the player in his room.
  bool Enter(const std::string& service, uint32_t room = 1) {
    if (Login(service) != TYPE_LOBBY_LOGIN_ACCEPTED_PACKET) return false;
    if (!Await(players) || !AwaitRooms(rooms)) return false;
    join_request_message join;
    join.RoomID = room;
    welcome_message w;
    return Send(join) && Await(w) && w.RoomID == room && Await(players) && AwaitRooms(rooms);
  }

  // The join of `room` after the login's lists: the room the welcome names (0 when none came);
  // the lists that follow it are kept. What came before the welcome goes to `before` when given.
  uint32_t Join(uint32_t room, std::vector<std::vector<uint8_t>>* before = nullptr) {
    join_request_message join;
    join.RoomID = room;
    if (!Send(join)) return 0;
    std::vector<uint8_t> payload;
    for (int type; (type = Next(payload)) >= 0;) {
      if (type != TYPE_LOBBY_WELCOME_PACKET) {
        if (before) before->push_back(payload);
        continue;
      }
      welcome_message w;
      if (!Decode(payload, w) || !Await(players) || !AwaitRooms(rooms)) return 0;
      return w.RoomID;
    }
    return 0;
  }

  // A text sealed with this client's own lobby session, as the game seals its candidates.
  byte_string Seal(const std::string& text) {
    krb5_data in{KV5M_DATA, unsigned(text.size()), const_cast<char*>(text.data())}, out{};
    if (krb5_mk_priv(krb5_.context(), auth_, &in, &out, nullptr)) return {};
    byte_string sealed(out.data, out.data + out.length);
    krb5_free_data_contents(krb5_.context(), &out);
    return sealed;
  }
  // Opened with this client's session; "?" when it does not open.
  std::string Open(const byte_string& sealed) {
    krb5_data in{KV5M_DATA, unsigned(sealed.size()), reinterpret_cast<char*>(const_cast<uint8_t*>(sealed.data()))},
        out{};
    if (krb5_rd_priv(krb5_.context(), auth_, &in, &out, nullptr)) return "?";
    std::string text(out.data, out.length);
    krb5_free_data_contents(krb5_.context(), &out);
    return text;
  }
  bool SendCandidate(uint32_t generation, const std::string& text) {
    candidate_message m;
    m.Generation = generation;
    if (!text.empty()) m.SealedCandidate = Seal(text);
    return Send(m);
  }
  // The next candidate, opened, as "generation:text".
  std::string NextCandidate() {
    candidate_message m;
    if (!Await(m)) return "none";
    return std::to_string(m.Generation) + ":" + Open(m.SealedCandidate);
  }
  // Numbers this session's sealed texts from 0 on (set before the login), where the library draws
  // a number of up to 30 bits: they code in fewer bytes, and its texts sealed are the shortest.
  void NumberFromZero() { short_numbers_ = true; }
  // Dates the next logins' authenticators as a clock `us` off the real one would (the Kerberos
  // library's own sync with the KDC can put a client's clock up to a second either way).
  void DateAuthenticatorsBy(int64_t us) { clock_off_us_ = us; }
  // The length of a text of `size` bytes sealed in this session as its second text, measured
  // apart (the session's own numbers do not move); 0 when it cannot be sealed.
  size_t SealedLength(size_t size) const {
    krb5_context ctx = krb5_.context();
    krb5_key key = nullptr;
    krb5_auth_context scratch = nullptr;
    size_t length = 0;
    std::string text(size, 'x');
    krb5_data in{KV5M_DATA, unsigned(text.size()), text.data()}, out{};
    if (!krb5_auth_con_getsendsubkey_k(ctx, auth_, &key) && key && !krb5_.CreateClientAuthContext(&scratch) &&
        !krb5_auth_con_setsendsubkey_k(ctx, scratch, key)) {
      // The first text of a context goes without its number 0.
      for (int i = 0; i < 2; ++i) {
        length = 0;
        if (krb5_mk_priv(ctx, scratch, &in, &out, nullptr)) break;
        length = out.length;
        krb5_free_data_contents(ctx, &out);
      }
    }
    if (scratch) krb5_auth_con_free(ctx, scratch);
    if (key) krb5_k_free_key(ctx, key);
    return length;
  }
  // The numbers of the next text sealed here and of the next one from the lobby.
  uint32_t NextSealedNumber() const {
    krb5_int32 n = 0;
    krb5_auth_con_getlocalseqnumber(krb5_.context(), auth_, &n);
    return uint32_t(n);
  }
  uint32_t NextNumberFromLobby() const {
    krb5_int32 n = 0;
    krb5_auth_con_getremoteseqnumber(krb5_.context(), auth_, &n);
    return uint32_t(n);
  }
  uint32_t ID() const { return accepted.ClientID; }
  // The port the server sees this client at.
  uint16_t LocalPort() const {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
  }
  int fd() const { return fd_; }

  std::vector<uint8_t> login_bytes;
  login_accepted_message accepted;
  login_failed_message failed;
  player_list_message players;
  room_list_message rooms;
  bool connected_ = false;
  uint32_t limit_ = 0;

 private:
  bool ReadAll(uint8_t* p, size_t n) {
    while (n) {
      const ssize_t got = recv(fd_, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= size_t(got);
    }
    return true;
  }
  async_krb5_wrapper& krb5_;
  int fd_ = -1;
  krb5_auth_context auth_ = nullptr;
  bool short_numbers_ = false;
  int64_t clock_off_us_ = 0;
};

}  // namespace lobby
