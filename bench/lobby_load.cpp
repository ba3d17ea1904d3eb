// Load of the lobby server: N logged-in clients chatting in one room, against the real
// velquist-lobby program on loopback with logins checked by a real KDC; and, side by side, the
// same room chat load on ngircd (an IRC server, when installed) as a yardstick.
//
// Measured per run: logins per second (connect to login accepted, tickets fetched beforehand;
// for IRC, connect to the 001 welcome), the chat fan-out latency p50/p99/max from a line's send to
// its arrival at each other member of the room, lost deliveries, the server's CPU share during the
// chat and its memory (resident set after the joins, its growth per client, and the peak).
//
// Every client says one line each period (the first ones spread over the period), so a room of N
// carries N/period lines a second and N*(N-1)/period deliveries. The default periods: 10 s, a busy
// room of people typing, and 1 s, well above anything typed and still inside the server's own
// per-client message budget.
//
// Run by hand: build/bench/bench_lobby_load [--clients 100,500] [--periods 10,1] [--seconds 30]
//              [--no-irc]
// The latencies include the one-threaded driver's own lag; it is the same for both servers.
//
// With --drain N[,M...] it measures instead a database held by another program while N writes
// (reports of a typed line's length) come to wait for it, and then let go: the server's memory and
// its spool at the end of the hold, how long the writes take to be stored, and the chat round trips
// of another player meanwhile. --waiting-bytes B passes the server's bound on the waiting writes
// (opened up by default, so that all N wait; the spool's size tells how many did).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "online/async_krb5_wrapper.h"
#include "online/lobby_protocol.h"
#include "support/database_holder.h"
#include "support/server_process.h"
#include "support/kdc.h"
#include "support/test_fixture.h"

