/*
 * Runs the game as a child process on an X display and plays it from outside: keys and pointer go
 * in through xdotool, and what the game shows is read from the trace file it writes. Start comes
 * first, then FindWindow, whose window id the pointer and focus calls need. The waits take a trace
 * line number to search from and return the number of the line found, or -1, so each step's result
 * is the starting point of the next. All trace reading goes through one locked cache in
 * WithTraceLines. Games between Start and Stop are also listed for a thread that reports on them
 * shortly before the test's time is up.
 */
#include "support/game_window.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "support/test_fixture.h"

namespace fs = std::filesystem;

// The rows of a "chooser ..." trace line.
std::vector<std::string> TraceRows(const std::string& line) {
  std::vector<std::string> rows;
  // The last " index=" ends the rows, so the same text inside a row does no harm. "rows=A|B
  // index=0" gives A and B; with nothing between the two marks the result is one empty row, not
  // none.
  const size_t begin = line.find(" rows="), end = line.rfind(" index=");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return rows;
  const std::string text = line.substr(begin + 6, end - begin - 6);
  size_t from = 0;
  for (size_t bar; (bar = text.find('|', from)) != std::string::npos; from = bar + 1)
    rows.push_back(text.substr(from, bar - from));
  rows.push_back(text.substr(from));
  return rows;
}

// The position of the first row that begins with the prefix, counted from 0, or -1 if there is
// none.
int TraceRowStarting(const std::string& line, const std::string& prefix) {
  const auto rows = TraceRows(line);
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].rfind(prefix, 0) == 0) return int(i);
  return -1;
}

int WaitForPlayerListed(GameWindow& g, int from, const std::string& other) {
  const std::string list = "chooser state=9 title=Lobby rows=";
  return g.WaitFor(size_t(from), [&](const std::string& s) {
    // Both players must stand in the same list line. The bar ties a name to the start of a row and
    // the space ends it, so "Ann" is not found in "Anna".
    return s.rfind(list, 0) == 0 && s.find("|" + g.Name() + " You ") != std::string::npos &&
           s.find("|" + other + " ") != std::string::npos;
  });
}

// Each number goes in as the line to search from and comes out as the line found. The second wait
// runs even if the first failed, so that both results are reported.
bool WaitForBothListed(GameWindow& a_game, int* a, GameWindow& b_game, int* b) {
  *a = WaitForPlayerListed(a_game, *a, b_game.Name());
  *b = WaitForPlayerListed(b_game, *b, a_game.Name());
  EXPECT_GE(*a, 0) << a_game.Name() << " does not see " << b_game.Name();
  EXPECT_GE(*b, 0) << b_game.Name() << " does not see " << a_game.Name();
  return *a >= 0 && *b >= 0;
}

// The first Return opens the chat entry and the second sends it. The line waited for is in this
// game's own trace, and from should be taken before the call so that an older line with the same
// text does not answer.
int SayInLobby(GameWindow& g, int from, const std::string& text) {
  g.Key("Return");
  g.Type(text);
  g.Key("Return");
  return g.WaitFor(size_t(from),
                   [&](const std::string& s) { return s.rfind("chat ", 0) == 0 && s.find(text) != std::string::npos; });
}

bool ParseTraceLayout(const std::string& line, trace_layout* out) {
  // Eleven values have to be read: two for the window, four for the box and five more. On a line
  // that breaks off early, the fields before the break are already overwritten although the result
  // is false.
  return sscanf(line.c_str(), "layout window=%dx%d box=%f,%f,%f,%f row0=%f rh=%f first=%d hover=%d index=%u",
                &out->width, &out->height, &out->box[0], &out->box[1], &out->box[2], &out->box[3], &out->row0,
                &out->rh, &out->first, &out->hover, &out->index) == 11;
}

namespace {

// Single quotes for the shell.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  // A quote inside the text closes the quoting, adds an escaped quote and opens it again: it's
  // becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A file that cannot be opened reads as an empty string.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ctest ends a whole-program test that runs past its time (300 s in CI) without a word from it:
// shortly before, each game still running says where it stands, so that the test's output tells
// where it was held up.
constexpr auto REPORT_BEFORE_CTEST_ENDS_IT = std::chrono::seconds(285);
// Set when the program is loaded, so the limit counts from the start of the process and not from
// its first game.
const auto ProcessStart = std::chrono::steady_clock::now();
std::mutex LiveGamesLock;
std::set<const GameWindow*> LiveGames;

void WatchTheTestsTime() {
  static std::once_flag started;
  // One thread serves the whole process, however many games it starts. It is detached, so a test
  // that ends in time does not wait for it.
  std::call_once(started, [] {
    std::thread([] {
      std::this_thread::sleep_until(ProcessStart + REPORT_BEFORE_CTEST_ENDS_IT);
      // Held during the whole report: Stop takes the same lock before anything else, so a game
      // being reported on cannot be stopped halfway through.
      std::lock_guard<std::mutex> hold(LiveGamesLock);
      for (const GameWindow* g : LiveGames)
        fprintf(stderr, "==== the test is near the end of its time; %s\n%s", g->Where().c_str(),
                g->FailureReport(20, 10).c_str());
      fflush(stderr);
    }).detach();
  });
}

}  // namespace

