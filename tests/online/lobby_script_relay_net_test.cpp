// The relay of the realm that scripts/lobby sets up for playing by hand serves a game started with
// the command the script prints: the game takes the STUN and relay servers from that command line
// and the relay's user name and password from the account's settings, gathers its addresses as it
// does for any player (every interface the system lists: the settings name none), and the
// script's coturn on loopback gives it a relay address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "online/netrt/socket_address.h"
#include "online/p2p_harness.h"
#include "property/property.h"
#include "shell/command_line.h"
#include "shell/data_directory.h"
#include "support/lobby_script.h"
#include "support/test_fixture.h"

namespace {

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The arguments of the first account's printed command, as scripts/play passes them on.
std::vector<std::string> GameArguments(const lobby_script& script) {
  std::vector<std::string> args = ReadRealmNotice(script.output()).command;
  if (args.empty() || args[0] != "scripts/play") return {};
  args[0] = "velquist";  // what scripts/play starts, with the rest of the command
  return args;
}

class LobbyScriptRelayNet : public VqTest {
 protected:
  void TearDown() override {
    p2p::local_addresses_ = saved_addresses_;
    p2p::relay_username_.clear();
    p2p::relay_password_.clear();
    VqTest::TearDown();
  }
  std::vector<std::string> saved_addresses_ = p2p::local_addresses_;
};

TEST_F(LobbyScriptRelayNet, TheScriptsRelayGivesARelayAddressToAGameStartedWithItsCommand) {
  lobby_script script;
  ASSERT_TRUE(script.Start({"alice"}));
  ASSERT_TRUE(script.WaitFor("Ctrl-C stops everything.", LOBBY_SCRIPT_START_GUARD)) << script.output();
  const std::vector<std::string> args = GameArguments(script);
  ASSERT_FALSE(args.empty()) << script.output();

  // The game's start-up, as far as the peer connection goes.
  const command_line_first_pass first = CommandLineFirstPass(args);
  const command_line_second_pass second = CommandLineSecondPass(args);
  ASSERT_TRUE(first.has_custom_data_dir) << script.output();
  ASSERT_FALSE(second.relay_host.empty()) << script.output();
  ASSERT_FALSE(second.stun_host.empty()) << script.output();
  bool first_time = true;
  property* config =
      ReadConfiguration(ConfigurationFileName(first.custom_data_dir, first.user_name), "test", &first_time);
  ASSERT_FALSE(first_time) << "no settings for " << first.user_name << " in " << first.custom_data_dir;
  p2p::local_addresses_.clear();
  p2p::ReadSettings(config);
  DestroyProperty(config);
  EXPECT_TRUE(p2p::local_addresses_.empty());
  ASSERT_FALSE(p2p::relay_username_.empty());
  const talk_base::SocketAddress stun(second.stun_host, second.stun_port);
  const talk_base::SocketAddress relay(second.relay_host, second.relay_port);
  ASSERT_NE(relay.ip(), 0u) << second.relay_host;

  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* socket = g_pJingleWrapper->CreateSocket(2, "VelquistP2P", "VelquistP2P", &stun, &relay, 0);
  std::vector<p2p_candidate> gathered;
  const bool relayed = PumpUntil(
      [&] {
        for (p2p_candidate& c : notify.Take(socket)) gathered.push_back(std::move(c));
        for (const p2p_candidate& c : gathered)
          if (c.type == "relay") return true;
        return Contains(CapturedLog(), "gave no relay address");
      },
      60);
  std::string list;
  for (const p2p_candidate& c : gathered) list += c.type + " " + c.address + ":" + std::to_string(c.port) + "\n";
  EXPECT_TRUE(relayed && !Contains(CapturedLog(), "gave no relay address"))
      << "gathered:\n" << list << CapturedLog();
  g_pJingleWrapper->DestroySocket(socket, false);
  g_pJingleWrapper->Shutdown();
}

}  // namespace
