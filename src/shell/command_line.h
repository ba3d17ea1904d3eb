// The program's command line, read in two passes. The first runs before anything else exists and
// decides what start-up itself needs (help, console, user name, data directory, logging, window
// flags); the second runs once the window and the GL context exist and collects everything else.
// Options are recognised by their case-folded hash, so only the options of the help text and
// "--updatefrom" have names at all.
//
// Both passes only read the arguments and fill a record; start-up applies the records, which keeps
// the passes free of side effects and lets the relaunch after an update pass on exactly the
// arguments the second pass recognised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Only the first this many arguments (the program path included) are seen.
constexpr size_t MAX_COMMAND_LINE_ARGUMENTS = 100;

// The text the help option prints: "arguments:\n" and one line per documented option.
extern const char CommandLineHelpText[];

// The argument vector as the system gave it, cut to MAX_COMMAND_LINE_ARGUMENTS entries.
std::vector<std::string> CommandLineArguments(int argc, const char* const* argv);
// The whole command line for the log: the arguments joined by blanks.
std::string CommandLineText(const std::vector<std::string>& arguments);

struct command_line_first_pass {
  bool help = false;
  bool console = false;
  bool log_to_console = false;
  bool no_log = false;
  bool window_maximize = false;
  bool window_borderless = false;
  std::string user_name;
  bool has_custom_data_dir = false;
  std::string custom_data_dir;
};

// Every argument, the program path included; an option whose value is missing is ignored.
command_line_first_pass CommandLineFirstPass(const std::vector<std::string>& arguments);

struct command_line_second_pass {
  bool glext = false;
  bool has_master_volume = false;
  float master_volume = 1.0f;
  bool initialize_sound = true;
  bool has_window_size = false;
  int window_width = 0, window_height = 0;
  bool has_window_pos = false;
  int window_x = 0, window_y = 0;
  std::vector<std::string> title_suffixes;  // each appended as " - text" in order
  uint16_t updated_from[4] = {0, 0, 0, 0};  // major, minor, revno, dirty of the updating version
  bool content_switch = false;              // "content.kx" and no version check

  // Lobby endpoint, handed to the lobby client; empty or 0 keeps the client's default.
  std::string master_lobby_host;
  uint16_t master_lobby_port = 0;
  bool has_master_lobby_port = false;
  std::string master_lobby_service_name;
  bool lobby_client_first_flag = false;  // 0x2c40eb45

  // Where the player logs in; empty or 0 keeps the Kerberos wrapper's default.
  std::string krb5_domain;
  std::string krb5_realm;
  std::string kdc_host;
  uint16_t kdc_port = 0;

  // The peer connection's STUN and relay (TURN) servers; an empty host keeps the default (none).
  std::string stun_host;
  uint16_t stun_port = 0;
  std::string relay_host;
  uint16_t relay_port = 0;

  bool verbose_network = false;
  // Front-end switches, known by their hashes only.
  bool lobby_chooser_enabled = false;  // 0x01bb2850: also the lobby client's LAN discovery flag
  bool lobby_chooser_hidden = false;   // 0x57be06ea
  bool auto_invite = false;            // 0x80c98e91
  bool auto_accept_invites = false;    // 0x5a92ddc8
  bool auto_play = false;              // 0x999e2d02
  bool visible_sfx = false;            // 0x472a136c

  bool has_max_characters = false;
  int max_characters = 0;

  // Assertion settings: -1 leaves the setting as it is.
  int asserts_enabled = -1;
  int assert_no_dialog = -1;
  int assert_auto_ignore = -1;
  bool assert_log = false;

  // Every recognised option with the values it consumed, in command-line order: what a relaunch
  // after an update passes on.
  std::vector<std::string> kept_arguments;
  // Lines for standard error: unknown arguments, missing or bad values.
  std::vector<std::string> complaints;
};

// A server named as "host" or "host:port": the host, and the port or `default_port`. False for an
// empty host, a blank in it, or a port that is not 1 to 65535.
bool ParseHostAndPort(const std::string& text, uint16_t default_port, std::string* host, uint16_t* port);

// The arguments from the first one after the program path on.
command_line_second_pass CommandLineSecondPass(const std::vector<std::string>& arguments);

// The argument vector of the relaunch after an update: the program path, the kept arguments and
// the update marker with the exiting program's version.
std::vector<std::string> RelaunchArguments(const std::string& program_path,
                                           const std::vector<std::string>& kept_arguments);