bool GameWindow::Start(const game_window_options& options, std::string* why) {
  // Ends a game still running from an earlier Start, so one object can be started again and again.
  Stop();
  wait_status_ = -1;
  display_ = options.display;
  // Without a given display the game gets an X server of its own; with one, several games can
  // share a screen.
  if (display_.empty()) {
    if (!x_.Start(options.screen, why)) return false;
    display_ = x_.Display();
  }
  name_ = options.name;
  data_ = options.folder + "/" + options.name;
  trace_ = options.folder + "/" + options.name + "-trace.txt";
  err_ = options.folder + "/" + options.name + "-stderr.txt";
  std::error_code ec;
  fs::create_directories(data_, ec);
  // An earlier game's trace under this name would answer the waits for this one.
  fs::remove(trace_, ec);
  {
    // Lines, partial line and offset describe the same file position and are cleared together; an
    // offset left behind would skip the start of the new trace.
    std::lock_guard<std::mutex> hold(trace_cache_->lock);
    trace_cache_->lines.clear();
    trace_cache_->partial.clear();
    trace_cache_->offset = 0;
  }
  const std::string content = BinaryDir() + "/content";
  const std::string game = BinaryDir() + "/apps/velquist";
  if (!fs::exists(content) || access(game.c_str(), X_OK) != 0) {
    *why = "the game or its content package is not built";
    x_.Stop();
    return false;
  }
  std::vector<std::string> args{game, "--datadir", data_};
  args.insert(args.end(), options.args.begin(), options.args.end());
  pid_ = fork();
  if (pid_ < 0) {
    *why = "no fork";
    x_.Stop();
    return false;
  }
  if (pid_ == 0) {
    // Makes the kernel kill the game when the thread that forked it ends, so that a test that
    // crashes leaves no game behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // From here on relative paths start at the content folder, while the test still reads them
    // from its own: the folder in the options has to be absolute for both to mean the same files.
    if (chdir(content.c_str()) != 0) _exit(127);
    unsetenv("SDL_VIDEODRIVER");
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("VELQUIST_UI_TRACE", trace_.c_str(), 1);
    setenv("VELQUIST_FIXED_CLOCK", "0", 1);
    // Applied after the settings above and overwriting them, so a test can replace any of these,
    // the trace path included.
    for (const auto& [key, value] : options.environment) setenv(key.c_str(), value.c_str(), 1);
    // The new program inherits this descriptor, so the game's error output ends up in the file
    // that ErrorOutput reads.
    if (!freopen(err_.c_str(), "w", stderr)) _exit(127);
    if (!options.network_namespace.empty()) {
      // The X server is still reached through its socket file, which no namespace hides.
      const int ns = open(("/var/run/netns/" + options.network_namespace).c_str(), O_RDONLY | O_CLOEXEC);
      if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
        fprintf(stderr, "cannot enter network namespace %s\n", options.network_namespace.c_str());
        _exit(127);
      }
      close(ns);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(game.c_str(), argv.data());
    _exit(127);
  }
  {
    std::lock_guard<std::mutex> hold(LiveGamesLock);
    LiveGames.insert(this);
  }
  WatchTheTestsTime();
  // True means only that the process was forked. If the child could not run the game, it ends with
  // 127 and the next Running or wait notices.
  return true;
}

void GameWindow::Stop() {
  {
    // Leaves the list first, so the reporting thread does not touch a game that is being taken
    // down.
    std::lock_guard<std::mutex> hold(LiveGamesLock);
    LiveGames.erase(this);
  }
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // A game a test held still (SIGSTOP) and failed to let go hears the signal once continued.
    kill(pid_, SIGCONT);
    // A game that does not end on its own within the bound is killed: the run must go on.
    bool ended = false;
    // 400 turns of 50 ms give the game about 20 seconds to end on its own.
    for (int i = 0; i < 400 && !ended; ++i) {
      ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  window_.clear();
  // The display goes last, after the game that was drawing on it.
  x_.Stop();
}

// Ends the game at once, with no chance to save or say goodbye, and keeps its wait status. Unlike
// Stop it leaves the display running.
void GameWindow::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, &wait_status_, 0);
  pid_ = -1;
  window_.clear();
}

