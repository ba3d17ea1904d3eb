// scripts/lobby as a newcomer runs it: a realm of a real KDC, TURN server and lobby comes up, the
// command it prints logs a player in from the repository's root, and Ctrl-C stops every service
// it started by its PID, also one that does not stop when asked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "online/async_krb5_wrapper.h"
#include "online/lobby_client.h"
#include "support/lobby_script.h"
#include "support/test_fixture.h"

using namespace lobby;

namespace {

bool Contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class LobbyScriptNet : public VqTest {
 protected:
  void TearDown() override {
    krb5_settings::Domain = saved_domain_;
    krb5_settings::Realm = saved_realm_;
    krb5_settings::KdcHost = saved_kdc_host_;
    krb5_settings::KdcPort = saved_kdc_port_;
    VqTest::TearDown();
  }
  std::string saved_domain_ = krb5_settings::Domain, saved_realm_ = krb5_settings::Realm,
              saved_kdc_host_ = krb5_settings::KdcHost;
  uint16_t saved_kdc_port_ = krb5_settings::KdcPort;
};

TEST_F(LobbyScriptNet, PrintedCommandLogsInFromTheRootAndCtrlCStopsEveryService) {
  lobby_script script;
  ASSERT_TRUE(script.Start({"alice"}));
  ASSERT_TRUE(script.WaitFor("Ctrl-C stops everything.", LOBBY_SCRIPT_START_GUARD)) << script.output();
  const realm_notice notice = ReadRealmNotice(script.output());
  script.services = notice.pids;
  ASSERT_EQ(notice.pids.size(), 3u) << script.output();
  for (pid_t pid : notice.pids) EXPECT_TRUE(ProcessAlive(pid)) << pid;

  // The command runs from the repository's root: the script there passes the rest to the game,
  // which finds its content from the folder that script starts it in.
  ASSERT_GE(notice.command.size(), 15u) << script.output();
  EXPECT_EQ(notice.command[0], "scripts/play") << script.output();
  EXPECT_EQ(access((SourceDir() + "/" + notice.command[0]).c_str(), X_OK), 0);
  std::map<std::string, std::string> option;
  for (size_t i = 1; i + 1 < notice.command.size(); i += 2) option[notice.command[i]] = notice.command[i + 1];
  // Alice's game keeps its settings in a folder of its own, where the relay's password is, and the
  // command names the relay but no password.
  EXPECT_EQ(option["--datadir"], notice.folder + "/alice");
  EXPECT_EQ(option["--relay_host"], option["--stun_host"]);
  const std::string settings = ReadFile(notice.folder + "/alice/Velquist-alice.prop");
  const size_t pw_at = settings.find("relay_password = \"");
  ASSERT_NE(pw_at, std::string::npos) << settings;
  const std::string relay_password = settings.substr(pw_at + 19, settings.find('"', pw_at + 19) - pw_at - 19);
  EXPECT_GE(relay_password.size(), 12u);
  EXPECT_FALSE(Contains(script.output(), relay_password));
  // The game's own lobby client, with the options printed, logs alice in.
  std::string password;
  {
    std::ifstream passwords(notice.folder + "/passwords");
    for (std::string user, pw; passwords >> user >> pw;)
      if (user == "alice") password = pw;
  }
  ASSERT_FALSE(password.empty());
  krb5_settings::Domain = option["--krb5_domain"];
  krb5_settings::Realm = option["--krb5_realm"];
  krb5_settings::KdcHost = option["--kdc_host"];
  krb5_settings::KdcPort = uint16_t(std::stoi(option["--kdc_port"]));
  {
    talk_base::Thread worker, dns;
    ASSERT_TRUE(worker.Start() && dns.Start());
    async_krb5_wrapper krb5;
    std::filesystem::create_directories(DataPath("alice"));
    krb5.SetClientDirectory(DataPath("alice").c_str(), "Velquist-");
    ASSERT_EQ(krb5.CreateKeytab("alice", password.c_str()), 0);
    auto client = std::make_unique<LobbyClient>(0, 1, 2805, 0, false, talk_base::Thread::Current(), &worker, &dns,
                                                nullptr, option["--lobby_host"].c_str(),
                                                uint16_t(std::stoi(option["--lobby_port"])),
                                                option["--lobby_service"].c_str(), false, &krb5);
    client->SetStateChoosing();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto pump = [&](const std::function<bool()>& done) {
      while (!done() && std::chrono::steady_clock::now() < give_up) {
        talk_base::Thread::Current()->ProcessMessages();
        client->Tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return done();
    };
    std::vector<available_server> servers;
    ASSERT_TRUE(pump([&] {
      servers.clear();
      client->GetAvailableServers(servers);
      return !servers.empty() || client->State == LOGIN_FAILED;
    }));
    ASSERT_EQ(servers.size(), 1u);
    client->ChooseServer(servers[0].ServerID, 1);
    EXPECT_TRUE(pump([&] { return client->State == IN_LOBBY; })) << "alice did not get into the lobby";
    client.reset();
    worker.Stop();
    dns.Stop();
  }

  // Ctrl-C: every service stops, and the folder goes.
  ASSERT_TRUE(script.Interrupt(30)) << script.output();
  for (pid_t pid : notice.pids) EXPECT_FALSE(ProcessAlive(pid)) << pid;
  EXPECT_FALSE(std::filesystem::exists(notice.folder)) << notice.folder;
  EXPECT_TRUE(Contains(script.output(), "Stopped; " + notice.folder + " removed.")) << script.output();
}

// A TURN server that does not stop when asked (a stand-in: the real one stops, slowly at times)
// is killed a few seconds after Ctrl-C, and the script ends.
TEST_F(LobbyScriptNet, CtrlCKillsAServiceThatDoesNotStopWhenAsked) {
  const std::string bin = DataPath("bin");
  std::filesystem::create_directories(bin);
  ASSERT_TRUE(WriteFile(bin + "/turnserver",
                        "#!/usr/bin/env python3\n"
                        "import signal, socket, sys, time\n"
                        "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                        "s = socket.socket()\n"
                        "s.bind(('127.0.0.1', int(sys.argv[sys.argv.index('--listening-port') + 1])))\n"
                        "s.listen()\n"
                        "while True:\n"
                        "    time.sleep(1)\n"));
  std::filesystem::permissions(bin + "/turnserver", std::filesystem::perms::owner_all);
  lobby_script script;
  ASSERT_TRUE(script.Start({"alice"}, bin));
  ASSERT_TRUE(script.WaitFor("Ctrl-C stops everything.", LOBBY_SCRIPT_START_GUARD)) << script.output();
  const realm_notice notice = ReadRealmNotice(script.output());
  script.services = notice.pids;
  ASSERT_EQ(notice.pids.size(), 3u) << script.output();
  // The stand-in waits out any number of requests to stop; the script kills it after a few
  // seconds (the guard is many times that).
  ASSERT_TRUE(script.Interrupt(30)) << script.output();
  for (pid_t pid : notice.pids) EXPECT_FALSE(ProcessAlive(pid)) << pid;
  EXPECT_TRUE(Contains(script.output(), "PID " + std::to_string(notice.pids[1]) + " had not stopped after"))
      << script.output();
  EXPECT_FALSE(std::filesystem::exists(notice.folder)) << notice.folder;
}

}  // namespace
