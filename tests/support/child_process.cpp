#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

bool StartTestChild(const std::string& test, const std::vector<std::string>& environment, test_child* child) {
  char exe[4096];
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return false;
  exe[len] = '\0';
  int to_child[2], from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0) return false;
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return false;
  }
  // Everything the child needs is made before the fork: a threaded parent's child may only make
  // async-signal-safe calls until it runs the program.
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {exe, filter.data(), nullptr};
  std::vector<std::string> env_text = environment;
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child dies with the test that started it, even when the test is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    // Nothing else of the test's: its sockets and pipes stay its own.
    close_range(3, ~0u, 0);
    execve(exe, argv, env.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  if (pid < 0) {
    close(to_child[1]);
    close(from_child[0]);
    return false;
  }
  *child = {pid, to_child[1], from_child[0]};
  return true;
}
