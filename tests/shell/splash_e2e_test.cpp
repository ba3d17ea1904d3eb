// The splash screen on a real X display (Xvfb), judged by the screen's pixels and the pointer's
// picture: its shape is the picture's alpha (the root window shows where alpha is 0), it is drawn
// and shows the busy pointer, it stays drawn and closable while the thread that opened it is busy,
// and it is gone when start-up ends; first through the shell's calls, then in the real game held
// in a slow start-up step.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/image/image.h"
#include "shell/splash.h"
#include "support/test_fixture.h"
#include "support/xvfb.h"

namespace fs = std::filesystem;

namespace {

const char Title[] = "Velquist v0.1.2805.0";
// The root window's colour during these tests: what shows through the splash's holes.
constexpr unsigned long RootColour = 0x10E030;

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

bool WaitUntil(const std::function<bool()>& done, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

struct expected_picture {
  std::vector<uint8_t> bgra;  // premultiplied, top row first
  int width = 0, height = 0;
  uint8_t Alpha(int x, int y) const { return bgra[(size_t(y) * width + x) * 4 + 3]; }
  unsigned long Colour(int x, int y) const {
    const uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
    return static_cast<unsigned long>(p[2]) << 16 | static_cast<unsigned long>(p[1]) << 8 | p[0];
  }
};

expected_picture Expect(const std::string& path) {
  expected_picture e;
  image picture;
  if (!LoadImageByExtension(path.c_str(), picture)) return e;
  PremultiplyAlpha(picture);
  e.bgra = SplashPixels(picture);
  e.width = int(picture.width);
  e.height = int(picture.height);
  return e;
}

struct cursor_picture {
  int width = 0, height = 0, xhot = 0, yhot = 0;
  std::vector<unsigned long> pixels;
  bool operator==(const cursor_picture&) const = default;
};

// A client of the test's own on the X server: finds windows, reads pixels and the pointer.
class XClient {
 public:
  bool Open(const std::string& display) {
    XSetErrorHandler(&IgnoreXErrors);
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return false;
    root_ = DefaultRootWindow(dpy_);
    int event = 0, error = 0, major = 5, minor = 0;
    if (!XFixesQueryExtension(dpy_, &event, &error)) return false;
    XFixesQueryVersion(dpy_, &major, &minor);
    XSetWindowBackground(dpy_, root_, RootColour);
    XClearWindow(dpy_, root_);
    XSync(dpy_, False);
    return true;
  }
  ~XClient() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Display* dpy() const { return dpy_; }

  // A mapped top-level window with the game's title and this size; 0 when there is none.
  Window Find(int width, int height, int* x = nullptr, int* y = nullptr) {
    Window found = 0, parent = 0, root = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, root_, &root, &parent, &children, &n)) return 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy_, children[i], &a) || a.map_state != IsViewable) continue;
      char* name = nullptr;
      const bool titled = XFetchName(dpy_, children[i], &name) && name && strcmp(name, Title) == 0;
      if (name) XFree(name);
      if (!titled || (width > 0 && (a.width != width || a.height != height))) continue;
      if (width < 0 && a.width == -width && a.height == -height) continue;  // any size but that one
      found = children[i];
      if (x) *x = a.x;
      if (y) *y = a.y;
    }
    if (children) XFree(children);
    return found;
  }

  // Pixels of the screen that differ from what a splash of that picture at (x, y) shows: the
  // picture (premultiplied) where its alpha is 255, the root window where it is 0.
  // Only the part on the screen is looked at.
  std::string Mismatches(const expected_picture& e, int x, int y) {
    const int left = std::max(x, 0), top = std::max(y, 0);
    const int right = std::min(x + e.width, DisplayWidth(dpy_, DefaultScreen(dpy_)));
    const int bottom = std::min(y + e.height, DisplayHeight(dpy_, DefaultScreen(dpy_)));
    if (right <= left || bottom <= top) return "off the screen";
    XImage* shot =
        XGetImage(dpy_, root_, left, top, unsigned(right - left), unsigned(bottom - top), AllPlanes, ZPixmap);
    if (!shot) return "no screen image";
    std::string out;
    int wrong = 0;
    for (int py = top - y; py < bottom - y; ++py)
      for (int px = left - x; px < right - x; ++px) {
        const uint8_t a = e.Alpha(px, py);
        if (a != 0 && a != 255) continue;
        const unsigned long want = a == 0 ? RootColour : e.Colour(px, py);
        const unsigned long got = XGetPixel(shot, px + x - left, py + y - top) & 0xFFFFFF;
        if (got != want && wrong++ < 5) {
          char line[128];
          snprintf(line, sizeof line, "(%d, %d) alpha %d: %06lx, expected %06lx\n", px, py, a, got, want);
          out += line;
        }
      }
    XDestroyImage(shot);
    if (wrong) out += std::to_string(wrong) + " pixels differ";
    return out;
  }

  cursor_picture Pointer() {
    cursor_picture c;
    if (XFixesCursorImage* image = XFixesGetCursorImage(dpy_)) {
      c = {image->width, image->height, image->xhot, image->yhot,
           std::vector<unsigned long>(image->pixels, image->pixels + size_t(image->width) * image->height)};
      XFree(image);
    }
    return c;
  }

  // Moves the pointer there and waits until it shows `want` (the server changes the pointer's
  // picture a moment after the move).
  bool PointerShows(int x, int y, const cursor_picture& want) {
    XWarpPointer(dpy_, None, root_, 0, 0, 0, 0, x, y);
    XSync(dpy_, False);
    return WaitUntil([&] { return Pointer() == want; }, 5);
  }

  // The pointer over the bare root window, and the core cursor font's watch over a window of the
  // test's own (made through XCB: Xlib would take the watch from a cursor theme).
  void ReadPointers(cursor_picture* root, cursor_picture* watch) {
    XWarpPointer(dpy_, None, root_, 0, 0, 0, 0, 1200, 780);
    XSync(dpy_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    *root = Pointer();
    xcb_connection_t* c = xcb_connect(DisplayString(dpy_), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 6, "cursor");
    const xcb_cursor_t cursor = xcb_generate_id(c);
    xcb_create_glyph_cursor(c, cursor, font, font, XC_watch, XC_watch + 1, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t values[] = {1, cursor};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 1180, 760, 40, 40, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT | XCB_CW_CURSOR, values);
    xcb_map_window(c, w);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    XWarpPointer(dpy_, None, root_, 0, 0, 0, 0, 1201, 781);
    XSync(dpy_, False);
    WaitUntil([&] { return !(Pointer() == *root); }, 5);
    *watch = Pointer();
    xcb_disconnect(c);
    XSync(dpy_, False);
  }

  // Covers the rectangle with a window of another colour and takes it away again: what was below
  // must be drawn anew.
  void CoverAndUncover(int x, int y, int width, int height) {
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = 0x2040FF;
    attributes.override_redirect = True;
    const Window w = XCreateWindow(dpy_, root_, x - 8, y - 8, unsigned(width + 16), unsigned(height + 16), 0,
                                   CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect,
                                   &attributes);
    XMapRaised(dpy_, w);
    XSync(dpy_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    XDestroyWindow(dpy_, w);
    XSync(dpy_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }

  // What a window manager sends when the user closes a window (its close button, Alt+F4).
  void AskToClose(Window w) {
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, NoEventMask, &e);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_ = nullptr;
  Window root_ = 0;
};

class SplashE2E : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    std::string why;
    if (!x_.Start(Screen(), &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(client_.Open(x_.Display())) << "no XFixes on the test's X server";
  }
  void TearDown() override {
    StopSplash();
    VqTest::TearDown();
  }
  virtual const char* Screen() const { return "1280x800x24"; }

  // A picture with every kind of pixel: a transparent strip on the left and a transparent hole
  // (where the root window must show), a half-transparent column, and opaque colour elsewhere.
  std::string WriteTestPicture() {
    image picture(80, 60, 4, true);
    picture.top_down = true;
    for (uint32_t y = 0; y < 60; ++y)
      for (uint32_t x = 0; x < 80; ++x) {
        const bool hole = x >= 50 && x < 60 && y >= 20 && y < 40;
        const uint8_t alpha = x < 20 || hole ? 0 : x < 24 ? 128 : 255;
        const uint8_t bgra[4] = {uint8_t(90 + x), uint8_t(40 + y), 200, alpha};
        for (uint32_t c = 0; c < 4; ++c) picture.Pixel(x, y, c, true) = bgra[c];
      }
    const std::string path = DataPath("splash.png");
    EXPECT_TRUE(SaveImageByExtension(path.c_str(), picture));
    return path;
  }

  TestXServer x_;
  XClient client_;
};

// Through the shell's calls, on the display the game would use.
class ShellSplashE2E : public SplashE2E {
 protected:
  void SetUp() override {
    SplashE2E::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    unsetenv("SDL_VIDEODRIVER");
    setenv("DISPLAY", x_.Display().c_str(), 1);
  }
};

TEST_F(ShellSplashE2E, ShapedDrawnBusyAndServedWhileTheCallerIsBusyThenGone) {
  const std::string path = WriteTestPicture();
  const expected_picture e = Expect(path);
  ASSERT_EQ(e.width, 80);

  for (const bool user_closes : {false, true}) {
    SCOPED_TRACE(user_closes ? "closed by the user" : "stopped by start-up");
    ASSERT_TRUE(StartSplash(path));
    int x = 0, y = 0;
    Window splash = 0;
    ASSERT_TRUE(WaitUntil([&] { return (splash = client_.Find(80, 60, &x, &y)) != 0; }, 20)) << CapturedLog();
    EXPECT_TRUE(WaitUntil([] { return SplashShown(); }, 5));
    // The middle of the primary screen's work area (the whole screen here).
    EXPECT_EQ(x, (1280 - 80) / 2);
    EXPECT_EQ(y, (800 - 60) / 2);

    EXPECT_EQ(client_.Mismatches(e, x, y), "");
    // The busy pointer over the picture; over a hole the pointer is the root window's.
    cursor_picture root, watch;
    client_.ReadPointers(&root, &watch);
    ASSERT_FALSE(root == watch);
    EXPECT_TRUE(client_.PointerShows(x + 40, y + 10, watch));
    EXPECT_TRUE(client_.PointerShows(x + 55, y + 30, root));
    EXPECT_TRUE(client_.PointerShows(x + 5, y + 30, root));

    // This thread serves nothing from here on: the splash is drawn again and closed without it.
    client_.CoverAndUncover(x, y, 80, 60);
    EXPECT_EQ(client_.Mismatches(e, x, y), "") << "not drawn again after it was covered";

    if (user_closes) {
      client_.AskToClose(splash);
      EXPECT_TRUE(WaitUntil([&] { return client_.Find(80, 60) == 0; }, 10)) << "the closed splash stayed";
      EXPECT_TRUE(WasSplashClosed());
      EXPECT_FALSE(StopSplash());
    } else {
      EXPECT_FALSE(WasSplashClosed());
      EXPECT_TRUE(StopSplash());
      // Gone once StopSplash returns.
      EXPECT_EQ(client_.Find(80, 60), 0u);
      EXPECT_FALSE(SplashShown());
    }
  }
}

// A screen smaller than the picture: the splash is still centred, so it starts left of and above
// the screen, and the part on the screen is the picture's middle.
class SmallScreenSplashE2E : public ShellSplashE2E {
 protected:
  const char* Screen() const override { return "48x40x24"; }
};

TEST_F(SmallScreenSplashE2E, CentredOverTheEdges) {
  const std::string path = WriteTestPicture();
  const expected_picture e = Expect(path);
  ASSERT_TRUE(StartSplash(path));
  int x = 0, y = 0;
  ASSERT_TRUE(WaitUntil([&] { return client_.Find(80, 60, &x, &y) != 0; }, 20)) << CapturedLog();
  EXPECT_EQ(x, (48 - 80) / 2);
  EXPECT_EQ(y, (40 - 60) / 2);
  EXPECT_EQ(client_.Mismatches(e, x, y), "");
  EXPECT_TRUE(StopSplash());
  EXPECT_EQ(client_.Find(80, 60), 0u);
}

// Nothing to show (no display, as in tests and CI; or no picture): no splash, and start-up goes
// on.
TEST_F(SplashE2E, WithoutADisplayOrAPictureThereIsNoSplash) {
  const std::string path = WriteTestPicture();
  struct nothing_case {
    const char* name;
    const char* driver;  // SDL_VIDEODRIVER; null: unset
    bool display;        // DISPLAY names the test's X server
    bool picture;
    const char* log;
  } cases[] = {
      {"offscreen video", "offscreen", true, true, "No display for the splash screen"},
      {"no DISPLAY", nullptr, false, true, "No display for the splash screen"},
      {"no picture", nullptr, true, false, "starting without a splash screen"},
  };
  for (const nothing_case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearCapturedLog();
    if (c.driver)
      setenv("SDL_VIDEODRIVER", c.driver, 1);
    else
      unsetenv("SDL_VIDEODRIVER");
    if (c.display)
      setenv("DISPLAY", x_.Display().c_str(), 1);
    else
      unsetenv("DISPLAY");
    EXPECT_TRUE(StartSplash(c.picture ? path : DataPath("absent.png")));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(SplashShown());
    EXPECT_EQ(client_.Find(0, 0), 0u);
    EXPECT_TRUE(StopSplash());
    EXPECT_FALSE(WasSplashClosed());
    EXPECT_NE(CapturedLog().find(c.log), std::string::npos) << CapturedLog();
  }
}

// The real game, held in a slow start-up step.
class GameSplashE2E : public SplashE2E {
 protected:
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    SplashE2E::TearDown();
  }

  void StartGame(const std::string& folder) {
    fs::create_directories(folder + "/data");
    hold_ = folder + "/go";
    data_ = folder + "/data";
    const std::string content = BinaryDir() + "/content";
    const std::string game = BinaryDir() + "/apps/velquist";
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      if (chdir(content.c_str()) != 0) _exit(127);
      unsetenv("SDL_VIDEODRIVER");
      setenv("DISPLAY", x_.Display().c_str(), 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      setenv("VELQUIST_HOLD_START_UNTIL", hold_.c_str(), 1);
      setenv("VELQUIST_QUIT_AFTER_FRAMES", "60", 1);
      if (!freopen((folder + "/stderr.txt").c_str(), "w", stderr)) _exit(127);
      execl(game.c_str(), game.c_str(), "--datadir", data_.c_str(), "--mute", static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  std::string Log() const {
    std::string log;
    if (fs::exists(data_ + "/logs"))
      for (const auto& entry : fs::directory_iterator(data_ + "/logs"))
        if (entry.path().extension() == ".log") log += ReadFile(entry.path().string());
    return log;
  }

  // Waits for the game to end (up to `seconds`), calling `meanwhile` between looks; its exit status.
  int WaitForEnd(double seconds, const std::function<void()>& meanwhile = nullptr) {
    int status = -1;
    WaitUntil(
        [&] {
          if (meanwhile) meanwhile();
          return waitpid(pid_, &status, WNOHANG) == pid_;
        },
        seconds);
    if (status != -1) pid_ = -1;
    return status;
  }

  pid_t pid_ = -1;
  std::string hold_, data_;
};

TEST_F(GameSplashE2E, ShownWhileStartUpWorksGoneWhenItEndsAndClosingItQuits) {
  const expected_picture e = Expect(BinaryDir() + "/apps/velquist-splash.png");
  ASSERT_GT(e.width, 0) << "build the splash picture first";
  size_t transparent = 0, opaque = 0;
  for (int py = 0; py < e.height; ++py)
    for (int px = 0; px < e.width; ++px) (e.Alpha(px, py) == 0 ? transparent : opaque) += 1;
  ASSERT_GT(transparent, 0u) << "the splash picture has no transparent pixel: nothing shows its shape";
  cursor_picture root, watch;
  client_.ReadPointers(&root, &watch);
  ASSERT_FALSE(root == watch);

  for (const bool user_closes : {false, true}) {
    SCOPED_TRACE(user_closes ? "closed by the user" : "start-up ends");
    const std::string folder = DataPath(user_closes ? "closed" : "ends");
    StartGame(folder);
    int x = 0, y = 0;
    Window splash = 0;
    ASSERT_TRUE(WaitUntil([&] { return (splash = client_.Find(e.width, e.height, &x, &y)) != 0; }, 60))
        << ReadFile(folder + "/stderr.txt") << Log();
    // Held in a step that takes as long as the test wants.
    ASSERT_TRUE(WaitUntil([&] { return Log().find("Start-up held until") != std::string::npos; }, 60)) << Log();

    EXPECT_EQ(client_.Mismatches(e, x, y), "");
    EXPECT_TRUE(client_.PointerShows(x + e.width / 2, y + e.height / 2, watch));
    client_.CoverAndUncover(x, y, e.width, e.height);
    EXPECT_EQ(client_.Mismatches(e, x, y), "") << "not drawn again while start-up works";

    if (!user_closes) {
      ASSERT_TRUE(WriteFile(hold_, ""));
      // The game's window replaces the splash, and draws frames until it quits.
      EXPECT_TRUE(WaitUntil([&] { return client_.Find(-e.width, -e.height) != 0; }, 60)) << Log();
      EXPECT_TRUE(WaitUntil([&] { return client_.Find(e.width, e.height) == 0; }, 10))
          << "the splash stayed over the game's window";
      const int status = WaitForEnd(60);
      ASSERT_TRUE(WIFEXITED(status)) << ReadFile(folder + "/stderr.txt");
      EXPECT_EQ(WEXITSTATUS(status), 0);
      // The helper writes the log's last lines.
      EXPECT_TRUE(WaitUntil([&] { return Log().find("Writing config") != std::string::npos; }, 10)) << Log();
      continue;
    }
    // Closed while start-up is still held: gone at once, and the game quits after start-up
    // without ever showing its window.
    client_.AskToClose(splash);
    EXPECT_TRUE(WaitUntil([&] { return client_.Find(e.width, e.height) == 0; }, 10)) << "the closed splash stayed";
    EXPECT_EQ(Log().find("Closing splashscreen..."), std::string::npos);
    ASSERT_TRUE(WriteFile(hold_, ""));
    bool game_window_shown = false;
    const int status = WaitForEnd(60, [&] { game_window_shown = game_window_shown || client_.Find(0, 0) != 0; });
    EXPECT_FALSE(game_window_shown);
    ASSERT_TRUE(WIFEXITED(status)) << ReadFile(folder + "/stderr.txt");
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(WaitUntil([&] { return Log().find("Writing config") != std::string::npos; }, 10)) << Log();
    EXPECT_NE(Log().find("Closing splashscreen..."), std::string::npos);
  }
}

}  // namespace
