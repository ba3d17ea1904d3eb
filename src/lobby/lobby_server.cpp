#include "lobby/lobby_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <profile.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

#include "online/framing.h"
#include "online/update_download.h"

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

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint32_t WallSeconds() { return uint32_t(time(nullptr)); }

// The clock skew the library allows an authenticator (its default unless the profile names one).
uint32_t AllowedSkew(krb5_context ctx) {
  krb5_deltat skew = 300;
  profile_t profile = nullptr;
  if (krb5_get_profile(ctx, &profile)) return uint32_t(skew);
  char* value = nullptr;
  krb5_deltat named = 0;
  if (!profile_get_string(profile, "libdefaults", "clockskew", nullptr, nullptr, &value) && value &&
      !krb5_string_to_deltat(value, &named) && named > 0)
    skew = named;
  profile_release_string(value);
  profile_release(profile);
  return uint32_t(skew);
}

bool ParseUnsigned(const std::string& text, uint64_t max, uint64_t& out) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + uint64_t(ch - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Loopback, the private ranges and link-local addresses.
bool IsLocalNetwork(uint32_t ip) {
  return (ip >> 24) == 127 || (ip >> 24) == 10 || (ip >> 20) == ((172u << 4) | 1) || (ip >> 16) == ((192u << 8) | 168) ||
         (ip >> 16) == ((169u << 8) | 254);
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (tolower(uint8_t(a[i])) != tolower(uint8_t(b[i]))) return false;
  return true;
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

// --- settings ---

namespace {

struct setting_info {
  const char* key;
  const char* meaning;
};

const setting_info kSettings[] = {
    {"bind", "address to listen on"},
    {"port", "TCP port"},
    {"db", "SQLite database file (made on first start)"},
    {"keytab", "service keytab"},
    {"service", "service principal in the keytab"},
    {"realm", "Kerberos realm (empty: the domain in upper case)"},
    {"domain", "Kerberos domain"},
    {"crashdump-url", "crash report address given to clients"},
    {"rooms", "permanent rooms, comma-separated"},
    {"room-members", "most members of one room (1-2009)"},
    {"rooms-per-client", "most rooms one client is in (1-100)"},
    {"drop-after", "seconds of silence before a client is dropped"},
    {"keep-alive", "seconds between the server's keep-alives"},
    {"message-rate", "messages per second a client may keep up"},
    {"message-burst", "messages a client may send at once"},
    {"login-deadline", "seconds a connection has to log in"},
    {"pending-per-address", "connections not yet logged in from one address"},
    {"pending-total", "connections not yet logged in, all addresses together"},
    {"max-connections", "connections at once (the descriptor limit may lower it)"},
    {"max-rooms", "rooms at once, the permanent ones included"},
    {"report-rate", "assert reports and connection strings a player may store a minute"},
    {"report-burst", "assert reports and connection strings a player may store at once"},
    {"reports-kept", "assert reports kept per account (the oldest go first)"},
    {"settle-after", "seconds a game waits after its end for its second journal before one settles it"},
    {"client-version", "newest client version a.b.c.d"},
    {"update-file", "update notice: file name"},
    {"update-host", "update notice: host"},
    {"update-path", "update notice: path"},
    {"update-md5", "update notice: 32 hexadecimal digits"},
    {"update-size", "update notice: size in bytes"},
    {"lan-replies", "answer LAN queries on the UDP port of the same number (1 or 0)"},
    {"name", "lobby name in LAN replies (empty: the service principal)"},
};

std::string ValueOf(const server_config& c, const std::string& key) {
  if (key == "bind") return c.Bind;
  if (key == "port") return std::to_string(c.Port);
  if (key == "db") return c.Database;
  if (key == "keytab") return c.Keytab;
  if (key == "service") return c.Service;
  if (key == "realm") return c.Realm;
  if (key == "domain") return c.Domain;
  if (key == "crashdump-url") return c.CrashdumpURL;
  if (key == "rooms") {
    std::string out;
    for (const auto& r : c.Rooms) out += (out.empty() ? "" : ",") + r;
    return out;
  }
  if (key == "room-members") return std::to_string(c.RoomMembers);
  if (key == "rooms-per-client") return std::to_string(c.RoomsPerClient);
  if (key == "drop-after") return std::to_string(c.DropAfterSeconds);
  if (key == "keep-alive") return std::to_string(c.KeepAliveSeconds);
  if (key == "message-rate") return std::to_string(c.MessageRate);
  if (key == "message-burst") return std::to_string(c.MessageBurst);
  if (key == "login-deadline") return std::to_string(c.LoginSeconds);
  if (key == "pending-per-address") return std::to_string(c.PendingPerAddress);
  if (key == "pending-total") return std::to_string(c.PendingTotal);
  if (key == "max-connections") return std::to_string(c.MaxConnections);
  if (key == "max-rooms") return std::to_string(c.MaxRooms);
  if (key == "report-rate") return std::to_string(c.ReportRate);
  if (key == "report-burst") return std::to_string(c.ReportBurst);
  if (key == "reports-kept") return std::to_string(c.ReportsKept);
  if (key == "settle-after") return std::to_string(c.SettleAfterSeconds);
  if (key == "client-version") {
    const auto& v = c.ClientVersion;
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
  }
  if (key == "update-file") return c.UpdateFile;
  if (key == "update-host") return c.UpdateHost;
  if (key == "update-path") return c.UpdatePath;
  if (key == "update-md5") return c.UpdateMD5;
  if (key == "update-size") return std::to_string(c.UpdateSize);
  if (key == "lan-replies") return c.LanReplies ? "1" : "0";
  if (key == "name") return c.Name;
  return "";
}

}  // namespace

bool ApplySetting(server_config& c, const std::string& key, const std::string& value, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = "setting " + key + ": " + why;
    return false;
  };
  uint64_t n = 0;
  auto number = [&](uint64_t lo, uint64_t hi) { return ParseUnsigned(value, hi, n) && n >= lo; };
  if (key == "bind") {
    in_addr a;
    if (inet_pton(AF_INET, value.c_str(), &a) != 1) return fail("not an IPv4 address");
    c.Bind = value;
  } else if (key == "port") {
    if (!number(0, 65535)) return fail("not a port");
    c.Port = uint16_t(n);
  } else if (key == "db") {
    if (value.empty()) return fail("empty");
    c.Database = value;
  } else if (key == "keytab") {
    if (value.empty()) return fail("empty");
    c.Keytab = value;
  } else if (key == "service") {
    if (value.empty() || value.size() >= LAN_NAME_LIMIT) return fail("empty or too long");
    c.Service = value;
  } else if (key == "realm") {
    c.Realm = value;
  } else if (key == "domain") {
    if (value.empty()) return fail("empty");
    c.Domain = value;
  } else if (key == "crashdump-url") {
    if (value.size() >= CRASHDUMP_URL_LIMIT) return fail("too long");
    c.CrashdumpURL = value;
  } else if (key == "rooms") {
    std::vector<std::string> rooms;
    std::stringstream in(value);
    for (std::string item; std::getline(in, item, ',');) {
      item = Trim(item);
      if (item.empty() || item.size() >= ROOM_NAME_LENGTH_LIMIT) return fail("a room name is empty or too long");
      rooms.push_back(item);
    }
    if (rooms.empty()) return fail("no room");
    c.Rooms = rooms;
  } else if (key == "room-members") {
    if (!number(1, ROOM_MEMBER_LIMIT_LIMIT - 2)) return fail("out of range");
    c.RoomMembers = uint32_t(n);
  } else if (key == "rooms-per-client") {
    if (!number(1, ROOMS_PER_CLIENT_LIMIT_LIMIT - 1)) return fail("out of range");
    c.RoomsPerClient = uint32_t(n);
  } else if (key == "drop-after") {
    if (!number(1, 3600)) return fail("out of range");
    c.DropAfterSeconds = uint32_t(n);
  } else if (key == "keep-alive") {
    if (!number(1, 3600)) return fail("out of range");
    c.KeepAliveSeconds = uint32_t(n);
  } else if (key == "message-rate") {
    if (!number(1, 100000)) return fail("out of range");
    c.MessageRate = uint32_t(n);
  } else if (key == "message-burst") {
    if (!number(1, 100000)) return fail("out of range");
    c.MessageBurst = uint32_t(n);
  } else if (key == "login-deadline") {
    if (!number(1, 3600)) return fail("out of range");
    c.LoginSeconds = uint32_t(n);
  } else if (key == "pending-per-address") {
    if (!number(1, 100000)) return fail("out of range");
    c.PendingPerAddress = uint32_t(n);
  } else if (key == "pending-total") {
    if (!number(1, 100000)) return fail("out of range");
    c.PendingTotal = uint32_t(n);
  } else if (key == "max-connections") {
    if (!number(1, 1000000)) return fail("out of range");
    c.MaxConnections = uint32_t(n);
  } else if (key == "max-rooms") {
    if (!number(1, 100000)) return fail("out of range");
    c.MaxRooms = uint32_t(n);
  } else if (key == "report-rate") {
    if (!number(0, 1000000)) return fail("out of range");
    c.ReportRate = uint32_t(n);
  } else if (key == "report-burst") {
    if (!number(1, 1000000)) return fail("out of range");
    c.ReportBurst = uint32_t(n);
  } else if (key == "reports-kept") {
    if (!number(1, 1000000)) return fail("out of range");
    c.ReportsKept = uint32_t(n);
  } else if (key == "settle-after") {
    if (!number(1, 30 * 86400)) return fail("out of range");
    c.SettleAfterSeconds = uint32_t(n);
  } else if (key == "client-version") {
    std::array<uint16_t, 4> v{};
    std::stringstream in(value);
    std::string part;
    for (int i = 0; i < 4; ++i) {
      if (!std::getline(in, part, '.') || !ParseUnsigned(part, 65535, n)) return fail("not a.b.c.d");
      v[i] = uint16_t(n);
    }
    if (std::getline(in, part)) return fail("not a.b.c.d");
    c.ClientVersion = v;
  } else if (key == "update-file") {
    if (value.size() >= UPDATE_NAME_LIMIT) return fail("too long");
    c.UpdateFile = value;
  } else if (key == "update-host") {
    // Clients refuse an announcement they could not fetch from, so such a setting is refused here.
    std::string host;
    uint16_t port = 0;
    if (value.size() >= UPDATE_HOST_LIMIT) return fail("too long");
    if (!value.empty() && !ParseUpdateHost(value, &host, &port))
      return fail("not a host name or address[:port] of at most 255 characters");
    c.UpdateHost = value;
  } else if (key == "update-path") {
    if (value.size() >= UPDATE_PATH_LIMIT) return fail("too long");
    if (!value.empty() && !IsUpdatePath(value))
      return fail("not an absolute request path of at most 255 characters without blanks");
    c.UpdatePath = value;
  } else if (key == "update-md5") {
    if (value.size() != 32 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return fail("not 32 hexadecimal digits");
    c.UpdateMD5 = value;
  } else if (key == "update-size") {
    if (!number(0, 0xFFFFFFFFu)) return fail("out of range");
    c.UpdateSize = uint32_t(n);
  } else if (key == "lan-replies") {
    if (value != "0" && value != "1") return fail("not 0 or 1");
    c.LanReplies = value == "1";
  } else if (key == "name") {
    if (value.size() >= LAN_NAME_LIMIT) return fail("too long");
    c.Name = value;
  } else {
    if (error) *error = "unknown setting " + key;
    return false;
  }
  return true;
}

bool LoadConfigFile(const std::string& path, server_config& config, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  int line_no = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_no;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    std::string why;
    if (eq == std::string::npos) {
      why = "no '='";
    } else if (ApplySetting(config, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), &why)) {
      continue;
    }
    if (error) *error = path + ":" + std::to_string(line_no) + ": " + why;
    return false;
  }
  return true;
}

