// Stands in for the Windows message box and the clipboard, through SDL. A dialog is shown only
// in an interactive session with a display; under tests, in CI or headless it never blocks.
//
// SDL's box on X waits in a child process of its own, and SDL waits for that child taking no
// notice of SIGTERM or SIGINT (its handler only queues a quit event that nobody reads while the box
// is up). While a box is up, a thread of ours watches for those signals: one that comes closes the
// box and ends the program as the signal does by default.
//
// Windows breaks a box's text into lines that fit the screen; SDL's box draws each line of the text
// whole, as wide as it is, centred on the screen, so a long one is cut at both ends, and grows as
// tall as its lines, so a long text puts the box's top and its button off the screen. The text is
// broken into lines here, and cut short in its middle, before it is shown.
#include "platform/platform.h"

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/crash.h"

namespace platform {

namespace {

// The handler writes the signal's number into this pipe, made once and kept: a handler running late
// never writes into a descriptor closed and taken again meanwhile.
int WatchPipe[2] = {-1, -1};

void OnEndSignal(int sig) {
  const int saved = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  if (write(WatchPipe[1], &b, 1) < 0) {
  }
  errno = saved;
}

bool MakeWatchPipe() {
  static const bool made = pipe2(WatchPipe, O_CLOEXEC | O_NONBLOCK) == 0;
  return made;
}

// The next byte in the pipe: a signal's number, 0 for the end of a watch; -1 when there is none.
int NextWatchByte() {
  unsigned char b = 0;
  ssize_t n;
  while ((n = read(WatchPipe[0], &b, 1)) < 0 && errno == EINTR) {
  }
  return n == 1 ? b : -1;
}

// Our child processes now, from the processes' status lines (which need no kernel option).
std::set<pid_t> ChildProcesses() {
  std::set<pid_t> children;
  const pid_t self = getpid();
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (dirent* e = readdir(proc)) {
    char* end = nullptr;
    const long pid = strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    char path[64], line[512];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    if (n <= 0) continue;
    line[n] = 0;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const char* after_name = strrchr(line, ')');
    char state = 0;
    long parent = 0;
    if (after_name && sscanf(after_name + 1, " %c %ld", &state, &parent) == 2 && parent == self)
      children.insert(pid_t(pid));
  }
  closedir(proc);
  return children;
}

// Watches for SIGTERM and SIGINT while a box is up (those the program ignores stay ignored).
class end_signal_watch {
 public:
  end_signal_watch() {
    if (!MakeWatchPipe()) return;
    while (NextWatchByte() >= 0) {
    }
    before_ = ChildProcesses();
    struct sigaction on_end = {};
    on_end.sa_handler = &OnEndSignal;
    sigemptyset(&on_end.sa_mask);
    for (int i = 0; i < 2; ++i) {
      sigaction(Signals[i], nullptr, &previous_[i]);
      watched_[i] = previous_[i].sa_handler != SIG_IGN && sigaction(Signals[i], &on_end, nullptr) == 0;
    }
    try {
      thread_ = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
      Restore();
    }
  }
  ~end_signal_watch() {
    if (thread_.joinable()) {
      const unsigned char stop = 0;
      while (write(WatchPipe[1], &stop, 1) < 0 && errno == EINTR) {
      }
      thread_.join();
    }
    Restore();
  }
  end_signal_watch(const end_signal_watch&) = delete;
  end_signal_watch& operator=(const end_signal_watch&) = delete;

 private:
  static constexpr int Signals[2] = {SIGTERM, SIGINT};

