#include <string>
#include "shell/startup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "base/assert.h"
#include "base/audio/zsound.h"
#include "base/fileutils.h"
#include "base/gl/gl_utils.h"
#include "base/gl/simple_font.h"
#include "base/image/image.h"
#include "base/log.h"
#include "base/package.h"
#include "base/profiler.h"
#include "platform/display.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/session_bus.h"
#include "platform/window.h"
#include "property/property.h"
#include "shell/allocator.h"
#include "shell/crash_handler.h"
#include "shell/data_directory.h"
#include "shell/defaults.h"
#include "shell/frame.h"
#include "shell/game_init.h"
#include "shell/helper_process.h"
#include "shell/log.h"
#include "shell/main_thread.h"
#include "shell/render_world.h"
#include "shell/splash.h"
#include "shell/version.h"

window_message_handler MainWindowProc = nullptr;
std::string TitleText = "Velquist";
int WindowX = 20, WindowY = 20;
int WindowWidth = 1280, WindowHeight = 720;
platform::gl_window* MainWindow = nullptr;
bool QuitRequested = false;
bool ClearCredentialsOnExit = false;
bool RestartOnExit = false;
std::string RestartPath;
CrashHandler* exceptionhandler = nullptr;
char StartTimeStamp[260] = {};
uint16_t UpdatedFromVersion[4] = {0, 0, 0, 0};
std::vector<std::string> KeptArguments;

