// The loop: the listener, each connection's frames and their dispatch, the login, the output and the
// drop of a connection.
#include "lobby/lobby_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "lobby/lobby_server_internal.h"
#include "online/framing.h"

namespace lobby {

namespace {

constexpr int64_t kOutputCap = SEND_BACKLOG_LIMIT;  // the client's own cap
// Descriptors kept back from connections: the database, the keytab, the replay cache, the
// Kerberos configuration, and the connections accepted in one pass before the closed ones go.
constexpr rlim_t kReservedDescriptors = 64;
constexpr int kAcceptsPerPass = 16;
// Most datagrams read in one pass, and the LAN replies one address gets: a second's worth and a few.
constexpr int kLanQueriesPerPass = 32;
constexpr double kLanRepliesPerSecond = 2, kLanReplyBurst = 5;
// A login request is an AP-REQ and a sealed version: nothing before the login is longer.
constexpr size_t kMostBeforeLogin = 2048;
// How long a leaver's id is not handed out again: the game forgets a leaver two seconds after it
// heard of the leave, and a busy machine hears of it late.
constexpr int64_t kIdRestMs = 10000;

// A loop that has not finished a pass for this long is held up (a pass waits at most half a
// second for events).
constexpr int64_t kHeldUpMs = 1000;

// How long a stopping server waits for a busy database to take the writes that wait.
constexpr int64_t kStopWaitMs = 10000;
// The database is asked at start-up, when nothing is served yet, to wait this long for a lock.
constexpr int kStartBusyWaitMs = 5000;

// A connection silent for longer than a game ever is is lost, and a new login of its account
// takes its place. The game tells a player whose login was refused as already logged in to wait up
// to 30 s.
constexpr int64_t kSilentLostMs = int64_t(HONEST_SILENCE_SECONDS) * 1000;

// Loopback, the private ranges and link-local addresses.
bool IsLocalNetwork(uint32_t ip) {
  return (ip >> 24) == 127 || (ip >> 24) == 10 || (ip >> 20) == ((172u << 4) | 1) || (ip >> 16) == ((192u << 8) | 168) ||
         (ip >> 16) == ((169u << 8) | 254);
}

}  // namespace

void ServerLog(const char* format, ...) {
  char stamp[32];
  const time_t now = time(nullptr);
  tm utc;
  gmtime_r(&now, &utc);
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  va_list args;
  va_start(args, format);
  char line[1024];
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  fprintf(stderr, "%s velquist-lobby: %s\n", stamp, line);
}

// Keeps the players' connections alive while the loop is held up. A write that waits for a busy
// disk (or for a database another program holds) can keep the loop from its keep-alives for as
// long as a player's silence limit, and the player takes the lobby for gone, mid-round. At the end
// of each pass the loop tells the guard which logged-in connections stand at a frame boundary on
// the wire; while no pass has ended for kHeldUpMs, the guard sends those their keep-alives itself.
// Every send on a connection and every close happen under the guard's lock.
struct lobby_server::keep_alive_guard {
  struct wire {
    int64_t LastSend = 0;
    bool AtBoundary = false;
    std::vector<uint8_t> Rest;  // of a keep-alive the socket took only part of: it goes first
  };
  std::mutex Lock;
  std::condition_variable Wake;
  bool Stop = false;
  int64_t Beat = 0;  // the end of the loop's last pass
  std::map<int, wire> Wires;  // logged-in connections, by descriptor
  std::vector<uint8_t> Frame;  // one keep-alive with its length
  int64_t PeriodMs = 10000;
  uint64_t SentWhileHeld = 0;
  std::thread Thread;

