/*
 * Recognises options by a case-insensitive hash and collects what they say into plain records.
 * CommandLineArguments supplies the vector both passes walk: the first picks out the few settings
 * start-up needs early and passes over the rest, the second reads the whole line and reports what
 * it can't use. While reading, the second pass also builds the list of arguments worth keeping.
 * RelaunchArguments puts that list between a program path and a version marker, and the second
 * pass of the program started that way reads the marker and drops it again. The functions share
 * only constants, so the caller carries the records from one to the next.
 */
#include "shell/command_line.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/hash.h"
#include "shell/version.h"

// Lists the documented options only; "--updatefrom" and the options known by hash alone are left
// out. The default ports printed here, 7000 and 5000, repeat the numbers in the second pass's STUN
// and relay case, so both places have to change together.
const char CommandLineHelpText[] =
    "arguments:\n"
    "    --help, -h, -?       : print this help\n"
    "    --glext              : print OpenGL extensions\n"
    "    --volume v           : attenuate sounds globally, v in [0,1]\n"
    "    --mute               : don't play audio\n"
    "    --visiblesfx         : display text for sound effects\n"
    "    --window_maximize    : start maximized\n"
    "    --window_borderless  : no title bar or resize border\n"
    "    --window_size w h    : start with width and height\n"
    "    --window_pos x y     : start with upper left corner at x y\n"
    "    --username n         : set default username to n\n"
    "    --datadir dir        : set writable data directory to dir\n"
    "    --lobby_host h       : connect to the lobby at host h\n"
    "    --lobby_port p       : connect to the lobby on port p\n"
    "    --lobby_service s    : the lobby's Kerberos service name s\n"
    "    --krb5_domain d      : log in to the Kerberos domain d\n"
    "    --krb5_realm r       : log in to realm r (default: the domain in upper case)\n"
    "    --kdc_host h         : ask the KDC at host h\n"
    "    --kdc_port p         : ask the KDC on port p\n"
    "    --stun_host h[:p]    : STUN server h for the peer connection (port p, default 7000)\n"
    "    --relay_host h[:p]   : TURN relay h for the peer connection (port p, default 5000); its user\n"
    "                           and password: settings p2p|relay_username, p2p|relay_password\n";

