#include "support/child_process.h"

#include <spawn.h>
#include <unistd.h>

extern char** environ;

bool StartTestChild(const std::string& test, const std::vector<std::string>& environment, test_child* child) {
  char exe[4096];
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return false;
  exe[len] = '\0';
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0) return false;
  if (pipe(from_child) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {exe, filter.data(), nullptr};
  std::vector<std::string> env_text = environment;
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(nullptr);
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, exe, &actions, nullptr, argv, env.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(to_child[0]);
  close(from_child[1]);
  if (!started) {
    close(to_child[1]);
    close(from_child[0]);
    return false;
  }
  *child = {pid, to_child[1], from_child[0]};
  return true;
}