namespace {

using namespace lobby;
using clock_type = std::chrono::steady_clock;

// This process's own CPU: near 100 % the driver, not the server, sets the pace.
double DriverCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double Now() { return std::chrono::duration<double>(clock_type::now().time_since_epoch()).count(); }

int ConnectLoopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// A server program started with its arguments, output to a log, stopped by its PID; with what
// /proc says of its CPU and memory.
class server_process : public ServerProcess {
 public:
  // User plus system CPU seconds so far.
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return 0;
    std::istringstream fields(text.substr(close_paren + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
      if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    return ticks / double(sysconf(_SC_CLK_TCK));
  }
  // A "VmRSS"/"VmHWM" figure in KiB.
  long MemoryKiB(const char* key) const {
    std::ifstream in("/proc/" + std::to_string(pid()) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + strlen(key) + 1);
    return 0;
  }
};

template <typename F>
krb5_error_code Poll(async_krb5_wrapper& w, F call) {
  krb5_error_code err = KRB5_WRAPPER_EINPROGRESS;
  for (int i = 0; i < 3000 && err == KRB5_WRAPPER_EINPROGRESS; ++i) {
    w.ProcessReplies();
    err = call();
    if (err == KRB5_WRAPPER_EINPROGRESS) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return err;
}

// One simulated player's connection.
struct client {
  int fd = -1;
  std::string nick;
  std::vector<uint8_t> in, out;
  size_t out_sent = 0;
  bool registered = false, joined = false, failed = false;
  double connected_at = 0, registered_at = 0, last_send = 0, next_chat = 0;
};

// What differs between the two servers: the bytes a client sends, and what it makes of the
// bytes it gets.
class chat_protocol {
 public:
  virtual ~chat_protocol() = default;
  virtual std::string Name() const = 0;
  virtual std::vector<uint8_t> Hello(size_t index) = 0;  // sent right after the connect
  virtual std::vector<uint8_t> Join() = 0;
  virtual std::vector<uint8_t> Say(const std::string& text) = 0;
  virtual std::vector<uint8_t> KeepAlive() = 0;
  // Consumes the complete messages in c.in; the texts said in the room go to `said`.
  virtual void Parse(client& c, std::vector<std::string>& said) = 0;
};

class lobby_protocol final : public chat_protocol {
 public:
  explicit lobby_protocol(std::vector<std::vector<uint8_t>> logins) : logins_(std::move(logins)) {}
  std::string Name() const override { return "velquist-lobby"; }
  std::vector<uint8_t> Hello(size_t index) override { return logins_[index]; }
  std::vector<uint8_t> Join() override { return Frame(join_request_message{1}); }
  std::vector<uint8_t> Say(const std::string& text) override {
    chat_message m;
    m.Kind = 1;
    m.Text = text;
    m.ExtraID = 1;
    return Frame(m);
  }
  std::vector<uint8_t> KeepAlive() override { return Frame(keep_alive_message{}); }
  void Parse(client& c, std::vector<std::string>& said) override {
    size_t at = 0;
    while (c.in.size() - at >= 2) {
      const size_t length = size_t(c.in[at]) << 8 | c.in[at + 1];
      if (c.in.size() - at - 2 < length) break;
      const std::span<const uint8_t> payload(c.in.data() + at + 2, length);
      at += 2 + length;
      message_header h;
      if (!PeekHeader(payload, h)) {
        c.failed = true;
        continue;
      }
      if (h.Type == TYPE_LOBBY_LOGIN_ACCEPTED_PACKET) {
        c.registered = true;
      } else if (h.Type == TYPE_LOBBY_LOGIN_FAILED_PACKET) {
        c.failed = true;
      } else if (h.Type == TYPE_LOBBY_WELCOME_PACKET) {
        c.joined = true;
      } else if (h.Type == TYPE_LOBBY_MESSAGE_PACKET) {
        lobby_message_list list;
        if (Decode(payload, list))
          for (const auto& m : list.Messages)
            if (m.Kind == 4) said.push_back(m.Text);
      }
    }
    c.in.erase(c.in.begin(), c.in.begin() + long(at));
  }

  // A login request framed for the wire.
  template <typename T>
  static std::vector<uint8_t> Frame(const T& m) {
    std::vector<uint8_t> payload;
    Encode(m, payload);
    std::vector<uint8_t> frame{uint8_t(payload.size() >> 8), uint8_t(payload.size())};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
  }

 private:
  std::vector<std::vector<uint8_t>> logins_;
};

class irc_protocol final : public chat_protocol {
 public:
  std::string Name() const override { return "ngircd"; }
  std::vector<uint8_t> Hello(size_t index) override {
    return Bytes("NICK u" + std::to_string(index) + "\r\nUSER u" + std::to_string(index) + " 0 * :bench\r\n");
  }
  std::vector<uint8_t> Join() override { return Bytes("JOIN #bench\r\n"); }
  std::vector<uint8_t> Say(const std::string& text) override { return Bytes("PRIVMSG #bench :" + text + "\r\n"); }
  std::vector<uint8_t> KeepAlive() override { return {}; }  // the server's PING is answered instead
  void Parse(client& c, std::vector<std::string>& said) override {
    size_t at = 0;
    for (;;) {
      const auto end = std::find(c.in.begin() + long(at), c.in.end(), uint8_t('\n'));
      if (end == c.in.end()) break;
      std::string line(c.in.begin() + long(at), end);
      at = size_t(end - c.in.begin()) + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("PING ", 0) == 0) {
        auto pong = Bytes("PONG " + line.substr(5) + "\r\n");
        c.out.insert(c.out.end(), pong.begin(), pong.end());
        continue;
      }
      if (line.rfind("ERROR", 0) == 0) {
        c.failed = true;
        continue;
      }
      // ":prefix command params"
      const size_t space = line.find(' ');
      if (line.empty() || line[0] != ':' || space == std::string::npos) continue;
      const std::string rest = line.substr(space + 1);
      if (rest.rfind("001 ", 0) == 0) {
        c.registered = true;
      } else if (rest.rfind("366 ", 0) == 0) {  // end of the names: in the channel
        c.joined = true;
      } else if (rest.rfind("PRIVMSG #bench :", 0) == 0) {
        said.push_back(rest.substr(16));
      } else if (rest.rfind("433 ", 0) == 0 || rest.rfind("465 ", 0) == 0) {
        c.failed = true;
      }
    }
    c.in.erase(c.in.begin(), c.in.begin() + long(at));
  }

 private:
  static std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
};

struct run_result {
  size_t clients = 0, logged_in = 0, joined = 0;
  double logins_per_second = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  size_t lines = 0, deliveries = 0, expected = 0;
  double cpu_percent = 0, driver_cpu_percent = 0;
  long rss_idle_kib = 0, rss_joined_kib = 0, peak_kib = 0;
  std::string error;
};

// Drives n clients through connect, hello, join, and `seconds` of chat, one thread, epoll.
class load_driver {
 public:
  load_driver(chat_protocol& protocol, server_process& server, uint16_t port)
      : protocol_(protocol), server_(server), port_(port) {}