std::string DescribeSettings(const server_config& config) {
  std::string out;
  for (const auto& s : kSettings) {
    char line[256];
    snprintf(line, sizeof line, "  --%-18s %s [%s]\n", s.key, s.meaning, ValueOf(config, s.key).c_str());
    out += line;
  }
  return out;
}

// --- server ---

lobby_server::lobby_server(server_config config) : config_(std::move(config)) {}

lobby_server::~lobby_server() {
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
}

bool lobby_server::Start(std::string* error) {
  if (!store_.Open(config_.Database, error)) return false;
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
  const krb5_error_code err =
      krb5_->OpenServiceKeytab(&keytab_, config_.Service.c_str(), config_.Keytab.c_str(), &service_);
  if (err) {
    *error = "cannot use the service keytab " + config_.Keytab + " for " + config_.Service + ": " +
             (err == ENOENT ? std::string("missing") : std::string(krb5_get_error_message(krb5_->context(), err)));
    return false;
  }
  skew_ = AllowedSkew(krb5_->context());
  CheckReplayRecords();
  // The matches of a server that stopped went with it: their open games end now, and the
  // settlement of their journals counts from here.
  if (!store_.EndOpenGames(WallSeconds())) {
    *error = "cannot end the games left open: " + store_.LastError();
    return false;
  }
  for (const auto& name : config_.Rooms) AddPermanentRoom(name);

  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(config_.Port);
  inet_pton(AF_INET, config_.Bind.c_str(), &addr.sin_addr);
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 128) != 0) {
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
  ServerLog("listening on %s:%u, database %s (schema %d), up to %zu connections", config_.Bind.c_str(), port_,
            config_.Database.c_str(), store_.SchemaVersion(), max_connections_);
  return true;
}