namespace {

// Options known by name.
constexpr uint32_t OPT_HELP = HashNoCase("--help");
constexpr uint32_t OPT_H = HashNoCase("-h");
constexpr uint32_t OPT_QUESTION = HashNoCase("-?");
constexpr uint32_t OPT_USERNAME = HashNoCase("--username");
constexpr uint32_t OPT_DATADIR = HashNoCase("--datadir");
constexpr uint32_t OPT_WINDOW_MAXIMIZE = HashNoCase("--window_maximize");
constexpr uint32_t OPT_WINDOW_BORDERLESS = HashNoCase("--window_borderless");
constexpr uint32_t OPT_GLEXT = HashNoCase("--glext");
constexpr uint32_t OPT_VOLUME = HashNoCase("--volume");
constexpr uint32_t OPT_MUTE = HashNoCase("--mute");
constexpr uint32_t OPT_VISIBLESFX = HashNoCase("--visiblesfx");
constexpr uint32_t OPT_WINDOW_SIZE = HashNoCase("--window_size");
constexpr uint32_t OPT_WINDOW_POS = HashNoCase("--window_pos");
constexpr uint32_t OPT_UPDATEFROM = HashNoCase("--updatefrom");
// The three lobby options marked NAMED have a second constant further down with a different hash.
// Host and service treat both forms alike in one case; the two port forms have separate cases, and
// only the named one is checked by ParsePort.
constexpr uint32_t OPT_LOBBY_HOST_NAMED = HashNoCase("--lobby_host");
constexpr uint32_t OPT_LOBBY_PORT_NAMED = HashNoCase("--lobby_port");
constexpr uint32_t OPT_LOBBY_SERVICE_NAMED = HashNoCase("--lobby_service");
constexpr uint32_t OPT_KRB5_DOMAIN = HashNoCase("--krb5_domain");
constexpr uint32_t OPT_KRB5_REALM = HashNoCase("--krb5_realm");
constexpr uint32_t OPT_KDC_HOST = HashNoCase("--kdc_host");
constexpr uint32_t OPT_KDC_PORT = HashNoCase("--kdc_port");
constexpr uint32_t OPT_STUN_HOST = HashNoCase("--stun_host");
constexpr uint32_t OPT_RELAY_HOST = HashNoCase("--relay_host");

// Options known only by their hash.
constexpr uint32_t OPT_CONSOLE = 0x70cd8ae2;
constexpr uint32_t OPT_LOG_TO_CONSOLE = 0x2c62431f;
constexpr uint32_t OPT_NO_LOG = 0xb61ea9eb;
constexpr uint32_t OPT_NO_EFFECT = 0xdc48a354;
constexpr uint32_t OPT_NO_SOUND = 0x529c7707;
constexpr uint32_t OPT_TITLE = 0x3db6b4c4;
constexpr uint32_t OPT_CONTENT = 0x38aa96a8;
constexpr uint32_t OPT_LOBBY_HOST = 0x66cb8995;
constexpr uint32_t OPT_LOBBY_PORT = 0xbeb5afe2;
constexpr uint32_t OPT_LOBBY_SERVICE = 0x412fd36c;
constexpr uint32_t OPT_ACCEPTED_VALUE = 0xca5fda65;
constexpr uint32_t OPT_VERBOSE_NETWORK = 0xe144c194;
constexpr uint32_t OPT_LOBBY_CHOOSER_ENABLED = 0x01bb2850;
constexpr uint32_t OPT_LOBBY_CHOOSER_HIDDEN = 0x57be06ea;
constexpr uint32_t OPT_AUTO_INVITE = 0x80c98e91;
constexpr uint32_t OPT_AUTO_ACCEPT_INVITES = 0x5a92ddc8;
constexpr uint32_t OPT_AUTO_PLAY = 0x999e2d02;
constexpr uint32_t OPT_LOBBY_FIRST_FLAG = 0x2c40eb45;
constexpr uint32_t OPT_MAX_CHARACTERS = 0x05ad23a1;
constexpr uint32_t OPT_ASSERTS_ENABLED = 0x62be6624;
constexpr uint32_t OPT_ASSERT_NO_DIALOG = 0xd3462e47;
constexpr uint32_t OPT_ASSERT_AUTO_IGNORE = 0x7ed5dcab;
constexpr uint32_t OPT_ASSERT_LOG = 0x72bc8d9a;

// Ties the hash function to a number written out by hand. The constants above that are bare
// numbers would silently stop matching their options if the function changed; this check stops the
// build instead.
static_assert(OPT_VISIBLESFX == 0x472a136c);

// Only the text is lowered, so the needle must be given in lower case or it can never match. The
// cast to unsigned char is needed because tolower is undefined for negative char values.
bool ContainsNoCase(const std::string& text, const char* needle) {
  std::string lower(text);
  for (char& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
  return lower.find(needle) != std::string::npos;
}

// A port number: 1 to 65535, digits only.
bool ParsePort(const std::string& text, uint16_t* port) {
  // Five digits are enough for 65535, and the limit keeps the sum below at 99999 at most, so it
  // can't overflow. Leading zeros count as digits: "00080" gives 80, while "000080" is too long.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  // Catches what the length test lets through, such as "0" or "70000". The caller's port is
  // written only after this, so a failed parse leaves it as it was.
  if (value == 0 || value > 65535) return false;
  *port = uint16_t(value);
  return true;
}

// The overload with an error code reports a bad or unreachable path as false instead of throwing,
// which matters since the path comes straight from an argument.
bool IsExistingFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// Splits at the first colon. Without one, find gives npos, substr takes the whole text as the host
// and default_port stands. Both outputs are written only at the end, so on false they keep their
// old values.
bool ParseHostAndPort(const std::string& text, uint16_t default_port, std::string* host, uint16_t* port) {
  const size_t colon = text.find(':');
  const std::string name = text.substr(0, colon);
  uint16_t number = default_port;
  // A colon promises a port: "h:" fails on the empty rest, and "h:1:2" fails because "1:2" holds a
  // character that is no digit. For the same reason an IPv6 address in colon form is refused.
  if (colon != std::string::npos && !ParsePort(text.substr(colon + 1), &number)) return false;
  if (name.empty()) return false;
  for (char c : name)
    if (isspace(static_cast<unsigned char>(c)) || c == ':') return false;
  *host = name;
  *port = number;
  return true;
}

// Stops at argc, at a null entry or at the size limit, whichever comes first; a null argv gives an
// empty vector. The strings are copies, so the result doesn't depend on argv afterwards.
std::vector<std::string> CommandLineArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc && argv && argv[i] && arguments.size() < MAX_COMMAND_LINE_ARGUMENTS; ++i)
    arguments.emplace_back(argv[i]);
  return arguments;
}