  run_result Run(size_t n, double period, double seconds) {
    run_result r;
    r.clients = n;
    r.rss_idle_kib = server_.MemoryKiB("VmRSS:");
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    clients_.resize(n);

    // Logins: every connect followed at once by its hello; the replies drained meanwhile, as a
    // real client would, so that no server output buffer fills with the others' arrivals.
    const double login_start = Now();
    for (size_t i = 0; i < n; ++i) {
      client& c = clients_[i];
      c.fd = ConnectLoopback(port_);
      if (c.fd < 0) {
        r.error = "connect " + std::to_string(i) + " failed";
        break;
      }
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = i;
      epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
      c.connected_at = Now();
      Queue(c, protocol_.Hello(i));
      Pump(0);
    }
    double last_login = login_start;
    const double login_deadline = Now() + 120;
    while (Count(&client::registered) + Count(&client::failed) < n && Now() < login_deadline) Pump(10);
    for (auto& c : clients_) last_login = std::max(last_login, c.registered_at);
    r.logged_in = Count(&client::registered);
    r.logins_per_second = r.logged_in / std::max(1e-9, last_login - login_start);

    for (auto& c : clients_)
      if (c.registered) Queue(c, protocol_.Join());
    const double join_deadline = Now() + 120;
    while (Count(&client::joined) < r.logged_in && Now() < join_deadline) Pump(10);
    r.joined = Count(&client::joined);
    // Let the join announcements settle before the chat is measured.
    const double settle = Now() + 1;
    while (Now() < settle) Pump(10);
    r.rss_joined_kib = server_.MemoryKiB("VmRSS:");

    // Chat: client i speaks first at i/n of the period, then every period.
    const double chat_start = Now();
    const double cpu_start = server_.CpuSeconds();
    const double driver_start = DriverCpuSeconds();
    for (size_t i = 0; i < n; ++i) clients_[i].next_chat = chat_start + period * double(i) / double(n);
    while (Now() < chat_start + seconds) {
      const double now = Now();
      for (size_t i = 0; i < n; ++i) {
        client& c = clients_[i];
        if (!c.joined || c.failed || now < c.next_chat) continue;
        c.next_chat += period;
        const size_t seq = sent_at_.size();
        sent_at_.push_back(Now());
        sender_.push_back(i);
        // About the length of a typed chat line.
        Queue(c, protocol_.Say("m" + std::to_string(seq) + " anyone seen the ambassador near the bookshelf?"));
      }
      for (auto& c : clients_)
        if (c.registered && now - c.last_send > 15) {
          auto ka = protocol_.KeepAlive();
          if (!ka.empty()) Queue(c, ka);
        }
      Pump(1);
    }
    const double chat_seconds = Now() - chat_start;
    const double cpu_seconds = server_.CpuSeconds() - cpu_start;
    r.driver_cpu_percent = 100 * (DriverCpuSeconds() - driver_start) / chat_seconds;
    // The lines still in flight.
    const double drain = Now() + 3;
    while (Now() < drain && received_ < ExpectedDeliveries(r.joined)) Pump(10);

    r.lines = sent_at_.size();
    r.deliveries = latencies_.size();
    r.expected = ExpectedDeliveries(r.joined);
    std::sort(latencies_.begin(), latencies_.end());
    if (!latencies_.empty()) {
      r.p50_ms = 1000 * latencies_[latencies_.size() / 2];
      r.p99_ms = 1000 * latencies_[std::min(latencies_.size() - 1, latencies_.size() * 99 / 100)];
      r.max_ms = 1000 * latencies_.back();
    }
    r.cpu_percent = 100 * cpu_seconds / chat_seconds;
    r.peak_kib = server_.MemoryKiB("VmHWM:");
    for (auto& c : clients_) close(c.fd);
    close(epoll_);
    return r;
  }

