// A service program a test or benchmark runs beside it (the lobby server, a chat server to
// compare with): started from an argv with its output in a log, ready once it listens itself on
// its loopback port, stopped by its PID. It dies with the process that started it, so a test that
// crashes leaves nothing running and never holds the test runner's output open.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t FreeLoopbackPort();

// Whether process `pid` itself holds a listening TCP socket on `port`.
bool ProcessListensOn(pid_t pid, uint16_t port);

// The lobby server program of this build.
std::string LobbyServerProgram();

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // argv[0] is the program. Ready when the program itself listens on the port (another process
  // may have taken a port that was free when it was picked). When the port is an argument of its
  // own in argv and the program cannot have it, it is started again on a fresh port, which `port`
  // then holds. False, with nothing left running, when it cannot start, exits, or does not listen
  // within ten seconds.
  bool Start(const std::vector<std::string>& argv, const std::string& log, uint16_t& port);
  void Stop(int sig = SIGTERM);
  // True while the program runs (reaps it when it has ended).
  bool Running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};
