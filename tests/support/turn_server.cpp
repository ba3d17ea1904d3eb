#include "support/turn_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// A UDP port nobody holds right now on 127.0.0.1 (0 when none could be had).
int FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

// Sends a STUN binding request and waits briefly for any answer.
bool AnswersStun(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint8_t request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  bool answered = false;
  if (sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == sizeof request) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 200) == 1) {
      uint8_t reply[512];
      answered = recv(fd, reply, sizeof reply, 0) >= 20 && reply[0] == 0x01 && reply[1] == 0x01;
    }
  }
  close(fd);
  return answered;
}

}  // namespace

bool TurnServer::Start(const std::string& work_dir) {
  Stop();
  error_.clear();
  port_ = FreeUdpPort();
  if (!port_) {
    error_ = "no free UDP port on 127.0.0.1";
    return false;
  }
  // Relay ports: a random block high up, away from the kernel's ephemeral range's busy start.
  std::random_device seed;
  int min_port = 50000 + static_cast<int>(seed() % 600) * 20;
  int max_port = min_port + 19;
  log_path_ = work_dir + "/turnserver.log";
  std::vector<std::string> args = {
      "turnserver", "-n", "--listening-ip", "127.0.0.1", "--listening-port", std::to_string(port_),
      "--relay-ip", "127.0.0.1", "--min-port", std::to_string(min_port), "--max-port", std::to_string(max_port),
      "--lt-cred-mech", "--user", username_ + ":" + password_, "--realm", "velquist.test",
      "--allow-loopback-peers", "--no-cli", "--no-tls", "--no-dtls", "--no-tcp-relay", "--relay-threads", "1",
      "--pidfile", work_dir + "/turnserver.pid", "--db", work_dir + "/turndb",
      "--log-file", "stdout", "--simple-log"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Dies with the test that started it, even when the test is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int log = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int none = open("/dev/null", O_RDONLY);
    if (log < 0 || none < 0) _exit(127);
    dup2(none, 0);
    dup2(log, 1);
    dup2(log, 2);
    close_range(3, ~0u, 0);
    execve("/usr/bin/turnserver", argv.data(), environ);
    execvp("turnserver", argv.data());
    _exit(127);
  }
  if (pid < 0) {
    error_ = std::string("cannot start turnserver: ") + std::strerror(errno);
    return false;
  }
  pid_ = pid;
  for (int i = 0; i < 100; ++i) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "turnserver exited at start:\n" + Log();
      return false;
    }
    if (AnswersStun(port_)) return true;
  }
  error_ = "turnserver did not answer on port " + std::to_string(port_) + ":\n" + Log();
  Stop();
  return false;
}

void TurnServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status;
  for (int i = 0; i < 300; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string TurnServer::Log() const {
  std::ifstream in(log_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
