// The platform layer: the few operating-system services the game needs, named for what the game
// does with them. Stands in for the Windows clock, clipboard, names, folders and message boxes.
// Nothing above this folder includes an SDL, POSIX or Linux header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// --- clock ---
// Monotonic ticks and their rate; never goes backwards, unaffected by wall-clock changes.
uint64_t MonotonicTicks();
uint64_t MonotonicFrequency();
// Processor time-stamp counter where the processor has one, else the monotonic ticks.
uint64_t ReadTimeStampCounter();
void SleepSeconds(double seconds);

// --- threads and process ---
uint64_t CurrentThreadId();
int CurrentProcessId();
// How the system sees a thread of this process (by CurrentThreadId) at this moment, for a line of
// the log about a thread that stopped: whether it waits to be given a processor or sleeps, and
// where in the kernel it sleeps, and the processor time it has had. Empty when unknown.
std::string DescribeThreadState(uint64_t thread_id);

// --- randomness ---
// Fills size bytes from the kernel's random source; false when it cannot.
bool RandomBytes(void* out, size_t size);

// --- names ---
std::string HostName();   // the machine's name; empty when unknown
std::string UserName();   // the logged-on user's login name; empty when unknown

// --- clipboard (main thread; needs the video subsystem of SDL, started on demand) ---
bool SetClipboardText(const std::string& text);
std::string GetClipboardText();

// --- folders ---
// $XDG_DATA_HOME, or ~/.local/share when it is unset or not absolute. No trailing slash.
std::string DataHomeBase();

// --- dialogs ---
// True only in an interactive session with a display: a terminal or desktop, a display server to
// talk to, a real video driver, and not under the tests. Dialogs are never shown otherwise.
bool CanShowDialogs();

enum class dialog_answer { Abort, Retry, Ignore, Yes, No, None };
// Abort/Retry/Ignore with Retry as default; None when no dialog could be shown.
dialog_answer AskAbortRetryIgnore(const char* title, const char* text);
// Yes/No; None when no dialog could be shown.
dialog_answer AskYesNo(const char* title, const char* text);

// An information (or, with error set, error) box with one OK button; false when no dialog could be
// shown, and the caller writes the text to a stream instead.
bool ShowMessage(const char* title, const char* text, bool error);

// The boxes' texts are broken into lines of at most this many characters, since the system's box
// draws each line of its text whole, however wide the screen: 64 characters of the box's font fit
// a screen 1,024 pixels wide even at 15 pixels a character.
constexpr size_t BoxTextColumns = 64;
// And at most this many lines, since the box grows as tall as its text, however high the screen:
// 30 lines of its font and its button fit a screen 720 pixels high even at 20 pixels a line.
constexpr size_t BoxTextLines = 30;
// A box's text broken into lines of at most `columns` characters (UTF-8 code points): at a blank,
// which the line end replaces; in a word longer than a line (a path) after its last '/' that
// fits, else where the line is full. The text's own line ends stay. The later lines of an indented
// line (a row of a table) keep an indent: under the text after its " : ", else under its own.
std::string BreakIntoLines(const std::string& text, size_t columns);
// The text's first and last lines, `most` in all with a line "..." in place of those between them
// (0: all of them).
std::string KeepLines(const std::string& text, size_t most);
// The text as a box shows it: broken into lines of BoxTextColumns, BoxTextLines at the most.
std::string BoxText(const std::string& text);

// --- system ---
struct system_release {
  std::string kernel_release;  // uname's release, e.g. "6.1.0-18-amd64"
  std::string machine;         // uname's machine, e.g. "x86_64"
  std::string distribution;    // the os-release PRETTY_NAME, else NAME, else "Linux"
};
system_release ReadSystemRelease();
// The distribution's name from the text of an os-release file.
std::string DistributionName(const std::string& os_release_text);

// --- debugger ---
void DebuggerOutput(const char* text);  // the debugger-output stream: standard error here
bool DebuggerAttached();
void DebugBreak();                      // stops in an attached debugger; does nothing without one
[[noreturn]] void ExitProcessNow(int code);

}  // namespace platform