  void Run() {
    std::unique_lock<std::mutex> hold(Lock);
    while (!Stop) {
      Wake.wait_for(hold, std::chrono::milliseconds(250));
      const int64_t now = NowMs();
      if (Stop || now - Beat < kHeldUpMs) continue;
      for (auto& [fd, w] : Wires) {
        if (!w.AtBoundary || !w.Rest.empty() || now - w.LastSend < PeriodMs) continue;
        // A full or failed socket is the loop's to handle once it runs again.
        const ssize_t n = send(fd, Frame.data(), Frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) continue;
        if (size_t(n) < Frame.size()) w.Rest.assign(Frame.begin() + n, Frame.end());
        w.LastSend = now;
        ++SentWhileHeld;
      }
    }
  }
};

lobby_server::lobby_server(server_config config)
    : guard_(std::make_unique<keep_alive_guard>()), config_(std::move(config)) {}

lobby_server::~lobby_server() {
  if (spool_fd_ >= 0) close(spool_fd_);
  {
    std::lock_guard<std::mutex> hold(guard_->Lock);
    guard_->Stop = true;
    guard_->Wires.clear();
  }
  guard_->Wake.notify_all();
  if (guard_->Thread.joinable()) guard_->Thread.join();
  FlushRefusals(true);
  for (auto& [fd, c] : connections_) {
    if (c->Auth) krb5_auth_con_free(krb5_->context(), c->Auth);
    close(fd);
  }
  connections_.clear();
  if (listener_ >= 0) close(listener_);
  if (lan_ >= 0) close(lan_);
  if (krb5_) {
    if (service_) krb5_free_principal(krb5_->context(), service_);
    if (keytab_) krb5_kt_close(krb5_->context(), keytab_);
  }
  // The database is let go before the lock that keeps other servers from it.
  store_.Close();
  if (lock_fd_ >= 0) close(lock_fd_);
}

bool lobby_server::Start(std::string* error) {
  const int64_t start_us = WallMicroseconds();
  // Replays are caught against the database's own records (CheckReplay): the library keeps none,
  // so no file of its own can be lost, emptied or damaged behind the server's back.
  setenv("KRB5RCACHENAME", "none:", 1);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  const rlim_t wanted = rlim_t(config_.MaxConnections) + kReservedDescriptors;
  if (files.rlim_cur < wanted && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = std::min(wanted, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
    getrlimit(RLIMIT_NOFILE, &files);
  }
  max_connections_ = files.rlim_cur > kReservedDescriptors + 1
                         ? std::min<size_t>(config_.MaxConnections, size_t(files.rlim_cur - kReservedDescriptors))
                         : 1;
  krb5_settings::Domain = config_.Domain;
  krb5_settings::Realm = config_.Realm;
  krb5_ = std::make_unique<async_krb5_wrapper>();
  if (!krb5_->context()) {
    *error = "no Kerberos context";
    return false;
  }
  // What can be checked comes before anything is made or changed, so that a start that fails
  // leaves the data as it found it.
  const krb5_error_code err =
      krb5_->OpenServiceKeytab(&keytab_, config_.Service.c_str(), config_.Keytab.c_str(), &service_);
  if (err) {
    std::string why = KerberosErrorText(krb5_->context(), err);
    struct stat st {};
    if (err == ENOENT && stat(config_.Keytab.c_str(), &st) != 0)
      why = errno == ENOENT ? "it is missing" : strerror(errno);
    else if (err == ENOENT)
      why = S_ISDIR(st.st_mode) ? "it is a folder, not a keytab" : "it is not a file";
    *error = "cannot use the service keytab " + config_.Keytab + " for " + config_.Service + ": " + why +
             ": put a keytab that holds " + config_.Service + " there (kadmin's ktadd makes one), or name another "
             "with --keytab (or the principal it holds with --service)";
    return false;
  }
  skew_ = AllowedSkew(krb5_->context());
  if (!config_.DataFolder.empty() && mkdir(config_.DataFolder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot make the data folder " + config_.DataFolder + ": " + strerror(errno) + ": " +
             (errno == ENOENT ? "make the folder it is in, or " : "") + "name another with --data";
    return false;
  }
  if (!LockDatabase(error) || !BindSockets(error) || !OpenDatabase(error)) return false;
  store_.SetBusyWait(kStartBusyWaitMs);
  // What waited for the database when the server before this one ended comes first.
  if (!ReplaySpool(error)) return false;
  // The matches of a server that stopped went with it: their open games end now, and the
  // settlement of their journals counts from here.
  if (!store_.EndOpenGames(WallSeconds())) {
    *error = store_.Busy() ? config_.Database + " is held by another program (" + store_.LastError() +
                                 "), and the games the server before left open cannot be ended: end that program's "
                                 "transaction, or the program, and start the server again"
                           : "cannot end the games left open: " + store_.LastError();
    return false;
  }
  // Last of the steps that change the data: a start that failed before accepted no login, and
  // leaves the clean stop for the next to prove.
  const bool clean_stop = CheckReplayRecords(start_us);
  for (const auto& name : config_.Rooms) AddPermanentRoom(name);
  // The port is bound, but another program that bound it too meanwhile may listen first.
  if (listen(listener_, 128) != 0) {
    *error = "cannot listen on " + config_.Bind + ":" + std::to_string(port_) + ": " + strerror(errno);
    // No login was taken: the records are as complete as that clean stop proved them.
    if (clean_stop) RecordCleanStop();
    return false;
  }
  std::vector<uint8_t> keep_alive;
  if (!Encode(keep_alive_message{}, keep_alive)) {
    *error = "cannot encode a keep-alive";
    return false;
  }
  guard_->Frame = {uint8_t(keep_alive.size() >> 8), uint8_t(keep_alive.size() & 0xFF)};
  guard_->Frame.insert(guard_->Frame.end(), keep_alive.begin(), keep_alive.end());
  guard_->PeriodMs = int64_t(config_.KeepAliveSeconds) * 1000;
  guard_->Beat = NowMs();
  guard_->Thread = std::thread([g = guard_.get()] { g->Run(); });
  // From here on a busy database holds a write back, never the loop.
  store_.SetBusyWait(0);
  // What the database holds (accounts, journals, the replay records) is the server's alone, as its
  // spool is; older servers left it, and the files beside it, readable to every user.
  for (const char* beside : {"", "-wal", "-shm"}) {
    const std::string path = config_.Database + beside;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !(st.st_mode & 077)) continue;
    if (chmod(path.c_str(), 0600) == 0)
      ServerLog("%s made private (mode 0600, where it was %03o)", path.c_str(), unsigned(st.st_mode & 0777));
    else
      ServerLog("%s cannot be made private: %s", path.c_str(), strerror(errno));
  }
  ServerLog("listening on %s:%u, database %s (schema %d), up to %zu connections", config_.Bind.c_str(), port_,
            config_.Database.c_str(), store_.SchemaVersion(), max_connections_);
  return true;
}

namespace {

// The process that holds a lock on the file of this device and inode, as the system lists it; 0
// when none is listed.
long LockHolder(dev_t device, ino_t inode) {
  FILE* f = fopen("/proc/locks", "re");
  if (!f) return 0;
  long holder = 0;
  char line[256];
  while (!holder && fgets(line, sizeof line, f)) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line starts "1: -> ".
    char kind[16], mode[16], access[16];
    long pid = 0;
    unsigned high = 0, low = 0;
    unsigned long long node = 0;
    if (sscanf(line, "%*d: %15s %15s %15s %ld %x:%x:%llu", kind, mode, access, &pid, &high, &low, &node) == 7 &&
        !strcmp(kind, "FLOCK") && high == major(device) && low == minor(device) && node == inode)
      holder = pid;
  }
  fclose(f);
  return holder;
}

}  // namespace

bool lobby_server::LockDatabase(std::string* error) {
  // Beside the database, as its spool: whoever serves the database holds this lock for as long as
  // it runs, and the system lets it go with the process, however that ends.
  const std::string path = config_.Database + "-lock";
  lock_fd_ = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  struct stat st {};
  if (lock_fd_ < 0 || fstat(lock_fd_, &st) != 0) {
    // Where the lock cannot be made, the database could not be either: the operator hears why.
    const std::string why = "cannot open " + path + ": " + strerror(errno);
    const std::string trouble = DatabaseFileTrouble(config_.Database);
    *error = "cannot use the database " + config_.Database + ": " + (trouble.empty() ? why : trouble);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = path + " is not a regular file";
    return false;
  }
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) {
    *error = "cannot lock " + path + ": " + strerror(errno);
    return false;
  }
  const long holder = LockHolder(st.st_dev, st.st_ino);
  *error = config_.Database + " is in use by another lobby server (" +
           (holder ? "process " + std::to_string(holder) : std::string("a process the system does not name")) +
           ", which holds " + path + "): nothing of it is changed; stop that server first, or start this one on "
           "another database";
  return false;
}