namespace {

// The log file's name for the crash path, which may not touch a std::string.
char CrashLogFile[1024] = {};

const char ContentPackage[] = "content-0.1.2805.0.kx";
const char DevelopmentContentPackage[] = "content.kx";
const char RevnoHeaderName[] = "code/velquist_revno.h";
constexpr uint16_t FirstRevnoWithPrefixedCredentials = 2156;
// The window system's own limit on a side, when no display says less.
constexpr int MaxWindowSide = 16384;

// The least window the game lays its screens out for.
constexpr int MinWindowWidth = 640, MinWindowHeight = 480;

platform::screen_rect FirstStartWorkArea;
bool FirstStartFit = false;

void Append(char* out, size_t size, const char* text) {
  size_t used = strnlen(out, size);
  if (!text || used + 1 >= size) return;
  size_t n = strnlen(text, size - used - 1);
  memcpy(out + used, text, n);
  out[used + n] = 0;
}

void FormatStartTimeStamp() {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  strftime(StartTimeStamp, sizeof StartTimeStamp, "%Y%m%d-%H-%M-%S", &local);
}

// The fitted size is kept: without a window manager no size message would store it, and the
// next start would open the default size at the stored position, partly off the display.
void StoreWindowSize() {
  if (!Config) return;
  SetSubPropertyInt(Config, "window|width", WindowWidth);
  SetSubPropertyInt(Config, "window|height", WindowHeight);
}

void WindowGeometry(bool first_time) {
  WindowX = GetSubPropertyInt(Config, "window|x", 20);
  WindowY = GetSubPropertyInt(Config, "window|y", 20);
  WindowWidth = GetSubPropertyInt(Config, "window|width", WindowWidth);
  if (WindowWidth <= MinWindowWidth) WindowWidth = MinWindowWidth;
  WindowHeight = GetSubPropertyInt(Config, "window|height", WindowHeight);
  if (WindowHeight <= MinWindowHeight) WindowHeight = MinWindowHeight;

  platform::screen_rect work;
  const bool on_a_display = platform::FindWorkAreaOfRect({WindowX, WindowY, WindowWidth, WindowHeight}, &work);
  if (!on_a_display) {
    // The stored position lies off every screen (a monitor went away): keep the size.
    ASSERT(!first_time);
    WindowX = 20;
    WindowY = 20;
  }
  // A stored size no display can hold would make every later start fail to make the window.
  platform::screen_rect display;
  const bool display_known =
      on_a_display ? (display = work, true)
                   : platform::FindWorkAreaOfRect({WindowX, WindowY, WindowWidth, WindowHeight}, &display) ||
                         platform::PrimaryWorkArea(&display);
  const int most_width = display_known && display.width >= MinWindowWidth ? display.width : MaxWindowSide;
  const int most_height = display_known && display.height >= MinWindowHeight ? display.height : MaxWindowSide;
  if (WindowWidth > most_width) {
    LogPrintf(0, "Config \"window|width\" = %d is more than the display allows; using %d\n", WindowWidth, most_width);
    WindowWidth = most_width;
  }
  if (WindowHeight > most_height) {
    LogPrintf(0, "Config \"window|height\" = %d is more than the display allows; using %d\n", WindowHeight,
              most_height);
    WindowHeight = most_height;
  }
  if (on_a_display && first_time) {
    ASSERT((WindowX == 20) && (WindowY == 20));
    // The frame is not known before the window is mapped: measured again once it is shown.
    FitFirstStartClientSize(work, 0, 0, &WindowWidth, &WindowHeight);
    FirstStartWorkArea = work;
    FirstStartFit = true;
    StoreWindowSize();
  }
  // A position stored on a larger display, or one that the size fitted above no longer fits: the
  // window opens wholly on the display all the same.
  if (display_known) KeepWindowOnWorkArea(display, 0, 0, &WindowX, &WindowY, &WindowWidth, &WindowHeight);
}

// The window manager's frame becomes known once the window is on screen: the window and its
// frame are fitted to the display again.
void FitToFrameWhenShown() {
  if (!MainWindow) return;
  int frame_width = 0, frame_height = 0;
  platform::GetWindowFrameSize(MainWindow, &frame_width, &frame_height);
  int x = WindowX, y = WindowY, width = WindowWidth, height = WindowHeight;
  platform::screen_rect work;
  if (!platform::FindWorkAreaOfRect({x, y, width + frame_width, height + frame_height}, &work) &&
      !platform::PrimaryWorkArea(&work))
    return;
  if (FirstStartFit) FitFirstStartClientSize(FirstStartWorkArea, frame_width, frame_height, &width, &height);
  KeepWindowOnWorkArea(work, frame_width, frame_height, &x, &y, &width, &height);
  if (width != WindowWidth || height != WindowHeight) {
    WindowWidth = width;
    WindowHeight = height;
    platform::SetWindowClientSize(MainWindow, width, height);
    StoreWindowSize();
  }
  if (x != WindowX || y != WindowY) {
    WindowX = x;
    WindowY = y;
    platform::SetWindowOuterPlacement(MainWindow, x, y);
  }
}

// The program's icon: a picture beside the program, as the splash picture is.
void SetProgramIcon() {
  std::string self = platform::ExecutablePath();
  const std::string path = (self.empty() ? std::string(".") : platform::FolderOfPath(self)) + "/velquist-icon.png";
  image picture;
  if (!LoadImageByExtension(path.c_str(), picture) || picture.width == 0 || picture.height == 0) {
    LogPrintf(0, "No icon picture \"%s\"; the window keeps the system's icon\n", path.c_str());
    return;
  }
  const uint32_t w = picture.width, h = picture.height;
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
      for (uint32_t c = 0; c < 4; ++c) p[c] = c < picture.channels ? picture.Pixel(x, y, c, true) : 255;
      if (picture.channels < 3) p[1] = p[2] = p[0];  // grey
      if (picture.channels == 2) p[3] = picture.Pixel(x, y, 1, true);
    }
  if (!platform::SetWindowIcon(MainWindow, pixels.data(), int(w), int(h)))
    LogPrintf(0, "The window system refused the icon \"%s\"\n", path.c_str());
}

void ReportProcessor() {
#if defined(__x86_64__) || defined(__i386__)
  for (unsigned base : {0u, 0x80000000u}) {
    unsigned highest = __get_cpuid_max(base, nullptr);
    if (highest < base) continue;
    for (unsigned leaf = base; leaf <= highest && leaf - base < 256; ++leaf) {
      unsigned a = 0, b = 0, c = 0, d = 0;
      __cpuid_count(leaf, 0, a, b, c, d);
      LogPrintf(0, "CPUID 0x%08x 0x%08x 0x%08x 0x%08x 0x%08x\n", leaf, a, b, c, d);
    }
  }
#endif
}

