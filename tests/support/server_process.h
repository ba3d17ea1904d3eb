// A service program a test or benchmark runs beside it (the lobby server, a web server, the KDC,
// the TURN server, a chat server to compare with): started from an argv with its output in a log,
// ready once it holds its loopback port itself, stopped by its PID. It dies with the process that
// started it, so a test that crashes leaves nothing running and never holds the test runner's
// output open.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/service_ports.h"

// A port for a service: free on 127.0.0.1 for TCP and UDP a moment ago, outside the kernel's
// ephemeral range (support/service_ports.h).
uint16_t FreeLoopbackPort();

// Whether process `pid` itself holds a listening TCP socket on `port`.
bool ProcessListensOn(pid_t pid, uint16_t port);

// The lobby server program of this build.
std::string LobbyServerProgram();
// Makes `db` a copy of a database a lobby server ran on and stopped cleanly, as an operator's is:
// a new database cannot show its replay records complete, and its first start waits two seconds
// for its guard. The clean one is made once a run, with the program, port, keytab and realm of
// `argv` (a lobby server's). Nothing is done when `db` exists already. False, with `db` left
// alone, when it could not be made.
bool CopyCleanLobbyDatabase(const std::vector<std::string>& argv, const std::string& db);
// The full path of a program on the PATH (or in /usr/bin, /usr/sbin); "" when it is not installed.
std::string ProgramPath(const std::string& name);

class ServerProcess {
 public:
  // What the service holds on its port: the lobby also answers LAN queries on UDP there (unless
  // told not to), every other service is taken to listen on TCP only.
  static constexpr unsigned AUTO = 0;

  ServerProcess() = default;
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // argv[0] is the program. Ready when the program itself holds the port (another process may
  // have taken a port that was free when it was picked). When the port is an argument of its own
  // in argv and the program cannot have it, it is started again on a fresh port, which `port`
  // then holds. False, with nothing left running, when it cannot start, exits, or does not hold
  // the port within a minute.
  bool Start(const std::vector<std::string>& argv, const std::string& log, uint16_t& port, unsigned which = AUTO);
  // The program alone, not waited for: true once it runs (its exec done, so it holds nothing of
  // this process). `environment`, when not empty, is its whole environment.
  bool Launch(const std::vector<std::string>& argv, const std::string& log,
              const std::vector<std::string>& environment = {});
  // Sends `sig` and waits for the end; a program that has not ended within
  // 20 seconds is killed.
  void Stop(int sig = SIGTERM);
  // True while the program runs (reaps it when it has ended).
  bool Running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};
