// The server's settings: defaults, "key = value" files and the command line.
#include <arpa/inet.h>

#include <fstream>
#include <sstream>

#include "lobby/lobby_server.h"
#include "online/update_download.h"

namespace lobby {

namespace {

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

}  // namespace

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
    {"invite-rate", "invitations a player may send a minute"},
    {"invite-burst", "invitations a player may send at once"},
    {"pair-invite-rate", "invitations a player may send one other player a minute"},
    {"pair-invite-burst", "invitations a player may send one other player at once"},
    {"login-rate", "logins of one account a minute"},
    {"login-burst", "logins of one account at once"},
    {"settle-after", "seconds a game waits after its end for its second journal before one settles it"},
    {"round-seconds", "seconds of play before the spy's journal settles a game whose sniper never confirmed it"},
    {"pair-game-rate", "games one pair of players may have counted a minute"},
    {"pair-game-burst", "games one pair of players may have counted at once"},
    {"account-game-rate", "games one account may have counted a minute, whoever its partners"},
    {"account-game-burst", "games one account may have counted at once, whoever its partners"},
    {"game-rate", "new games one match may make a minute (a request beyond waits)"},
    {"game-burst", "new games one match may make at once"},
    {"journal-bytes", "journal bytes an account may store (the oldest journals' bodies make room for newer)"},
    {"waiting-bytes", "bytes of writes waiting for a busy database beyond which players' requests are turned away"},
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
  if (key == "invite-rate") return std::to_string(c.InviteRate);
  if (key == "invite-burst") return std::to_string(c.InviteBurst);
  if (key == "pair-invite-rate") return std::to_string(c.PairInviteRate);
  if (key == "pair-invite-burst") return std::to_string(c.PairInviteBurst);
  if (key == "login-rate") return std::to_string(c.LoginRate);
  if (key == "login-burst") return std::to_string(c.LoginBurst);
  if (key == "settle-after") return std::to_string(c.SettleAfterSeconds);
  if (key == "round-seconds") return std::to_string(c.RoundSeconds);
  if (key == "pair-game-rate") return std::to_string(c.PairGameRate);
  if (key == "pair-game-burst") return std::to_string(c.PairGameBurst);
  if (key == "account-game-rate") return std::to_string(c.AccountGameRate);
  if (key == "account-game-burst") return std::to_string(c.AccountGameBurst);
  if (key == "game-rate") return std::to_string(c.GameRate);
  if (key == "game-burst") return std::to_string(c.GameBurst);
  if (key == "journal-bytes") return std::to_string(c.JournalBytes);
  if (key == "waiting-bytes") return std::to_string(c.WaitingBytes);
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
  } else if (key == "invite-rate") {
    if (!number(0, 1000000)) return fail("out of range");
    c.InviteRate = uint32_t(n);
  } else if (key == "invite-burst") {
    if (!number(1, 1000000)) return fail("out of range");
    c.InviteBurst = uint32_t(n);
  } else if (key == "pair-invite-rate") {
    if (!number(0, 1000000)) return fail("out of range");
    c.PairInviteRate = uint32_t(n);
  } else if (key == "pair-invite-burst") {
    if (!number(1, 1000000)) return fail("out of range");
    c.PairInviteBurst = uint32_t(n);
  } else if (key == "login-rate") {
    if (!number(0, 1000000)) return fail("out of range");
    c.LoginRate = uint32_t(n);
  } else if (key == "login-burst") {
    if (!number(1, 1000000)) return fail("out of range");
    c.LoginBurst = uint32_t(n);
  } else if (key == "settle-after") {
    if (!number(1, 30 * 86400)) return fail("out of range");
    c.SettleAfterSeconds = uint32_t(n);
  } else if (key == "round-seconds") {
    if (!number(0, 86400)) return fail("out of range");
    c.RoundSeconds = uint32_t(n);
  } else if (key == "pair-game-rate") {
    if (!number(0, 1000000)) return fail("out of range");
    c.PairGameRate = uint32_t(n);
  } else if (key == "pair-game-burst") {
    if (!number(1, 1000000)) return fail("out of range");
    c.PairGameBurst = uint32_t(n);
  } else if (key == "account-game-rate") {
    if (!number(0, 1000000)) return fail("out of range");
    c.AccountGameRate = uint32_t(n);
  } else if (key == "account-game-burst") {
    if (!number(1, 1000000)) return fail("out of range");
    c.AccountGameBurst = uint32_t(n);
  } else if (key == "game-rate") {
    if (!number(0, 1000000)) return fail("out of range");
    c.GameRate = uint32_t(n);
  } else if (key == "game-burst") {
    if (!number(1, 1000000)) return fail("out of range");
    c.GameBurst = uint32_t(n);
  } else if (key == "journal-bytes") {
    if (!number(0, 9999999999ull)) return fail("out of range");
    c.JournalBytes = n;
  } else if (key == "waiting-bytes") {
    if (!number(1, 9999999999ull)) return fail("out of range");
    c.WaitingBytes = n;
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

}  // namespace lobby