 private:
  size_t ExpectedDeliveries(size_t joined) const { return sent_at_.size() * (joined ? joined - 1 : 0); }

  size_t Count(bool client::*flag) const {
    return size_t(std::count_if(clients_.begin(), clients_.end(), [&](const client& c) { return c.*flag; }));
  }

  void Queue(client& c, const std::vector<uint8_t>& bytes) {
    c.out.insert(c.out.end(), bytes.begin(), bytes.end());
    c.last_send = Now();
    Flush(c);
  }

  void Flush(client& c) {
    while (c.out_sent < c.out.size()) {
      const ssize_t sent = send(c.fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent, MSG_NOSIGNAL);
      if (sent <= 0) break;
      c.out_sent += size_t(sent);
    }
    if (c.out_sent == c.out.size()) {
      c.out.clear();
      c.out_sent = 0;
    }
  }

  void Pump(int timeout_ms) {
    epoll_event events[256];
    const int ready = epoll_wait(epoll_, events, 256, timeout_ms);
    for (int e = 0; e < ready; ++e) {
      const size_t index = size_t(events[e].data.u64);
      client& c = clients_[index];
      uint8_t buffer[65536];
      for (;;) {
        const ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
          if (got == 0) {
            c.failed = true;
            epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
          }
          break;
        }
        c.in.insert(c.in.end(), buffer, buffer + got);
      }
      const double now = Now();
      const bool was_registered = c.registered;
      said_.clear();
      protocol_.Parse(c, said_);
      if (!was_registered && c.registered) c.registered_at = now;
      for (const std::string& text : said_) {
        if (text.size() < 2 || text[0] != 'm') continue;
        const size_t seq = std::strtoul(text.c_str() + 1, nullptr, 10);
        if (seq >= sent_at_.size() || sender_[seq] == index) continue;  // one's own echo is no delivery
        latencies_.push_back(now - sent_at_[seq]);
        ++received_;
      }
      if (!c.out.empty()) Flush(c);
    }
    for (auto& c : clients_)
      if (!c.out.empty() && c.fd >= 0) Flush(c);
  }

