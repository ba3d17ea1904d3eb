#include "support/server_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/close_range.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "support/test_fixture.h"

uint16_t FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

std::string LobbyServerProgram() { return BinaryDir() + "/apps/velquist-lobby"; }

bool ProcessListensOn(pid_t pid, uint16_t port) {
  // The process's socket inodes, then its network namespace's listening sockets on the port.
  const std::string proc = "/proc/" + std::to_string(pid);
  std::set<unsigned long> inodes;
  if (DIR* fds = opendir((proc + "/fd").c_str())) {
    while (dirent* e = readdir(fds)) {
      char target[128];
      const ssize_t n = readlink((proc + "/fd/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      unsigned long inode = 0;
      if (std::sscanf(target, "socket:[%lu]", &inode) == 1) inodes.insert(inode);
    }
    closedir(fds);
  }
  if (inodes.empty()) return false;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in(proc + table);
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
      if (colon == std::string::npos || state != "0A") continue;
      if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port && inodes.count(inode)) return true;
    }
  }
  return false;
}

namespace {
bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return up;
}
}  // namespace

bool ServerProcess::Start(const std::vector<std::string>& argv_text, const std::string& log, uint16_t& port) {
  Stop();
  if (argv_text.empty() || access(argv_text[0].c_str(), X_OK) != 0) return false;
  std::vector<std::string> args = argv_text;
  const std::string asked = std::to_string(port);
  std::vector<size_t> port_args;
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == asked) port_args.push_back(i);
  for (int attempt = 0;; ++attempt) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Closed on the child's exec: until then the child still holds the test's sockets, so the
    // check for its listening socket starts only after.
    int exec_pipe[2];
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) return false;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
      close(exec_pipe[0]);
      close(exec_pipe[1]);
      return false;
    }
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      // Nothing of the test's own goes with the exec: a listening socket inherited here would
      // be taken for the server's.
      if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        if (exec_pipe[1] > 3) close_range(3, unsigned(exec_pipe[1]) - 1, 0);
        close_range(unsigned(exec_pipe[1]) + 1, ~0u, 0);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(exec_pipe[1]);
    char byte;
    while (read(exec_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    close(exec_pipe[0]);
    // Ready once it listens itself. Another process answering on the port, or ours ending,
    // means the port was taken after it was picked. The bound only keeps a broken start from
    // hanging the run.
    bool taken = false;
    for (int i = 0; i < 1000 && !taken; ++i) {
      if (!Running()) {
        taken = true;
        break;
      }
      if (ProcessListensOn(pid_, port)) return true;
      // Give our process a moment to bind before blaming someone else.
      if (i >= 100 && Accepts(port)) taken = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Stop(SIGKILL);
    if (!taken || port_args.empty() || attempt == 3) return false;
    port = FreeLoopbackPort();
    for (size_t i : port_args) args[i] = std::to_string(port);
    fprintf(stderr, "%s: port taken by another process, trying port %u\n", args[0].c_str(), unsigned(port));
  }
}

void ServerProcess::Stop(int sig) {
  if (pid_ <= 0) return;
  kill(pid_, sig);
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

bool ServerProcess::Running() {
  if (pid_ <= 0) return false;
  int status;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}
