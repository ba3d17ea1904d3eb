// The program's entry and spine. On the main thread it brings the system up in a fixed order
// (profiler, command line, data directory and log, splash, configuration, helper and log pipe,
// crash handler, window and GL context, second command-line pass, system report, content, Kerberos
// wrapper, network, game), runs the message loop that drives the frame, and takes the system down
// in a fixed order (game, GL, network, Kerberos wrapper, configuration, relaunch after an update,
// log). Every later part relies on this order: the log exists before anything else reports, the
// configuration before the window reads its geometry, the GL context before the game loads
// textures, and the network before game initialisation.
//
// The message loop never waits: it empties the window system's queue, then runs one frame, and
// repeats until QuitRequested is set or the system asks the program to quit.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/crash.h"
#include "platform/gl_window.h"
#include "platform/window.h"
#include "shell/command_line.h"
#include "shell/crash_client.h"

class CrashHandler;
namespace platform {
struct system_release;
}

// Later subsystems reached from start-up and shutdown. The program's entry fills them in, so the
// shell itself depends on nothing above it; a missing service is skipped.
struct startup_services {
  void (*apply_command_line)(const command_line_second_pass& pass) = nullptr;
  bool (*krb5_initialize)() = nullptr;
  void (*krb5_set_client_directory)(const char* directory, const char* prefix) = nullptr;
  void (*krb5_set_username)(const char* name) = nullptr;
  void (*krb5_delete_all_credentials)() = nullptr;
  void (*krb5_shutdown)() = nullptr;
  bool (*network_initialize)() = nullptr;
  void (*network_shutdown)() = nullptr;
  void (*send_assert_report)(const char* text) = nullptr;
  void (*render_portraits)() = nullptr;
};

// Window messages go here first (the main window procedure, when it is built); without one, a
// close request ends the loop.
using window_message_handler = void (*)(const void* native_event);
extern window_message_handler MainWindowProc;

extern std::string TitleText;  // "Velquist v0.1.2805.0" once the window exists
extern int WindowX, WindowY;
extern int WindowWidth, WindowHeight;
extern platform::gl_window* MainWindow;
extern bool QuitRequested;
extern bool ClearCredentialsOnExit;
extern bool RestartOnExit;
extern std::string RestartPath;
extern CrashHandler* exceptionhandler;
extern char StartTimeStamp[260];
extern uint16_t UpdatedFromVersion[4];
extern std::vector<std::string> KeptArguments;

// With this environment variable set to N > 0 the message loop ends after N frames, a normal
// shutdown following (used by the tests and scripts; the command line has no such option).
constexpr const char* QUIT_AFTER_FRAMES_VARIABLE = "VELQUIST_QUIT_AFTER_FRAMES";
// With this environment variable naming a file, start-up waits before the game initialises until
// that file exists: a start-up step as slow as a test needs (what shows meanwhile).
constexpr const char* HOLD_START_VARIABLE = "VELQUIST_HOLD_START_UNTIL";

// The entry: the process's exit code. The crash handler is disarmed on every way out.
int VelquistMain(int argc, char** argv, const startup_services& services);
// The start-up log's system line, in place of the Windows version record: kernel release,
// machine and the distribution's name.
std::string SystemVersionLine(const platform::system_release& release);

// A first start keeps the window and its frame inside the work area, 40 pixels to spare on each
// axis; the client size shrinks, never grows.
void FitFirstStartClientSize(const platform::screen_rect& work, int frame_width, int frame_height, int* width,
                             int* height);
// Every start keeps the window and its frame wholly on the work area: a window at (x, y) (the
// frame's top-left corner) that would reach past an edge is moved in, and one larger than the area
// shrinks to it, though not below the least size the game lays its screens out for (640 x 480)
// unless it was smaller already.
void KeepWindowOnWorkArea(const platform::screen_rect& work, int frame_width, int frame_height, int* x, int* y,
                          int* width, int* height);

// Steps from the arrow cursor to the GL context, inside the profiler zone "main": the window's
// geometry from the configuration, the hidden window with its context and icon. Sets MainWindow
// (null on failure, with the reason in *error).
platform::gl_window* OpenMainWindow(bool first_time, bool borderless, std::string* error);

// Shows a text in a message box when a display allows one, else writes it (or `printed`, the
// whole text of which the box's may be a shortened form, when given) to the stream (stdout or
// stderr). An error, which ends the start, is written to the stream whether a box shows or not.
void ShowMessageOrPrint(const char* title, const char* text, bool error, FILE* stream,
                        const char* printed = nullptr);
// What shows ShowMessageOrPrint's box (null: platform::ShowMessage); for tests.
using message_box = bool (*)(const char* title, const char* text, bool error);
void SetMessageBoxForTesting(message_box box);

// Removes the crash handler and restores the system's default crash behaviour.
void DisarmCrashHandler();

// The apology printed and logged after a crash: with both parts of the report's name, where it
// is; otherwise that one was hopefully sent. Async-signal-safe.
bool OnCrashDumpWritten(const char* dump_folder, const char* dump_id, void* context,
                        const platform::crash_record* record, const crash_assertion_record* assertion,
                        bool succeeded);
constexpr const char* SUPPORT_ADDRESS = "support@velquist.example";

// Whether a revision header's text holds this program's revision and dirty flag.
bool IsValidRevnoHeader(const char* text);
