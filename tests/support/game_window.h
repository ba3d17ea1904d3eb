// The game program in a real window, for whole-program tests: each game gets a private X server
// (so that two games never share a pointer, keyboard focus or a stacking order), its own data
// folder, its own trace file (VELQUIST_UI_TRACE) and a frozen widget clock. The test drives it like
// a player through xdotool on that display and reads back what it drew from the trace. The game
// and its X server die with the test that started them and are stopped by their PIDs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/xvfb.h"

struct game_window_options {
  std::string name;                // names the data folder and the files in `folder`
  std::string folder;              // where the data folder, trace and error output go
  std::vector<std::string> args;   // command-line options after the program
  std::vector<std::pair<std::string, std::string>> environment;  // added to the game's
  const char* screen = "1280x800x24";
  // The display of an X server the test runs itself (several games one after another on it, as
  // on a player's desktop); empty: a private X server for this game.
  std::string display;
  // The named network namespace (/var/run/netns/<name>) the game runs in, as a machine of its own
  // on the network; empty: this process's.
  std::string network_namespace;
};

// One chooser's row geometry as the trace reports it ("layout ..." lines); y counted from the
// bottom of the window.
struct trace_layout {
  int width = 0, height = 0;
  float box[4] = {};  // left, bottom, right, top
  float row0 = 0, rh = 0;
  int first = 0, hover = -1;
  unsigned index = 0;
};
bool ParseTraceLayout(const std::string& line, trace_layout* out);
// The rows of a "chooser ..." trace line, and the index of the first that starts with prefix (-1
// when none does).
std::vector<std::string> TraceRows(const std::string& line);
int TraceRowStarting(const std::string& line, const std::string& prefix);

class GameWindow {
 public:
  GameWindow() = default;
  ~GameWindow() { Stop(); }
  GameWindow(const GameWindow&) = delete;
  GameWindow& operator=(const GameWindow&) = delete;

  // Starts the X server and the game (from the build's content folder); false with the reason
  // when either cannot start.
  bool Start(const game_window_options& options, std::string* why);
  // Stops the game, then its X server. Idempotent.
  void Stop();
  // Ends the game at once (SIGKILL), as a player ending a hung game does; its X server stays.
  void Kill();
  // True while the game runs (reaps it when it has ended).
  bool Running();
  // How the game ended, as waitpid reports it; -1 while it runs or when Stop ended it.
  int WaitStatus() const { return wait_status_; }
  pid_t pid() const { return pid_; }
  const std::string& Name() const { return name_; }
  const std::string& DataFolder() const { return data_; }
  const std::string& Display() const { return display_; }

  std::vector<std::string> TraceLines() const;
  // The first trace line at or after `from` that satisfies pred, waiting up to `seconds`; -1 when
  // none came (or the game ended first).
  int WaitFor(size_t from, const std::function<bool(const std::string&)>& pred, double seconds = 60);
  // The same for a line starting with prefix.
  int WaitForPrefix(size_t from, const std::string& prefix, double seconds = 60);
  // The trace line `at`.
  std::string Line(int at) const;
  // The last trace line so far that starts with prefix (a screen that has not changed is not
  // written again), or -1.
  int LastLine(const std::string& prefix) const;
  // The game's error output so far.
  std::string ErrorOutput() const;
  // The last `trace_lines` lines of the trace and `error_lines` of the error output, and the
  // log's last lines, for a failed test's report.
  std::string FailureReport(size_t trace_lines, size_t error_lines) const;
  // Where the game stands, for a wait that ended without what it waited for: its last trace line
  // and its log's last line (a start held up before its first screen shows only in the log, e.g.
  // "Creating window...").
  std::string Where() const;
  // The spy camera's yaw in the last "spy ..." trace line; false before there is one.
  bool LastSpyYaw(float* yaw) const;
  // The game's log files (the *.log files in its data folder) so far.
  std::string LogText() const;
  // Whether the log shows `text` within `seconds`: the helper process writes the log file, so a
  // line may reach it a while after the game traced what came after the line.
  bool LogShows(const std::string& text, double seconds = 30) const;

