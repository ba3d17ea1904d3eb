/*
 * Feeds argument vectors to the two parsing passes and compares the fields they fill. The first
 * pass yields what start-up wants early, such as the data directory; the second reads further
 * options and gathers two lists, the arguments worth keeping and the complaints. The kept list is
 * what RelaunchArguments puts back into a new argument vector. Names are matched by a hash that
 * ignores case, so the hash values are tested as well. The last tests hold the help text and its
 * boxed layout in place.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "base/hash.h"
#include "platform/platform.h"
#include "shell/command_line.h"
#include "support/test_fixture.h"

namespace {

using args = std::vector<std::string>;

// Options are recognised by these values, so a change to the hash would make them stop matching.
// Both hash functions must agree, and null is accepted and gives 0.
TEST(HashStringNoCase, NamedOptionsHaveTheirDocumentedHashes) {
  const struct {
    const char* name;
    uint32_t hash;
  } cases[] = {
      {"--help", 0x24a78f02},           {"-h", 0x2476b5de},
      {"-?", 0x2476b589},               {"--username", 0x5034d47f},
      {"--datadir", 0xd32f9ca0},        {"--window_maximize", 0xddcf2350},
      {"--window_borderless", 0xed5b5a53}, {"--glext", 0xdd6d2d3b},
      {"--volume", 0xb7fe7a89},         {"--mute", 0x76b1cbd0},
      {"--visiblesfx", 0x472a136c},     {"--window_size", 0x2790e231},
      {"--window_pos", 0xe209ccb0},     {"--updatefrom", 0x3063d130},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HashStringNoCase(c.name), c.hash) << c.name;
    EXPECT_EQ(HashNoCase(c.name), c.hash) << c.name;
  }
  EXPECT_EQ(HashStringNoCase("--UserName"), 0x5034d47fu);
  EXPECT_EQ(HashStringNoCase(nullptr), 0u);
  EXPECT_EQ(HashStringNoCase(""), 0x811c9dc5u);
}

TEST(CommandLine, OnlyTheFirstHundredArgumentsAreSeen) {
  std::vector<std::string> storage(150, "x");
  std::vector<const char*> argv;
  // The pointers borrow from storage, which must not change while argv is in use.
  for (auto& s : storage) argv.push_back(s.c_str());
  EXPECT_EQ(CommandLineArguments(int(argv.size()), argv.data()).size(), 100u);
}

TEST(CommandLine, FirstPassReadsStartUpOptions) {
  // Names match whatever their case, but values keep theirs, and a value with a space stays one
  // argument.
  auto p = CommandLineFirstPass({"velquist", "--USERNAME", "Ann", "--datadir", "/tmp/my dir",
                                 "--window_borderless", "--Window_Maximize"});
  EXPECT_EQ(p.user_name, "Ann");
  EXPECT_TRUE(p.has_custom_data_dir);
  EXPECT_EQ(p.custom_data_dir, "/tmp/my dir");
  EXPECT_TRUE(p.window_borderless);
  EXPECT_TRUE(p.window_maximize);
  EXPECT_FALSE(p.help);

  // A value-taking option at the end is ignored, never read past the end.
  auto last = CommandLineFirstPass({"velquist", "--username"});
  EXPECT_EQ(last.user_name, "");
  auto dir = CommandLineFirstPass({"velquist", "--datadir"});
  EXPECT_FALSE(dir.has_custom_data_dir);

  for (const char* help : {"--help", "-h", "-?", "-H"}) EXPECT_TRUE(CommandLineFirstPass({"v", help}).help);
}

// The kept list preserves order and takes an option together with its values or not at all:
// --window_size with a width but no height vanishes, 800 included. --updatefrom is left out, and
// RelaunchArguments appends a fresh one.
TEST(CommandLine, SecondPassKeepsRecognisedOptionsForTheRelaunch) {
  struct {
    args in;
    args kept;
  } cases[] = {
      {{"velquist"}, {}},
      // user name with its value, the no-sound switch kept; the unknown argument dropped
      {{"velquist", "--username", "bob", "-nosound-unknown", "--mute"},
       {"--username", "bob", "--mute"}},
      // the update marker and its four values are not kept
      {{"velquist", "--updatefrom", "0", "1", "2000", "0", "--visiblesfx"}, {"--visiblesfx"}},
      // a missing value drops the option
      {{"velquist", "--mute", "--window_size", "800"}, {"--mute"}},
      // an argument holding "--x" is dropped silently
      {{"velquist", "--Xanything", "--glext"}, {"--glext"}},
  };
  for (const auto& c : cases) {
    auto p = CommandLineSecondPass(c.in);
    EXPECT_EQ(p.kept_arguments, c.kept) << CommandLineText(c.in);
  }
}

TEST(CommandLine, SecondPassValues) {
  // updated_from holds 16-bit values, so 70000 is stored as 70000 - 65536 = 4464. A window
  // position may be negative.
  auto p = CommandLineSecondPass({"velquist", "--volume", "0.25", "--window_size", "800", "600",
                                  "--window_pos", "10", "-20", "--updatefrom", "0", "1", "70000", "3"});
  EXPECT_TRUE(p.has_master_volume);
  EXPECT_FLOAT_EQ(p.master_volume, 0.25f);
  EXPECT_TRUE(p.has_window_size);
  EXPECT_EQ(p.window_width, 800);
  EXPECT_EQ(p.window_height, 600);
  EXPECT_EQ(p.window_x, 10);
  EXPECT_EQ(p.window_y, -20);
  EXPECT_EQ(p.updated_from[2], uint16_t(70000 & 0xFFFF));  // the low 16 bits
  EXPECT_EQ(p.updated_from[3], 3);
  EXPECT_TRUE(p.complaints.empty());

  // A volume of 2 is refused and leaves its flag unset. Complaints come in argument order, so the
  // one about "what" is second.
  auto bad = CommandLineSecondPass({"velquist", "--volume", "2", "what"});
  EXPECT_FALSE(bad.has_master_volume);
  ASSERT_EQ(bad.complaints.size(), 2u);
  EXPECT_EQ(bad.complaints[1], "unknown command line argument \"what\", use --help for docs\n");

  // --updatefrom needs four values; with three, the 2000 that was given is not stored.
  auto missing = CommandLineSecondPass({"velquist", "--updatefrom", "0", "1", "2000"});
  EXPECT_EQ(missing.updated_from[2], 0);
}

TEST(CommandLine, LoginEndpointOptions) {
  auto p = CommandLineSecondPass({"velquist", "--krb5_domain", "example.org", "--krb5_realm", "EXAMPLE.ORG",
                                  "--kdc_host", "127.0.0.1", "--kdc_port", "41088", "--lobby_host", "127.0.0.1",
                                  "--LOBBY_PORT", "46010", "--lobby_service", "lobby/localhost"});
  EXPECT_TRUE(p.complaints.empty());
  EXPECT_EQ(p.krb5_domain, "example.org");
  EXPECT_EQ(p.krb5_realm, "EXAMPLE.ORG");
  EXPECT_EQ(p.kdc_host, "127.0.0.1");
  EXPECT_EQ(p.kdc_port, 41088);
  EXPECT_EQ(p.master_lobby_host, "127.0.0.1");
  EXPECT_TRUE(p.has_master_lobby_port);
  EXPECT_EQ(p.master_lobby_port, 46010);
  EXPECT_EQ(p.master_lobby_service_name, "lobby/localhost");
  EXPECT_EQ(p.kept_arguments.size(), 14u);

  // A port that is not a number from 1 to 65535 is refused and the default kept.
  for (const char* bad : {"0", "65536", "88x", "-1", ""}) {
    // 65536 must not be cut to its low 16 bits, as happens with --updatefrom, and 88x must not
    // pass as 88. An unset KDC port reads as 0, while the lobby port has a flag of its own.
    auto q = CommandLineSecondPass({"velquist", "--kdc_port", bad, "--lobby_port", bad});
    EXPECT_EQ(q.kdc_port, 0) << bad;
    EXPECT_FALSE(q.has_master_lobby_port) << bad;
    EXPECT_EQ(q.complaints.size(), 2u) << bad;
  }
}

// The STUN and relay servers: a host, optionally with a port; the default ports are the
// deployment's 7000 and 5000. A bad value is refused and named on standard error.
TEST(CommandLine, PeerServerOptions) {
  // The same text goes to both options. Without a port they take different defaults, so the table
  // holds two port columns; with one, both get that number. A refused value leaves the host empty
  // and the port 0, not the default.
  const struct {
    const char* value;
    const char* host;  // nullptr: refused
    uint16_t stun_port, relay_port;
  } cases[] = {
      {"turn.example.org", "turn.example.org", 7000, 5000},
      {"127.0.0.1:3478", "127.0.0.1", 3478, 3478},
      {"10.0.0.1:65535", "10.0.0.1", 65535, 65535},
      {"h:0", nullptr, 0, 0},
      {"h:65536", nullptr, 0, 0},
      {"h:", nullptr, 0, 0},
      {"h:34x", nullptr, 0, 0},
      {":3478", nullptr, 0, 0},
      {"", nullptr, 0, 0},
      {"a b:3478", nullptr, 0, 0},
      {"::1", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto p = CommandLineSecondPass({"velquist", "--stun_host", c.value, "--RELAY_HOST", c.value});
    EXPECT_EQ(p.stun_host, c.host ? c.host : "");
    EXPECT_EQ(p.relay_host, c.host ? c.host : "");
    EXPECT_EQ(p.stun_port, c.stun_port);
    EXPECT_EQ(p.relay_port, c.relay_port);
    if (c.host) {
      EXPECT_TRUE(p.complaints.empty());
      // Arguments are kept as typed, so --RELAY_HOST is not turned to lower case.
      EXPECT_EQ(p.kept_arguments, (args{"--stun_host", c.value, "--RELAY_HOST", c.value}));
    } else {
      ASSERT_EQ(p.complaints.size(), 2u);
      EXPECT_EQ(p.complaints[0], std::string("--stun_host \"") + c.value + "\" is not a host or host:port, ignored\n");
    }
  }
}

// The front end's switches have no names, only hashes; each row's argument is a text that happens
// to hash to the switch's value.
TEST(CommandLine, FrontEndSwitchesByHash) {
  using pass = command_line_second_pass;
  const struct {
    const char* argument;
    uint32_t hash;
    bool pass::*field;
  } cases[] = {
      {"--chooser-ltjpcaw", 0x01bb2850, &pass::lobby_chooser_enabled},
      {"--hidden-tfkeafs", 0x57be06ea, &pass::lobby_chooser_hidden},
      {"--invite-gw2nayn", 0x80c98e91, &pass::auto_invite},
      {"--accept-ftzibde", 0x5a92ddc8, &pass::auto_accept_invites},
      {"--AutoPlay-289FBY9", 0x999e2d02, &pass::auto_play},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    // Checks the text before the parser is tried, so a changed hash fails here and not as a
    // missing flag.
    ASSERT_EQ(HashStringNoCase(c.argument), c.hash);
    const auto p = CommandLineSecondPass({"velquist", c.argument});
    // Both references name rows of the same table, so comparing addresses tells whether other is
    // the row under test: its flag must be set and the other four clear.
    for (const auto& other : cases) EXPECT_EQ(p.*other.field, &other == &c) << other.argument;
    EXPECT_EQ(p.kept_arguments, args{c.argument});
    EXPECT_TRUE(p.complaints.empty());
  }
}

class CommandLineFiles : public VqTest {};

// A path naming Velquist.EXE in first place sets the third update value to 2106, with no
// --updatefrom needed. It is not kept for a relaunch.
TEST_F(CommandLineFiles, OldUpdaterMarkerIsTheFirstArgumentNamingVelquistExe) {
  std::string marker = DataPath("Velquist.EXE");
  ASSERT_TRUE(WriteFile(marker, "x"));
  auto p = CommandLineSecondPass({"velquist", marker});
  EXPECT_EQ(p.updated_from[2], 2106);
  EXPECT_TRUE(p.complaints.empty());
  EXPECT_TRUE(p.kept_arguments.empty());
  // Not the first argument: an unknown argument.
  auto q = CommandLineSecondPass({"velquist", "--mute", marker});
  EXPECT_EQ(q.updated_from[2], 0);
  EXPECT_EQ(q.complaints.size(), 1u);
}

// The marker goes last, after the kept arguments, and carries four values, the number the second
// pass needs after --updatefrom.
TEST(CommandLine, RelaunchIsAnArgumentVectorWithTheUpdateMarker) {
  EXPECT_EQ(RelaunchArguments("/opt/v/velquist", {}),
            (args{"/opt/v/velquist", "--updatefrom", "0", "1", "2805", "0"}));
  // Quotes and backslashes travel unchanged: no command line is ever built by hand.
  EXPECT_EQ(RelaunchArguments("/v", {"--username", "a\\\" b"}),
            (args{"/v", "--username", "a\\\" b", "--updatefrom", "0", "1", "2805", "0"}));
}

TEST(CommandLine, HelpTextIsExact) {
  const std::string text = CommandLineHelpText;
  EXPECT_EQ(text.rfind("arguments:\n    --help, -h, -?       : print this help\n", 0), 0u);
  EXPECT_NE(text.find("    --datadir dir        : set writable data directory to dir\n"), std::string::npos);
  EXPECT_NE(text.find("    --kdc_port p         : ask the KDC on port p\n"), std::string::npos);
  EXPECT_NE(text.find("    --relay_host h[:p]   : TURN relay h for the peer connection (port p, default 5000); its user\n"
                      "                           and password: settings p2p|relay_username, p2p|relay_password\n"),
            std::string::npos);
  // Adding or removing a line of help means changing this count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 22);
}

// The help as its box shows it: each option's lines stand under its description, none starts at
// the left edge but the heading, and the whole help fits the box.
TEST(CommandLine, HelpBoxKeepsItsColumns) {
  const std::string box = platform::BoxText(CommandLineHelpText);
  SCOPED_TRACE(box);
  std::vector<std::string> lines;
  // Splits at newlines. With none left, end becomes the size and from steps past it, which ends
  // the loop; a final newline adds no empty line.
  for (size_t from = 0, end; from < box.size(); from = end + 1) {
    end = box.find('\n', from);
    if (end == std::string::npos) end = box.size();
    lines.push_back(box.substr(from, end - from));
  }
  // The text itself has 22 lines, so more than that shows some were wrapped.
  ASSERT_GT(lines.size(), 22u);
  EXPECT_LE(lines.size(), platform::BoxTextLines);
  EXPECT_EQ(lines[0], "arguments:");
  // The column where descriptions start, 27, measured from the first option's line.
  const size_t description = std::string("    --help, -h, -?       : ").size();
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), platform::BoxTextColumns) << lines[i];
    if (lines[i].rfind("    --", 0) == 0) continue;
    // A line that does not start an option must be a continuation. A blank one fails too, as
    // find_first_not_of then gives npos.
    EXPECT_EQ(lines[i].find_first_not_of(' '), description) << lines[i];
  }
  EXPECT_NE(box.find("(default: the\n" + std::string(description, ' ') + "domain in upper case)\n"), std::string::npos);
}

}  // namespace
