// Stands in for ShellExecuteEx and GetModuleFileName through posix_spawn and /proc/self/exe.
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/session_bus.h"

namespace platform {

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink neither ends the text with a null nor reports a cut, so a result that fills the
  // buffer counts as unknown.
  if (n <= 0 || size_t(n) >= sizeof buf - 1) return {};
  buf[n] = 0;
  return buf;
}

std::string FolderOfPath(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // For "/game" the part before the slash would be empty, which is not the root folder.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // Folders carry execute permission as well, so the regular-file test is needed beside access.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

int SpawnProcess(const std::string& path, const std::vector<std::string>& arguments,
                 const std::vector<int>& inherited, std::string* error, const std::string& working_folder) {
  auto fail = [&](const char* what, int code) {
    if (error) *error = std::string(what) + ": " + strerror(code);
    return -1;
  };
  if (!IsExecutableFile(path)) return fail(path.c_str(), ENOENT);

  // Move the inherited descriptors out of the way first, so that none of them already sits on a
  // target number (dup2 onto itself would keep its close-on-exec flag).
  std::vector<int> high;
  for (int fd : inherited) {
    // Copies start at 64, above the targets for up to 61 descriptors. With {5, 3} inherited
    // directly, putting 5 onto 3 would destroy the old 3 before it was copied to 4.
    int h = fcntl(fd, F_DUPFD_CLOEXEC, 64);
    if (h < 0) {
      for (int x : high) close(x);
      return fail("dup", errno);
    }
    high.push_back(h);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These steps run in the child. dup2 leaves the new descriptor without close-on-exec, so it
  // survives the exec while the high copy closes.
  for (size_t i = 0; i < high.size(); ++i) posix_spawn_file_actions_adddup2(&actions, high[i], int(3 + i));
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals pass through an exec, so the child is given an empty mask and
  // default handling. Each attribute takes effect only with its flag set below.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  // The pointers borrow the caller's strings, which stay alive until the spawn has returned.
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  std::vector<char*> environment = ChildEnvironment();
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  for (int h : high) close(h);
  // posix_spawn returns its error code instead of setting errno.
  if (rc != 0) return fail("posix_spawn", rc);
  return int(pid);
}

// With a limit it polls every 5 ms, and a limit of 0 checks once; without one waitpid blocks.
// Success reaps the child, so a second call for the same pid returns false. A child ended by
// SIGTERM (15) reports 143.
bool WaitForProcess(int pid, double timeout_seconds, int* exit_code) {
  if (pid <= 0) return false;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, timeout_seconds < 0 ? 0 : WNOHANG);
    if (r == pid) {
      if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (r < 0 && errno != EINTR) return false;
    if (timeout_seconds >= 0) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      double elapsed = double(now.tv_sec - start.tv_sec) + double(now.tv_nsec - start.tv_nsec) * 1e-9;
      if (elapsed >= timeout_seconds) return false;
      timespec nap = {0, 5 * 1000 * 1000};
      nanosleep(&nap, nullptr);
    }
  }
}

void TerminateProcess(int pid) {
  // kill takes 0 and negative numbers as process groups, so a failed spawn's -1 must not get
  // through.
  if (pid > 0) kill(pid, SIGTERM);
}

void StopUntilContinued() { raise(SIGSTOP); }

}  // namespace platform