// Arguments that contain blanks are not quoted, so the text is for reading and can't be split back
// into the same arguments.
std::string CommandLineText(const std::vector<std::string>& arguments) {
  std::string text;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) text += ' ';
    text += arguments[i];
  }
  return text;
}

// Collects no complaints: an unknown argument or a missing value is passed over here, and the
// second pass reports it. When an option with a value is repeated, the last one wins.
command_line_first_pass CommandLineFirstPass(const std::vector<std::string>& arguments) {
  command_line_first_pass pass;
  const size_t n = arguments.size();
  for (size_t i = 0; i < n; ++i) {
    switch (HashStringNoCase(arguments[i].c_str())) {
      case OPT_HELP:
      case OPT_H:
      case OPT_QUESTION: pass.help = true; break;
      case OPT_CONSOLE: pass.console = true; break;
      case OPT_LOG_TO_CONSOLE: pass.log_to_console = true; break;
      case OPT_USERNAME:
        // Advancing i consumes the value, so it isn't examined as an option itself: "--username
        // -h" sets the user name to "-h" and doesn't ask for help.
        if (i + 1 < n) pass.user_name = arguments[++i];
        break;
      case OPT_DATADIR:
        if (i + 1 < n) {
          pass.custom_data_dir = arguments[++i];
          pass.has_custom_data_dir = true;
        }
        break;
      case OPT_NO_LOG: pass.no_log = true; break;
      case OPT_WINDOW_MAXIMIZE: pass.window_maximize = true; break;
      case OPT_WINDOW_BORDERLESS: pass.window_borderless = true; break;
      case OPT_NO_EFFECT: break;
      default: break;
    }
  }
  return pass;
}