bool GameWindow::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Zero means the game still runs. An ended child can be collected only once, so its status is
  // stored and pid_ reset; later calls then answer false without waiting again.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    wait_status_ = status;
    pid_ = -1;
    return false;
  }
  return true;
}

// Reads only what was added to the trace since the last call and hands f the lines so far. f runs
// with the lock held, so it must not call another method that reads the trace, or it would wait
// for itself. With no trace file yet, f still runs, on the lines already cached.
void GameWindow::WithTraceLines(const std::function<void(const std::vector<std::string>&)>& f) const {
  trace_cache& c = *trace_cache_;
  std::lock_guard<std::mutex> hold(c.lock);
  std::ifstream in(trace_, std::ios::binary);
  if (in) {
    in.seekg(0, std::ios::end);
    const uint64_t size = uint64_t(std::streamoff(in.tellg()));
    // A trace begun anew (a game started again under the name) is read from its start.
    if (size < c.offset) c.lines.clear(), c.partial.clear(), c.offset = 0;
    if (size > c.offset) {
      std::string added(size_t(size - c.offset), '\0');
      in.seekg(std::streamoff(c.offset));
      in.read(added.data(), std::streamsize(added.size()));
      // Keeps just the bytes that really arrived, so the offset never runs ahead of them.
      added.resize(size_t(in.gcount()));
      c.offset += added.size();
      size_t from = 0;
      for (size_t end; (end = added.find('\n', from)) != std::string::npos; from = end + 1) {
        // A line may be caught half written. If one read ends in "lay" and the next brings "out
        // a", a line end and "b", the result is the line "layout a", with "b" kept until its own
        // line end comes.
        c.lines.push_back(c.partial + added.substr(from, end - from));
        c.partial.clear();
      }
      c.partial += added.substr(from);
    }
  }
  f(c.lines);
}

std::vector<std::string> GameWindow::TraceLines() const {
  std::vector<std::string> lines;
  WithTraceLines([&](const std::vector<std::string>& all) { lines = all; });
  return lines;
}

int GameWindow::LastLine(const std::string& prefix) const {
  int found = -1;
  WithTraceLines([&](const std::vector<std::string>& lines) {
    // Testing before the decrement lets the unsigned index stop cleanly at 0, also for an empty
    // list.
    for (size_t i = lines.size(); i-- > 0 && found < 0;)
      if (lines[i].rfind(prefix, 0) == 0) found = int(i);
  });
  return found;
}

std::string TailLines(const std::string& text, size_t lines) {
  std::vector<size_t> starts{0};
  // Stops before the last character, so a final line end does not count as the start of another
  // line: the last two lines of "a\nb\nc\n" are "b\nc\n".
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == '\n') starts.push_back(i + 1);
  return text.substr(starts.size() > lines ? starts[starts.size() - lines] : 0);
}