bool lobby_server::BindSockets(std::string* error) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(config_.Port);
  inet_pton(AF_INET, config_.Bind.c_str(), &addr.sin_addr);
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = "cannot listen on " + config_.Bind + ":" + std::to_string(config_.Port) + ": " + strerror(errno);
    return false;
  }
  socklen_t len = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  if (config_.LanReplies) {
    lan_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    addr.sin_port = htons(port_);
    if (lan_ < 0 || bind(lan_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      *error = "cannot listen for LAN queries on UDP port " + std::to_string(port_) + ": " + strerror(errno);
      return false;
    }
  }
  return true;
}

void lobby_server::Run(const volatile int* stop) {
  while (!*stop) RunOnce(500);
  FlushRefusals(true);
  // The writes that wait are stored before the stop, when the database lets them in time.
  store_.SetBusyWait(int(kStepRetryMs));
  const int64_t give_up = NowMs() + kStopWaitMs;
  while (!RunSteps() && NowMs() < give_up) {
  }
  if (!steps_.empty()) {
    SpoolWaiting();
    const size_t spooled =
        size_t(std::count_if(steps_.begin(), steps_.end(), [](const waiting_write& w) { return w.Seq != 0; }));
    ServerLog("stopping: the database is still busy; %zu writes that wait for it stay in %s for the next start, %zu "
              "that could not be kept there are lost",
              spooled, spool_path_.c_str(), steps_.size() - spooled);
  }
  store_.SetBusyWait(kStartBusyWaitMs);
  RecordCleanStop();
}

void lobby_server::RunOnce(int timeout_ms) {
  std::vector<pollfd> fds;
  // Out of descriptors the listener rests a moment: polling it would report it ready at once.
  const bool accepting = NowMs() >= accept_paused_until_;
  fds.push_back({accepting ? listener_ : -1, POLLIN, 0});
  fds.push_back({lan_, POLLIN, 0});  // a negative descriptor is passed over
  for (auto& [fd, c] : connections_) {
    short events = c->Closing ? 0 : POLLIN;
    if (c->Out.size() > c->OutSent) events |= POLLOUT;
    fds.push_back({fd, events, 0});
  }
  if (!accepting) timeout_ms = std::min(timeout_ms, 100);
  // Writes that drain go on in the next pass at once; those that wait for a busy database, soon.
  if (!steps_.empty()) timeout_ms = int(std::clamp<int64_t>(steps_retry_at_ - NowMs(), 0, timeout_ms));
  const int n = poll(fds.data(), fds.size(), timeout_ms);
  if (n > 0) {
    // The connections first: a login that has arrived no longer counts against the newcomers.
    for (size_t i = 2; i < fds.size(); ++i) {
      auto it = connections_.find(fds[i].fd);
      if (it == connections_.end()) continue;
      connection& c = *it->second;
      if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL) && !(fds[i].revents & POLLIN)) {
        Drop(c, "connection lost");
        continue;
      }
      if (fds[i].revents & POLLOUT) Flush(c);
      if (!c.Dead && !c.DropReason && (fds[i].revents & POLLIN)) ReadFrom(c);
    }
    if (fds[0].revents & POLLIN) Accept();
    if (fds[1].revents & POLLIN) OnLanQuery();
  }
  Tick();
  // The writes that came in this pass and wait are kept in the spool, with one sync, before the
  // loop goes on.
  if (!steps_.empty()) SpoolWaiting();
  // Output goes out once a pass per connection, not once a message: a busy room would otherwise
  // cost one system call for every line and every listener.
  for (auto& [fd, c] : connections_)
    if (!c->Dead && c->Out.size() > c->OutSent) Flush(*c);
  // Closed connections leave only here, so no handler ever sees its connection vanish.
  for (auto it = connections_.begin(); it != connections_.end();) {
    connection& c = *it->second;
    if (c.DropReason && !c.Dead) Drop(c, c.DropReason);
    if (c.Closing && !c.Dead && c.OutSent >= c.Out.size()) Drop(c, "closed by the server");
    ++it;
  }
  // The guard learns what stands on the wire now, and no descriptor closes under it.
  std::lock_guard<std::mutex> hold(guard_->Lock);
  std::map<int, keep_alive_guard::wire> wires;
  for (auto it = connections_.begin(); it != connections_.end();) {
    connection& c = *it->second;
    if (c.Dead) {
      if (c.Auth) krb5_auth_con_free(krb5_->context(), c.Auth);
      close(c.Fd);
      it = connections_.erase(it);
      continue;
    }
    if (c.Player.ID && !c.Closing) {
      auto known = guard_->Wires.find(c.Fd);
      keep_alive_guard::wire w;
      if (known != guard_->Wires.end()) w = std::move(known->second);
      else w.AtBoundary = c.Out.empty();  // a newcomer's lists may still be on their way
      w.LastSend = std::max(w.LastSend, c.LastSend);
      wires[c.Fd] = std::move(w);
    }
    ++it;
  }
  guard_->Wires = std::move(wires);
  guard_->Beat = NowMs();
}

