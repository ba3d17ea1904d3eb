// Every service the tests start, when another process takes the first port picked for it between
// the pick and the service's bind (as a parallel test's service or an outgoing connection would),
// for TCP and for UDP: the service comes up on a port of its own anyway, and it is the service
// itself that answers there, never the process that took the port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "online/async_krb5_wrapper.h"
#include "support/kdc.h"
#include "support/server_process.h"
#include "support/service_ports.h"
#include "support/test_fixture.h"
#include "support/turn_server.h"
#include "update_test_server.h"

namespace {

using service_ports::BOTH;
using service_ports::TCP;
using service_ports::UDP;

// Takes the first port the picker hands out, before the service can bind it.
class first_pick_taken {
 public:
  explicit first_pick_taken(unsigned which) : which_(which) {
    service_ports::PickedHook = [this](uint16_t first, int) {
      if (port_) return;
      port_ = first;
      fd_ = service_ports::HoldPort(first, which_);
    };
  }
  ~first_pick_taken() {
    service_ports::PickedHook = nullptr;
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }
  bool held() const { return fd_ >= 0; }

 private:
  unsigned which_;
  uint16_t port_ = 0;
  int fd_ = -1;
};

std::string HttpGet(uint16_t port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request.data(), request.size()) == ssize_t(request.size())) {
      char buffer[4096];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) reply.append(buffer, size_t(n));
    }
  }
  close(fd);
  return reply;
}

