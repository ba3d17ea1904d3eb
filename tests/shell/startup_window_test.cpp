// The system line of the start-up log and the first-start window size against the work area and
// the window manager's frame.
#include <gtest/gtest.h>

#include <regex>

#include "platform/platform.h"
#include "shell/startup.h"

namespace {

TEST(StartupWindow, SystemVersionLineFormat) {
  struct row {
    platform::system_release release;
    const char* line;
  };
  const row rows[] = {
      {{"6.1.0-18-amd64", "x86_64", "Debian GNU/Linux 12 (bookworm)"},
       "Linux Version: 6.1.0-18-amd64 x86_64 \"Debian GNU/Linux 12 (bookworm)\"\n"},
      {{"", "", "Linux"}, "Linux Version: unknown unknown \"Linux\"\n"},
  };
  for (const auto& r : rows) EXPECT_EQ(SystemVersionLine(r.release), r.line);
  // The running system's line is one line of three fields.
  const std::string line = SystemVersionLine(platform::ReadSystemRelease());
  EXPECT_TRUE(std::regex_match(line, std::regex("Linux Version: \\S+ \\S+ \"[^\"\\n]*\"\\n"))) << line;
}

TEST(StartupWindow, FirstStartSizeLeavesRoomForTheFrame) {
  struct row {
    platform::screen_rect work;
    int frame_width, frame_height;
    int width, height;  // wanted
    int fit_width, fit_height;
  };
  const row rows[] = {
      {{0, 0, 1920, 1080}, 0, 0, 1280, 720, 1280, 720},     // large display, no window manager
      {{0, 0, 1920, 1080}, 10, 40, 1280, 720, 1280, 720},   // large display, a frame
      {{0, 0, 1280, 800}, 0, 0, 1280, 720, 1240, 720},      // small display, no frame
      {{0, 0, 1280, 800}, 8, 30, 1280, 720, 1232, 720},     // frame counted on both axes
      {{0, 0, 1024, 740}, 8, 30, 1280, 720, 976, 670},
      {{100, 50, 1300, 760}, 0, 0, 1280, 720, 1260, 720},   // work area off the origin: size only
  };
  for (const auto& r : rows) {
    int w = r.width, h = r.height;
    FitFirstStartClientSize(r.work, r.frame_width, r.frame_height, &w, &h);
    EXPECT_EQ(w, r.fit_width) << r.work.width << " frame " << r.frame_width;
    EXPECT_EQ(h, r.fit_height) << r.work.height << " frame " << r.frame_height;
  }
}

}  // namespace

namespace {

// Under the tests no dialog may block: the text goes to the stream unchanged, as on a headless start.
TEST(StartupWindow, MessageFallsBackToTheStreamWithoutADialog) {
  ASSERT_FALSE(platform::CanShowDialogs());
  for (bool error : {false, true}) {
    FILE* stream = tmpfile();
    ASSERT_TRUE(stream);
    ShowMessageOrPrint("Velquist v0.1.2805.0", "Invalid content version, please reinstall!\n", error, stream);
    rewind(stream);
    char text[128] = {};
    const size_t n = fread(text, 1, sizeof text - 1, stream);
    fclose(stream);
    EXPECT_EQ(std::string(text, n), "Invalid content version, please reinstall!\n");
  }
  EXPECT_FALSE(platform::ShowMessage("t", "x", true));
}

}  // namespace