bool lobby_server::Take(bucket& b, double per_second, double burst, int64_t now) {
  if (!b.Time) b.Tokens = burst;
  b.Tokens = std::min(burst, b.Tokens + double(now - b.Time) * per_second / 1000.0);
  b.Time = now;
  if (b.Tokens < 1) return false;
  b.Tokens -= 1;
  return true;
}

void lobby_server::OnLanQuery() {
  // A few datagrams a pass, so that a flood of them waits its turn behind the players.
  for (int i = 0; i < kLanQueriesPerPass; ++i) {
    uint8_t buffer[65536];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(lan_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return;
    // Anything but a query is not ours to answer; nothing is logged, so a flood fills no log.
    lan_query_message query;
    if (n == 0 || !Decode(std::span<const uint8_t>(buffer, size_t(n)), query) || from.sin_port == 0) continue;
    // Discovery is local by nature; answering the whole internet would make the lobby a
    // reflector that multiplies a forged query several times over.
    const uint32_t ip = ntohl(from.sin_addr.s_addr);
    if (!IsLocalNetwork(ip)) continue;
    // A client asks every few seconds; more replies to one address would only feed a flood.
    const int64_t now = NowMs();
    if (lan_budgets_.size() >= 4096 && !lan_budgets_.count(ip)) {
      // Full ones are as good as new; the rest are forgotten only when nothing else is left.
      std::erase_if(lan_budgets_, [&](const auto& e) {
        return e.second.Tokens + double(now - e.second.Time) * kLanRepliesPerSecond / 1000.0 >= kLanReplyBurst;
      });
      if (lan_budgets_.size() >= 4096) lan_budgets_.clear();
    }
    if (!Take(lan_budgets_[ip], kLanRepliesPerSecond, kLanReplyBurst, now)) continue;
    lan_reply_message reply;
    reply.Port = port_;
    reply.Name = config_.Name.empty() ? config_.Service : config_.Name;
    std::vector<uint8_t> bytes;
    if (!Encode(reply, bytes)) return;
    sendto(lan_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
  }
}

void lobby_server::Accept() {
  for (int i = 0; i < kAcceptsPerPass; ++i) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        ServerLog("cannot accept: %s; not accepting for a moment", strerror(errno));
        accept_paused_until_ = NowMs() + 100;
      }
      return;
    }
    const uint32_t ip = ntohl(addr.sin_addr.s_addr);
    size_t open = 0;
    for (auto& [other_fd, other] : connections_) open += other->Dead ? 0 : 1;
    if (open >= max_connections_) {
      // Full: a connection that has not logged in yet gives way, or the newcomer is turned away.
      connection* oldest = nullptr;
      for (auto& [other_fd, other] : connections_)
        if (!other->Dead && !other->Player.ID && !other->Closing && (!oldest || other->Serial < oldest->Serial))
          oldest = other.get();
      if (!oldest) {
        close(fd);
        continue;
      }
      Drop(*oldest, "making room for a newer connection");
    }
    LimitPending(ip);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto c = std::make_unique<connection>();
    c->Fd = fd;
    c->IP = ip;
    c->RemotePort = ntohs(addr.sin_port);
    c->Accepted = c->LastReceive = c->LastSend = c->BudgetTime = NowMs();
    c->Serial = next_serial_++;
    c->Budget = config_.MessageBurst;
    connections_[fd] = std::move(c);
  }
}