  chat_protocol& protocol_;
  server_process& server_;
  uint16_t port_;
  int epoll_ = -1;
  std::vector<client> clients_;
  std::vector<double> sent_at_;
  std::vector<size_t> sender_;
  std::vector<double> latencies_;
  std::vector<std::string> said_;
  size_t received_ = 0;
};

// Users bench0..bench<n-1> in the throw-away realm, with service tickets for the lobby.
class ticket_holder {
 public:
  bool Prepare(TestKdc& kdc, size_t n, const std::string& folder, std::string* error) {
    std::mt19937_64 rng(std::random_device{}());
    std::string commands;
    for (size_t i = 0; i < n; ++i) {
      char password[40];
      snprintf(password, sizeof password, "%016llx%016llx", (unsigned long long)rng(), (unsigned long long)rng());
      passwords_.push_back(password);
      commands += "addprinc -pw " + passwords_.back() + " bench" + std::to_string(i) + "\n";
    }
    // kadmin.local with the realm's own configuration, as the KDC fixture runs it.
    const std::string command = "env -i KRB5_CONFIG=" + kdc.Folder() + "/krb5.conf KRB5_KDC_PROFILE=" + kdc.Folder() +
                                "/kdc.conf PATH=/usr/sbin:/usr/bin:/sbin:/bin kadmin.local -r " + kdc.Realm() +
                                " >> " + kdc.Folder() + "/bench-tools.log 2>&1";
    FILE* kadmin = popen(command.c_str(), "w");
    if (!kadmin) {
      *error = "cannot start kadmin.local";
      return false;
    }
    fwrite(commands.data(), 1, commands.size(), kadmin);
    if (pclose(kadmin) != 0) {
      *error = "kadmin.local failed; see " + kdc.Folder() + "/bench-tools.log";
      return false;
    }
    for (size_t i = 0; i < n; ++i) {
      const std::string user = "bench" + std::to_string(i);
      const std::string dir = folder + "/" + user;
      std::filesystem::create_directories(dir);
      auto w = std::make_unique<async_krb5_wrapper>();
      w->SetClientDirectory(dir.c_str(), "Velquist-");
      if (w->CreateKeytab(user.c_str(), passwords_[i].c_str()) != 0) {
        *error = "no keytab for " + user;
        return false;
      }
      wrappers_.push_back(std::move(w));
    }
    // The KDC exchanges of all users overlap.
    std::vector<krb5_error_code> state(n, KRB5_WRAPPER_EINPROGRESS);
    creds_.assign(n, nullptr);
    for (int step = 0; step < 2; ++step) {
      std::fill(state.begin(), state.end(), KRB5_WRAPPER_EINPROGRESS);
      for (int round = 0; round < 6000; ++round) {
        size_t pending = 0;
        for (size_t i = 0; i < n; ++i) {
          if (state[i] != KRB5_WRAPPER_EINPROGRESS) continue;
          wrappers_[i]->ProcessReplies();
          state[i] = step == 0 ? wrappers_[i]->Login(false)
                               : wrappers_[i]->GetCredsToServiceOrUser(kdc.ServiceName().c_str(), &creds_[i],
                                                                       nullptr, false);
          pending += state[i] == KRB5_WRAPPER_EINPROGRESS;
        }
        if (!pending) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      for (size_t i = 0; i < n; ++i)
        if (state[i]) {
          *error = std::string(step == 0 ? "login" : "service ticket") + " of bench" + std::to_string(i) +
                   " failed: " + std::to_string(state[i]);
          return false;
        }
    }
    return true;
  }

  // Fresh login requests (new authenticators) for the first n users, framed.
  std::vector<std::vector<uint8_t>> LoginRequests(size_t n) {
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < n; ++i) {
      krb5_context ctx = wrappers_[i]->context();
      krb5_auth_context auth = nullptr;
      if (wrappers_[i]->CreateClientAuthContext(&auth)) return {};
      krb5_data apreq{}, sealed{};
      const auto packed = PackClientVersion({1, 0, 0, 0});
      krb5_data in{KV5M_DATA, 8, reinterpret_cast<char*>(const_cast<uint8_t*>(packed.data()))};
      if (krb5_mk_req_extended(ctx, &auth, AP_OPTS_MUTUAL_REQUIRED | AP_OPTS_USE_SUBKEY, nullptr, creds_[i],
                               &apreq) ||
          krb5_mk_priv(ctx, auth, &in, &sealed, nullptr)) {
        krb5_auth_con_free(ctx, auth);
        return {};
      }
      login_request_message m;
      m.ApReq.assign(apreq.data, apreq.data + apreq.length);
      m.VersionPriv.assign(sealed.data, sealed.data + sealed.length);
      krb5_free_data_contents(ctx, &apreq);
      krb5_free_data_contents(ctx, &sealed);
      krb5_auth_con_free(ctx, auth);
      out.push_back(lobby_protocol::Frame(m));
    }
    return out;
  }