  // Finds the game's window and gives it the keyboard; needed before any input.
  bool FindWindow();
  // Takes the keyboard focus away from the game (to the root window), or gives it back.
  void Unfocus();
  void Focus();
  // The window's property as xprop prints it ("" without a window).
  std::string WindowProperty(const std::string& name);
  // Clicks window pixel (x, y), y counted from the top.
  void Click(int x, int y);
  // Moves the pointer to row `row` of the chooser whose layout is the first "layout" line at or
  // after `at`, and clicks it; false when there is no such layout.
  bool ClickRow(int at, int row);
  // Waits until the newest chooser layout drawn at or after line `at` shows row `row` hovered
  // (`on`) or not; false after `seconds` or when the game has ended.
  bool WaitForHover(int at, int row, bool on, double seconds = 60);
  // The centre of that row, y counted from the top.
  bool RowPoint(int at, int row, int* x, int* y);
  // Clicks the preview picture of the level chooser drawn at line `at` (it fills the middle of the
  // window; a click on it picks the level) until the practice round begins, waiting `seconds` a
  // click: the round's first line, or -1.
  int PickPreviewedLevel(int at, double seconds);
  // In the level chooser drawn at line `at`, clicks the Next arrow until the chooser shows `level`,
  // four times at the most: the last level chooser's line, or -1 when a click brought none.
  int StepLevelChooserTo(int at, const std::string& level);
  // Clicks the middle of the picture of the level chooser drawn at line `at` (a click there picks
  // the level).
  void ClickLevelPicture(int at);
  // From the main menu drawn at line `at`, as a player clicks: Practice, Practice Spy, then the
  // previewed level, waiting `seconds` a click on it. The round's first line, or -1 with the step
  // that did not come in *why.
  int StartSpyPractice(int at, double seconds, std::string* why);
  // Moves the pointer to window pixel (x, y) without clicking.
  void MoveTo(int x, int y);
  // Types text (the characters as a player types them) and presses keys by their X names.
  void Type(const std::string& text);
  void Key(const std::string& keys);
  // Writes a picture of the whole screen of this game's display.
  bool Screenshot(const std::string& path);
  // Runs xdotool with these arguments on this display; its output.
  std::string Xdo(const std::string& args);

 private:
  // Clicks the level chooser drawn at line `at` at the height of its picture's middle, `of_width`
  // of the picture's width and `beyond` pixels more right of its left edge.
  void ClickBesideLevelPicture(int at, float of_width, float beyond);

  // Reads what the game added to its trace since the last call (whole lines only) and runs f on
  // all the lines so far.
  void WithTraceLines(const std::function<void(const std::vector<std::string>&)>& f) const;

  TestXServer x_;
  pid_t pid_ = -1;
  int wait_status_ = -1;
  std::string name_, data_, trace_, err_, window_, display_;
  // The trace read so far: the tests look at it many times a second while it grows, and a whole
  // match's trace is read once, not at every look.
  struct trace_cache {
    std::mutex lock;
    std::vector<std::string> lines;
    std::string partial;  // the end of a line still being written
    uint64_t offset = 0;
  };
  std::unique_ptr<trace_cache> trace_cache_ = std::make_unique<trace_cache>();
};

// The first lobby players-list line at or after `from` that lists the player himself and `other`,
// or -1. The list shown between the room's welcome and the player's own record has the others'
// rows only: a row counted there is another player's by the time it is clicked.
int WaitForPlayerListed(GameWindow& g, int from, const std::string& other);
// The same for two players who wait to see each other, from their lines *a and *b on: each becomes
// its list's line, or -1 (reported). True when both see the other.
bool WaitForBothListed(GameWindow& a_game, int* a, GameWindow& b_game, int* b);
// Types a chat line in g's lobby (Return opens the chat line with "/say "): the trace line of its
// echo at or after `from`, or -1.
int SayInLobby(GameWindow& g, int from, const std::string& text);
// The last `lines` lines of a text, for failure reports.
std::string TailLines(const std::string& text, size_t lines);
