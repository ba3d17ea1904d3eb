// The relay of the realm that scripts/lobby sets up for playing by hand serves a game started with
// the command the script prints: the game takes the STUN and relay servers from that command line
// and the relay's user name and password from the account's settings, gathers its addresses as it
// does for any player (every interface the system lists: the settings name none), and the
// script's coturn on loopback gives it a relay address.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "online/netrt/socket_address.h"
#include "online/p2p_harness.h"
#include "property/property.h"
#include "shell/command_line.h"
#include "shell/data_directory.h"
#include "support/server_process.h"
#include "support/test_fixture.h"

namespace {

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The script's start: a dozen programs one after the other, seconds each on a busy machine.
constexpr int START_GUARD = 240;

// scripts/lobby in a process group of its own, its output on a pipe; stopped as Ctrl-C stops it,
// and whatever of its group is left is killed.
class lobby_script {
 public:
  ~lobby_script() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    for (int i = 0; i < 600 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, WNOHANG);
    if (fd_ >= 0) close(fd_);
  }
  bool Start(const std::vector<std::string>& args) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      setenv("VELQUIST_LOBBY", LobbyServerProgram().c_str(), 1);
      std::vector<std::string> argv{"bash", SourceDir() + "/scripts/lobby"};
      argv.insert(argv.end(), args.begin(), args.end());
      std::vector<char*> p;
      for (auto& a : argv) p.push_back(a.data());
      p.push_back(nullptr);
      execvp("bash", p.data());
      _exit(127);
    }
    close(out[1]);
    fd_ = out[0];
    fcntl(fd_, F_SETFL, O_NONBLOCK);
    return pid_ > 0;
  }
  bool WaitFor(const std::string& line, int guard_seconds) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(guard_seconds);
    while (!Contains(output_, line)) {
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n > 0) output_.append(buffer, size_t(n));
      if (n == 0 || (n < 0 && errno != EAGAIN) || std::chrono::steady_clock::now() > give_up) return false;
      if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  const std::string& output() const { return output_; }

  // The arguments of the first account's printed command, after "scripts/play".
  std::vector<std::string> GameArguments() const {
    std::istringstream in(output_);
    std::string joined;
    bool command = false;
    for (std::string line; std::getline(in, line);) {
      if (command) {
        joined += line;
        if (!joined.empty() && joined.back() == '\\') {
          joined.pop_back();
          continue;
        }
        break;
      }
      command = line.rfind("Play each account", 0) == 0;
    }
    std::istringstream words(joined);
    std::vector<std::string> args;
    for (std::string w; words >> w;) args.push_back(w);
    if (args.empty() || args[0] != "scripts/play") return {};
    args[0] = "velquist";  // what scripts/play starts, with the rest of the command
    return args;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
};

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
  ASSERT_TRUE(script.WaitFor("Ctrl-C stops everything.", START_GUARD)) << script.output();
  const std::vector<std::string> args = script.GameArguments();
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