// A damaged package is said as a missing one is: in the log and in a box.
void SayContentDamaged(const char* package, const std::string& damage) {
  LogPrintf(0, "Content package \"%s\" %s\n", package, damage.c_str());
  const std::string text = std::string("The content package \"") + package + "\" is " + damage + "; please reinstall!\n";
  ShowMessageOrPrint("Velquist v0.1.2805.0", text.c_str(), true, stderr);
}

bool CheckContent(bool development_content) {
  const char* const package = development_content ? DevelopmentContentPackage : ContentPackage;
  std::string failure;
  RegisterPackage(package, &failure);
  // A player who started the game from a desktop sees no terminal: what is wrong goes in the box
  // (and is printed, as the start ends). Every item is read once now: a package whose items
  // fail their checks would start a game without what they hold. The thread decoding the package
  // ahead has read most of it by now, and what it read is kept for the loads to come.
  std::string damage;
  if (failure.rfind("damaged", 0) == 0) {
    damage = failure;
  } else {
    for (const auto& registered : morricklib::Packages()) {
      std::string why;
      if (registered->Path() == package && !registered->CheckItems(&why)) damage = "damaged: " + why;
    }
  }
  if (!damage.empty()) {
    SayContentDamaged(package, damage);
    return false;
  }
  if (development_content) return true;
  uint32_t length = 0;
  uint8_t* header = LoadFile(RevnoHeaderName, &length);
  if (!header) {
    LogPrintf(0, "No content found: neither \"%s\" nor \"%s\" in \"%s\"\n", ContentPackage, RevnoHeaderName,
              GetContentRoot() && GetContentRoot()[0] ? GetContentRoot() : ".");
    const std::string text = std::string("The content package \"") + ContentPackage +
                             "\" was not found in the current folder; start the game from its installation folder, "
                             "or reinstall!\n";
    ShowMessageOrPrint("Velquist v0.1.2805.0", text.c_str(), true, stderr);
    return false;
  }
  bool valid = IsValidRevnoHeader(reinterpret_cast<const char*>(header));
  ReleaseFile(header);
  if (valid) {
    LogPrintf(0, "Read content for v0.1.2805.0\n");
    return true;
  }
  LogPrintf(0, "Invalid content version!\n");
  ShowMessageOrPrint("Velquist v0.1.2805.0", "Invalid content version, please reinstall!\n", true, stderr);
  return false;
}

// Credential files of versions before the prefix was introduced get the prefix. A file whose new
// name is taken already is left where it is, never deleted.
void RenameOldCredentials() {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(AppDataDirectory, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    if ((ext != ".ccache" && ext != ".keytab") || name.rfind("Velquist-", 0) == 0) continue;
    fs::path target = entry.path().parent_path() / ("Velquist-" + name);
    if (fs::exists(target, ec)) {
      LogPrintf(0, "Left old credential file \"%s\": \"%s\" exists\n", name.c_str(), target.c_str());
      continue;
    }
    fs::rename(entry.path(), target, ec);
  }
}

void ApplySecondPass(const command_line_second_pass& pass, const startup_services& services) {
  for (const auto& line : pass.complaints) fputs(line.c_str(), stderr);
  if (pass.has_master_volume) zsoundSetMasterVolume(pass.master_volume);
  if (pass.has_window_size) {
    WindowWidth = pass.window_width;
    WindowHeight = pass.window_height;
    platform::SetWindowClientSize(MainWindow, pass.window_width, pass.window_height);
  }
  if (pass.has_window_pos) {
    WindowX = pass.window_x;
    WindowY = pass.window_y;
    platform::SetWindowPlacement(MainWindow, pass.window_x, pass.window_y);
  }
  for (const auto& suffix : pass.title_suffixes) {
    TitleText += " - " + suffix;
    platform::SetGLWindowTitle(MainWindow, TitleText.c_str());
  }
  std::copy(pass.updated_from, pass.updated_from + 4, UpdatedFromVersion);
  if (pass.asserts_enabled >= 0) AssertsEnabled = pass.asserts_enabled;
  if (pass.assert_no_dialog >= 0) AssertNoDialog = pass.assert_no_dialog;
  if (pass.assert_auto_ignore >= 0) AssertAutoIgnore = pass.assert_auto_ignore;
  KeptArguments = pass.kept_arguments;
  if (pass.visible_sfx) CommandLineVisibleSfx = true;
  if (services.apply_command_line) services.apply_command_line(pass);
}