void lobby_server::Drop(connection& c, const char* why) {
  if (c.Dead) return;
  c.Dead = true;
  if (c.Player.ID) {
    ServerLog("%s (client %u) leaves: %s", c.Principal.c_str(), c.Player.ID, why);
    resting_ids_[c.Player.ID] = NowMs();
    EndInvitation(c, "the peer left");
    const uint32_t now = WallSeconds();
    if (now > c.Player.LoginTimestamp) {
      player_stats gain{};
      gain[0] = now - c.Player.LoginTimestamp;
      c.Player.Stats[0] += gain[0];
      Store({.Kind = write_kind::stats, .Principal = c.Principal, .Gain = gain});
    }
    std::vector<uint32_t> joined;
    for (auto& [id, r] : rooms_)
      if (std::find(r.Members.begin(), r.Members.end(), c.Player.ID) != r.Members.end()) joined.push_back(id);
    for (uint32_t id : joined) LeaveRoom(c, id);
    // Only those who were told of the player are told that he left.
    if (c.Joined) {
      player_list_update_message leave;
      player_update u;
      u.Op = PLAYER_OP_LEAVE;
      u.ID = c.Player.ID;
      leave.Updates.push_back(u);
      SendToAll(leave, c.Player.ID);
    }
  } else if (!c.Noted) {
    NoteRefused(c, std::string("closed: ") + why);
  }
}

void lobby_server::Flush(connection& c) {
  std::lock_guard<std::mutex> hold(guard_->Lock);
  auto wire = guard_->Wires.find(c.Fd);
  if (wire != guard_->Wires.end()) {
    // What the guard could not send whole comes before anything else.
    std::vector<uint8_t>& rest = wire->second.Rest;
    while (!c.Dead && !rest.empty()) {
      const ssize_t n = send(c.Fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n > 0) {
        rest.erase(rest.begin(), rest.begin() + n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        c.DropReason = "send failed";
        return;
      }
    }
  }
  while (!c.Dead && c.OutSent < c.Out.size()) {
    const ssize_t n = send(c.Fd, c.Out.data() + c.OutSent, c.Out.size() - c.OutSent, MSG_NOSIGNAL);
    if (n > 0) {
      c.OutSent += size_t(n);
      c.ListAllowance = std::max<int64_t>(0, c.ListAllowance - n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      c.DropReason = "send failed";
      return;
    }
  }
  if (wire != guard_->Wires.end()) {
    wire->second.AtBoundary = c.OutSent == c.Out.size();
    wire->second.LastSend = std::max(wire->second.LastSend, c.LastSend);
  }
  if (c.OutSent == c.Out.size()) {
    c.Out.clear();
    // A new player's lists leave a buffer many times the usual size behind.
    if (c.Out.capacity() > 65536) c.Out.shrink_to_fit();
    c.OutSent = 0;
  } else if (c.OutSent > 65536) {
    c.Out.erase(c.Out.begin(), c.Out.begin() + ptrdiff_t(c.OutSent));
    c.OutSent = 0;
  }
}

void lobby_server::SendEncoded(connection& c, const std::vector<uint8_t>& bytes) {
  if (c.Dead || c.DropReason) return;
  if (int64_t(c.Out.size() - c.OutSent + PACKET_SIZE_BYTES + bytes.size()) > kOutputCap + c.ListAllowance) {
    // A reader this far behind cannot catch up; dropping it keeps the server's memory bounded.
    c.DropReason = "output backlog full";
    return;
  }
  c.Out.push_back(uint8_t(bytes.size() >> 8));
  c.Out.push_back(uint8_t(bytes.size() & 0xFF));
  c.Out.insert(c.Out.end(), bytes.begin(), bytes.end());
  c.LastSend = NowMs();
}

lobby_server::connection* lobby_server::ByPrincipal(const std::string& principal) {
  for (auto& [fd, c] : connections_)
    if (c->Player.ID && !c->Dead && c->Principal == principal) return c.get();
  return nullptr;
}

lobby_server::connection* lobby_server::BySerial(uint64_t serial) {
  for (auto& [fd, c] : connections_)
    if (c->Serial == serial) return c.get();
  return nullptr;
}

lobby_server::connection* lobby_server::ByID(uint32_t id) {
  if (!id) return nullptr;
  for (auto& [fd, c] : connections_)
    if (c->Player.ID == id && !c->Dead) return c.get();
  return nullptr;
}

void lobby_server::ReadFrom(connection& c) {
  uint8_t buffer[16384];
  const ssize_t n = recv(c.Fd, buffer, sizeof buffer, 0);
  if (n == 0) {
    Drop(c, "closed by the client");
    return;
  }
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) Drop(c, "receive failed");
    return;
  }
  c.In.insert(c.In.end(), buffer, buffer + n);
  size_t at = 0;
  while (!c.Dead && !c.Closing && c.In.size() - at >= PACKET_SIZE_BYTES) {
    const size_t len = size_t(c.In[at]) << 8 | c.In[at + 1];
    if (!c.Player.ID && len > kMostBeforeLogin) {
      // Known from its length alone: nothing of it is kept.
      Drop(c, "frame too long before the login");
      return;
    }
    if (c.In.size() - at < PACKET_SIZE_BYTES + len) break;
    const std::vector<uint8_t> payload(c.In.begin() + ptrdiff_t(at + PACKET_SIZE_BYTES),
                                       c.In.begin() + ptrdiff_t(at + PACKET_SIZE_BYTES + len));
    at += PACKET_SIZE_BYTES + len;
    c.LastReceive = NowMs();
    // The budget refills at the configured rate up to the burst.
    const int64_t now = NowMs();
    c.Budget = std::min<double>(config_.MessageBurst, c.Budget + double(now - c.BudgetTime) * config_.MessageRate / 1000.0);
    c.BudgetTime = now;
    if (c.Budget < 1) {
      Drop(c, "message budget exceeded");
      return;
    }
    c.Budget -= 1;
    Handle(c, payload);
  }
  c.In.erase(c.In.begin(), c.In.begin() + ptrdiff_t(at));
}