// The KDC issues alice a ticket on that port.
bool KdcGivesTicket(const TestKdc& kdc, const std::string& folder) {
  krb5_settings::Domain = kdc.Domain();
  krb5_settings::Realm = kdc.Realm();
  krb5_settings::KdcHost = "127.0.0.1";
  krb5_settings::KdcPort = kdc.Port();
  std::filesystem::create_directories(folder);
  async_krb5_wrapper w;
  w.SetClientDirectory(folder.c_str(), "Velquist-");
  if (w.CreateKeytab("alice", kdc.Password("alice").c_str()) != 0) return false;
  krb5_error_code err = KRB5_WRAPPER_EINPROGRESS;
  for (int i = 0; i < 3000 && err == KRB5_WRAPPER_EINPROGRESS; ++i) {
    w.ProcessReplies();
    err = w.Login(false);
    if (err == KRB5_WRAPPER_EINPROGRESS) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return err == 0;
}

class ServicePortsNet : public KdcSuite<VqTest> {};

TEST_F(ServicePortsNet, PortsArePickedOutsideTheEphemeralRangeFreeForBothProtocols) {
  int first = 0, last = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first >> last;
  uint16_t low = 0, high = 0;
  service_ports::PickRange(&low, &high);
  EXPECT_TRUE(high < first || low > last) << low << "-" << high << " against " << first << "-" << last;
  for (int i = 0; i < 20; ++i) {
    const uint16_t port = service_ports::PickPort();
    ASSERT_GE(port, low);
    ASSERT_LE(port, high);
    // Free for both: this process can have it for TCP and for UDP at once.
    const int tcp = service_ports::HoldPort(port, TCP), udp = service_ports::HoldPort(port, UDP);
    EXPECT_GE(tcp, 0) << port;
    EXPECT_GE(udp, 0) << port;
    EXPECT_TRUE(service_ports::ProcessHolds(getpid(), port, BOTH)) << port;
    EXPECT_FALSE(service_ports::OtherProcessHolds(getpid(), port, BOTH)) << port;
    close(tcp);
    close(udp);
  }
  const uint16_t block = service_ports::PickPortBlock(20);
  ASSERT_GE(block, low);
  EXPECT_LE(block + 19, high);
}

TEST_F(ServicePortsNet, EachServiceStartsOnAPortOfItsOwnWhenItsFirstIsTaken) {
  ASSERT_NE(kdc_, nullptr) << start_error_;
  struct service {
    const char* name;
    unsigned serves;  // the protocols it serves on its port
    // Starts the service; its process and port, and whether it answers there as itself.
    std::function<bool(const std::string& folder, pid_t* pid, uint16_t* port, std::string* why)> start;
  };
  std::unique_ptr<ServerProcess> lobby;
  std::unique_ptr<TestKdc> kdc;
  std::unique_ptr<TurnServer> turn;
  std::unique_ptr<UpdateTestServer> web;
  const service services[] = {
      {"lobby", BOTH,
       [&](const std::string& folder, pid_t* pid, uint16_t* port, std::string* why) {
         lobby = std::make_unique<ServerProcess>();
         *port = FreeLoopbackPort();
         const std::vector<std::string> args{
             LobbyServerProgram(), "--port",      std::to_string(*port), "--bind",  "127.0.0.1",
             "--db",               folder + "/lobby.db", "--keytab", kdc_->ServiceKeytab(),
             "--service",          kdc_->ServiceName(), "--realm", kdc_->Realm(), "--domain", kdc_->Domain()};
         if (!lobby->Start(args, folder + "/lobby.log", *port)) {
           *why = ReadFile(folder + "/lobby.log");
           return false;
         }
         *pid = lobby->pid();
         // Its LAN answers come from the UDP port of the same number.
         return service_ports::ProcessHolds(*pid, *port, BOTH);
       }},
      {"KDC", BOTH,
       [&](const std::string& folder, pid_t* pid, uint16_t* port, std::string* why) {
         kdc = std::make_unique<TestKdc>();
         if (!kdc->Start(why)) return false;
         *pid = kdc->Pid();
         *port = kdc->Port();
         return KdcGivesTicket(*kdc, folder + "/player");
       }},
      {"TURN", BOTH,
       [&](const std::string& folder, pid_t* pid, uint16_t* port, std::string* why) {
         turn = std::make_unique<TurnServer>();
         if (!turn->Start(folder)) {
           *why = turn->error();
           return false;
         }
         *pid = turn->pid();
         *port = uint16_t(turn->port());
         return true;  // its start waits for its own answer to a STUN request
       }},
      {"web", TCP,
       [&](const std::string& folder, pid_t* pid, uint16_t* port, std::string*) {
         web = std::make_unique<UpdateTestServer>();
         WriteFile(folder + "/hello.txt", "hello from the test server");
         if (!web->Start(folder, folder + "/port")) return false;
         *port = web->Port();
         *pid = web->Pid();
         return HttpGet(*port, "/hello.txt").find("hello from the test server") != std::string::npos;
       }},
  };
  for (unsigned which : {TCP, UDP}) {
    for (const service& s : services) {
      SCOPED_TRACE(std::string(s.name) + (which == TCP ? ", first port taken for TCP" : ", first port taken for UDP"));
      const std::string folder = DataPath(std::string(s.name) + (which == TCP ? "-tcp" : "-udp"));
      std::filesystem::create_directories(folder);
      pid_t pid = -1;
      uint16_t port = 0;
      std::string why;
      bool answers = false;
      uint16_t taken = 0;
      {
        first_pick_taken squatter(which);
        answers = s.start(folder, &pid, &port, &why);
        taken = squatter.port();
        ASSERT_TRUE(squatter.held()) << "the first pick was not free";
        // A service that has no use for the protocol taken may keep the port.
        if (s.serves & which) {
          EXPECT_NE(port, taken);
        }
        EXPECT_GT(pid, 0);
        if (pid > 0) {
          EXPECT_TRUE(service_ports::ProcessHolds(pid, port, s.serves));
          EXPECT_FALSE(service_ports::OtherProcessHolds(pid, port, s.serves));
        }
      }
      EXPECT_TRUE(answers) << why;
      EXPECT_NE(port, 0);
      lobby.reset();
      kdc.reset();
      turn.reset();
      web.reset();
    }
  }
}

}  // namespace
