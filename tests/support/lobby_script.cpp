/*
 * Runs the lobby script as a child in a process group of its own and gathers what it prints. Start
 * forks bash with stdout and stderr on one pipe, WaitFor polls that pipe through Read until a
 * given text is in output_, and Interrupt sends SIGINT and polls for the exit. ReadRealmNotice
 * takes the folder, PIDs and command out of such text. The destructor goes by ended_ to tell
 * whether the script still has to be stopped.
 */
#include "support/lobby_script.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/server_process.h"
#include "support/test_fixture.h"

// The state letter stands two characters past the last ')', since the command name is in
// parentheses and may hold a ')' itself, as in "12 (a) b) S 1". A missing stat file reads as empty
// text and counts as ended.
bool ProcessAlive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
}

lobby_script::~lobby_script() {
  if (pid_ > 0 && !ended_) {
    // Asked to stop its services as Ctrl-C does, and whatever of its group is left is killed.
    if (!Interrupt(30)) {
      // A negative PID signals the whole group, which the child made with its own PID as the
      // group's number.
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (pid_t pid : services)
      if (ProcessAlive(pid)) kill(pid, SIGKILL);
  }
  if (fd_ >= 0) close(fd_);
}

bool lobby_script::Start(const std::vector<std::string>& args, const std::string& path_first) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);  // its services share its group, so that none outlives a failed test
    dup2(out[1], 1);
    dup2(out[1], 2);
    if (!path_first.empty()) setenv("PATH", (path_first + ":" + getenv("PATH")).c_str(), 1);
    setenv("VELQUIST_LOBBY", LobbyServerProgram().c_str(), 1);
    std::vector<std::string> argv{"bash", SourceDir() + "/scripts/lobby"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> p;
    for (auto& a : argv) p.push_back(a.data());
    p.push_back(nullptr);
    execvp("bash", p.data());
    _exit(127);
  }
  // The pipe reports its end only when no writer is left, so this process's copy must go.
  close(out[1]);
  fd_ = out[0];
  // Read must return when the pipe is empty, or WaitFor could not keep its deadline.
  fcntl(fd_, F_SETFL, O_NONBLOCK);
  return pid_ > 0;
}

bool lobby_script::WaitFor(const std::string& line, int guard_seconds) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(guard_seconds);
  while (output_.find(line) == std::string::npos) {
    if (std::chrono::steady_clock::now() > give_up || !Read()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool lobby_script::Interrupt(int guard_seconds) {
  kill(pid_, SIGINT);
  for (int i = 0; i < guard_seconds * 20 && !ended_; ++i) {
    int status = 0;
    ended_ = waitpid(pid_, &status, WNOHANG) == pid_;
    if (!ended_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Read();
  return ended_;
}

bool lobby_script::Read() {
  char buffer[4096];
  for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) != 0;) {
    if (n < 0) return errno == EAGAIN;
    output_.append(buffer, size_t(n));
  }
  return false;  // every writer has closed it: nothing more comes
}

realm_notice ReadRealmNotice(const std::string& text) {
  realm_notice n;
  std::istringstream in(text);
  bool command = false;
  std::string joined;
  for (std::string line; std::getline(in, line);) {
    const size_t in_at = line.find("(files and logs in ");
    if (in_at != std::string::npos) n.folder = line.substr(in_at + 19, line.find(')', in_at) - in_at - 19);
    const size_t pid_at = line.find("(PID ");
    if (pid_at != std::string::npos) n.pids.push_back(pid_t(std::stol(line.substr(pid_at + 5))));
    if (command) {
      joined += line;
      // A trailing backslash carries the command on: "a \" followed by "b" gives the words a and
      // b.
      if (!joined.empty() && joined.back() == '\\') {
        joined.pop_back();
        continue;
      }
      command = false;
    }
    if (line.rfind("Play each account", 0) == 0) command = true;
  }
  std::istringstream words(joined);
  for (std::string w; words >> w;) n.command.push_back(w);
  return n;
}