void lobby_server::Handle(connection& c, const std::vector<uint8_t>& payload) {
  message_header h;
  if (!PeekHeader(payload, h)) {
    Drop(c, "not a lobby message");
    return;
  }
  if (!c.Player.ID) {
    keep_alive_message keep_alive;
    if (h.Type == TYPE_LOBBY_LOGIN_PACKET)
      OnLogin(c, payload);
    else if (h.Type != TYPE_LOBBY_KEEP_ALIVE_PACKET)
      Drop(c, "message before the login");
    else if (!Decode(payload, keep_alive))
      Drop(c, "malformed message");
    return;
  }
  if (!IsMessageType(h.Type)) {
    Refuse(c, "message of unknown type", " " + std::to_string(h.Type));
    return;
  }
  auto bad = [&] { Drop(c, "malformed message"); };
  switch (h.Type) {
    case TYPE_LOBBY_KEEP_ALIVE_PACKET: {
      keep_alive_message m;
      if (!Decode(payload, m)) bad();
      return;
    }
    case TYPE_LOBBY_JOIN_PACKET: {
      join_request_message m;
      if (!Decode(payload, m)) return bad();
      return OnJoin(c, m);
    }
    case TYPE_LOBBY_CHAT_PACKET: {
      chat_message m;
      if (!Decode(payload, m)) return bad();
      if (!c.Joined) return;
      return OnChat(c, m);
    }
    case TYPE_LOBBY_JOIN_ROOM_PACKET: {
      join_room_message m;
      if (!Decode(payload, m)) return bad();
      if (!c.Joined) return;
      return OnJoinRoom(c, m);
    }
    case TYPE_LOBBY_CREATE_ROOM_PACKET: {
      create_room_message m;
      if (!Decode(payload, m)) return bad();
      if (!c.Joined) return;
      return OnCreateRoom(c, m);
    }
    case TYPE_LOBBY_LEAVE_ROOM_PACKET: {
      leave_room_message m;
      if (!Decode(payload, m)) return bad();
      if (!c.Joined) return;
      return OnLeaveRoom(c, m.RoomID);
    }
    case TYPE_LOBBY_SET_IDLE_PACKET: {
      set_idle_message m;
      if (!Decode(payload, m)) return bad();
      if (!c.Joined) return;
      return OnSetIdle(c, m);
    }
    case TYPE_LOBBY_ASSERT_PACKET: {
      assert_report_message m;
      if (!Decode(payload, m)) return bad();
      if (!Takes()) return Refuse(c, "report while the writes that wait for the database fill their room");
      if (!TakeReport(c)) return;
      Store({.Kind = write_kind::assert_report,
             .Now = WallSeconds(),
             .Number = config_.ReportsKept,
             .Principal = c.Principal,
             .Text = m.Text});
      return;
    }
    case TYPE_LOBBY_INVITE_PACKET: {
      invite_message m;
      if (!Decode(payload, m)) return bad();
      if (!c.Joined) return;
      return OnInvite(c, m);
    }
    case TYPE_LOBBY_INVITE_ANSWER_PACKET: {
      invite_answer_message m;
      if (!Decode(payload, m)) return bad();
      if (!c.Joined) return;
      return OnInviteAnswer(c, m);
    }
    case TYPE_LOBBY_CONNECTION_STRING_PACKET: {
      connection_string_message m;
      if (!Decode(payload, m)) return bad();
      return OnConnectionString(c, m);
    }
    case TYPE_LOBBY_CANDIDATE_PACKET: {
      // Opened whatever the state: every sealed message moves the session's sequence number.
      candidate_message m;
      if (!Decode(payload, m)) return bad();
      return OnCandidate(c, m);
    }
    case TYPE_LOBBY_IN_MATCH_PACKET: {
      in_match_message m;
      if (!Decode(payload, m)) return bad();
      return OnInMatch(c, m);
    }
    case TYPE_LOBBY_GAME_ID_REQUEST_PACKET: {
      game_id_request_message m;
      if (!Decode(payload, m)) return bad();
      return OnGameIDRequest(c, m);
    }
    case TYPE_LOBBY_GAME_ID_CONFIRMATION_PACKET: {
      game_id_confirmation_message m;
      if (!Decode(payload, m)) return bad();
      return OnGameIDConfirmation(c, m);
    }
    case TYPE_LOBBY_JOURNAL_PACKET: {
      journal_message m;
      if (!Decode(payload, m)) return bad();
      return OnJournal(c, m);
    }
    case TYPE_LOBBY_LOGIN_PACKET:
      return Drop(c, "second login on one connection");
    default:
      Refuse(c, "message of a type the lobby does not take", " " + std::to_string(h.Type));
      return;
  }
}

