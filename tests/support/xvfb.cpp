#include "support/xvfb.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

bool TestXServer::Start(const char* screen, std::string* why) {
  std::string missing;
  if (!ProgramsInstalled({"Xvfb"}, &missing)) {
    *why = missing + " is not installed";
    return false;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    *why = "no pipe";
    return false;
  }
  server_ = fork();
  if (server_ < 0) {
    *why = "no fork";
    return false;
  }
  if (server_ == 0) {
    close(fds[0]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that crashes
    const std::string fd = std::to_string(fds[1]);
    // No auto-repeat: a key that xdotool taps stays down until xdotool gets to release it, which on
    // a busy machine can be past the repeat delay, and the server would type it again.
    // No reset when the last client leaves: a client that connects while the server resets is
    // closed again ("Can't open display"), as a game started just after the one before it ended.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp", "-r", "-noreset",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char number[32] = {};
  ssize_t got = 0;
  while (got < ssize_t(sizeof number) - 1 && read(fds[0], number + got, 1) == 1 && number[got] != '\n') ++got;
  close(fds[0]);
  if (got == 0) {
    *why = "Xvfb did not report its display";
    Stop();
    return false;
  }
  display_ = ":" + std::string(number, size_t(got));
  return true;
}

void TestXServer::Stop() {
  if (server_ > 0) {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
  server_ = -1;
}

bool ProgramsInstalled(std::initializer_list<const char*> programs, std::string* missing) {
  for (const char* p : programs)
    if (system(("command -v " + std::string(p) + " >/dev/null 2>&1").c_str()) != 0) {
      *missing = p;
      return false;
    }
  return true;
}
