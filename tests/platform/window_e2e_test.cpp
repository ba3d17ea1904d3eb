// The game's window on a real X display (Xvfb) with no window manager: it opens, shows, takes
// an icon, is found and focused by its title, and has no frame to count.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/gl_window.h"
#include "platform/window.h"
#include "support/xvfb.h"

namespace {

class WindowOnXvfb : public ::testing::Test {
 protected:
  // Both variables are set before the test body creates its window, because SDL reads them when
  // its video starts; "x11" keeps it from picking another backend. Without a server the test is
  // skipped.
  void SetUp() override {
    std::string why;
    if (!x_.Start("1024x768x24", &why)) GTEST_SKIP() << why;
    const std::string display = x_.Display();
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
  }

  // GoogleTest calls this after a skipped SetUp as well, so Stop also runs when Start has failed.
  void TearDown() override {
    x_.Stop();
  }

  TestXServer x_;
};

TEST_F(WindowOnXvfb, ShownWindowTakesIconFocusAndHasNoFrame) {
  platform::gl_window_options options;
  options.title = "Velquist v0.1.2805.0";
  options.width = 640;
  options.height = 480;
  options.visible = false;
  std::string error;
  platform::gl_window* window = platform::CreateGLWindow(options, &error);
  ASSERT_TRUE(window) << error;
  // Four pixels of four bytes, 16 in all; the last pixel alone has 0 as its fourth byte.
  const uint8_t icon[2 * 2 * 4] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 0};
  EXPECT_TRUE(platform::SetWindowIcon(window, icon, 2, 2));
  platform::ShowGameWindow(window, false);
  platform::window_event event;
  // Empties the queue of what showing the window brought before the window is looked up by title.
  while (platform::PollWindowEvent(&event)) {
  }

  EXPECT_TRUE(platform::FocusWindowWithTitle("Velquist v0.1.2805.0"));
  EXPECT_FALSE(platform::FocusWindowWithTitle("Another window"));
  // Starting at -1 shows that the call wrote both zeros; the size below starts at 0 for the same
  // reason, as 640 and 480 are expected there.
  int frame_width = -1, frame_height = -1;
  platform::GetWindowFrameSize(window, &frame_width, &frame_height);
  EXPECT_EQ(frame_width, 0);
  EXPECT_EQ(frame_height, 0);
  int width = 0, height = 0;
  platform::GetGLWindowSize(window, &width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  platform::DestroyGLWindow(window);
}

}  // namespace
