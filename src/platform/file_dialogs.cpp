/*
 * Asks the user for file names or a yes/no answer by running an external dialog program and
 * reading its exit code and standard output. Each dialog looks the program up afresh, builds
 * arguments in that program's own syntax and hands them to RunProgram, which blocks the calling
 * thread until the child has exited. No state is kept between calls.
 */
#include "platform/file_dialogs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/session_bus.h"

namespace platform {
namespace {

enum class dialog_program { none, zenity, kdialog };

// Leaves the found program's full path in *path; when neither is installed, *path ends up empty.
dialog_program FindDialogProgram(std::string* path) {
  if (!(*path = FindProgram("zenity")).empty()) return dialog_program::zenity;
  if (!(*path = FindProgram("kdialog")).empty()) return dialog_program::kdialog;
  return dialog_program::none;
}

std::string JoinPatterns(const file_filter& f) {
  std::string out;
  for (const std::string& p : f.patterns) out += (out.empty() ? "" : " ") + p;
  return out;
}

// Empty lines are dropped, so callers may read line[0] unchecked.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string FindProgram(const std::string& name) {
  const char* path = getenv("PATH");
  if (!path || name.empty() || name.find('/') != std::string::npos) return "";
  std::string list = path;
  size_t start = 0;
  // Empty PATH entries are skipped, not taken as the current folder. For "/usr/bin:/bin" start
  // goes 0, 9, 14, and 14 is past the size of 13, which ends the loop.
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string folder = list.substr(start, end - start);
    if (!folder.empty()) {
      const std::string candidate = folder + "/" + name;
      struct stat st;
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    start = end + 1;
  }
  return "";
}

int RunProgram(const std::vector<std::string>& arguments, std::string* output) {
  if (arguments.empty()) return -1;
  // posix_spawn does not search PATH, so a bare name is resolved here; a name with a slash is used
  // as given.
  const std::string program = arguments[0].find('/') == std::string::npos ? FindProgram(arguments[0]) : arguments[0];
  if (program.empty()) return -1;
  std::vector<char*> argv;
  // The pointers borrow from arguments, which outlives the call.
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends out of children that other threads start; a stray copy of
  // the write end would hold back end-of-file below. The copy that adddup2 puts on descriptor 1
  // stays open across the exec.
  if (output && pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads end-of-file at once instead of taking input from the game's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  std::vector<char*> environment = ChildEnvironment();
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (output) {
    // The parent's write end must be closed before the loop, or read would never return 0.
    close(out[1]);
    if (spawned == 0) {
      char buffer[4096];
      ssize_t n;
      // Past the size cap the loop keeps reading and discards the data: a child writing into a
      // full pipe would block and never exit.
      while ((n = read(out[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        // A chooser answers with paths: far below this; more is not a real answer.
        if (output->size() < (1u << 20)) output->append(buffer, size_t(n));
      }
    }
    close(out[0]);
  }
  // No child was started, so there is nothing to wait for.
  if (spawned != 0) return -1;
  int status = 0;
  // Reaps the child so that no zombie stays behind; a signal only restarts the wait.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool RunFileDialog(const file_dialog_request& request, std::vector<std::string>* chosen) {
  chosen->clear();
  std::string program;
  const dialog_program kind = FindDialogProgram(&program);
  std::vector<std::string> args = {program};
  const bool multiple = request.open && request.multiple;
  if (kind == dialog_program::zenity) {
    args.push_back("--file-selection");
    if (!request.open) args.push_back("--save");
    if (!request.open && request.confirm_overwrite) args.push_back("--confirm-overwrite");
    if (multiple) {
      args.push_back("--multiple");
      // Lines splits the answer at newlines, while zenity's default separator is '|'.
      args.push_back("--separator=\n");
    }
    if (!request.start_path.empty()) args.push_back("--filename=" + request.start_path);
    for (const file_filter& f : request.filters) args.push_back("--file-filter=" + f.description + " | " + JoinPatterns(f));
  } else if (kind == dialog_program::kdialog) {
    args.push_back(request.open ? "--getopenfilename" : "--getsavefilename");
    args.push_back(request.start_path.empty() ? "." : request.start_path);
    // One filter per line, patterns first: "*.lvl *.lev|Levels". Zenity above takes the
    // description first.
    std::string filter;
    for (const file_filter& f : request.filters)
      filter += (filter.empty() ? "" : "\n") + JoinPatterns(f) + "|" + f.description;
    args.push_back(filter);
    if (multiple) {
      args.push_back("--multiple");
      args.push_back("--separate-output");
    }
  } else {
    return false;
  }
  std::string output;
  if (RunProgram(args, &output) != 0) return false;
  // Other text on standard output is not taken for a file, because a kept line must start with
  // '/'.
  for (std::string& line : Lines(output))
    if (line[0] == '/') chosen->push_back(std::move(line));
  // Exit code 0 without a usable path counts as cancelled, and so does more than one path when a
  // single one was asked for.
  if (chosen->empty() || (!multiple && chosen->size() != 1)) {
    chosen->clear();
    return false;
  }
  return true;
}

question_answer AskQuestion(const std::string& title, const std::string& text, bool with_cancel) {
  // The answer when no choice was made; it is no when the caller offered no Cancel.
  const question_answer closed = with_cancel ? question_answer::cancel : question_answer::no;
  std::string program;
  const dialog_program kind = FindDialogProgram(&program);
  std::vector<std::string> args = {program};
  if (kind == dialog_program::zenity) {
    // With --no-markup the text is shown literally, so '<' or '&' in it needs no escaping.
    args.insert(args.end(), {"--question", "--title=" + title, "--text=" + text, "--no-markup", "--ok-label=Yes",
                             "--cancel-label=No"});
    if (with_cancel) args.push_back("--extra-button=Cancel");
  } else if (kind == dialog_program::kdialog) {
    args.insert(args.end(), {"--title", title, with_cancel ? "--yesnocancel" : "--yesno", text});
  } else {
    return closed;
  }
  std::string output;
  const int code = RunProgram(args, &output);
  if (code == 0) return question_answer::yes;
  if (code == 1) {
    // zenity's extra button and a closed window exit 1 too; only the extra button prints.
    if (kind == dialog_program::zenity && output.find("Cancel") != std::string::npos) return closed;
    return question_answer::no;
  }
  return closed;  // kdialog's Cancel (2), no display, or the program failing
}

}  // namespace platform
