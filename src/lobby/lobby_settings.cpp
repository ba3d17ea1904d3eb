// The server's settings: defaults, "key = value" files and the command line.
#include <arpa/inet.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "lobby/lobby_server.h"
#include "lobby/lobby_server_internal.h"
#include "online/lobby_client.h"
#include "online/update_download.h"

namespace lobby {

namespace {

// Takes decimal digits alone, so a sign, a blank or "0x10" is refused. The limit of ten characters
// keeps v at 9999999999 or less, far inside 64 bits, so the sum cannot wrap before it is compared
// with max. Leading zeros count as characters too. On failure out keeps its old value.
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

// Strips blanks, tabs and line ends at both ends and keeps those inside: for "  a b " a is 2 and b
// is 4, so substr(2, 3) gives "a b". Stripping \r lets LoadConfigFile read files with Windows line
// ends. A text of blanks alone becomes empty.
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

}  // namespace

namespace {

// A whole number's range is [lo, hi]; hi 0: not a number.
struct setting_info {
  const char* key;
  const char* meaning;
  // Both ends belong to the range. ApplySetting tests hi to decide whether a value is parsed as a
  // number at all, so a number's row must name a hi above 0.
  uint64_t lo = 0, hi = 0;
};

// An idle game sends its keep-alive once it has been silent for LOBBY_KEEP_ALIVE_MS, and drops a
// lobby it has heard nothing from for LOBBY_SILENCE_TIMEOUT_MS. A busy machine or link delays
// either by seconds: five are left to spare on both sides, so that no idle player is dropped, and
// no lobby is taken for gone by an idle player's game.
constexpr uint64_t kSpareSeconds = 5;
// Stops the build when the server's shortest drop-after and the client's keep-alive time no longer
// fit together. With a keep-alive of 20000 ms the sum is 20 + 5 = 25 seconds.
static_assert(HONEST_SILENCE_SECONDS == LOBBY_KEEP_ALIVE_MS / 1000 + kSpareSeconds);
// The upper end of keep-alive: with a client timeout of 60000 ms it is 60 - 5 = 55 seconds. The
// help texts below spell out 20 and 60 as plain text, so they have to be edited by hand when the
// client's constants change.
constexpr uint64_t kLongestKeepAlive = LOBBY_SILENCE_TIMEOUT_MS / 1000 - kSpareSeconds;

// Find, the range check in ApplySetting and the help of DescribeSettings all work from this table.
// A new setting needs a row here, a branch in ValueOf and a branch in ApplySetting; with the row
// alone it would be accepted, change nothing and be shown with an empty value. A hi must fit the
// field that ApplySetting casts the number to, and must have no more than the ten digits that
// ParseUnsigned takes.
const setting_info kSettings[] = {
    {"bind", "address to listen on"},
    {"port", "TCP port", 0, 65535},
    {"db", "SQLite database file, relative to the data folder (made on first start)"},
    {"keytab", "keytab that holds the service principal, relative to the data folder"},
    {"service", "service principal in the keytab"},
    {"realm", "Kerberos realm (empty: the domain in upper case)"},
    {"domain", "Kerberos domain"},
    {"crashdump-url", "crash report address given to clients"},
    {"rooms", "permanent rooms, comma-separated, each name once (whatever its case)"},
    {"room-members", "most members of one room", 1, ROOM_MEMBER_LIMIT_LIMIT - 2},
    {"rooms-per-client", "most rooms one client is in", 1, ROOMS_PER_CLIENT_LIMIT_LIMIT - 1},
    {"drop-after", "seconds of silence before a client is dropped (an idle game speaks after 20, a busy one later)",
     HONEST_SILENCE_SECONDS, 3600},
    {"keep-alive", "seconds between the server's keep-alives (the game drops a lobby silent for 60)", 1,
     kLongestKeepAlive},
    {"message-rate", "messages per second a client may keep up", 1, 100000},
    {"message-burst", "messages a client may send at once", 1, 100000},
    {"login-deadline", "seconds a connection has to log in", 1, 3600},
    {"pending-per-address", "connections not yet logged in from one address", 1, 100000},
    {"pending-total", "connections not yet logged in, all addresses together", 1, 100000},
    {"max-connections", "connections at once (the descriptor limit may lower it)", 1, 1000000},
    {"max-rooms", "rooms at once, the permanent ones included", 1, 100000},
    {"report-rate", "assert reports and connection strings a player may store a minute", 0, 1000000},
    {"report-burst", "assert reports and connection strings a player may store at once", 1, 1000000},
    {"reports-kept", "assert reports kept per account (the oldest go first)", 1, 1000000},
    {"invite-rate", "invitations a player may send a minute", 0, 1000000},
    {"invite-burst", "invitations a player may send at once", 1, 1000000},
    {"pair-invite-rate", "invitations a player may send one other player a minute", 0, 1000000},
    {"pair-invite-burst", "invitations a player may send one other player at once", 1, 1000000},
    {"login-rate", "logins of one account a minute", 0, 1000000},
    {"login-burst", "logins of one account at once", 1, 1000000},
    {"settle-after", "seconds a game waits after its end for its second journal before one settles it", 1,
     30 * 86400},
    {"round-seconds", "seconds of play before the spy's journal settles a game whose sniper never confirmed it", 0,
     86400},
    {"pair-game-rate", "games one pair of players may have counted a minute", 0, 1000000},
    {"pair-game-burst", "games one pair of players may have counted at once", 1, 1000000},
    {"account-game-rate", "games one account may have counted a minute, whoever its partners", 0, 1000000},
    {"account-game-burst", "games one account may have counted at once, whoever its partners", 1, 1000000},
    {"game-rate", "new games one match may make a minute (a request beyond waits)", 0, 1000000},
    {"game-burst", "new games one match may make at once", 1, 1000000},
    {"journal-bytes", "journal bytes an account may store (the oldest journals' bodies make room for newer)", 0,
     9999999999ull},
    {"waiting-bytes", "bytes of writes waiting for a busy database beyond which players' requests are turned away",
     1, 9999999999ull},
    {"client-version", "newest client version a.b.c.d"},
    {"update-file", "update notice: file name (empty: no notice)"},
    {"update-host", "update notice: host"},
    {"update-path", "update notice: path"},
    {"update-md5", "update notice: 32 hexadecimal digits"},
    {"update-size", "update notice: size in bytes", 0, 0xFFFFFFFFu},
    {"lan-replies", "answer LAN queries on the UDP port of the same number (1 yes, 0 no)", 0, 1},
    {"name", "lobby name in LAN replies (empty: the service principal)"},
};

// Keys are compared exactly, case included. The pointer leads into the static table, so it stays
// valid and nobody frees it; null means that there is no such setting.
const setting_info* Find(const std::string& key) {
  for (const auto& s : kSettings)
    if (key == s.key) return &s;
  return nullptr;
}

// Gives a setting's current value in the form ApplySetting reads, so that what DescribeSettings
// shows can be typed back in.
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
    // Joins the names with commas, the character ApplySetting splits them at, so no name it stored
    // can contain one. The test for an empty out leaves the comma off before the first name.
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

// Checks one setting and stores it. The key is looked up first, then a numeric value is parsed
// against its row's range, and the chain of branches makes the remaining checks and assigns the
// field. A refused value leaves c as it was, because each branch assigns only after its last
// check. Rules that involve several settings are left to CheckSettings, since settings may arrive
// in any order.
bool ApplySetting(server_config& c, const std::string& key, const std::string& value, std::string* error) {
  // Returns false itself, so that a branch can report and leave in one statement. The caller may
  // pass a null error when it does not want the reason.
  auto fail = [&](const std::string& why) {
    if (error) *error = "setting " + key + ": " + why;
    return false;
  };
  const setting_info* info = Find(key);
  if (!info) {
    if (error) *error = "unknown setting " + key;
    return false;
  }
  uint64_t n = 0;
  // ParseUnsigned enforces the upper end and the second test the lower one. After this n is within
  // the row's range, which is what the narrowing casts in the branches below rely on. Text
  // settings have hi 0 and skip the test, leaving n at 0.
  if (info->hi && (!ParseUnsigned(value, info->hi, n) || n < info->lo)) {
    const std::string range = std::to_string(info->lo) + " to " + std::to_string(info->hi);
    // Tells a number that is too large or too small from text that is no number: for port, "70000"
    // is reported as out of its range, 0 to 65535, and "12a" as not a whole number.
    const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    // A long value is cut to its first 40 characters, so that the message stays readable.
    const std::string shown = value.size() > 40 ? value.substr(0, 40) + "..." : value;
    return fail(digits ? shown + " is out of its range, " + range
                       : "\"" + shown + "\" is not a whole number from " + range);
  }
  if (key == "bind") {
    in_addr a;
    // inet_pton takes the dotted form with four numbers and resolves no host names. The parsed
    // address is dropped, and the setting keeps the text.
    if (inet_pton(AF_INET, value.c_str(), &a) != 1) return fail("not an IPv4 address");
    c.Bind = value;
  } else if (key == "port") {
    c.Port = uint16_t(n);
  } else if (key == "db") {
    if (value.empty()) return fail("empty");
    c.Database = value;
  } else if (key == "keytab") {
    if (value.empty()) return fail("empty");
    c.Keytab = value;
  } else if (key == "service") {
    // Held to the limit of LAN names because the service principal stands in for the lobby's name
    // in LAN replies when name is empty.
    if (value.empty() || value.size() >= LAN_NAME_LIMIT) return fail("empty or too long");
    c.Service = value;
  } else if (key == "realm") {
    // Empty is allowed here, unlike for domain: it means that the realm is derived from the
    // domain.
    c.Realm = value;
  } else if (key == "domain") {
    if (value.empty()) return fail("empty");
    c.Domain = value;
  } else if (key == "crashdump-url") {
    if (value.size() >= CRASHDUMP_URL_LIMIT) return fail("too long");
    c.CrashdumpURL = value;
  } else if (key == "rooms") {
    // The names are gathered in a list of their own and replace c.Rooms once the whole value has
    // passed, so a bad name further on leaves the old rooms in place.
    std::vector<std::string> rooms;
    std::stringstream in(value);
    // "a,,b" yields an empty middle item and is refused. "a," yields just "a", because getline
    // finds nothing after the last comma. An empty value yields no item at all and is caught by
    // the test after the loop.
    for (std::string item; std::getline(in, item, ',');) {
      item = Trim(item);
      if (item.empty() || item.size() >= ROOM_NAME_LENGTH_LIMIT) return fail("a room name is empty or too long");
      // Players tell rooms apart by name, and the server makes none whose name is taken in any case.
      for (const auto& earlier : rooms)
        if (SameNameIgnoringCase(earlier, item)) return fail("\"" + earlier + "\" and \"" + item + "\" are one name");
      rooms.push_back(item);
    }
    if (rooms.empty()) return fail("no room");
    c.Rooms = rooms;
  } else if (key == "room-members") {
    c.RoomMembers = uint32_t(n);
  } else if (key == "rooms-per-client") {
    c.RoomsPerClient = uint32_t(n);
  } else if (key == "drop-after") {
    c.DropAfterSeconds = uint32_t(n);
  } else if (key == "keep-alive") {
    c.KeepAliveSeconds = uint32_t(n);
  } else if (key == "message-rate") {
    c.MessageRate = uint32_t(n);
  } else if (key == "message-burst") {
    c.MessageBurst = uint32_t(n);
  } else if (key == "login-deadline") {
    c.LoginSeconds = uint32_t(n);
  } else if (key == "pending-per-address") {
    c.PendingPerAddress = uint32_t(n);
  } else if (key == "pending-total") {
    c.PendingTotal = uint32_t(n);
  } else if (key == "max-connections") {
    c.MaxConnections = uint32_t(n);
  } else if (key == "max-rooms") {
    c.MaxRooms = uint32_t(n);
  } else if (key == "report-rate") {
    c.ReportRate = uint32_t(n);
  } else if (key == "report-burst") {
    c.ReportBurst = uint32_t(n);
  } else if (key == "reports-kept") {
    c.ReportsKept = uint32_t(n);
  } else if (key == "invite-rate") {
    c.InviteRate = uint32_t(n);
  } else if (key == "invite-burst") {
    c.InviteBurst = uint32_t(n);
  } else if (key == "pair-invite-rate") {
    c.PairInviteRate = uint32_t(n);
  } else if (key == "pair-invite-burst") {
    c.PairInviteBurst = uint32_t(n);
  } else if (key == "login-rate") {
    c.LoginRate = uint32_t(n);
  } else if (key == "login-burst") {
    c.LoginBurst = uint32_t(n);
  } else if (key == "settle-after") {
    c.SettleAfterSeconds = uint32_t(n);
  } else if (key == "round-seconds") {
    c.RoundSeconds = uint32_t(n);
  } else if (key == "pair-game-rate") {
    c.PairGameRate = uint32_t(n);
  } else if (key == "pair-game-burst") {
    c.PairGameBurst = uint32_t(n);
  } else if (key == "account-game-rate") {
    c.AccountGameRate = uint32_t(n);
  } else if (key == "account-game-burst") {
    c.AccountGameBurst = uint32_t(n);
  } else if (key == "game-rate") {
    c.GameRate = uint32_t(n);
  } else if (key == "game-burst") {
    c.GameBurst = uint32_t(n);
  } else if (key == "journal-bytes") {
    c.JournalBytes = n;
  } else if (key == "waiting-bytes") {
    c.WaitingBytes = n;
  } else if (key == "client-version") {
    std::array<uint16_t, 4> v{};
    std::stringstream in(value);
    std::string part;
    // This setting has no range in its row, so n is free to serve as scratch here. Four parts are
    // required, each from 0 to 65535: with "1.2.3" the fourth getline fails, and with "1.2.3.4.5"
    // the read after the loop still finds "5"; both are refused.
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
    // The host and port that were parsed out served the check alone; the setting keeps the text as
    // it was written.
    c.UpdateHost = value;
  } else if (key == "update-path") {
    if (value.size() >= UPDATE_PATH_LIMIT) return fail("too long");
    if (!value.empty() && !IsUpdatePath(value))
      return fail("not an absolute request path of at most 255 characters without blanks");
    c.UpdatePath = value;
  } else if (key == "update-md5") {
    // Empty, as it stands by default, when no update is announced.
    if (!value.empty() &&
        (value.size() != 32 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos))
      return fail("not 32 hexadecimal digits");
    c.UpdateMD5 = value;
  } else if (key == "update-size") {
    c.UpdateSize = uint32_t(n);
  } else if (key == "lan-replies") {
    c.LanReplies = n == 1;
  } else if (key == "name") {
    if (value.size() >= LAN_NAME_LIMIT) return fail("too long");
    c.Name = value;
  }
  return true;
}

// Applies the file line by line straight to config. A later line for the same setting replaces an
// earlier one, and when a line fails, the lines before it have already taken effect, so the caller
// should not go on with config after false. The error names the path, the line number and the
// reason.
bool LoadConfigFile(const std::string& path, server_config& config, std::string* error) {
  // A folder opens as a stream that reads nothing, which would pass for an empty file.
  struct stat st {};
  const bool found = stat(path.c_str(), &st) == 0;
  if (!found || !S_ISREG(st.st_mode)) {
    if (error)
      *error = "cannot read the configuration file " + path + ": " +
               (!found ? strerror(errno) : S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a file") +
               ": name a file of \"setting = value\" lines";
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read the configuration file " + path + ": " + strerror(errno);
    return false;
  }
  int line_no = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_no;
    // A '#' starts a comment wherever it stands, so "port = 9000 # main" is read as "port = 9000",
    // and no value in a file can contain that character.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    // The first '=' separates key and value, so a value may contain more of them: "a = b=c" gives
    // the key "a" and the value "b=c".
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
  // getline ends the loop in the same way at the end of the file and on a read error. Without this
  // test a file that was read halfway would pass for a complete one.
  if (in.bad()) {
    if (error) *error = "cannot read the configuration file " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

// Checks what ApplySetting cannot judge from one value, so it belongs after the files and the
// command line have all been applied. It changes nothing in c and reports the first rule that is
// broken.
bool CheckSettings(const server_config& c, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // As many rooms as max-rooms are still accepted, since the permanent ones count toward that
  // limit: 3 names pass with max-rooms 3 and fail with 2.
  if (c.Rooms.size() > c.MaxRooms)
    return fail("setting rooms: " + std::to_string(c.Rooms.size()) + " permanent rooms are more than max-rooms (" +
                std::to_string(c.MaxRooms) + ") allows: name fewer, or raise max-rooms");
  // A client fetches an announced update from its host and path and checks it against its digest.
  if (!c.UpdateFile.empty())
    for (auto [key, value] : {std::pair{"update-host", &c.UpdateHost}, std::pair{"update-path", &c.UpdatePath},
                              std::pair{"update-md5", &c.UpdateMD5}})
      if (value->empty())
        return fail(std::string("setting ") + key + ": empty, where update-file announces an update: set it, or "
                    "leave update-file empty");
  return true;
}

// Builds the help text from kSettings, one line for each row with its option, meaning, range and
// the value in config. Given a default server_config it therefore shows the defaults.
std::string DescribeSettings(const server_config& config) {
  std::string out;
  for (const auto& s : kSettings) {
    char line[512];
    char range[48] = "";
    // Text settings keep an empty range; port gets " (0-65535)".
    if (s.hi) snprintf(range, sizeof range, " (%llu-%llu)", (unsigned long long)s.lo, (unsigned long long)s.hi);
    snprintf(line, sizeof line, "  --%-18s %s%s [%s]\n", s.key, s.meaning, range, ValueOf(config, s.key).c_str());
    out += line;
  }
  return out;
}

}  // namespace lobby