void lobby_server::OnLogin(connection& c, const std::vector<uint8_t>& payload) {
  login_request_message m;
  if (!Decode(payload, m)) return Drop(c, "malformed login");
  krb5_context ctx = krb5_->context();
  // Code 1 is the game's "already logged in"; 0 any other refusal.
  auto fail = [&](uint32_t code) {
    login_failed_message f;
    f.Code = code;
    f.IP = c.IP;  // the requester's address, as the lobby saw it
    f.Port = c.RemotePort;
    Send(c, f);
    c.Closing = true;
  };
  // The database cannot store the login now: the game's answer for an account that is on asks its
  // player to wait a little and try again, and keeps what he logged in with.
  auto busy = [&](const char* what) {
    NoteRefused(c, std::string("login refused: the database is busy, ") + what);
    fail(1);
  };
  auto refuse = [&](const char* why, krb5_error_code err) {
    std::string what = std::string("login refused: ") + why;
    if (err) {
      what += ": " + KerberosErrorText(ctx, err);
    }
    NoteRefused(c, what);
    fail(0);
  };
  if (krb5_->CreateServerAuthContext(&c.Auth)) return refuse("no authentication context", 0);
  // The sealed messages of the session (the version, the candidates) need a replay cache in the
  // context; with the library's "none" type it is the database that catches replays.
  krb5_rcache rcache = nullptr;
  const krb5_data piece{KV5M_DATA, unsigned(config_.Service.size()), const_cast<char*>(config_.Service.data())};
  krb5_error_code err = krb5_get_server_rcache(ctx, &piece, &rcache);
  if (!err) err = krb5_auth_con_setrcache(ctx, c.Auth, rcache);  // the context closes it
  if (err) return refuse("no replay cache", err);
  krb5_data apreq{KV5M_DATA, unsigned(m.ApReq.size()), reinterpret_cast<char*>(m.ApReq.data())};
  krb5_ticket* ticket = nullptr;
  err = krb5_rd_req(ctx, &c.Auth, &apreq, service_, keytab_, nullptr, &ticket);
  if (err) return refuse("bad AP-REQ", err);
  // The login's bytes travel in clear: whoever saw them must not log in with them again.
  const uint32_t now = WallSeconds();
  std::string replay_why;
  bool replay_busy = false;
  if (!CheckReplay(c, now, &replay_why, &replay_busy)) {
    krb5_free_ticket(ctx, ticket);
    if (replay_busy) return busy("its replay record waits");
    return refuse(replay_why.c_str(), 0);
  }
  // Only a plain user of our own realm plays; its name is the one shown to everybody.
  std::string user;
  krb5_const_principal client = ticket->enc_part2->client;
  if (krb5_princ_size(ctx, client) == 1 && krb5_realm_compare(ctx, client, service_)) {
    const krb5_data* name = krb5_princ_component(ctx, client, 0);
    user.assign(name->data, name->length);
  }
  krb5_free_ticket(ctx, ticket);
  if (user.empty() || user.size() >= USERNAME_LENGTH_LIMIT || user.find('\0') != std::string::npos)
    return refuse("not a player principal", 0);

  // The version was sealed with the client's own subkey, before the AP-REP replaces it.
  krb5_data sealed{KV5M_DATA, unsigned(m.VersionPriv.size()), reinterpret_cast<char*>(m.VersionPriv.data())};
  krb5_data opened{};
  if ((err = krb5_rd_priv(ctx, c.Auth, &sealed, &opened, nullptr))) return refuse("bad sealed version", err);
  std::array<uint16_t, 4> version{};
  const bool version_ok =
      UnpackClientVersion({reinterpret_cast<const uint8_t*>(opened.data), opened.length}, version);
  krb5_free_data_contents(ctx, &opened);
  if (!version_ok) return refuse("bad client version", 0);

  krb5_data aprep{};
  if ((err = krb5_mk_rep(ctx, c.Auth, &aprep))) return refuse("cannot make AP-REP", err);
  login_accepted_message a;
  a.ApRep.assign(reinterpret_cast<uint8_t*>(aprep.data), reinterpret_cast<uint8_t*>(aprep.data) + aprep.length);
  krb5_free_data_contents(ctx, &aprep);

  // A loop held up since its last pass heard nobody meanwhile: that time is nobody's silence.
  const int64_t now_ms = NowMs();
  const int64_t deaf = last_tick_ && now_ms - last_tick_ > kHeldUpMs ? now_ms - last_tick_ - kHeldUpMs : 0;
  for (auto& [fd, other] : connections_) {
    if (other.get() != &c && other->Player.ID && !other->Dead && other->Principal == user) {
      // Its game would have spoken by now: that connection was lost without a close, and its
      // player is back.
      if (now_ms - other->LastReceive - deaf > kSilentLostMs) {
        Drop(*other, "silent, and its account logs in again");
        continue;
      }
      NoteRefused(c, "login refused: already logged in",
                  " (" + user + ", as client " + std::to_string(other->Player.ID) + ")");
      return fail(1);
    }
  }

  // An account that logs in and out without end would fill the log and send every player the
  // lists' changes each time. The refusal is the one the game knows for an account that is on: it
  // asks its player to wait a little.
  if (!TakeBudget(login_budgets_, user, config_.LoginRate, config_.LoginBurst)) {
    NoteRefused(c, "login refused: too many logins of its account", " (" + user + ")");
    return fail(1);
  }

  // Not behind the writes that wait: a long queue drains over many passes, and logins go on
  // meanwhile. Its statistics are the stored ones and the gains that wait; those that the journals
  // which wait will settle reach the player when they are stored.
  player_stats stats{};
  if (!store_.RecordLogin(user, now, stats)) {
    if (store_.Busy()) return busy("the login waits");
    ServerLog("account of %s not stored: %s", user.c_str(), store_.LastError().c_str());
    return refuse("storage failed", 0);
  }
  for (const waiting_write& w : steps_)
    if (w.Record.Kind == write_kind::stats && w.Record.Principal == user)
      for (size_t i = 0; i < NUM_PLAYER_STATS; ++i) stats[i] += w.Record.Gain[i];
  // Ids stay compact so that every id range of a list message fits the coder. They start at 2:
  // the game's players list selects its heading row with 1 (and its last row with 0xFFFFFFFF),
  // so that a player of id 1 could never be picked there. An id rests a while after its player
  // left: the game keeps a leaver's record, and his place in a room's list of leavers, for a
  // moment after the leave, and would take a newcomer of that id for the leaver.
  const int64_t rest_now = NowMs();
  std::erase_if(resting_ids_, [&](const auto& e) { return rest_now - e.second >= kIdRestMs; });
  uint32_t id = 2;
  while (ByID(id) || resting_ids_.count(id)) ++id;

  c.Principal = user;
  c.Player = player_record{};
  c.Player.ID = id;
  c.Player.Username = user;
  c.Player.LoginTimestamp = now;
  c.Player.Stats = stats;
  if (getrandom(a.SessionID.data(), a.SessionID.size(), 0) != ssize_t(a.SessionID.size()))
    return refuse("no random bytes", 0);
  a.CrashdumpURL = config_.CrashdumpURL;
  a.ClientID = id;
  a.ServerTime = now;
  a.ExternalIP = c.IP;
  a.ExternalPort = c.RemotePort;
  a.RoomMemberLimit = config_.RoomMembers + 1;  // the client counts a room full at limit - 1
  a.RoomsPerClientLimit = config_.RoomsPerClient;
  const bool has_update = !config_.UpdateFile.empty() && version < config_.ClientVersion;
  if (has_update) {
    a.HasUpdate = true;
    a.Update.FileName = config_.UpdateFile;
    a.Update.Host = config_.UpdateHost;
    a.Update.Path = config_.UpdatePath;
    std::copy(config_.UpdateMD5.begin(), config_.UpdateMD5.end(), a.Update.MD5.begin());
    a.Update.Size = config_.UpdateSize;
  }
  ServerLog("%s logged in as client %u (version %u.%u.%u.%u%s)", user.c_str(), id, version[0], version[1], version[2],
            version[3], has_update ? ", told to update" : "");
  Send(c, a);
  if (has_update) {
    // An outdated client leaves to update; it does not enter the lobby.
    c.Closing = true;
    c.Player.ID = 0;
    c.Noted = true;
    return;
  }
  SendLists(c);
}