// The line at from is included, and the trace is looked at once even with no time left. Each turn
// goes through all lines from there again, so pred must give the same answer each time. A from of
// -1 turns into a huge number that no line reaches, and the wait then runs out its time.
int GameWindow::WaitFor(size_t from, const std::function<bool(const std::string&)>& pred, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int found = -1;
    WithTraceLines([&](const std::vector<std::string>& lines) {
      for (size_t i = from; i < lines.size() && found < 0; ++i)
        if (pred(lines[i])) found = int(i);
    });
    if (found >= 0) return found;
    if (!Running() || std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int GameWindow::WaitForPrefix(size_t from, const std::string& prefix, double seconds) {
  return WaitFor(from, [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }, seconds);
}

// A number out of range gives an empty line, so the -1 of a failed wait can be passed in directly.
std::string GameWindow::Line(int at) const {
  std::string line;
  WithTraceLines([&](const std::vector<std::string>& lines) {
    if (at >= 0 && size_t(at) < lines.size()) line = lines[size_t(at)];
  });
  return line;
}

std::string GameWindow::ErrorOutput() const { return ReadWhole(err_); }

std::string GameWindow::FailureReport(size_t trace_lines, size_t error_lines) const {
  std::string trace;
  for (const std::string& l : TraceLines()) trace += l + "\n";
  return "---- trace ----\n" + TailLines(trace, trace_lines) + "---- errors ----\n" +
         TailLines(ErrorOutput(), error_lines) + "\n---- log ----\n" + TailLines(LogText(), 10) + "\n";
}

std::string GameWindow::Where() const {
  auto last_line = [](const std::string& text) {
    // Skips the line ends that close the text, which would otherwise make the last line look
    // empty.
    size_t end = text.find_last_not_of("\r\n");
    if (end == std::string::npos) return std::string("(none)");
    const size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
  };
  std::string trace;
  for (const std::string& l : TraceLines()) trace += l + "\n";
  return name_ + "'s last trace line: " + last_line(trace) + "; its last log line: " + last_line(LogText());
}

bool GameWindow::LastSpyYaw(float* yaw) const {
  const int at = LastLine("spy ");
  if (at < 0) return false;
  const std::string line = Line(at);
  // The text after these five characters is the number. On a false return the caller's value stays
  // unchanged.
  const size_t p = line.find(" yaw=");
  if (p == std::string::npos) return false;
  *yaw = std::strtof(line.c_str() + p + 5, nullptr);
  return true;
}

std::string GameWindow::LogText() const {
  std::string text;
  std::error_code ec;
  // Takes in the .log files of all subfolders, in whatever order the file system lists them. An
  // error ends the walk, and what was read so far is returned.
  for (fs::recursive_directory_iterator it(data_, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec) && it->path().extension() == ".log") text += ReadWhole(it->path().string());
  return text;
}

// Does not ask whether the game still runs, so it also works on the log of one that has ended.
bool GameWindow::LogShows(const std::string& text, double seconds) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (LogText().find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The arguments go through the shell as they are, so callers quote any free text. Error messages
// come back mixed into the output.
std::string GameWindow::Xdo(const std::string& args) {
  return RunCommandOutput("DISPLAY=" + display_ + " xdotool " + args + " 2>&1");
}

bool GameWindow::FindWindow() {
  if (pid_ <= 0) return false;
  // The only window of the game on its own display; --sync waits for it to be mapped.
  const std::string found = Xdo("search --sync --onlyvisible --pid " + std::to_string(pid_) + " --name Velquist");
  window_ = found.substr(0, found.find('\n'));
  // A window id is all digits; anything else is a message from xdotool and counts as no window
  // found.
  if (window_.empty() || window_.find_first_not_of("0123456789") != std::string::npos) {
    window_.clear();
    return false;
  }
  // No window manager hands out the focus: the game takes it, so that keys reach it as real
  // (not synthetic) events and it counts itself focused.
  Xdo("windowfocus --sync " + window_);
  return true;
}

void GameWindow::Unfocus() {
  const std::string info = RunCommandOutput("xwininfo -display " + display_ + " -root 2>/dev/null");
  const size_t at = info.find("Window id: ");
  if (at == std::string::npos) return;
  // Gives the focus to the root window, which takes it from the game. Base 0 lets the id be read
  // in the hexadecimal form xwininfo prints.
  Xdo("windowfocus --sync " + std::to_string(strtoul(info.c_str() + at + 11, nullptr, 0)));
}

void GameWindow::Focus() {
  if (!window_.empty()) Xdo("windowfocus --sync " + window_);
}

std::string GameWindow::WindowProperty(const std::string& name) {
  if (window_.empty()) return "";
  return RunCommandOutput("xprop -display " + display_ + " -id " + window_ + " " + Quoted(name) + " 2>&1");
}

void GameWindow::MoveTo(int x, int y) {
  Xdo("mousemove --sync --window " + window_ + " " + std::to_string(x) + " " + std::to_string(y));
}

void GameWindow::Click(int x, int y) {
  MoveTo(x, y);
  Xdo("click 1");
}

// The layout measures y upwards from the bottom of the window, the pointer downwards from the top.
// With height 600, row0 400, rh 20 and first 0, the middle of row 2 lies at 400 - 40 + 10 = 370,
// so y is 230. A scrolled list is allowed for by counting rows from first.
bool GameWindow::RowPoint(int at, int row, int* x, int* y) {
  const int l = WaitForPrefix(size_t(at), "layout ");
  trace_layout t;
  if (l < 0 || !ParseTraceLayout(Line(l), &t)) return false;
  *x = int((t.box[0] + t.box[2]) / 2);
  *y = t.height - int(t.row0 - float(row - t.first) * t.rh + t.rh / 2);
  return true;
}

int GameWindow::PickPreviewedLevel(int at, double seconds) {
  const int l = WaitForPrefix(size_t(at), "layout ");
  trace_layout layout;
  if (l < 0 || !ParseTraceLayout(Line(l), &layout)) return -1;
  int play = -1;
  for (int attempt = 0; attempt < 3 && play < 0; ++attempt) {
    Click(layout.width / 2, int(0.425f * float(layout.height)));
    // Searches from the same line on each try, so a round started by an earlier click still
    // counts. Three tries can take three times the given seconds.
    play = WaitForPrefix(size_t(at), "practice play state=16", seconds);
  }
  return play;
}

void GameWindow::ClickBesideLevelPicture(int at, float of_width, float beyond) {
  float x = 0, y = 0, w = 0, h = 0;
  sscanf(Line(at).c_str(), "level-chooser name=%*s picture=%f,%f,%f,%f", &x, &y, &w, &h);
  trace_layout t;
  ParseTraceLayout(Line(LastLine("layout ")), &t);
  // The target is a share of the picture's width plus some pixels. For a picture at x 100, 200
  // wide, 0.5 and 0 give its centre at 200, while 1 and 20 give 320, to its right.
  MoveTo(int(x + of_width * w + beyond), t.height - int(y + h / 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Xdo("click 1");
}

void GameWindow::ClickLevelPicture(int at) { ClickBesideLevelPicture(at, 0.5f, 0); }

int GameWindow::StepLevelChooserTo(int at, const std::string& level) {
  const std::string chooser = "level-chooser name=";
  // The space after the name keeps a level from matching a longer name that begins the same. After
  // four steps the last line seen is returned, whichever level it shows.
  for (int step = 0; at >= 0 && step < 4 && Line(at).rfind(chooser + level + " ", 0) != 0; ++step) {
    // The Next arrow: its base 10 pixels right of the picture, its tip 26 pixels further.
    ClickBesideLevelPicture(at, 1, 20);
    // Starts one line further on, or the line already shown would answer for the click.
    at = WaitFor(size_t(at) + 1, [&](const std::string& s) { return s.rfind(chooser, 0) == 0; });
  }
  return at;
}

// Goes through the menus one by one, each search starting at the line the step before found. On
// failure it returns -1 and *why names the step that was not reached.
int GameWindow::StartSpyPractice(int at, double seconds, std::string* why) {
  if (!ClickRow(at, 1)) {
    *why = "the main menu's Practice row could not be clicked";
    return -1;
  }
  at = WaitForPrefix(size_t(at), "chooser state=14 title=Choose Practice Type rows=Practice Spy|");
  if (at < 0) {
    *why = "the practice type menu did not open";
    return -1;
  }
  if (!ClickRow(at, 0)) {
    *why = "the Practice Spy row could not be clicked";
    return -1;
  }
  at = WaitForPrefix(size_t(at), "chooser state=15 title=Choose Level");
  if (at < 0) {
    *why = "the level chooser did not open";
    return -1;
  }
  const int play = PickPreviewedLevel(at, seconds);
  if (play < 0) *why = "the practice round did not begin";
  return play;
}

bool GameWindow::ClickRow(int at, int row) {
  int x = 0, y = 0;
  if (!RowPoint(at, row, &x, &y)) return false;
  // A row shows hovered only once the pointer moves after the last key: one already resting on
  // the spot is moved within the row first, as a hand reaching for it would.
  MoveTo(x, y - 2);
  MoveTo(x, y);
  // A click counts only on a row the chooser has seen hovered in a frame before the release.
  if (!WaitForHover(at, row, true)) return false;
  Xdo("click 1");
  return true;
}

bool GameWindow::WaitForHover(int at, int row, bool on, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
  for (;;) {
    trace_layout t;
    WithTraceLines([&](const std::vector<std::string>& lines) {
      // Goes backwards to the newest layout line, but not before at, so a hover from an earlier
      // menu does not count.
      for (size_t i = lines.size(); i-- > size_t(std::max(at, 0));)
        if (ParseTraceLayout(lines[i], &t)) break;
    });
    if ((t.hover == row) == on) return true;
    if (!Running() || std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The delay leaves 20 ms between keys, and the quoting carries spaces and shell characters through
// unchanged.
void GameWindow::Type(const std::string& text) { Xdo("type --delay 20 " + Quoted(text)); }

void GameWindow::Key(const std::string& keys) { Xdo("key " + keys); }

bool GameWindow::Screenshot(const std::string& path) {
  // The trace line is written while a frame is drawn, before it is shown: give the picture a few
  // frames. Only the picture waits; no check depends on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  RunCommandOutput("import -display " + display_ + " -window root " + Quoted(path) + " 2>&1");
  return fs::exists(path);
}
