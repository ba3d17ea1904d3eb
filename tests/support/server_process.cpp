/*
 * Starts service programs for tests, waits until they hold their port and ends them again.
 * ServerProcess::Start launches the program, has service_ports watch the port, and on a lost port
 * kills the program and launches it again with another one. pid_ is the state they share: it is
 * above 0 from the fork until Stop or Running has reaped the child, and -1 afterwards, so a PID
 * the kernel has given away again is not signalled. CopyCleanLobbyDatabase uses the same class to
 * run a lobby server once and copy the database it leaves.
 */
#include "support/server_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "support/test_fixture.h"

extern char** environ;

uint16_t FreeLoopbackPort() { return service_ports::PickPort(); }

std::string LobbyServerProgram() { return BinaryDir() + "/apps/velquist-lobby"; }

bool CopyCleanLobbyDatabase(const std::vector<std::string>& argv, const std::string& db) {
  namespace fs = std::filesystem;
  // Made at the first call and removed when the test process exits, so later calls in this process
  // copy the same database.
  static const struct folder {
    std::string path;
    folder() {
      char name[] = "/tmp/vq-lobby-clean-XXXXXX";
      if (mkdtemp(name)) path = name;
    }
    ~folder() {
      std::error_code ec;
      if (!path.empty()) fs::remove_all(path, ec);
    }
  } clean;
  if (fs::exists(db)) return true;
  if (clean.path.empty() || argv.empty()) return false;
  const std::string made = clean.path + "/lobby.db";
  // The "-stopped" file serves as the mark of a finished clean run; without it the server is run
  // and stopped first.
  if (!fs::exists(made + "-stopped")) {
    std::vector<std::string> args{argv[0], "--db", made};
    uint16_t port = 0;
    // Only these options and their values are passed on. The caller's own --db is dropped, so the
    // first run writes to the temporary folder and not to db.
    for (size_t i = 1; i + 1 < argv.size(); ++i)
      for (const char* kept : {"--port", "--bind", "--keytab", "--service", "--realm", "--domain"})
        if (argv[i] == kept) {
          args.insert(args.end(), {argv[i], argv[i + 1]});
          if (argv[i] == "--port") port = uint16_t(atoi(argv[i + 1].c_str()));
        }
    ServerProcess first;
    if (!first.Start(args, clean.path + "/server.log", port)) return false;
    first.Stop(SIGTERM);
    if (!fs::exists(made + "-stopped")) return false;
  }
  std::error_code ec;
  // The "-stopped" mark is copied last, and a failed copy takes all three files away again: a
  // partial database left behind would pass the exists(db) check at the next call.
  for (const char* part : {"", "-wal", "-stopped"})
    if (fs::exists(made + part) && !fs::copy_file(made + part, db + part, ec)) {
      for (const char* copied : {"", "-wal", "-stopped"}) fs::remove(db + copied, ec);
      return false;
    }
  return true;
}

// Folders of the PATH win over the two fixed ones, which are searched last. Empty PATH entries are
// skipped.
std::string ProgramPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(std::string(path ? path : "") + ":/usr/bin:/usr/sbin");
  for (std::string folder; std::getline(folders, folder, ':');)
    if (!folder.empty() && access((folder + "/" + name).c_str(), X_OK) == 0) return folder + "/" + name;
  return "";
}

bool ProcessListensOn(pid_t pid, uint16_t port) { return service_ports::ProcessHolds(pid, port, service_ports::TCP); }

namespace {

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Looks at every argument, not just the first, so a lobby started through another program is
// recognised too. A lobby with "--lan-replies" followed by "0" gives TCP, and without that pair
// BOTH.
unsigned ProtocolsOf(const std::vector<std::string>& args) {
  bool lobby = false, lan = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string name = BaseName(args[i]);
    lobby |= name == "velquist-lobby" || name == "lobby-server";
    if (args[i] == "--lan-replies" && i + 1 < args.size() && args[i + 1] == "0") lan = false;
  }
  return lobby && lan ? service_ports::BOTH : service_ports::TCP;
}

}  // namespace

bool ServerProcess::Launch(const std::vector<std::string>& argv_text, const std::string& log,
                           const std::vector<std::string>& environment) {
  Stop();
  // execve does not search the PATH, so argv[0] has to be a path to an executable.
  if (argv_text.empty() || access(argv_text[0].c_str(), X_OK) != 0) return false;
  std::vector<std::string> args = argv_text, env_text = environment;
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Closed by the child's exec: until then the child still holds this process's sockets, and a
  // test's socket on the port would pass for the service's.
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
    // Asks the kernel to kill the child when its parent dies. A parent that died before this call
    // would send no signal, hence the comparison of getppid() with the PID taken before the fork.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // Ctrl-C of a test run reaches the test, which stops its services itself.
    setpgid(0, 0);
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int none = open("/dev/null", O_RDONLY);
    if (none >= 0) dup2(none, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    // Nothing of the test's own goes with the exec: a socket inherited here would be taken for
    // the server's.
    if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
      // Fallback where the flag is not supported: closes everything from 3 up except the exec
      // pipe. With the pipe at 7 that is 3 to 6 and 8 upwards; with the pipe at 3 the lower range
      // would be empty.
      if (exec_pipe[1] > 3) close_range(3, unsigned(exec_pipe[1]) - 1, 0);
      close_range(unsigned(exec_pipe[1]) + 1, ~0u, 0);
    }
    execve(argv[0], argv.data(), environment.empty() ? environ : envp.data());
    _exit(127);
  }
  close(exec_pipe[1]);
  char byte;
  // No byte is ever written. The read returns 0 once the child's end closes, at its exec or its
  // exit, so a program that could not be executed shows up at the next Running().
  while (read(exec_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
  close(exec_pipe[0]);
  return true;
}

bool ServerProcess::Start(const std::vector<std::string>& argv_text, const std::string& log, uint16_t& port,
                          unsigned which) {
  std::vector<std::string> args = argv_text;
  if (which == AUTO) which = ProtocolsOf(args);
  const std::string asked = std::to_string(port);
  // Arguments that are exactly the port's digits are replaced on a retry; a port inside a longer
  // argument, such as "host:20000", is not found.
  std::vector<size_t> port_args;
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == asked) port_args.push_back(i);
  for (int attempt = 0;; ++attempt) {
    if (!Launch(args, log)) return false;
    // Running() also reaps the child, so a program that exits at once ends the wait early.
    const auto result = service_ports::WaitForOwnPort(pid_, port, which, [this] { return Running(); });
    if (result == service_ports::wait_result::Ready) return true;
    Stop(SIGKILL);
    // A program that ended may have lost the race for its port, or failed for its own reasons;
    // a fresh port tells them apart at the next attempt.
    const bool retry = result == service_ports::wait_result::Taken || result == service_ports::wait_result::Ended;
    // Five launches at most, attempts 0 to 4. A program that timed out is not tried again, as a
    // new port would not help it.
    if (!retry || port_args.empty() || attempt == 4) return false;
    port = FreeLoopbackPort();
    if (!port) return false;
    for (size_t i : port_args) args[i] = std::to_string(port);
    fprintf(stderr, "%s: port taken by another process, trying port %u\n", args[0].c_str(), unsigned(port));
  }
}

void ServerProcess::Stop(int sig) {
  if (pid_ <= 0) return;
  kill(pid_, sig);
  int status;
  // 2000 polls of 10 ms make the 20 seconds; after SIGKILL the wait may block.
  for (int i = 0; i < 2000; ++i) {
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

bool ServerProcess::Running() {
  if (pid_ <= 0) return false;
  int status;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}