void lobby_server::Tick() {
  const int64_t now = NowMs();
  // A loop that was held up heard nobody for longer than a pass waits: that time counts as no one's
  // silence, and what the players said meanwhile is read in the next pass. (A loop that is only
  // slow still counts a silent player's silence, a little slower.)
  if (last_tick_ && now - last_tick_ > kHeldUpMs) {
    const int64_t held = now - last_tick_, deaf = held - kHeldUpMs;
    uint64_t sent = 0;
    {
      std::lock_guard<std::mutex> hold(guard_->Lock);
      sent = guard_->SentWhileHeld;
      guard_->SentWhileHeld = 0;
    }
    if (sent || held >= 5 * kHeldUpMs)
      ServerLog("the loop was held up for %.1f s; %llu keep-alives went out meanwhile", double(held) / 1000,
                static_cast<unsigned long long>(sent));
    for (auto& [fd, c] : connections_) {
      c->LastReceive = std::min(now, c->LastReceive + deaf);
      c->Accepted = std::min(now, c->Accepted + deaf);
    }
  }
  last_tick_ = now;
  if (!steps_.empty() && now >= steps_retry_at_) RunSteps();
  // Once a second: the tallies of minutes gone by, the game requests that waited for their budget,
  // the games whose second journal is overdue and (once a minute) the replay records too old to
  // matter. The database's sweeps wait while writes wait for it.
  if (now - last_sweep_ >= 1000) {
    const bool purge = now / 60000 != last_sweep_ / 60000;
    last_sweep_ = now;
    FlushRefusals(false);
    IssueWaitingGames();
    // A journal due after its game's settlement time is a late one.
    std::erase_if(due_journals_, [now = WallSeconds()](const auto& e) { return e.second.Until && e.second.Until < now; });
    if (steps_.empty()) {
      SettleOneJournalGames();
      if (purge && WallSeconds() > 3 * skew_ && !store_.DropReplaysBefore(WallSeconds() - 3 * skew_) &&
          !store_.Busy())
        ServerLog("old replay records not dropped: %s", store_.LastError().c_str());
    }
  }
  for (auto& [fd, c] : connections_) {
    if (c->Dead) continue;
    if (now - c->LastReceive > int64_t(config_.DropAfterSeconds) * 1000) {
      Drop(*c, "silent too long");
      continue;
    }
    // Keep-alives do not keep a connection that never logs in.
    if (!c->Player.ID && !c->Closing && now - c->Accepted > int64_t(config_.LoginSeconds) * 1000) {
      Drop(*c, "no login in time");
      continue;
    }
    if (c->Player.ID && now - c->LastSend >= int64_t(config_.KeepAliveSeconds) * 1000) Send(*c, keep_alive_message{});
  }
}

}  // namespace lobby
