// scripts/lobby, which sets up a realm of a real KDC, TURN server and lobby server for playing by
// hand, run by a test: in a process group of its own with its output on a pipe, stopped as Ctrl-C
// stops it, and whatever of its group is left is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// How long the script may take to bring its realm up before the test calls it hung: it starts a
// dozen programs one after the other (python3 several times, the Kerberos tools, the services), and
// on two busy cores beside a sanitized test each start can take seconds; 120 s was seen too short.
constexpr int LOBBY_SCRIPT_START_GUARD = 240;

// Whether process pid still runs (an ended one that nobody has waited for yet does not).
bool ProcessAlive(pid_t pid);

class lobby_script {
 public:
  lobby_script() = default;
  // A script that did not end leaves none of its services running behind the test, not even those
  // it started before it printed their PIDs.
  ~lobby_script();
  lobby_script(const lobby_script&) = delete;
  lobby_script& operator=(const lobby_script&) = delete;

  // Starts it with `args`, running this build's lobby server; `path_first`, when not empty, goes
  // before the PATH.
  bool Start(const std::vector<std::string>& args, const std::string& path_first = "");
  // Everything it wrote once `line` is among it (a guard against a hang, not a measured time).
  bool WaitFor(const std::string& line, int guard_seconds);
  // As Ctrl-C does; true once it has ended within the guard.
  bool Interrupt(int guard_seconds);
  const std::string& output() const { return output_; }

  std::vector<pid_t> services;  // the PIDs it printed, killed if still running at the end

 private:
  // What came on the pipe so far; false once it is closed or broken.
  bool Read();

  pid_t pid_ = -1;
  int fd_ = -1;
  bool ended_ = false;
  std::string output_;
};

// What the script printed: its folder, the services' PIDs and the first account's command.
struct realm_notice {
  std::string folder;
  std::vector<pid_t> pids;
  std::vector<std::string> command;  // its words, "scripts/play" first
};
realm_notice ReadRealmNotice(const std::string& text);
