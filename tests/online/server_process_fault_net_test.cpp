// The test servers' start when another process has taken the port picked for them: the start
// must not take the other process's answer for the server's, and moves the server to a fresh port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/kdc.h"
#include "support/server_process.h"
#include "support/test_fixture.h"

namespace {

class ServerProcessFaultNet : public KdcSuite<VqTest> {};

// A listening socket of this process on a free loopback port.
int ListenOnLoopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

TEST_F(ServerProcessFaultNet, TakenPortIsNotMistakenForTheServerAndAFreshOneIsUsed) {
  ASSERT_NE(kdc_, nullptr) << start_error_;
  uint16_t taken = 0;
  const int squatter = ListenOnLoopback(&taken);
  ASSERT_GE(squatter, 0);
  EXPECT_TRUE(ProcessListensOn(getpid(), taken));

  uint16_t port = taken;
  ServerProcess server;
  const std::vector<std::string> args{LobbyServerProgram(), "--port", std::to_string(port), "--bind", "127.0.0.1",
                                      "--db", DataPath("lobby.db"), "--keytab", kdc_->ServiceKeytab(),
                                      "--service", kdc_->ServiceName(), "--realm", kdc_->Realm(),
                                      "--domain", kdc_->Domain()};
  ASSERT_TRUE(server.Start(args, DataPath("server.log"), port)) << ReadFile(DataPath("server.log"));
  EXPECT_NE(port, taken);
  EXPECT_TRUE(ProcessListensOn(server.pid(), port));
  EXPECT_FALSE(ProcessListensOn(server.pid(), taken));
  server.Stop();
  close(squatter);

  // Without the port among its arguments there is nothing to move: the start fails, and leaves
  // nothing running.
  const int again = ListenOnLoopback(&taken);
  ASSERT_GE(again, 0);
  uint16_t fixed = taken;
  ServerProcess sleeper;
  EXPECT_FALSE(sleeper.Start({"/bin/sleep", "30"}, DataPath("sleep.log"), fixed));
  EXPECT_EQ(fixed, taken);
  EXPECT_FALSE(sleeper.Running());
  close(again);
}

}  // namespace