 private:
  std::vector<std::string> passwords_;
  std::vector<std::unique_ptr<async_krb5_wrapper>> wrappers_;
  std::vector<krb5_creds*> creds_;  // each its wrapper's
};

// A blocking connection of one player, for the drain: the frames it reads, one at a time.
class blocking_player {
 public:
  explicit blocking_player(uint16_t port) : fd_(ConnectLoopback(port)) {
    if (fd_ >= 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    timeval tv{30, 0};  // a guard against a hang
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~blocking_player() {
    if (fd_ >= 0) close(fd_);
  }
  bool Send(const std::vector<uint8_t>& frame) {
    return fd_ >= 0 && send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
  }
  // The next message's type and payload; -1 when the connection is gone.
  int Next(std::vector<uint8_t>& payload) {
    uint8_t length[2];
    if (!ReadAll(length, 2)) return -1;
    payload.resize(size_t(length[0]) << 8 | length[1]);
    message_header h;
    if (!ReadAll(payload.data(), payload.size()) || !PeekHeader(payload, h)) return -1;
    return int(h.Type);
  }
  // Logged in with `login` and in the first room.
  bool Enter(const std::vector<uint8_t>& login) {
    std::vector<uint8_t> payload;
    if (!Send(login)) return false;
    for (int type; (type = Next(payload)) != TYPE_LOBBY_LOGIN_ACCEPTED_PACKET;)
      if (type < 0 || type == TYPE_LOBBY_LOGIN_FAILED_PACKET) return false;
    if (!Send(lobby_protocol::Frame(join_request_message{1}))) return false;
    for (int type; (type = Next(payload)) != TYPE_LOBBY_WELCOME_PACKET;)
      if (type < 0) return false;
    return true;
  }
  // Says `text` in the first room; true once the room brought it back.
  bool SayAndHear(const std::string& text) {
    chat_message m;
    m.Kind = 1;
    m.Text = text;
    m.ExtraID = 1;
    if (!Send(lobby_protocol::Frame(m))) return false;
    std::vector<uint8_t> payload;
    for (int type; (type = Next(payload)) >= 0;) {
      lobby_message_list list;
      if (type == TYPE_LOBBY_MESSAGE_PACKET && Decode(payload, list))
        for (const auto& said : list.Messages)
          if (said.Kind == 4 && said.Text == text) return true;
    }
    return false;
  }
  // True once the server answered a time request, which it does after all that came before it.
  bool Barrier() {
    chat_message m;
    m.Kind = 7;
    if (!Send(lobby_protocol::Frame(m))) return false;
    std::vector<uint8_t> payload;
    for (int type; (type = Next(payload)) >= 0;) {
      lobby_message_list list;
      if (type == TYPE_LOBBY_MESSAGE_PACKET && Decode(payload, list) && list.Messages.size() == 1 &&
          list.Messages[0].Text.rfind("Lobby time: ", 0) == 0)
        return true;
    }
    return false;
  }

 private:
  bool ReadAll(uint8_t* at, size_t n) {
    while (n) {
      const ssize_t got = recv(fd_, at, n, 0);
      if (got <= 0) return false;
      at += got;
      n -= size_t(got);
    }
    return true;
  }
  int fd_;
};

// The number of the last spooled write the database holds as stored: of a fresh server's spool,
// how many were stored from it.
int64_t SpoolMark(const std::string& db) {
  sqlite3* handle = nullptr;
  sqlite3_stmt* st = nullptr;
  int64_t mark = -1;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(handle, "SELECT seq FROM spool_mark", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    mark = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(handle);
  return mark;
}

// One drain: `writes` reports wait for a held database, which is then let go.
bool RunDrain(const std::string& program, TestKdc& kdc, ticket_holder& tickets, const std::string& folder, int run,
              size_t writes, const std::string& waiting_bytes) {
  uint16_t port = FreeLoopbackPort();
  const std::string db = folder + "/drain-" + std::to_string(run) + ".db";
  const std::string log = folder + "/drain-" + std::to_string(run) + ".log";
  server_process server;
  if (!server.Start({program, "--port", std::to_string(port), "--bind", "127.0.0.1", "--db", db, "--keytab",
                     kdc.ServiceKeytab(), "--service", kdc.ServiceName(), "--realm", kdc.Realm(), "--domain",
                     kdc.Domain(), "--report-burst", "1000000", "--message-rate", "100000", "--message-burst",
                     "100000", "--waiting-bytes", waiting_bytes},
                    log, port)) {
    fprintf(stderr, "velquist-lobby did not start; see %s\n", log.c_str());
    return false;
  }
  const auto logins = tickets.LoginRequests(2);
  blocking_player writer(port), talker(port);
  if (logins.size() != 2 || !writer.Enter(logins[0]) || !talker.Enter(logins[1])) {
    fprintf(stderr, "the players did not get in; see %s\n", log.c_str());
    return false;
  }
  const long rss_before = server.MemoryKiB("VmRSS:");
  database_holder holder;
  if (!holder.Hold(db)) {
    fprintf(stderr, "the database could not be held\n");
    return false;
  }
  const double hold_start = Now();
  for (size_t i = 0; i < writes; ++i) {
    assert_report_message m;
    m.Text = "r" + std::to_string(i) + " anyone seen the ambassador near the bookshelf?";
    if (!writer.Send(lobby_protocol::Frame(m))) return false;
  }
  if (!writer.Barrier()) return false;
  const double held = Now() - hold_start;
  const long rss_held = server.MemoryKiB("VmRSS:");
  std::error_code ec;
  const auto spool = std::filesystem::file_size(db + "-spool", ec);
  holder.Release();
  const double released = Now();
  std::vector<double> round_trips;
  double drained = 0;
  for (size_t n = 0; Now() - released < 600; ++n) {
    const double said = Now();
    if (!talker.SayAndHear("line " + std::to_string(n))) return false;
    const double back = Now();
    // The spool is cut once no write waits.
    if (std::filesystem::file_size(db + "-spool", ec) == 0 && !ec) {
      drained = back - released;
      break;
    }
    round_trips.push_back(back - said);
  }
  std::sort(round_trips.begin(), round_trips.end());
  const auto at = [&](double q) {
    return round_trips.empty() ? 0.0 : 1000 * round_trips[std::min(round_trips.size() - 1, size_t(q * double(round_trips.size())))];
  };
  const int64_t stored = SpoolMark(db);
  printf("%8zu %8lld %8.1f %10.0f %9ld %9ld %9ld %9.2f %9.0f %6zu %8.1f %8.1f %8.1f\n", writes,
         static_cast<long long>(stored), held, ec ? -1.0 : double(spool), rss_before, rss_held,
         server.MemoryKiB("VmHWM:"), drained, drained > 0 ? double(stored) / drained : 0.0, round_trips.size(), at(0.5),
         at(0.99),
         round_trips.empty() ? 0.0 : 1000 * round_trips.back());
  fflush(stdout);
  return true;
}

std::vector<double> ParseList(const char* text) {
  std::vector<double> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stod(item));
  return out;
}

void Print(const std::string& server, double period, const run_result& r) {
  printf("%-15s %5zu %6.0f %5zu/%-5zu %9.0f %8.2f %8.2f %8.2f %7zu %9zu/%-9zu %6.1f %6.1f %9ld %8.1f %9ld  %s\n",
         server.c_str(), r.clients, period, r.joined, r.logged_in, r.logins_per_second, r.p50_ms, r.p99_ms, r.max_ms,
         r.lines, r.deliveries, r.expected, r.cpu_percent, r.driver_cpu_percent, r.rss_joined_kib,
         r.clients ? double(r.rss_joined_kib - r.rss_idle_kib) / double(r.clients) : 0.0, r.peak_kib, r.error.c_str());
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> clients{100, 500}, periods{10, 1};
  double seconds = 30;
  bool irc = true;
  std::vector<double> drains;
  std::string waiting_bytes = "9999999999";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--drain" && i + 1 < argc) drains = ParseList(argv[++i]);
    else if (a == "--waiting-bytes" && i + 1 < argc) waiting_bytes = argv[++i];
    else if (a == "--clients" && i + 1 < argc) clients = ParseList(argv[++i]);
    else if (a == "--periods" && i + 1 < argc) periods = ParseList(argv[++i]);
    else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--no-irc") irc = false;
    else {
      fprintf(stderr,
              "usage: %s [--clients 100,500] [--periods 10,1] [--seconds 30] [--no-irc]\n"
              "       %s --drain 20000[,...] [--waiting-bytes B]\n",
              argv[0], argv[0]);
      return 2;
    }
  }
  const std::string lobby_program = BinaryDir() + "/apps/velquist-lobby";
  const std::string irc_program = "/usr/sbin/ngircd";
  if (access(lobby_program.c_str(), X_OK) != 0) {
    fprintf(stderr, "no %s: build it first\n", lobby_program.c_str());
    return 1;
  }
  if (irc && access(irc_program.c_str(), X_OK) != 0) {
    fprintf(stderr, "no %s (scripts/setup-deps installs ngircd); the comparison is left out\n", irc_program.c_str());
    irc = false;
  }
  char folder_template[] = "/tmp/vq-lobby-load-XXXXXX";
  if (!mkdtemp(folder_template)) return 1;
  const std::string folder = folder_template;

  TestKdc kdc;
  std::string error;
  if (!kdc.Start(&error)) {
    fprintf(stderr, "KDC: %s\n", error.c_str());
    return 1;
  }
  krb5_settings::Domain = kdc.Domain();
  krb5_settings::Realm = kdc.Realm();
  krb5_settings::KdcHost = "127.0.0.1";
  krb5_settings::KdcPort = kdc.Port();
  const size_t most = drains.empty() ? size_t(*std::max_element(clients.begin(), clients.end())) : 2;
  ticket_holder tickets;
  fprintf(stderr, "fetching tickets for %zu users...\n", most);
  if (!tickets.Prepare(kdc, most, folder, &error)) {
    fprintf(stderr, "tickets: %s\n", error.c_str());
    return 1;
  }

  if (!drains.empty()) {
    printf("%8s %8s %8s %10s %9s %9s %9s %9s %9s %6s %8s %8s %8s\n", "sent", "stored", "held s", "spool B", "rss KiB",
           "held KiB", "peak KiB", "drain s", "writes/s", "chats", "p50 ms", "p99 ms", "max ms");
    bool ok = true;
    for (size_t i = 0; i < drains.size() && ok; ++i)
      ok = RunDrain(lobby_program, kdc, tickets, folder, int(i), size_t(drains[i]), waiting_bytes);
    kdc.Stop();
    if (ok) std::filesystem::remove_all(folder);
    return ok ? 0 : 1;
  }
  printf("%-15s %5s %6s %11s %9s %8s %8s %8s %7s %19s %6s %6s %9s %8s %9s\n", "server", "N", "period", "joined/in",
         "logins/s", "p50 ms", "p99 ms", "max ms", "lines", "delivered/expected", "cpu %", "drv %", "rss KiB",
         "KiB/cli", "peak KiB");
  int run = 0;
  bool lost = false;
  for (double n_value : clients) {
    const size_t n = size_t(n_value);
    for (double period : periods) {
      {
        uint16_t port = FreeLoopbackPort();
        const std::string db = folder + "/lobby-" + std::to_string(run) + ".db";
        server_process server;
        // Room and budget limits opened up: one room holds everybody.
        if (!server.Start({lobby_program, "--port", std::to_string(port), "--bind", "127.0.0.1", "--db", db, "--keytab",
                           kdc.ServiceKeytab(), "--service", kdc.ServiceName(), "--realm", kdc.Realm(), "--domain",
                           kdc.Domain(), "--room-members", std::to_string(std::max<size_t>(n, 100))},
                          folder + "/lobby-" + std::to_string(run) + ".log", port)) {
          fprintf(stderr, "velquist-lobby did not start; see %s/lobby-%d.log\n", folder.c_str(), run);
          return 1;
        }
        lobby_protocol protocol(tickets.LoginRequests(n));
        load_driver driver(protocol, server, port);
        const run_result r = driver.Run(n, period, seconds);
        lost |= r.deliveries < r.expected || r.joined < n;
        Print(protocol.Name(), period, r);
      }
      if (irc) {
        uint16_t port = FreeLoopbackPort();
        const std::string conf = folder + "/ngircd-" + std::to_string(run) + ".conf";
        std::ofstream(conf) << "[Global]\nName = irc.bench.test\nInfo = load benchmark\nListen = 127.0.0.1\n"
                               "Ports = " << port
                            << "\nMotdPhrase = bench\n"
                               "[Limits]\nMaxConnections = 0\nMaxConnectionsIP = 0\nMaxJoins = 0\n"
                               "PingTimeout = 300\nPongTimeout = 60\n"
                               "[Options]\nDNS = no\nIdent = no\nPAM = no\n";
        server_process server;
        if (!server.Start({irc_program, "--nodaemon", "--passive", "--config", conf},
                          folder + "/ngircd-" + std::to_string(run) + ".log", port)) {
          fprintf(stderr, "ngircd did not start; see %s/ngircd-%d.log\n", folder.c_str(), run);
          return 1;
        }
        irc_protocol protocol;
        load_driver driver(protocol, server, port);
        const run_result r = driver.Run(n, period, seconds);
        lost |= r.deliveries < r.expected || r.joined < n;
        Print(protocol.Name(), period, r);
      }
      ++run;
    }
  }
  kdc.Stop();
  // The servers' logs tell why a client was dropped.
  if (lost) {
    // Only the logs: the users' keytabs and tickets go in any case.
    for (size_t i = 0; i < most; ++i) std::filesystem::remove_all(folder + "/bench" + std::to_string(i));
    fprintf(stderr, "deliveries were lost or still in flight; the server logs stay in %s\n", folder.c_str());
  } else {
    std::filesystem::remove_all(folder);
  }
  return 0;
}
