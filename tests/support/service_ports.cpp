/*
 * Picks loopback ports for test services and finds out which process really holds a port. Draw
 * tries random ports outside the ephemeral range by binding and closing them, so a picked port is
 * free but not reserved. WaitForOwnPort covers that gap: it matches the socket inodes in the
 * kernel's network tables with those among the service's open descriptors, until the service alone
 * holds the port. HoldPort and unused_port instead keep a socket open, so that the port stays
 * occupied.
 */
#include "support/service_ports.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace service_ports {

std::function<void(uint16_t first, int count)> PickedHook;

namespace {

// Room enough that parallel test processes drawing at random rarely meet.
constexpr int MIN_RANGE = 2000;
constexpr int LOW_START = 20000;

// Returns a descriptor the caller must close, or -1 when the port cannot be bound.
int BoundSocket(uint16_t port, int type) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // No SO_REUSEADDR: a port with anything on it, even a closing connection, counts as in use.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The TCP socket stays open while UDP is tried, so both are free at the same moment.
bool FreeForBoth(uint16_t port) {
  const int tcp = BoundSocket(port, SOCK_STREAM);
  if (tcp < 0) return false;
  const int udp = BoundSocket(port, SOCK_DGRAM);
  close(tcp);
  if (udp < 0) return false;
  close(udp);
  return true;
}

// Returns the first port of a free block, or 0 after 500 failed draws. count must fit in the
// range. The mutex guards only the generator; the slower bind tests run outside it.
uint16_t Draw(int count) {
  uint16_t low = 0, high = 0;
  PickRange(&low, &high);
  static std::mutex lock;
  static std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 500; ++attempt) {
    int first;
    {
      std::lock_guard<std::mutex> hold(lock);
      // The upper bound leaves room for the whole block: with 20000 to 32767 and a count of 10,
      // the last possible start is 32758.
      first = std::uniform_int_distribution<int>(low, high - count + 1)(random);
    }
    bool free = true;
    for (int i = 0; i < count && free; ++i) free = FreeForBoth(uint16_t(first + i));
    if (!free) continue;
    if (PickedHook) PickedHook(uint16_t(first), count);
    return uint16_t(first);
  }
  return 0;
}

// Socket inodes of a process's open descriptors.
std::set<unsigned long> SocketInodes(pid_t pid) {
  // Stays empty when the process is gone or its descriptors may not be read. Each link reads like
  // "socket:[4021]", which gives 4021; files and pipes do not match.
  std::set<unsigned long> inodes;
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  if (DIR* fds = opendir(fd_dir.c_str())) {
    while (dirent* e = readdir(fds)) {
      char target[128];
      // readlink adds no terminator, so one byte is kept for it.
      const ssize_t n = readlink((fd_dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      unsigned long inode = 0;
      if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    closedir(fds);
  }
  return inodes;
}

// The inodes of the sockets on `port` that keep a service from binding it: listening TCP sockets
// and UDP sockets of any state, over IPv4 and IPv6.
std::set<unsigned long> InodesOnPort(uint16_t port, unsigned which) {
  std::set<unsigned long> inodes;
  struct table {
    const char* path;
    unsigned protocol;
  };
  for (const table& t : {table{"/proc/self/net/tcp", TCP}, table{"/proc/self/net/tcp6", TCP},
                         table{"/proc/self/net/udp", UDP}, table{"/proc/self/net/udp6", UDP}}) {
    if (!(which & t.protocol)) continue;
    std::ifstream in(t.path);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
      std::istringstream fields(line);
      std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout;
      unsigned long inode = 0;
      if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
        continue;
      const size_t colon = local.rfind(':');
      // The port is the hexadecimal part after the last colon: "0100007F:4E20" is port 20000. The
      // address is ignored, so a socket on any address counts.
      if (colon == std::string::npos || std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
      if (t.protocol == TCP && state != "0A") continue;  // only a listener blocks a server's bind
      if (inode) inodes.insert(inode);
    }
  }
  return inodes;
}

}  // namespace

// When the kernel's file cannot be opened, first and last keep the values set here. These give
// 20000 to 32767. With an ephemeral range of 1024 to 60999 there is no room below, and 61000 to
// 65535 is used.
void PickRange(uint16_t* low, uint16_t* high) {
  int first = 32768, last = 60999;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> first >> last;
  if (first - 1 - LOW_START >= MIN_RANGE) {
    *low = LOW_START;
    *high = uint16_t(first - 1);
  } else if (65535 - (last + 1) >= MIN_RANGE) {
    *low = uint16_t(last + 1);
    *high = 65535;
  } else {
    *low = 1024;
    *high = uint16_t(first > 1025 ? first - 1 : 65535);
  }
}

uint16_t PickPort() { return Draw(1); }

uint16_t PickPortBlock(int count) { return count >= 1 ? Draw(count) : 0; }

// Every protocol asked for needs a socket of the process: with both asked and only TCP listening
// the answer is false. An empty selection is false too.
bool ProcessHolds(pid_t pid, uint16_t port, unsigned which) {
  const std::set<unsigned long> own = SocketInodes(pid);
  for (unsigned protocol : {unsigned(TCP), unsigned(UDP)}) {
    if (!(which & protocol)) continue;
    bool held = false;
    for (unsigned long inode : InodesOnPort(port, protocol)) held |= own.count(inode) > 0;
    if (!held) return false;
  }
  return which != 0;
}

bool OtherProcessHolds(pid_t pid, uint16_t port, unsigned which) {
  // The port's sockets are read before the process's own. The other way round, a socket the
  // service opened in between would look like a stranger's.
  const std::set<unsigned long> on_port = InodesOnPort(port, which);
  if (on_port.empty()) return false;
  const std::set<unsigned long> own = SocketInodes(pid);
  for (unsigned long inode : on_port)
    if (!own.count(inode)) return true;
  return false;
}

wait_result WaitForOwnPort(pid_t pid, uint16_t port, unsigned which, const std::function<bool()>& running,
                           const std::function<bool()>& answers, double bound) {
  // The deadline is checked after the tests, so even a bound of 0 looks once.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(bound);
  for (;;) {
    if (running && !running()) return wait_result::Ended;
    // Another holder means the service's bind failed, or that it shares the port (SO_REUSEPORT)
    // with a stranger that would get half its traffic: either way it is not our service's port.
    if (OtherProcessHolds(pid, port, which)) return wait_result::Taken;
    if (ProcessHolds(pid, port, which) && (!answers || answers())) return wait_result::Ready;
    if (std::chrono::steady_clock::now() > end) return wait_result::TimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int HoldPort(uint16_t port, unsigned which) {
  const int fd = BoundSocket(port, which == UDP ? SOCK_DGRAM : SOCK_STREAM);
  // A TCP socket must listen to be seen by InodesOnPort, while for UDP the bind is enough.
  if (fd >= 0 && which != UDP && listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Binds without listening: connections to the port are refused, yet nobody else can take it until
// the destructor closes the socket. Tried up to 20 times, since another process may grab the port
// between the pick and the bind.
unused_port::unused_port() {
  for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
    const uint16_t port = PickPort();
    if (!port) break;
    fd_ = BoundSocket(port, SOCK_STREAM);
    if (fd_ >= 0) port_ = port;
  }
}

unused_port::~unused_port() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace service_ports
