/*
 * Runs a turnserver process for the tests and reads its state back from its log file. Start picks
 * a listening port and a block of relay ports, launches the program on them and waits until that
 * very process holds the port and answers a STUN request. If the process ended or another one has
 * the port, it is killed and the next attempt uses fresh ports. The log collects a marker line for
 * each attempt, and both the error texts and the count of open allocations are drawn from it.
 */
#include "support/turn_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace {

// Sends a STUN binding request and waits briefly for any answer.
bool AnswersStun(const std::string& address, int port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Only a numeric IPv4 address is accepted; a host name makes the probe fail.
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
    close(fd);
    return false;
  }
  uint8_t request[20] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  bool answered = false;
  if (sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) == sizeof request) {
    pollfd p = {fd, POLLIN, 0};
    // Waits at most 200 ms, so a probe sent before the server listens costs little.
    if (poll(&p, 1, 200) == 1) {
      uint8_t reply[512];
      // A failed recv gives -1 and so falls under the 20-byte minimum, before the reply bytes are
      // looked at.
      answered = recv(fd, reply, sizeof reply, 0) >= 20 && reply[0] == 0x01 && reply[1] == 0x01;
    }
  }
  close(fd);
  return answered;
}

}  // namespace

bool TurnServer::Start(const std::string& work_dir, const std::string& address) {
  // Ends a server left from an earlier Start, so the object can be started again.
  Stop();
  error_.clear();
  const std::string program = ProgramPath("turnserver");
  if (program.empty()) {
    error_ = "turnserver (coturn) is not installed";
    return false;
  }
  log_path_ = work_dir + "/turnserver.log";
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = service_ports::PickPort();
    relay_first_ = service_ports::PickPortBlock(relay_ports_);
    if (!port_ || !relay_first_) {
      error_ = "no free ports on 127.0.0.1";
      return false;
    }
    // The relay range includes both ends: 20 ports from 15000 are given as 15000 to 15019.
    const std::vector<std::string> args = {
        program, "-n", "--listening-ip", address, "--listening-port", std::to_string(port_),
        "--relay-ip", address, "--min-port", std::to_string(relay_first_),
        "--max-port", std::to_string(relay_first_ + relay_ports_ - 1),
        "--lt-cred-mech", "--user", username_ + ":" + password_, "--realm", "velquist.test",
        "--allow-loopback-peers", "--no-cli", "--no-tls", "--no-dtls", "--no-tcp-relay", "--relay-threads", "1",
        "--pidfile", work_dir + "/turnserver.pid", "--db", work_dir + "/turndb",
        // Verbose: each allocation's making and deletion is in the log.
        "--log-file", "stdout", "--simple-log", "--verbose"};
    // The temporary stream is closed at the end of this statement, so the marker is in the file
    // before the server is launched.
    std::ofstream(log_path_, std::ios::app) << "== starting on port " << port_ << "\n";
    if (!process_.Launch(args, log_path_)) {
      error_ = "cannot start " + program;
      return false;
    }
    // It keeps running with what it could bind: its own UDP and TCP sockets and a STUN answer
    // are what make it the server the tests talk to.
    const auto result = service_ports::WaitForOwnPort(
        process_.pid(), uint16_t(port_), service_ports::BOTH, [this] { return process_.Running(); },
        [&] { return AnswersStun(address, port_); });
    if (result == service_ports::wait_result::Ready) return true;
    process_.Stop(SIGKILL);
    // A timeout ends the whole start, while a taken port or an ended process goes on to the next
    // of the five attempts.
    if (result == service_ports::wait_result::TimedOut) {
      error_ = "turnserver did not answer on port " + std::to_string(port_) + ":\n" + Log();
      return false;
    }
  }
  error_ = "turnserver could not have a port of its own:\n" + Log();
  return false;
}

void TurnServer::Stop() { process_.Stop(SIGTERM); }

int TurnServer::OpenAllocations() const {
  // "session 000000000000000002: new, realm=..." and later "session 000000000000000002: delete: ...".
  std::set<std::string> open;
  std::istringstream lines(Log());
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("session ");
    if (at == std::string::npos) continue;
    const size_t id_end = line.find(':', at);
    if (id_end == std::string::npos) continue;
    // "session " is 8 characters long. In "session 0002: new, realm=x" the colon is at 12, so the
    // id is the 4 characters from 8, and rest begins with the colon.
    const std::string id = line.substr(at + 8, id_end - at - 8);
    const std::string rest = line.substr(id_end);
    if (rest.rfind(": new,", 0) == 0) open.insert(id);
    else if (rest.rfind(": delete:", 0) == 0) open.erase(id);
  }
  return static_cast<int>(open.size());
}

// Reads the whole file anew at each call; a file that cannot be opened gives an empty string.
std::string TurnServer::Log() const {
  std::ifstream in(log_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