void lobby_server::Run(const volatile int* stop) {
  while (!*stop) RunOnce(500);
  FlushRefusals(true);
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
  const int n = poll(fds.data(), fds.size(), accepting ? timeout_ms : std::min(timeout_ms, 100));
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
  // Output goes out once a pass per connection, not once a message: a busy room would otherwise
  // cost one system call for every line and every listener.
  for (auto& [fd, c] : connections_)
    if (!c->Dead && c->Out.size() > c->OutSent) Flush(*c);
  // Closed connections leave only here, so no handler ever sees its connection vanish.
  for (auto it = connections_.begin(); it != connections_.end();) {
    connection& c = *it->second;
    if (c.DropReason && !c.Dead) Drop(c, c.DropReason);
    if (c.Closing && !c.Dead && c.OutSent >= c.Out.size()) Drop(c, "closed by the server");
    if (c.Dead) {
      if (c.Auth) krb5_auth_con_free(krb5_->context(), c.Auth);
      close(c.Fd);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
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

void lobby_server::LimitPending(uint32_t ip) {
  // The oldest waiting connection goes, so that one address cannot keep a newcomer out by
  // holding connections open: an honest client logs in at once.
  for (;;) {
    size_t from_ip = 0, total = 0;
    connection *oldest_from_ip = nullptr, *oldest = nullptr;
    for (auto& [fd, c] : connections_) {
      if (c->Dead || c->Player.ID || c->Closing) continue;
      ++total;
      if (!oldest || c->Serial < oldest->Serial) oldest = c.get();
      if (c->IP != ip) continue;
      ++from_ip;
      if (!oldest_from_ip || c->Serial < oldest_from_ip->Serial) oldest_from_ip = c.get();
    }
    if (from_ip >= config_.PendingPerAddress)
      Drop(*oldest_from_ip, "too many connections from its address without a login");
    else if (total >= config_.PendingTotal)
      Drop(*oldest, "too many connections without a login");
    else
      return;
  }
}

void lobby_server::Drop(connection& c, const char* why) {
  if (c.Dead) return;
  c.Dead = true;
  if (c.Player.ID) {
    ServerLog("%s (client %u) leaves: %s", c.Principal.c_str(), c.Player.ID, why);
    EndInvitation(c, "the peer left");
    const uint32_t now = WallSeconds();
    if (now > c.Player.LoginTimestamp) {
      c.Player.Stats[0] += now - c.Player.LoginTimestamp;
      if (!store_.SaveStats(c.Principal, c.Player.Stats))
        ServerLog("statistics of %s not stored: %s", c.Principal.c_str(), store_.LastError().c_str());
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

namespace {

std::string AddressText(uint32_t ip) {
  char text[INET_ADDRSTRLEN];
  const in_addr a{htonl(ip)};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::string UtcText(int64_t seconds) {
  const time_t t = time_t(seconds);
  tm utc;
  gmtime_r(&t, &utc);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Addresses with a tally of their own; the rest share one, so that many addresses cannot make
// the tallies a flood of their own.
constexpr size_t kTalliedAddresses = 1024;
constexpr uint32_t kOtherAddresses = 0xFFFFFFFFu;
// Reasons told apart in one tally; the rest are "other reasons".
constexpr size_t kTalliedReasons = 8;

}  // namespace

void lobby_server::NoteRefused(connection& c, const std::string& what, const std::string& detail) {
  c.Noted = true;
  const int64_t minute = int64_t(time(nullptr)) / 60;
  uint32_t key = c.IP;
  if (!refusals_.count(key) && refusals_.size() >= kTalliedAddresses) key = kOtherAddresses;
  auto it = refusals_.find(key);
  if (it != refusals_.end() && it->second.Minute != minute) {
    FlushRefusals(false);
    it = refusals_.find(key);
  }
  if (it == refusals_.end()) {
    // The first of the minute in full: an honest player's failure reads as it always did.
    ServerLog("connection from %s:%u %s%s", AddressText(c.IP).c_str(), c.RemotePort, what.c_str(), detail.c_str());
    refusals_[key].Minute = minute;
    return;
  }
  refusal_tally& t = it->second;
  ++t.More;
  if (t.Reasons.count(what) || t.Reasons.size() < kTalliedReasons)
    ++t.Reasons[what];
  else
    ++t.Reasons["other reasons"];
}

void lobby_server::FlushRefusals(bool all) {
  const int64_t minute = int64_t(time(nullptr)) / 60;
  for (auto it = refusals_.begin(); it != refusals_.end();) {
    const refusal_tally& t = it->second;
    if (!all && t.Minute == minute) {
      ++it;
      continue;
    }
    if (t.More) {
      std::vector<std::pair<uint64_t, std::string>> reasons;
      for (const auto& [why, n] : t.Reasons) reasons.emplace_back(n, why);
      std::sort(reasons.begin(), reasons.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
      std::string list;
      for (const auto& [n, why] : reasons) list += (list.empty() ? "" : ", ") + std::to_string(n) + " " + why;
      ServerLog("%s: %llu more connections closed or refused before a login in the minute from %s: %s",
                it->first == kOtherAddresses ? "other addresses" : AddressText(it->first).c_str(),
                static_cast<unsigned long long>(t.More), UtcText(t.Minute * 60).c_str(), list.c_str());
    }
    it = refusals_.erase(it);
  }
}

void lobby_server::Flush(connection& c) {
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

template <typename T>
void lobby_server::Send(connection& c, const T& message) {
  std::vector<uint8_t> bytes;
  if (!Encode(message, bytes)) {
    ServerLog("message of type %u could not be encoded", T::TYPE);
    return;
  }
  SendEncoded(c, bytes);
}

template <typename T>
void lobby_server::SendToAll(const T& message, uint32_t except_id) {
  std::vector<uint8_t> bytes;
  if (!Encode(message, bytes)) {
    ServerLog("message of type %u could not be encoded", T::TYPE);
    return;
  }
  for (auto& [fd, c] : connections_)
    if (c->Player.ID && c->Player.ID != except_id && !c->Dead) SendEncoded(*c, bytes);
}

template <typename T>
void lobby_server::Announce(connection& c, const T& message) {
  if (c.Joined)
    SendToAll(message, 0);
  else
    Send(c, message);
}

lobby_server::connection* lobby_server::ByPrincipal(const std::string& principal) {
  for (auto& [fd, c] : connections_)
    if (c->Player.ID && !c->Dead && c->Principal == principal) return c.get();
  return nullptr;
}

bool lobby_server::TakeReport(connection& c) {
  const int64_t now = NowMs();
  // By account, so that logging in again does not refill it; full budgets are as good as none.
  if (report_budgets_.size() >= 4096 && !report_budgets_.count(c.Principal))
    std::erase_if(report_budgets_, [&](const auto& e) {
      return e.second.Tokens + double(now - e.second.Time) * config_.ReportRate / 60000.0 >= config_.ReportBurst;
    });
  if (Take(report_budgets_[c.Principal], config_.ReportRate / 60.0, config_.ReportBurst, now)) return true;
  if (!c.ReportsRefused) ServerLog("%s (client %u): reports beyond its budget are not stored", c.Principal.c_str(), c.Player.ID);
  c.ReportsRefused = true;
  return false;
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
    ServerLog("message of unknown type %u dropped", h.Type);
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
      if (!TakeReport(c)) return;
      if (!store_.AddAssertKeeping(c.Principal, m.Text, WallSeconds(), config_.ReportsKept))
        ServerLog("assert report of %s not stored: %s", c.Principal.c_str(), store_.LastError().c_str());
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
      ServerLog("message of type %u from %s ignored", h.Type, c.Principal.c_str());
      return;
  }
}

void lobby_server::OnLogin(connection& c, const std::vector<uint8_t>& payload) {
  login_request_message m;
  if (!Decode(payload, m)) return Drop(c, "malformed login");
  krb5_context ctx = krb5_->context();
  auto refuse = [&](const char* why, krb5_error_code err) {
    std::string what = std::string("login refused: ") + why;
    if (err) {
      const char* text = krb5_get_error_message(ctx, err);
      what += ": ";
      what += text;
      krb5_free_error_message(ctx, text);
    }
    NoteRefused(c, what);
    login_failed_message f;
    f.IP = c.IP;  // the requester's address, as the lobby saw it
    f.Port = c.RemotePort;
    Send(c, f);
    c.Closing = true;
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
  if (!CheckReplay(c, now, &replay_why)) {
    krb5_free_ticket(ctx, ticket);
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


  for (auto& [fd, other] : connections_) {
    if (other.get() != &c && other->Player.ID && !other->Dead && other->Principal == user) {
      NoteRefused(c, "login refused: already logged in",
                  " (" + user + ", as client " + std::to_string(other->Player.ID) + ")");
      login_failed_message f;
      f.Code = 1;
      f.IP = c.IP;
      f.Port = c.RemotePort;
      Send(c, f);
      c.Closing = true;
      return;
    }
  }

  player_stats stats{};
  if (!store_.RecordLogin(user, now, stats)) {
    ServerLog("account of %s not stored: %s", user.c_str(), store_.LastError().c_str());
    return refuse("storage failed", 0);
  }
  // Ids stay compact so that every id range of a list message fits the coder. They start at 2:
  // the game's players list selects its heading row with 1 (and its last row with 0xFFFFFFFF),
  // so that a player of id 1 could never be picked there.
  uint32_t id = 2;
  while (ByID(id)) ++id;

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

namespace {

// Records [from, to) as one message, the full list's when `first`, else an addition.
using part_encoder = std::function<bool(size_t from, size_t to, bool first, std::vector<uint8_t>& out)>;

// A list that does not fit one frame goes out as the full list with its first records and
// additions with the rest, each part as long as fits. False when one record alone does not fit.
bool EncodeInParts(size_t count, const part_encoder& encode, std::vector<std::vector<uint8_t>>& parts) {
  size_t from = 0, step = std::max<size_t>(count, 1);
  for (bool first = true; first || from < count;) {
    const size_t to = std::min(count, from + step);
    std::vector<uint8_t> bytes;
    if (encode(from, to, first, bytes)) {
      parts.push_back(std::move(bytes));
      from = to;
      first = false;
    } else if (to - from <= 1) {
      return false;
    } else {
      step = (to - from) / 2;
    }
  }
  return true;
}

}  // namespace

void lobby_server::SendLists(connection& c) {
  // Players first: the client must know every id a room names.
  std::vector<player_record> players;
  for (auto& [fd, other] : connections_)
    if (other->Player.ID && !other->Dead && (other->Joined || other.get() == &c)) players.push_back(other->Player);
  std::vector<room_record> rooms;
  for (auto& [id, r] : rooms_) rooms.push_back({r.ID, r.Name, r.Creator, r.Description, r.Members});
  const uint32_t member_limit = config_.RoomMembers + 1;
  std::vector<std::vector<uint8_t>> parts;
  const bool ok =
      EncodeInParts(players.size(),
                    [&](size_t from, size_t to, bool first, std::vector<uint8_t>& out) {
                      player_list_addition_message m;
                      m.Players.assign(players.begin() + ptrdiff_t(from), players.begin() + ptrdiff_t(to));
                      return first ? Encode(static_cast<player_list_message&>(m), out) : Encode(m, out);
                    },
                    parts) &&
      EncodeInParts(rooms.size(),
                    [&](size_t from, size_t to, bool first, std::vector<uint8_t>& out) {
                      if (first) {
                        room_list_message m;
                        m.MemberLimit = member_limit;
                        m.Rooms.assign(rooms.begin() + ptrdiff_t(from), rooms.begin() + ptrdiff_t(to));
                        return Encode(m, out);
                      }
                      room_list_update_message m;
                      m.MemberLimit = member_limit;
                      for (size_t i = from; i < to; ++i) m.Updates.push_back({ROOM_OP_ADD, rooms[i]});
                      return Encode(m, out);
                    },
                    parts);
  if (!ok) {
    ServerLog("the lists for %s could not be encoded", c.Principal.c_str());
    c.DropReason = "lists not encoded";
    return;
  }
  for (const auto& part : parts) c.ListAllowance += int64_t(PACKET_SIZE_BYTES + part.size());
  for (const auto& part : parts) SendEncoded(c, part);
}

void lobby_server::OnJoin(connection& c, const join_request_message& m) {
  if (c.Joined) return;
  // The room asked for, else (full or unknown) the first permanent room with space, else a new
  // one: nobody is welcomed into no room.
  uint32_t room_id = 0;
  if (CanEnter(c, m.RoomID)) {
    room_id = m.RoomID;
  } else {
    for (auto& [id, r] : rooms_)
      if (r.Persistent && CanEnter(c, id)) {
        room_id = id;
        break;
      }
  }
  if (!room_id) room_id = OpenOverflowRoom(c.Player.ID);
  c.Joined = true;
  rooms_[room_id].Members.push_back(c.Player.ID);
  // The newcomer's own lists, whole and with him in his room, right after the welcome; the others
  // learn of him and of his entry.
  welcome_message w;
  w.RoomID = room_id;
  Send(c, w);
  SendLists(c);
  player_list_addition_message add;
  add.Players.push_back(c.Player);
  SendToAll(add, c.Player.ID);
  room_update ru;
  ru.Op = ROOM_OP_JOIN;
  ru.Room.RoomID = room_id;
  ru.Room.ClientIDs = {c.Player.ID};
  SendRoomUpdate(ru, c.Player.ID);
}

lobby_server::room& lobby_server::AddPermanentRoom(const std::string& name) {
  room& r = rooms_[next_room_id_];
  r.ID = next_room_id_++;
  r.Name = name;
  r.Creator = "lobby";
  r.Persistent = true;
  return r;
}

uint32_t lobby_server::OpenOverflowRoom(uint32_t except_id) {
  const std::string base = config_.Rooms.empty() ? std::string("Lobby") : config_.Rooms[0];
  std::string name;
  for (uint32_t n = 2;; ++n) {
    const std::string suffix = " " + std::to_string(n);
    name = base.substr(0, std::min(base.size(), ROOM_NAME_LENGTH_LIMIT - 1 - suffix.size())) + suffix;
    bool taken = false;
    for (auto& [id, r] : rooms_) taken = taken || SameNameIgnoringCase(r.Name, name);
    if (!taken) break;
  }
  const room& r = AddPermanentRoom(name);
  ServerLog("every permanent room is full: opened room %u \"%s\"", r.ID, name.c_str());
  room_update add;
  add.Op = ROOM_OP_ADD;
  add.Room = {r.ID, r.Name, r.Creator, r.Description, {}};
  SendRoomUpdate(add, except_id);
  return r.ID;
}

void lobby_server::SendRoomUpdate(const room_update& update, uint32_t except_id) {
  room_list_update_message u;
  u.MemberLimit = config_.RoomMembers + 1;
  u.Updates.push_back(update);
  SendToAll(u, except_id);
}

bool lobby_server::CanEnter(connection& c, uint32_t room_id) {
  auto it = rooms_.find(room_id);
  if (it == rooms_.end()) return false;
  const room& r = it->second;
  if (std::find(r.Members.begin(), r.Members.end(), c.Player.ID) != r.Members.end()) return true;
  if (r.Members.size() >= config_.RoomMembers) return false;
  uint32_t in_rooms = 0;
  for (auto& [id, other] : rooms_)
    in_rooms += std::count(other.Members.begin(), other.Members.end(), c.Player.ID) ? 1 : 0;
  return in_rooms < config_.RoomsPerClient;
}

bool lobby_server::EnterRoom(connection& c, uint32_t room_id) {
  auto it = rooms_.find(room_id);
  if (it == rooms_.end()) return false;
  room& r = it->second;
  if (std::find(r.Members.begin(), r.Members.end(), c.Player.ID) != r.Members.end()) return true;
  if (!CanEnter(c, room_id)) return false;
  r.Members.push_back(c.Player.ID);
  room_list_update_message u;
  u.MemberLimit = config_.RoomMembers + 1;
  room_update ru;
  ru.Op = ROOM_OP_JOIN;
  ru.Room.RoomID = room_id;
  ru.Room.ClientIDs = {c.Player.ID};
  u.Updates.push_back(ru);
  SendToAll(u, 0);
  return true;
}

void lobby_server::LeaveRoom(connection& c, uint32_t room_id) {
  auto it = rooms_.find(room_id);
  if (it == rooms_.end()) return;
  room& r = it->second;
  auto member = std::find(r.Members.begin(), r.Members.end(), c.Player.ID);
  if (member == r.Members.end()) return;
  r.Members.erase(member);
  room_list_update_message u;
  u.MemberLimit = config_.RoomMembers + 1;
  room_update ru;
  ru.Op = ROOM_OP_LEAVE;
  ru.Room.RoomID = room_id;
  ru.Room.ClientIDs = {c.Player.ID};
  u.Updates.push_back(ru);
  if (r.Members.empty() && !r.Persistent) {
    room_update gone;
    gone.Op = ROOM_OP_DESTROY;
    gone.Room.RoomID = room_id;
    u.Updates.push_back(gone);
    rooms_.erase(it);
  }
  SendToAll(u, 0);
}

void lobby_server::OnJoinRoom(connection& c, const join_room_message& m) {
  join_room_result_message result;
  auto it = rooms_.find(m.RoomID);
  const bool replacing =
      m.ReplaceRoomID && m.ReplaceRoomID != m.RoomID && rooms_.count(m.ReplaceRoomID) &&
      std::count(rooms_[m.ReplaceRoomID].Members.begin(), rooms_[m.ReplaceRoomID].Members.end(), c.Player.ID);
  if (it != rooms_.end() && it->second.Members.size() < config_.RoomMembers) {
    // Leaving first frees the place the new room takes in the client's own limit.
    if (replacing) LeaveRoom(c, m.ReplaceRoomID);
    if (EnterRoom(c, m.RoomID)) result.RoomID = m.RoomID;
  }
  Send(c, result);
}

void lobby_server::OnCreateRoom(connection& c, const create_room_message& m) {
  create_room_result_message result;
  bool taken = false;
  for (auto& [id, r] : rooms_) taken = taken || SameNameIgnoringCase(r.Name, m.Name);
  uint32_t in_rooms = 0;
  for (auto& [id, r] : rooms_) in_rooms += std::count(r.Members.begin(), r.Members.end(), c.Player.ID) ? 1 : 0;
  if (m.Name.empty() || taken || in_rooms >= config_.RoomsPerClient || rooms_.size() >= config_.MaxRooms ||
      m.Name.find('\0') != std::string::npos) {
    Send(c, result);
    return;
  }
  room r;
  r.ID = next_room_id_++;
  r.Name = m.Name;
  r.Creator = c.Player.Username;
  r.Description = m.Description;
  rooms_[r.ID] = r;
  room_list_update_message u;
  u.MemberLimit = config_.RoomMembers + 1;
  room_update add;
  add.Op = ROOM_OP_ADD;
  add.Room = {r.ID, r.Name, r.Creator, r.Description, {}};
  u.Updates.push_back(add);
  SendToAll(u, 0);
  EnterRoom(c, r.ID);
  result.Result = r.ID;
  Send(c, result);
}

void lobby_server::OnLeaveRoom(connection& c, uint32_t room_id) { LeaveRoom(c, room_id); }

void lobby_server::OnSetIdle(connection& c, const set_idle_message& m) {
  if (c.Player.Idle == m.Idle) return;
  c.Player.Idle = m.Idle;
  c.Player.IdleTimestamp = m.Idle ? WallSeconds() : 0;
  player_list_update_message u;
  player_update pu;
  pu.ID = c.Player.ID;
  pu.IdleChange = m.Idle ? 2 : 1;
  pu.IdleTimestamp = c.Player.IdleTimestamp;
  u.Updates.push_back(pu);
  Announce(c, u);
}

void lobby_server::OnAway(connection& c, const std::string& text) {
  const bool away = !text.empty();
  c.Player.Away = away;
  c.Player.AwayText = text;
  c.Player.AwayTimestamp = away ? WallSeconds() : 0;
  if (c.Player.State <= 1) c.Player.State = away ? 1 : 0;
  player_list_update_message u;
  player_update pu;
  pu.ID = c.Player.ID;
  pu.AwayChange = away ? 2 : 1;
  pu.AwayText = text;
  pu.AwayTimestamp = c.Player.AwayTimestamp;
  u.Updates.push_back(pu);
  Announce(c, u);
}

void lobby_server::Whisper(connection& c, const std::string& text) {
  lobby_message_list list;
  lobby_message lm;
  lm.Kind = 3;
  lm.Text = text;
  list.Messages.push_back(lm);
  Send(c, list);
}

void lobby_server::OnChat(connection& c, const chat_message& m) {
  enum { SAY = 1, EMOTE = 2, WHISPER = 3, AWAY = 6, TIME = 7 };
  lobby_message lm;
  lm.FromID = c.Player.ID;  // always the sender's own id and name
  lm.Name = c.Player.Username;
  lm.Text = m.Text;
  lobby_message_list list;
  switch (m.Kind) {
    case SAY:
    case EMOTE: {
      auto it = rooms_.find(m.ExtraID);
      if (it == rooms_.end()) return;
      const auto& members = it->second.Members;
      if (std::find(members.begin(), members.end(), c.Player.ID) == members.end()) {
        ServerLog("%s spoke in room %u without being in it", c.Principal.c_str(), m.ExtraID);
        return;
      }
      lm.Kind = m.Kind == SAY ? 4 : 6;
      lm.ToID = m.ExtraID;
      list.Messages.push_back(lm);
      std::vector<uint8_t> bytes;
      if (!Encode(list, bytes)) return;
      for (uint32_t id : members)
        if (connection* to = ByID(id)) SendEncoded(*to, bytes);
      return;
    }
    case WHISPER: {
      connection* to = ByID(m.TargetID);
      if (!to || !to->Joined) return Whisper(c, "No such player.");
      lm.Kind = 5;
      list.Messages.push_back(lm);
      Send(*to, list);
      return;
    }
    case AWAY:
      return OnAway(c, m.Text);
    case TIME: {
      char text[64];
      const time_t now = time(nullptr);
      tm utc;
      gmtime_r(&now, &utc);
      strftime(text, sizeof text, "Lobby time: %Y-%m-%d %H:%M:%S UTC", &utc);
      return Whisper(c, text);
    }
    default:
      return;
  }
}

// --- invitations, matches and games ---

void lobby_server::Refuse(connection& c, const char* what) {
  ServerLog("%s (client %u) refused: %s", c.Principal.c_str(), c.Player.ID, what);
}

lobby_server::connection* lobby_server::PeerOf(connection& c) {
  connection* peer = ByID(c.PeerID);
  return peer && peer->PeerID == c.Player.ID ? peer : nullptr;
}

void lobby_server::SetPlayerState(connection& c, uint32_t state, uint32_t other_id) {
  if (c.Dead || (c.Player.State == state && c.Player.PlayingID == other_id)) return;
  c.Player.State = state;
  c.Player.PlayingID = other_id;
  player_list_update_message u;
  player_update pu;
  pu.ID = c.Player.ID;
  pu.StateChange = state + 1;
  pu.PlayingID = other_id;
  u.Updates.push_back(pu);
  Announce(c, u);
}

void lobby_server::PushStats(connection& c) {
  player_list_update_message u;
  player_update pu;
  pu.ID = c.Player.ID;
  pu.HasStats = true;
  pu.Stats = c.Player.Stats;
  u.Updates.push_back(pu);
  Announce(c, u);
}

void lobby_server::AddToStats(connection& c, size_t index, uint32_t amount) {
  if (!amount) return;
  c.Player.Stats[index] += amount;
  if (!store_.SaveStats(c.Principal, c.Player.Stats))
    ServerLog("statistics of %s not stored: %s", c.Principal.c_str(), store_.LastError().c_str());
  PushStats(c);
}

void lobby_server::EndInvitation(connection& c, const char* why) {
  if (!c.PeerID) return;
  connection* peer = PeerOf(c);
  const uint32_t now = WallSeconds();
  if (c.Matched) {
    // The match's games end with it.
    for (auto it = games_.begin(); it != games_.end();) {
      if (it->second.MatchID != c.MatchID) {
        ++it;
        continue;
      }
      if (!it->second.Over) EndGame(it->first, it->second);
      it = games_.erase(it);
    }
    store_.EndMatch(c.MatchID, now);
  }
  ServerLog("%s (client %u) leaves the %s with client %u: %s", c.Principal.c_str(), c.Player.ID,
            c.Matched ? "match" : "invitation", c.PeerID, why);
  for (connection* side : {&c, peer}) {
    if (!side) continue;
    if (side->Matched && now > side->MatchStart) AddToStats(*side, 1, now - side->MatchStart);
    side->PeerID = 0;
    side->Inviter = false;
    side->Cookie = 0;
    side->Matched = side->InMatch = false;
    side->MatchID = {};
    SetPlayerState(*side, side->Player.Away ? 1 : 0, 0);
  }
  if (peer) Send(*peer, invitation_message{});
}

void lobby_server::OnInvite(connection& c, const invite_message& m) {
  if (!m.PeerID) return EndInvitation(c, "withdrawn");
  if (c.PeerID) {
    // Both invited each other at once: only the first invitation stands, and this side
    // answers it as the invited one.
    if (c.PeerID == m.PeerID && !c.Inviter && !c.Matched)
      ServerLog("crossed invitation of %s (client %u) to client %u: the first one stands", c.Principal.c_str(),
                c.Player.ID, m.PeerID);
    else
      Refuse(c, "invitation while in another invitation or match");
    return;
  }
  connection* peer = ByID(m.PeerID);
  auto room = rooms_.find(m.RoomID);
  const bool in_room = room != rooms_.end() && std::count(room->second.Members.begin(),
                                                          room->second.Members.end(), c.Player.ID);
  if (!peer || peer == &c || !peer->Joined || !in_room || m.Ticket.empty()) {
    Refuse(c, "invitation of no player, of itself, or from a room it is not in");
    Send(c, invitation_message{});  // the inviting client goes back to the lobby
    return;
  }
  if (peer->PeerID) {
    // Busy with someone else: declined at once.
    Send(c, invitation_message{});
    return;
  }
  uint32_t cookie = 0;
  while (!cookie)
    if (getrandom(&cookie, sizeof cookie, 0) != ssize_t(sizeof cookie)) return Refuse(c, "no random bytes");
  c.PeerID = peer->Player.ID;
  c.Inviter = true;
  peer->PeerID = c.Player.ID;
  peer->Inviter = false;
  c.Cookie = peer->Cookie = cookie;
  invitation_message out;
  out.InviterID = c.Player.ID;
  out.RoomID = m.RoomID;
  out.Cookie = cookie;
  out.Ticket = m.Ticket;
  Send(*peer, out);
  ServerLog("%s (client %u) invites client %u", c.Principal.c_str(), c.Player.ID, peer->Player.ID);
  SetPlayerState(c, 2, peer->Player.ID);
  SetPlayerState(*peer, 2, c.Player.ID);
}

void lobby_server::OnInviteAnswer(connection& c, const invite_answer_message& m) {
  if (!m.PeerID) {
    if (c.PeerID && m.Cookie == c.Cookie) return EndInvitation(c, "refused");
    return Refuse(c, "refusal of an invitation it is not in");
  }
  connection* peer = PeerOf(c);
  if (!peer || m.PeerID != c.PeerID || m.Cookie != c.Cookie)
    return Refuse(c, "answer to an invitation it is not in");
  if (c.Inviter) {
    // The inviting side acknowledges the play; before it there is nothing to answer.
    if (!c.Matched) Refuse(c, "answer to its own invitation");
    return;
  }
  if (c.Matched) return;
  id16 match_id{};
  if (getrandom(match_id.data(), match_id.size(), 0) != ssize_t(match_id.size()))
    return Refuse(c, "no random bytes");
  const uint32_t now = WallSeconds();
  if (!store_.AddMatch(match_id, peer->Principal, c.Principal, now))
    ServerLog("match of %s and %s not stored: %s", peer->Principal.c_str(), c.Principal.c_str(),
              store_.LastError().c_str());
  ServerLog("%s (client %u) accepts the invitation of client %u", c.Principal.c_str(), c.Player.ID, peer->Player.ID);
  for (connection* side : {&c, peer}) {
    side->Matched = true;
    side->MatchID = match_id;
    side->MatchStart = now;
    play_message play;
    play.PeerID = side->PeerID;
    play.Cookie = side->Cookie;
    play.MatchID = match_id;
    Send(*side, play);
  }
  // Candidates gathered before the play wait here until each side can take the other's.
  for (connection* side : {&c, peer}) {
    connection& other = side == &c ? *peer : c;
    for (const auto& text : side->Candidates) ForwardCandidate(other, side->CandidateGeneration, text);
  }
  AddToStats(c, 4, 1);
  AddToStats(*peer, 4, 1);
}

void lobby_server::ForwardCandidate(connection& to, uint32_t generation, const std::string& text) {
  krb5_context ctx = krb5_->context();
  krb5_data in{KV5M_DATA, unsigned(text.size()), const_cast<char*>(text.data())}, sealed{};
  if (const krb5_error_code err = krb5_mk_priv(ctx, to.Auth, &in, &sealed, nullptr)) {
    ServerLog("candidate for client %u not sealed: %s", to.Player.ID, krb5_get_error_message(ctx, err));
    return;
  }
  candidate_message m;
  m.Generation = generation;
  m.SealedCandidate.assign(sealed.data, sealed.data + sealed.length);
  krb5_free_data_contents(ctx, &sealed);
  if (m.SealedCandidate.size() >= CANDIDATE_PRIV_LENGTH_LIMIT) {
    ServerLog("candidate for client %u too long once sealed", to.Player.ID);
    return;
  }
  Send(to, m);
}

void lobby_server::OnCandidate(connection& c, const candidate_message& m) {
  if (m.SealedCandidate.empty()) {
    // A fresh peer socket: its earlier candidates are void. Nothing goes to the peer, which
    // could not open an empty sealed text.
    if (m.Generation) return Drop(c, "empty candidate of a later generation");
    c.Candidates.clear();
    c.CandidateGeneration = 0;
    return;
  }
  krb5_context ctx = krb5_->context();
  krb5_data sealed{KV5M_DATA, unsigned(m.SealedCandidate.size()),
                   reinterpret_cast<char*>(const_cast<uint8_t*>(m.SealedCandidate.data()))},
      opened{};
  if (const krb5_error_code err = krb5_rd_priv(ctx, c.Auth, &sealed, &opened, nullptr)) {
    // Not sealed by this session, or out of order: the session cannot be trusted further.
    ServerLog("candidate of %s (client %u) does not open: %s", c.Principal.c_str(), c.Player.ID,
              krb5_get_error_message(ctx, err));
    return Drop(c, "candidate not sealed by its session");
  }
  std::string text(opened.data, opened.length);
  krb5_free_data_contents(ctx, &opened);
  if (m.Generation < c.CandidateGeneration) return;  // a late one of an older socket
  if (m.Generation > c.CandidateGeneration) {
    c.Candidates.clear();
    c.CandidateGeneration = m.Generation;
  }
  constexpr size_t kMostCandidates = 32;
  if (c.Candidates.size() >= kMostCandidates) c.Candidates.erase(c.Candidates.begin());
  c.Candidates.push_back(text);
  if (c.Matched)
    if (connection* peer = PeerOf(c)) ForwardCandidate(*peer, m.Generation, text);
}

void lobby_server::OnConnectionString(connection& c, const connection_string_message& m) {
  if (!c.Matched) return Refuse(c, "connection string outside a match");
  if (!TakeReport(c)) return;
  if (!store_.AddConnectionString(c.MatchID, c.Principal, m.Text, WallSeconds()))
    ServerLog("connection string of %s not stored: %s", c.Principal.c_str(), store_.LastError().c_str());
}

void lobby_server::OnInMatch(connection& c, const in_match_message& m) {
  connection* peer = PeerOf(c);
  if (!c.Matched || !peer || m.PeerID != c.PeerID || m.MatchID != c.MatchID)
    return Refuse(c, "report of a match it is not in");
  in_match_confirmed_message confirmed;
  confirmed.MatchID = c.MatchID;
  Send(c, confirmed);
  c.InMatch = true;
  SetPlayerState(c, 3, peer->Player.ID);
  SetPlayerState(*peer, 3, c.Player.ID);
}

void lobby_server::EndGame(const id16& game_id, game& g) {
  g.Over = true;
  const uint32_t now = WallSeconds();
  store_.EndGame(game_id, now);
  game_over_message over;
  over.PlayID = g.PlayID;
  over.GameID = game_id;
  for (uint32_t id : {g.SpyID, g.SniperID}) {
    connection* p = ByID(id);
    if (!p || p->MatchID != g.MatchID) continue;
    Send(*p, over);
    if (now > g.Started) AddToStats(*p, 2, now - g.Started);
  }
}

void lobby_server::OnGameIDRequest(connection& c, const game_id_request_message& m) {
  connection* peer = PeerOf(c);
  if (!c.InMatch || !peer) return Refuse(c, "game id request outside a match");
  for (auto& [id, g] : games_)
    if (g.MatchID == c.MatchID && g.PlayID == m.PlayID) return;  // asked before: issued once
  // A new play of the match ends the one before it.
  for (auto& [id, g] : games_)
    if (g.MatchID == c.MatchID && !g.Over) EndGame(id, g);
  id16 game_id{};
  if (getrandom(game_id.data(), game_id.size(), 0) != ssize_t(game_id.size())) return Refuse(c, "no random bytes");
  // The spy's machine sets the round up and asks first.
  game g;
  g.MatchID = c.MatchID;
  g.PlayID = m.PlayID;
  g.Started = WallSeconds();
  g.Spy = c.Principal;
  g.SpyID = c.Player.ID;
  g.Sniper = peer->Principal;
  g.SniperID = peer->Player.ID;
  if (!store_.AddGame(game_id, g.MatchID, g.PlayID, g.Spy, g.Sniper, g.Started))
    ServerLog("game of %s and %s not stored: %s", g.Spy.c_str(), g.Sniper.c_str(), store_.LastError().c_str());
  games_[game_id] = g;
  game_id_message out;
  out.PlayID = m.PlayID;
  out.GameID = game_id;
  out.SpyClientID = c.Player.ID;
  Send(c, out);
  Send(*peer, out);
}

void lobby_server::OnGameIDConfirmation(connection& c, const game_id_confirmation_message& m) {
  auto it = games_.find(m.GameID);
  if (it == games_.end() || it->second.MatchID != c.MatchID || !c.Matched || it->second.PlayID != m.PlayID ||
      (it->second.SpyID != c.Player.ID && it->second.SniperID != c.Player.ID))
    return Refuse(c, "confirmation of a game it is not in");
  if (!store_.ConfirmGame(m.GameID, c.Principal))
    ServerLog("game confirmation of %s not stored: %s", c.Principal.c_str(), store_.LastError().c_str());
}

bool lobby_server::CountGame(const lobby_store::game_row& row, int64_t outcome, lobby_store::settlement& out) {
  out.Spy = row.Spy;
  out.Sniper = row.Sniper;
  connection* spy_c = ByPrincipal(row.Spy);
  connection* sniper_c = ByPrincipal(row.Sniper);
  if ((!spy_c && !store_.LoadStats(row.Spy, out.SpyStats)) ||
      (!sniper_c && !store_.LoadStats(row.Sniper, out.SniperStats))) {
    ServerLog("statistics for the game of %s and %s not found: %s", row.Spy.c_str(), row.Sniper.c_str(),
              store_.LastError().c_str());
    return false;
  }
  if (spy_c) out.SpyStats = spy_c->Player.Stats;
  if (sniper_c) out.SniperStats = sniper_c->Player.Stats;
  // Outcomes: 0 the spy's missions, 1 out of time, 2 the spy shot, 3 a civilian shot.
  static constexpr size_t kSpyCounter[4] = {6, 7, 8, 9};
  static constexpr size_t kSniperCounter[4] = {12, 13, 10, 11};
  out.SpyStats[5] += 1;
  out.SniperStats[5] += 1;
  if (outcome >= 0 && outcome < 4) {
    out.SpyStats[kSpyCounter[outcome]] += 1;
    out.SniperStats[kSniperCounter[outcome]] += 1;
  }
  return true;
}

void lobby_server::ApplySettlement(const lobby_store::settlement& settle) {
  for (auto [principal, stats] : {std::pair{&settle.Spy, &settle.SpyStats}, std::pair{&settle.Sniper, &settle.SniperStats}})
    if (connection* p = ByPrincipal(*principal)) {
      p->Player.Stats = *stats;
      PushStats(*p);
    }
}

void lobby_server::OnJournal(connection& c, const journal_message& m) {
  // The database knows every game the server made, also those of matches long over and of
  // servers that ran before this one.
  lobby_store::game_row row;
  if (!store_.FindGame(m.GameID, row)) return Refuse(c, "journal of an unknown game");
  const bool spy = row.Spy == c.Principal, sniper = row.Sniper == c.Principal;
  if (!spy && !sniper) return Refuse(c, "journal of a game it is not in");
  if ((spy ? row.SpyOutcome : row.SniperOutcome) >= 0) return Refuse(c, "second journal of one game");
  // The summary's first value is the outcome. Both sides see the same outcome; one side's word
  // alone counts only once the other side has let the game's settlement time pass in silence.
  const uint32_t outcome = uint32_t(m.Name[0]) | uint32_t(m.Name[1]) << 8 | uint32_t(m.Name[2]) << 16 |
                           uint32_t(m.Name[3]) << 24;
  const uint32_t now = WallSeconds();
  if (row.Settled >= 0) {
    // Too late to count: the game was settled on the other journal. Kept all the same.
    if (!store_.AddJournal(c.Principal, m.GameID, m.Name.data(), m.Name.size(), m.Journal, now))
      ServerLog("journal of %s not stored: %s", c.Principal.c_str(), store_.LastError().c_str());
    else
      ServerLog("late journal of %s (%s) kept; its game was settled without it and stays so", c.Principal.c_str(),
                spy ? "spy" : "sniper");
    return;
  }
  const int64_t other = spy ? row.SniperOutcome : row.SpyOutcome;
  const bool settles = other >= 0;
  lobby_store::settlement settle;
  if (settles) {
    const int64_t spy_outcome = spy ? outcome : other, sniper_outcome = spy ? other : outcome;
    if (spy_outcome != sniper_outcome)
      ServerLog("the journals of %s (spy) and %s (sniper) disagree on their game: outcome %lld against %lld; no "
                "result counted",
                row.Spy.c_str(), row.Sniper.c_str(), static_cast<long long>(spy_outcome),
                static_cast<long long>(sniper_outcome));
    if (!CountGame(row, spy_outcome == sniper_outcome ? spy_outcome : -1, settle)) return;
  }
  if (!store_.AddJournalWithOutcome(c.Principal, m.GameID, spy, outcome, m.Name.data(), m.Name.size(), m.Journal,
                                    now, settles ? &settle : nullptr)) {
    ServerLog("journal of %s not stored: %s", c.Principal.c_str(), store_.LastError().c_str());
    return;
  }
  if (!settles) return;
  ApplySettlement(settle);
  auto it = games_.find(m.GameID);
  if (it != games_.end() && !it->second.Over) EndGame(it->first, it->second);
}

void lobby_server::SettleOneJournalGames() {
  const uint32_t now = WallSeconds();
  if (now <= config_.SettleAfterSeconds) return;
  for (const id16& id : store_.GamesAwaitingOneJournal(now - config_.SettleAfterSeconds, 64)) {
    lobby_store::game_row row;
    if (!store_.FindGame(id, row)) continue;
    const bool from_spy = row.SpyOutcome >= 0;
    const std::string& silent = from_spy ? row.Sniper : row.Spy;
    const int64_t outcome = from_spy ? row.SpyOutcome : row.SniperOutcome;
    lobby_store::settlement settle;
    if (!CountGame(row, outcome, settle)) continue;
    if (!store_.SettleAbandoned(id, silent, settle, now)) {
      ServerLog("game of %s and %s not settled: %s", row.Spy.c_str(), row.Sniper.c_str(), store_.LastError().c_str());
      continue;
    }
    ServerLog("game of %s (spy) and %s (sniper) settled on the %s's journal alone, outcome %lld: %s sent none within "
              "%u s of its end and abandoned it",
              row.Spy.c_str(), row.Sniper.c_str(), from_spy ? "spy" : "sniper", static_cast<long long>(outcome),
              silent.c_str(), config_.SettleAfterSeconds);
    ApplySettlement(settle);
  }
}

bool lobby_server::CheckReplay(connection& c, uint32_t now, std::string* why) {
  krb5_context ctx = krb5_->context();
  krb5_authenticator* a = nullptr;
  if (krb5_auth_con_getauthenticator(ctx, c.Auth, &a) || !a) {
    *why = "no authenticator";
    return false;
  }
  char* name = nullptr;
  const krb5_error_code err = krb5_unparse_name(ctx, a->client, &name);
  const uint32_t ctime = uint32_t(a->ctime), cusec = uint32_t(a->cusec);
  krb5_free_authenticator(ctx, a);
  if (err) {
    *why = "unnamed authenticator";
    return false;
  }
  const std::string client = name;
  krb5_free_unparsed_name(ctx, name);
  if (replay_guard_until_ && now <= replay_guard_until_ && ctime <= replay_guard_ctime_) {
    *why = "authenticator dated before " + UtcText(int64_t(replay_guard_ctime_) + 1) +
           ", when the lost replay records may have held it";
    return false;
  }
  bool duplicate = false;
  if (store_.AddReplay(client, ctime, cusec, now, &duplicate)) return true;
  // Not recorded is not accepted: a login the database cannot remember could be replayed.
  *why = duplicate ? "replayed authenticator" : "replay record not stored: " + store_.LastError();
  return false;
}

void lobby_server::CheckReplayRecords() {
  const uint32_t now = WallSeconds();
  const uint32_t newest = store_.NewestLogin();
  // An authenticator accepted at `newest` is dated at most a skew later and passes the library's
  // clock check at most a skew after that; the newest login has a record unless they were lost.
  if (!newest || int64_t(now) > int64_t(newest) + 2 * int64_t(skew_) || store_.HasReplaySince(newest)) return;
  replay_guard_ctime_ = newest + skew_;
  replay_guard_until_ = newest + 2 * skew_;
  ServerLog("the replay records of the logins up to %s are missing: logins whose authenticator is dated %s or "
            "earlier are refused until %s",
            UtcText(newest).c_str(), UtcText(replay_guard_ctime_).c_str(), UtcText(replay_guard_until_).c_str());
}

void lobby_server::Tick() {
  const int64_t now = NowMs();
  // Once a second: the tallies of minutes gone by, the games whose second journal is overdue and
  // (once a minute) the replay records too old to matter.
  if (now - last_sweep_ >= 1000) {
    const bool purge = now / 60000 != last_sweep_ / 60000;
    last_sweep_ = now;
    FlushRefusals(false);
    SettleOneJournalGames();
    if (purge && WallSeconds() > 3 * skew_ && !store_.DropReplaysBefore(WallSeconds() - 3 * skew_))
      ServerLog("old replay records not dropped: %s", store_.LastError().c_str());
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