// Each argument is first added to kept_arguments and then judged; the branches that don't want it
// passed on cut the list back. Options with values fetch them through take, which moves the loop
// index, so the loop's own increment lands on the next option.
command_line_second_pass CommandLineSecondPass(const std::vector<std::string>& arguments) {
  command_line_second_pass pass;
  const size_t n = arguments.size();
  for (size_t i = 1; i < n; ++i) {
    const std::string& arg = arguments[i];
    // The length before this option was added. Resizing back to it removes the option together
    // with any values take has added, however many there were.
    const size_t kept_before = pass.kept_arguments.size();
    pass.kept_arguments.push_back(arg);

    // Takes `count` values after the option into `values`; with fewer left the option is ignored
    // (and not kept), since reading on would run past the last argument.
    std::vector<std::string> values;
    auto take = [&](size_t count) {
      // The last value would sit at index i + count, which has to stay below n. With n = 4 and the
      // option at i = 2, one value fits at index 3, but two would need index 4 and are refused.
      if (i + count >= n) {
        pass.complaints.push_back("missing value for command line argument \"" + arg + "\", ignored\n");
        pass.kept_arguments.resize(kept_before);
        // Ends the loop, since the arguments left over can't be told apart from an incomplete set
        // of values. For "--window_size 800" the 800 is therefore not reported as an unknown
        // argument of its own.
        i = n;
        return false;
      }
      for (size_t k = 0; k < count; ++k) {
        values.push_back(arguments[++i]);
        pass.kept_arguments.push_back(values.back());
      }
      return true;
    };
    // Valid only after take has succeeded with more than k values, as it indexes them unchecked.
    // Text that doesn't start with a number gives 0.
    auto number = [&](size_t k) { return atoi(values[k].c_str()); };

    // arg is a reference to the option itself and stays bound to it when take moves i, so the
    // cases below can still name it in a complaint or hash it again. Two options with the same
    // hash would be duplicate labels here and wouldn't compile.
    switch (HashStringNoCase(arg.c_str())) {
      // The first pass has already read these. They are listed so that they stay in kept_arguments
      // and aren't reported as unknown.
      case OPT_HELP:
      case OPT_H:
      case OPT_QUESTION:
      case OPT_CONSOLE:
      case OPT_LOG_TO_CONSOLE:
      case OPT_NO_LOG:
      case OPT_NO_EFFECT:
      case OPT_WINDOW_MAXIMIZE:
      case OPT_WINDOW_BORDERLESS: break;
      // Nothing is stored here, but the value must still be consumed: otherwise the next round
      // would take a user name or directory for an unknown argument and drop it from the kept
      // list.
      case OPT_USERNAME:
      case OPT_DATADIR:
      case OPT_ACCEPTED_VALUE: take(1); break;
      case OPT_GLEXT: pass.glext = true; break;
      case OPT_VOLUME:
        if (take(1)) {
          float v = float(atof(values[0].c_str()));
          // Written as a test for being inside the range, so that a NaN from atof fails it too and
          // ends in the complaint.
          if (v >= 0.0f && v <= 1.0f) {
            pass.has_master_volume = true;
            pass.master_volume = v;
          } else {
            pass.complaints.push_back("--volume \"" + values[0] + "\" is not in [0,1], ignored\n");
          }
        }
        break;
      // Writes the same two fields as the volume option, so the later of the two wins: "--volume
      // 0.5 --mute" ends at 0, the reverse order at 0.5.
      case OPT_MUTE:
        pass.has_master_volume = true;
        pass.master_volume = 0.0f;
        break;
      case OPT_NO_SOUND: pass.initialize_sound = false; break;
      case OPT_VISIBLESFX: pass.visible_sfx = true; break;
      case OPT_WINDOW_SIZE:
        if (take(2)) {
          pass.has_window_size = true;
          pass.window_width = number(0);
          pass.window_height = number(1);
        }
        break;
      case OPT_WINDOW_POS:
        if (take(2)) {
          pass.has_window_pos = true;
          pass.window_x = number(0);
          pass.window_y = number(1);
        }
        break;
      // Repeated titles add up in order, unlike the single-valued options, where the last one
      // replaces the earlier.
      case OPT_TITLE:
        if (take(1)) pass.title_suffixes.push_back(values[0]);
        break;
      case OPT_UPDATEFROM:
        // take adds the four numbers to kept_arguments after the option; the resize below removes
        // all five entries. If take failed it has already cut the list, and the second resize
        // changes nothing.
        if (take(4)) {
          for (int k = 0; k < 4; ++k) pass.updated_from[k] = uint16_t(number(size_t(k)));
        }
        // The marker belongs to this run only; a later relaunch writes its own.
        pass.kept_arguments.resize(kept_before);
        break;
      case OPT_CONTENT: pass.content_switch = true; break;
      case OPT_LOBBY_HOST_NAMED:
      case OPT_LOBBY_HOST:
        if (take(1)) pass.master_lobby_host = values[0];
        break;
      case OPT_LOBBY_PORT:
        if (take(1)) {
          pass.master_lobby_port = uint16_t(number(0));
          pass.has_master_lobby_port = true;
        }
        break;
      case OPT_LOBBY_SERVICE_NAMED:
      case OPT_LOBBY_SERVICE:
        if (take(1)) pass.master_lobby_service_name = values[0];
        break;
      // Both ports are checked in full, so "0", "65536" or "80x" brings a complaint and leaves the
      // field at its earlier value. The hash is compared once more to choose the field.
      case OPT_LOBBY_PORT_NAMED:
      case OPT_KDC_PORT:
        if (take(1)) {
          uint16_t port = 0;
          if (!ParsePort(values[0], &port)) {
            pass.complaints.push_back(arg + " \"" + values[0] + "\" is not a port number, ignored\n");
          } else if (HashStringNoCase(arg.c_str()) == OPT_KDC_PORT) {
            pass.kdc_port = port;
          } else {
            pass.master_lobby_port = port;
            pass.has_master_lobby_port = true;
          }
        }
        break;
      case OPT_KRB5_DOMAIN:
        if (take(1)) pass.krb5_domain = values[0];
        break;
      case OPT_KRB5_REALM:
        if (take(1)) pass.krb5_realm = values[0];
        break;
      case OPT_KDC_HOST:
        if (take(1)) pass.kdc_host = values[0];
        break;
      // The two options differ only in default port and target fields. "--stun_host h" gives port
      // 7000, "--relay_host h" gives 5000, and "h:6000" gives 6000 for either. Host and port are
      // set together or not at all.
      case OPT_STUN_HOST:
      case OPT_RELAY_HOST:
        if (take(1)) {
          const bool stun = HashStringNoCase(arg.c_str()) == OPT_STUN_HOST;
          std::string host;
          uint16_t port = 0;
          if (!ParseHostAndPort(values[0], stun ? 7000 : 5000, &host, &port)) {
            pass.complaints.push_back(arg + " \"" + values[0] + "\" is not a host or host:port, ignored\n");
          } else if (stun) {
            pass.stun_host = host;
            pass.stun_port = port;
          } else {
            pass.relay_host = host;
            pass.relay_port = port;
          }
        }
        break;
      case OPT_VERBOSE_NETWORK: pass.verbose_network = true; break;
      case OPT_LOBBY_CHOOSER_ENABLED: pass.lobby_chooser_enabled = true; break;
      case OPT_LOBBY_CHOOSER_HIDDEN: pass.lobby_chooser_hidden = true; break;
      case OPT_AUTO_INVITE: pass.auto_invite = true; break;
      case OPT_AUTO_ACCEPT_INVITES: pass.auto_accept_invites = true; break;
      case OPT_AUTO_PLAY: pass.auto_play = true; break;
      case OPT_LOBBY_FIRST_FLAG: pass.lobby_client_first_flag = true; break;
      case OPT_MAX_CHARACTERS:
        if (take(1)) {
          pass.has_max_characters = true;
          pass.max_characters = number(0);
        }
        break;
      // The comparison turns a number into 0 or 1, which keeps a given value distinct from the -1
      // that stands for an absent option.
      case OPT_ASSERTS_ENABLED:
        if (take(1)) pass.asserts_enabled = number(0) != 0;
        break;
      case OPT_ASSERT_NO_DIALOG:
        if (take(1)) pass.assert_no_dialog = number(0) != 0;
        break;
      case OPT_ASSERT_AUTO_IGNORE:
        if (take(1)) pass.assert_auto_ignore = number(0) != 0;
        break;
      case OPT_ASSERT_LOG:
        if (take(1)) pass.assert_log = number(0) != 0;
        break;
      default:
        // Unknown arguments are never passed on to a relaunch. Those containing "--x" in either
        // case are dropped without a complaint.
        pass.kept_arguments.resize(kept_before);
        // The path counts as the old updater's mark only directly after the program path, and only
        // if the file exists. It carries no version, so a fixed one is filled in: major 0, minor
        // 1, revno 2106, dirty 0.
        if (i == 1 && ContainsNoCase(arg, "velquist.exe") && IsExistingFile(arg)) {
          // The old updater started the new program with its own path first.
          pass.updated_from[0] = 0;
          pass.updated_from[1] = 1;
          pass.updated_from[2] = 2106;
          pass.updated_from[3] = 0;
        } else if (!ContainsNoCase(arg, "--x")) {
          pass.complaints.push_back("unknown command line argument \"" + arg + "\", use --help for docs\n");
        }
        break;
    }
  }
  return pass;
}

// The program path goes first because the second pass starts reading at index 1. As that pass
// never keeps an update marker, exactly one is present here, however many updates follow one
// another.
std::vector<std::string> RelaunchArguments(const std::string& program_path,
                                           const std::vector<std::string>& kept_arguments) {
  std::vector<std::string> args;
  args.push_back(program_path);
  args.insert(args.end(), kept_arguments.begin(), kept_arguments.end());
  args.push_back("--updatefrom");
  // The order must match updated_from in the second pass, which fills its four entries by
  // position.
  args.push_back(std::to_string(MajorVersion));
  args.push_back(std::to_string(MinorVersion));
  args.push_back(std::to_string(RevnoVersion));
  args.push_back(std::to_string(DirtyVersion));
  return args;
}
