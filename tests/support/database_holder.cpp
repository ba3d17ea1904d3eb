#include "support/database_holder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

bool database_holder::Hold(const std::string& path) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // Nothing else of the test's: a player's socket held here would stay open when he leaves.
    close_range(3, ~0u, 0);
    execlp("python3", "python3", "-c",
           "import sqlite3, sys\n"
           "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=30)\n"
           "c.execute('BEGIN EXCLUSIVE')\n"
           "print('held', flush=True)\n"
           "sys.stdin.read()\n"
           "c.execute('COMMIT')\n",
           path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  // The whole line: an unbuffered child (PYTHONUNBUFFERED) writes the word and the line's end
  // apart, and one that finds the pipe closed in between dies and lets the database go.
  std::string said;
  for (char c = 0; pid_ > 0 && said.size() < 16;) {
    const ssize_t n = read(out[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || c == '\n') break;
    said += c;
  }
  close(out[0]);
  return said == "held";
}

void database_holder::Release() {
  if (to_ >= 0) close(to_);
  to_ = -1;
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}
