// The system line of the start-up log and the first-start window size against the work area and
// the window manager's frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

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

// Every start: a window that would reach past the work area is moved in, one larger than it
// shrinks to it (not below the least size the screens are laid out for), one that fits stays.
TEST(StartupWindow, EveryStartKeepsTheWindowOnTheWorkArea) {
  struct geometry {
    int x, y, width, height;
  };
  const struct {
    const char* what;
    platform::screen_rect work;
    int frame_width, frame_height;
    geometry wanted, kept;
  } rows[] = {
      {"fits", {0, 0, 1280, 720}, 0, 0, {100, 80, 700, 500}, {100, 80, 700, 500}},
      {"fits exactly", {0, 0, 1280, 720}, 0, 0, {0, 0, 1280, 720}, {0, 0, 1280, 720}},
      {"the screen's size 20 pixels in", {0, 0, 1280, 720}, 0, 0, {20, 20, 1280, 720}, {0, 0, 1280, 720}},
      {"with a frame", {0, 0, 1280, 720}, 10, 40, {20, 20, 1280, 720}, {0, 0, 1270, 680}},
      {"past the right and bottom", {0, 0, 1024, 768}, 0, 0, {600, 400, 800, 600}, {224, 168, 800, 600}},
      {"past the left and top", {0, 0, 1024, 768}, 0, 0, {-300, -200, 800, 600}, {0, 0, 800, 600}},
      {"a larger screen's size", {0, 0, 1024, 768}, 0, 0, {20, 20, 1280, 720}, {0, 20, 1024, 720}},
      {"a work area off the origin", {1280, 30, 1024, 738}, 8, 30, {2000, 0, 800, 600}, {1496, 30, 800, 600}},
      {"a screen smaller than the least size", {0, 0, 600, 400}, 0, 0, {50, 50, 640, 480}, {0, 0, 640, 480}},
      {"a size below the least one stays", {0, 0, 600, 400}, 0, 0, {400, 300, 320, 200}, {280, 200, 320, 200}},
  };
  for (const auto& r : rows) {
    geometry g = r.wanted;
    KeepWindowOnWorkArea(r.work, r.frame_width, r.frame_height, &g.x, &g.y, &g.width, &g.height);
    EXPECT_EQ(std::vector<int>({g.x, g.y, g.width, g.height}),
              std::vector<int>({r.kept.x, r.kept.y, r.kept.width, r.kept.height}))
        << r.what;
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

// A box that is shown (or, with `Shown` false, cannot be), and what it was given.
bool Shown = false;
std::vector<std::string> BoxTexts;
bool RecordBox(const char*, const char* text, bool) {
  BoxTexts.push_back(text);
  return Shown;
}

// An error ends the start: its whole text (the box's may be a shortened one) is printed whether
// a box shows it or not. Anything else is printed only where no box can show it.
TEST(StartupWindow, AnErrorIsPrintedWholeBoxOrNot) {
  const std::string whole = "Velquist: the folder \"logs\" cannot be made in the data folder \"/" +
                            std::string(300, 'v') + "/data\": a file of that name is in the way.\n";
  const std::string box = "Velquist: the folder \"logs\" cannot be made in the data folder \"/vvv...vvv/data\": a "
                          "file of that name is in the way.\n";
  const struct {
    bool shown, error;
    const char* printed;  // null: the box's text is the whole one
    std::string stream;
  } rows[] = {
      {true, true, whole.c_str(), whole},  {false, true, whole.c_str(), whole},
      {true, false, whole.c_str(), ""},    {false, false, whole.c_str(), whole},
      {true, true, nullptr, box},          {false, false, nullptr, box},
  };
  SetMessageBoxForTesting(&RecordBox);
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.shown ? "shown" : "no box") + (r.error ? ", error" : "") +
                 (r.printed ? ", whole text given" : ""));
    Shown = r.shown;
    BoxTexts.clear();
    FILE* stream = tmpfile();
    ASSERT_TRUE(stream);
    ShowMessageOrPrint("Velquist v0.1.2805.0", box.c_str(), r.error, stream, r.printed);
    rewind(stream);
    std::string text(4096, '\0');
    text.resize(fread(text.data(), 1, text.size(), stream));
    fclose(stream);
    EXPECT_EQ(text, r.stream);
    EXPECT_EQ(BoxTexts, std::vector<std::string>{box});
  }
  SetMessageBoxForTesting(nullptr);
}

}  // namespace