void HoldStartForTests() {
  const char* file = getenv(HOLD_START_VARIABLE);
  if (!file || !file[0]) return;
  LogPrintf(0, "Start-up held until \"%s\" exists\n", file);
  std::error_code ec;
  while (!std::filesystem::exists(file, ec)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int QuitAfterFrames() {
  const char* v = getenv(QUIT_AFTER_FRAMES_VARIABLE);
  return v ? std::max(0, atoi(v)) : 0;
}

void MessageLoop() {
  const int quit_after = QuitAfterFrames();
  for (;;) {
    if (QuitRequested) break;
    platform::window_event event;
    if (platform::PollWindowEvent(&event)) {
      if (event.kind == platform::window_event_kind::Quit) break;
      if (MainWindowProc)
        MainWindowProc(event.native);
      else if (event.kind == platform::window_event_kind::Close)
        QuitRequested = true;
      continue;
    }
    if (!QuitRequested) Idle();
    ReapHelperProcess();
    if (quit_after > 0 && FrameCount >= uint32_t(quit_after)) QuitRequested = true;
  }
}

}  // namespace

std::string SystemVersionLine(const platform::system_release& release) {
  const auto text = [](const std::string& s) { return s.empty() ? std::string("unknown") : s; };
  return "Linux Version: " + text(release.kernel_release) + " " + text(release.machine) + " \"" +
         text(release.distribution) + "\"\n";
}

void FitFirstStartClientSize(const platform::screen_rect& work, int frame_width, int frame_height, int* width,
                             int* height) {
  *width = std::min(*width, work.width - 40 - frame_width);
  *height = std::min(*height, work.height - 40 - frame_height);
}

void KeepWindowOnWorkArea(const platform::screen_rect& work, int frame_width, int frame_height, int* x, int* y,
                          int* width, int* height) {
  *width = std::min(*width, std::max(work.width - frame_width, std::min(*width, MinWindowWidth)));
  *height = std::min(*height, std::max(work.height - frame_height, std::min(*height, MinWindowHeight)));
  // A window larger than the work area all the same shows its top-left corner, where the title
  // bar and the game's menus are.
  *x = std::max(work.x, std::min(*x, work.x + work.width - *width - frame_width));
  *y = std::max(work.y, std::min(*y, work.y + work.height - *height - frame_height));
}

platform::gl_window* OpenMainWindow(bool first_time, bool borderless, std::string* error) {
  PROF_ZONE("main");
  platform::UseArrowCursor();
  WindowGeometry(first_time);
  LogPrintf(0, "Creating window...\n");
  TitleText = std::string(TitleText) + " " + VersionText;
  platform::gl_window_options options;
  options.title = TitleText.c_str();
  options.width = WindowWidth;
  options.height = WindowHeight;
  options.visible = false;
  MainWindow = platform::CreateGLWindow(options, error);
  LogPrintf(0, "Creating OpenGL context...\n");
  if (!MainWindow) return nullptr;
  platform::SetWindowPlacement(MainWindow, WindowX, WindowY);
  if (borderless) platform::SetWindowBorderless(MainWindow, true);
  SetProgramIcon();
  std::string gl_error;
  verify(InitGLExtensions(&gl_error));
  return MainWindow;
}

namespace {
message_box TestMessageBox = nullptr;
}  // namespace

void SetMessageBoxForTesting(message_box box) { TestMessageBox = box; }

void ShowMessageOrPrint(const char* title, const char* text, bool error, FILE* stream, const char* printed) {
  const char* whole = printed ? printed : text;
  // An error ends the start. Its box may show it shortened (a long path, a long list) and is gone
  // once closed, and where the data folder has no logs folder there is no log: the terminal, or
  // what a launcher keeps of it, gets it whole.
  if (error) {
    fputs(whole, stream);
    fflush(stream);
  }
  const bool shown = TestMessageBox ? TestMessageBox(title, text, error) : platform::ShowMessage(title, text, error);
  if (shown || error) return;
  fputs(whole, stream);
  fflush(stream);
}

bool IsValidRevnoHeader(const char* text) {
  if (!text) return false;
  const char* revno = strstr(text, "VELQUIST_REVNO_VERSION");
  const char* dirty = strstr(text, "VELQUIST_DIRTY_VERSION");
  unsigned r = 0, d = 0;
  return revno && dirty && sscanf(revno, "VELQUIST_REVNO_VERSION %u", &r) == 1 && r == unsigned(RevnoVersion) &&
         sscanf(dirty, "VELQUIST_DIRTY_VERSION %u", &d) == 1 && d == unsigned(DirtyVersion);
}

bool OnCrashDumpWritten(const char* dump_folder, const char* dump_id, void*, const platform::crash_record*,
                        const crash_assertion_record*, bool succeeded) {
  static char text[2048];
  text[0] = 0;
  if (dump_folder && dump_id) {
    Append(text, sizeof text, "\n\nSorry, Velquist Crashed!\nPlease send ");
    Append(text, sizeof text, dump_folder);
    Append(text, sizeof text, "/");
    Append(text, sizeof text, dump_id);
    Append(text, sizeof text, ".dmp to ");
    Append(text, sizeof text, SUPPORT_ADDRESS);
    Append(text, sizeof text, "!\n\n");
  } else {
    Append(text, sizeof text, "\n\nSorry, Velquist Crashed!\nHopefully a crash dump file was sent to the server!\n\n");
  }
  platform::WriteStandardError(text);
  if (!SendRawLogText(text) && CrashLogFile[0]) platform::AppendTextToFile(CrashLogFile, text);
  return succeeded;
}

namespace {

// Portraits draw the characters' skins, which start-up left waiting.
void (*PortraitRenderer)() = nullptr;
void RenderPortraitsWithTheirSkins() {
  LoadDeferredTextures();
  if (PortraitRenderer) PortraitRenderer();
}

int RunVelquist(int argc, char** argv, const startup_services& services) {
  // Before any thread: a library that found no session bus would stop the start to launch one.
  const bool no_session_bus = platform::KeepLibrariesFromLaunchingSessionBus();

  // 1. Profiler, time stamp, main thread.
  Prof_init();
  InstallAllocatorProfilerZones();
  FormatStartTimeStamp();
  SetMainThread();

  // 2. The first pass.
  const std::vector<std::string> arguments = CommandLineArguments(argc, argv);
  const command_line_first_pass first = CommandLineFirstPass(arguments);
  if (first.log_to_console) SetLogToConsole(true);
  if (first.help) {
    ShowMessageOrPrint("Velquist Command Line Parameters", CommandLineHelpText, false, stdout);
    return 0;
  }
  // 3. The console switch: standard error is the console here already.
  if (first.console) {
    fputs("Welcome to Velquist, v0.1.2805.0, console enabled.\n", stderr);
    fflush(stderr);
  }

  // Where no display can be opened (an ssh shell, a service), SDL would run the game on a driver
  // that draws nowhere, unseen until killed: only a driver asked for by name may do that.
  std::string no_display;
  if (!platform::StartVideoOnADisplay(&no_display)) {
    fprintf(stderr, "Velquist: %s\n", no_display.c_str());
    return 1;
  }

  // 5. Data directory and logs folder.
  // Without one, the log, the configuration and crash reports would land in the root folder. A
  // player who started the game from a desktop sees no terminal: what went wrong goes in a box
  // (a start that ends there prints it too).
  bool custom_refused = false;
  AppDataDirectory = ChooseDataDirectory(first.has_custom_data_dir, first.custom_data_dir, &custom_refused);
  std::string logs_failure;
  LogsDir = MakeLogsDirectory(AppDataDirectory, &logs_failure);
  const std::string data_complaint = DataDirectoryComplaint(first.has_custom_data_dir, first.custom_data_dir,
                                                            custom_refused, AppDataDirectory, logs_failure);
  // The box names a long folder shortened; the log and a terminal get it whole.
  const std::string data_box = DataDirectoryComplaint(first.has_custom_data_dir, first.custom_data_dir,
                                                      custom_refused, AppDataDirectory, logs_failure,
                                                      BoxPathCharacters);
  if (AppDataDirectory.empty() || LogsDir.empty()) {
    ShowMessageOrPrint("Velquist v0.1.2805.0", data_box.c_str(), true, stderr, data_complaint.c_str());
    return 1;
  }
  if (!data_complaint.empty())
    ShowMessageOrPrint("Velquist v0.1.2805.0", data_box.c_str(), false, stderr, data_complaint.c_str());

  // 6. The log file and the assertion hook.
  if (!first.no_log) {
    OpenLogFile(LogsDir, StartTimeStamp);
    CrashLogFile[0] = 0;
    Append(CrashLogFile, sizeof CrashLogFile, LogOutputFilename.c_str());
    AssertHook = &AssertLogHook;
    if (services.send_assert_report) SetAssertReportSender(services.send_assert_report);
  }

  // 7. The first lines.
  LogPrintf(0, "Velquist %s\n", VersionText);
  LogPrintf(0, "Command line: %s\n", CommandLineText(arguments).c_str());
  LogPrintf(0, "Data directory: %s\n", AppDataDirectory.c_str());
  if (!data_complaint.empty()) LogPrintf(0, "%s", data_complaint.c_str());
  if (no_session_bus) LogPrintf(0, "No session bus: none is launched for this game\n");

  // 8. Splash.
  LogPrintf(0, "Opening splashscreen...\n");
  StartSplash();

  // Until the first screen this thread is busy (the configuration, the helper, the GL driver): the
  // content package is decoded and the font configuration read meanwhile. Not before the splash
  // has started the video system: that may fork a session-bus launcher, and a child forked while
  // another thread holds an allocator's lock (the sanitizers' allocator has no fork handling) hangs.
  morricklib::PrefetchPackage(ContentPackage);
  ReadFontConfigurationAhead();

  // 9. Configuration.
  std::string user_name = first.user_name;
  ConfigFilename = ConfigurationFileName(AppDataDirectory, user_name);
  bool first_time = false;
  Config = ReadConfiguration(ConfigFilename, StartTimeStamp, &first_time);
  ASSERT(Config);
  // A game killed while it saved a journal left its temporary beside the day's journals.
  if (int stale = RemoveStaleJournalTemporaries(AppDataDirectory))
    LogPrintf(0, "Removed %d unfinished journal save%s\n", stale, stale == 1 ? "" : "s");
  // And one killed while it wrote a screenshot or its own crash report, the same way.
  if (int stale = RemoveStaleTemporariesIn(AppDataDirectory + "/screenshots", "Velquist-", ".png"))
    LogPrintf(0, "Removed %d unfinished screenshot%s\n", stale, stale == 1 ? "" : "s");
  if (int stale = RemoveStaleTemporariesIn(LogsDir, "", ".dmp"))
    LogPrintf(0, "Removed %d unfinished crash report%s\n", stale, stale == 1 ? "" : "s");
  TryGetSubPropertyStdString(Config, "username", user_name);
  const window_start_flags window_flags =
      ApplyWindowStartKeys(Config, first.window_borderless, first.window_maximize);

  // 10. Helper process. The log pipe and the crash server are connected once the window exists
  // (11 and the end of 12, below): the helper starts up while the GL driver loads, instead of this
  // thread waiting for it, and crashes meanwhile are reported in-process.
  LaunchHelperProcess(LogsDir, "", GetSubPropertyString(Config, "crash|upload_url", ""));

  // 12. Crash handler.
  LogPrintf(0, "Registering exception handler...\n");
  exceptionhandler = new CrashHandler(LogsDir, &OnCrashDumpWritten, nullptr, CRASH_HANDLER_ALL, 0, -1,
                                      CrashCustomInfo, CrashCustomInfoCount);
  ASSERT(exceptionhandler);
  if (!first.no_log) exceptionhandler->SetLogFile(LogOutputFilename);
  exceptionhandler->SetAllowedUploadEndpoint(GetSubPropertyString(Config, "crash|upload_url", ""));

  // 13-17. Arrow cursor, window and GL context.
  std::string error;
  if (!OpenMainWindow(first_time, window_flags.borderless, &error)) {
    LogPrintf(0, "Cannot create the window: %s\n", error.c_str());
    fprintf(stderr, "Velquist: cannot create the window: %s\n", error.c_str());
    StopSplash();
    return 1;
  }

  // 11. Until here the game wrote its own log file, which the helper now goes on writing.
  if (!first.no_log)
    ConnectLogPipe(LogOutputFilename);
  else
    CloseLogPipe();
  exceptionhandler->ConnectHelper(TakeHelperCrashChannel(), 0, CrashCustomInfo, CrashCustomInfoCount);
  LogPrintf(0, "...%s-process.\n", exceptionhandler->IsOutOfProcess() ? "out-of" : "in");

  // 18.
  iprof_update(true);

  // 19-20. The second pass, with checks reported once and without a dialog from here on.
  AssertNoDialog = 1;
  AssertAutoIgnore = 1;
  const command_line_second_pass second = CommandLineSecondPass(arguments);
  if (second.glext) {
    PrintGLInfo(&printf);
    StopSplash();
    return 0;
  }
  ApplySecondPass(second, services);
  if (second.assert_log) {
    static std::string assert_log;
    assert_log = LogsDir + "/asserts-" + StartTimeStamp + ".log";
    AssertLogFilename = assert_log.data();
  }

  // 22. System report.
  LogPrintf(0, "%s", SystemVersionLine(platform::ReadSystemRelease()).c_str());
  ReportProcessor();
  PrintGLInfo(&LogPrintfNoCategory);

  // 23. Content.
  if (!CheckContent(second.content_switch)) {
    StopSplash();
    platform::ExitProcessNow(1);
  }

  // 24-26. Kerberos wrapper, network, game.
  if (services.krb5_initialize) verify(services.krb5_initialize());
  if (UpdatedFromVersion[2] > 0 && UpdatedFromVersion[2] < FirstRevnoWithPrefixedCredentials) RenameOldCredentials();
  if (services.krb5_set_client_directory) services.krb5_set_client_directory(AppDataDirectory.c_str(), "Velquist-");
  if (!user_name.empty() && services.krb5_set_username) services.krb5_set_username(user_name.c_str());
  if (services.network_initialize) verify(services.network_initialize());
  HoldStartForTests();
  // The characters and levels load once the first screen is up (see LoadGameContentWhenNeeded).
  Initialize(UpdatedFromVersion[0], UpdatedFromVersion[1], UpdatedFromVersion[2], UpdatedFromVersion[3],
             second.initialize_sound, /*defer_content=*/true);

  // 27. The window replaces the splash.
  LogPrintf(0, "Closing splashscreen...\n");
  if (WasSplashClosed()) {
    QuitRequested = true;
  } else {
    platform::ShowGameWindow(MainWindow, window_flags.maximize);
    if (!window_flags.maximize) FitToFrameWhenShown();
  }
  if (!StopSplash()) QuitRequested = true;

  // 28.
  platform::UseArrowCursor();
  // The first screen shows no portrait: they are made when a screen first needs them.
  if (services.render_portraits) {
    PortraitRenderer = services.render_portraits;
    DeferPortraits(&RenderPortraitsWithTheirSkins);
  }
  LogPrintf(0, "Processing messages.\n");

  MessageLoop();

  // Shutdown.
  ShutdownGame();
  platform::DestroyGLWindow(MainWindow);
  MainWindow = nullptr;
  if (services.network_shutdown) services.network_shutdown();
  if (ClearCredentialsOnExit && services.krb5_delete_all_credentials) services.krb5_delete_all_credentials();
  if (services.krb5_shutdown) services.krb5_shutdown();
  ASSERT(Config);
  WriteConfiguration();
  if (RestartOnExit) RelaunchAfterUpdate(RestartPath, KeptArguments);
  CloseLog();
  CloseLogPipe();
  return 0;
}

}  // namespace

void DisarmCrashHandler() {
  delete exceptionhandler;
  exceptionhandler = nullptr;
}

int VelquistMain(int argc, char** argv, const startup_services& services) {
  const int code = RunVelquist(argc, argv, services);
  // What runs after this (static destructors, a leak report's abort) must not reach the report
  // callback, which reads what those destructors free.
  DisarmCrashHandler();
  return code;
}