  void Watch() {
    for (;;) {
      pollfd p = {WatchPipe[0], POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
      for (int b; (b = NextWatchByte()) >= 0;) {
        if (b == 0) return;
        EndBySignal(b);
      }
    }
  }

  // The box's process is the child that came with it: killing it closes the box. Then the program
  // ends as the signal ends it by default.
  void EndBySignal(int sig) {
    for (pid_t child : ChildProcesses())
      if (!before_.count(child)) kill(child, SIGKILL);
    RaiseWithDefaultAction(sig);
    _exit(128 + sig);
  }

  // A signal that came after the box went, before its handler was put back, goes to that handler.
  void Restore() {
    bool any = false;
    for (int i = 0; i < 2; ++i)
      if (watched_[i]) any = sigaction(Signals[i], &previous_[i], nullptr) == 0 || any;
    watched_[0] = watched_[1] = false;
    if (!any) return;
    for (int b; (b = NextWatchByte()) >= 0;)
      if (b != 0) raise(b);
  }

  std::set<pid_t> before_;
  struct sigaction previous_[2] = {};
  bool watched_[2] = {false, false};
  std::thread thread_;
};

// One box at a time: the watch's pipe and handlers are the process's.
std::mutex BoxLock;

bool EnvSet(const char* name) {
  const char* v = getenv(name);
  return v && v[0];
}

bool VideoReady() {
  if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

dialog_answer Ask(const char* title, const char* text, const SDL_MessageBoxButtonData* buttons, int count,
                  Uint32 flags) {
  if (!CanShowDialogs() || !VideoReady()) return dialog_answer::None;
  const std::string lines = BoxText(text ? text : "");
  SDL_MessageBoxData data = {};
  data.flags = flags;
  data.title = title;
  data.message = lines.c_str();
  data.numbuttons = count;
  data.buttons = buttons;
  int hit = -1;
  std::lock_guard<std::mutex> one_at_a_time(BoxLock);
  const end_signal_watch watch;
  if (SDL_ShowMessageBox(&data, &hit) != 0 || hit < 0) return dialog_answer::None;
  return dialog_answer(hit);
}

}  // namespace

bool CanShowDialogs() {
  if (EnvSet("VQ_UNDER_TEST") || EnvSet("CI")) return false;
  if (!EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY")) return false;
  const char* driver = getenv("SDL_VIDEODRIVER");
  if (driver && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy"))) return false;
  return isatty(STDIN_FILENO) || isatty(STDERR_FILENO) || EnvSet("XDG_SESSION_TYPE");
}

dialog_answer AskAbortRetryIgnore(const char* title, const char* text) {
  const SDL_MessageBoxButtonData buttons[] = {
      {0, int(dialog_answer::Abort), "Abort"},
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, int(dialog_answer::Retry), "Retry"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, int(dialog_answer::Ignore), "Ignore"},
  };
  return Ask(title, text, buttons, 3, SDL_MESSAGEBOX_ERROR);
}

dialog_answer AskYesNo(const char* title, const char* text) {
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, int(dialog_answer::Yes), "Yes"},
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, int(dialog_answer::No), "No"},
  };
  return Ask(title, text, buttons, 2, SDL_MESSAGEBOX_WARNING);
}

bool ShowMessage(const char* title, const char* text, bool error) {
  if (!CanShowDialogs() || !VideoReady()) return false;
  const std::string lines = BoxText(text ? text : "");
  std::lock_guard<std::mutex> one_at_a_time(BoxLock);
  const end_signal_watch watch;
  return SDL_ShowSimpleMessageBox(error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION, title ? title : "",
                                  lines.c_str(), nullptr) == 0;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where the lines a long line is broken into start: an indented line is a row of a table (the
// help's "    --option x   : what it does"), whose later lines stand under its last column, after
// " : ", or else under its own first character. A line that is not indented (a sentence, a path)
// goes on at the left edge. At most half a line, so that something fits after it.
size_t HangingIndent(const std::string& text, size_t from, size_t to, size_t columns) {
  size_t lead = from;
  while (lead < to && IsBlank(text[lead])) ++lead;
  if (lead == from || lead == to) return 0;
  size_t indent = lead - from;
  const size_t column = text.find(" : ", lead);
  if (column != std::string::npos && column + 3 < to && column + 3 - from < columns) indent = column + 3 - from;
  return std::min(indent, columns / 2);
}

// Appends text[from, to), a text without line ends, broken into lines of at most `columns`
// characters.
void BreakLine(const std::string& text, size_t from, size_t to, size_t columns, std::string& out) {
  const size_t hang = HangingIndent(text, from, to, columns);
  for (size_t room = columns;;) {
    // Where the line would be full: after `room` characters, never inside one.
    size_t full = from;
    for (size_t n = 0; full < to && n < room; ++n)
      for (++full; full < to && IsContinuationByte(text[full]);) ++full;
    if (full == to) break;
    // At the last blank that fits (it may stand just after the full line), with the blanks beside
    // it; else after the last '/' that fits; else where the line is full. A row's own indent is
    // no place to break it.
    const size_t first = room == columns ? from + hang : from;
    size_t end = full, next = full;
    size_t blank = full;
    while (blank > first && !IsBlank(text[blank])) --blank;
    size_t before = blank;
    while (before > first && IsBlank(text[before - 1])) --before;
    if (before > first) {
      end = before;
      for (next = blank; next < to && IsBlank(text[next]);) ++next;
    } else if (const size_t slash = text.rfind('/', full - 1); slash != std::string::npos && slash > from) {
      end = next = slash + 1;
    }
    out.append(text, from, end - from);
    if (next == to) return;  // only blanks were left
    out += '\n';
    out.append(hang, ' ');
    room = columns - hang;
    from = next;
  }
  out.append(text, from, to - from);
}

}  // namespace

std::string BreakIntoLines(const std::string& text, size_t columns) {
  if (columns == 0) return text;
  std::string out;
  out.reserve(text.size() + text.size() / columns + 1);
  for (size_t from = 0;;) {
    const size_t end = text.find('\n', from);
    BreakLine(text, from, end == std::string::npos ? text.size() : end, columns, out);
    if (end == std::string::npos) return out;
    out += '\n';
    from = end + 1;
  }
}

std::string KeepLines(const std::string& text, size_t most) {
  std::vector<size_t> starts{0};
  for (size_t at = text.find('\n'); at != std::string::npos && at + 1 < text.size(); at = text.find('\n', at + 1))
    starts.push_back(at + 1);
  if (most == 0 || starts.size() <= most) return text;
  // The first lines say what happened and the last ones what to do (a question, its buttons'
  // meaning): what goes is the middle.
  const size_t head = (most - 1) / 2, tail = most - 1 - head;
  return text.substr(0, starts[head]) + "...\n" + (tail ? text.substr(starts[starts.size() - tail]) : "");
}

std::string BoxText(const std::string& text) { return KeepLines(BreakIntoLines(text, BoxTextColumns), BoxTextLines); }

bool SetClipboardText(const std::string& text) {
  if (!VideoReady()) return false;
  return SDL_SetClipboardText(text.c_str()) == 0;
}

std::string GetClipboardText() {
  if (!VideoReady() || !SDL_HasClipboardText()) return {};
  char* t = SDL_GetClipboardText();
  if (!t) return {};
  std::string s = t;
  SDL_free(t);
  return s;
}

}  // namespace platform
