// The main window opened by start-up on SDL's offscreen driver: inside the profiler zone "main",
// with its title, focusable by title, and no window-manager frame to count.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/profiler.h"
#include "platform/gl_window.h"
#include "platform/window.h"
#include "shell/startup.h"
#include "support/test_fixture.h"

namespace {

class MainWindowGL : public VqTest {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    saved_title_ = TitleText;
    saved_place_[0] = WindowX, saved_place_[1] = WindowY, saved_place_[2] = WindowWidth, saved_place_[3] = WindowHeight;
  }
  // The window stays open (below); what opening it changed of the process goes back, and its
  // events (shown, focus) are taken off the queue, which the runner's next tests read.
  void TearDown() override {
    platform::window_event e;
    while (platform::PollWindowEvent(&e)) {
    }
    TitleText = saved_title_;
    WindowX = saved_place_[0], WindowY = saved_place_[1], WindowWidth = saved_place_[2], WindowHeight = saved_place_[3];
    VqTest::TearDown();
  }
  std::string saved_title_;
  int saved_place_[4] = {};
};

TEST_F(MainWindowGL, OpensInsideTheMainZoneAndCanBeFocused) {
  Prof_init();
  std::string error;
  platform::gl_window* window = OpenMainWindow(false, false, &error);
  ASSERT_TRUE(window) << error;
  EXPECT_EQ(window, MainWindow);
  EXPECT_EQ(TitleText, "Velquist v0.1.2805.0");

  // The zone was entered once, straight under the root, and is closed again.
  Prof_zone_stack* records[64];
  const int count = Prof_records(records, 64);
  int main_entries = 0;
  for (int i = 0; i < count; ++i) {
    if (!records[i]->zone || strcmp(records[i]->zone->name, "main") != 0) continue;
    main_entries += records[i]->entry_count;
    ASSERT_TRUE(records[i]->parent->zone);
    EXPECT_STREQ(records[i]->parent->zone->name, "_global");
  }
  EXPECT_EQ(main_entries, 1);
  EXPECT_STRNE(Prof_stack->zone ? Prof_stack->zone->name : "", "main");
  bool listed = false;
  for (int i = 0; i < Prof_num_zones; ++i) listed = listed || strcmp(Prof_zone_list[i]->name, "main") == 0;
  EXPECT_TRUE(listed);

  int frame_width = -1, frame_height = -1;
  platform::GetWindowFrameSize(window, &frame_width, &frame_height);
  EXPECT_EQ(frame_width, 0);
  EXPECT_EQ(frame_height, 0);

  EXPECT_TRUE(platform::FocusWindowWithTitle("Velquist v0.1.2805.0"));
  EXPECT_FALSE(platform::FocusWindowWithTitle("Velquist"));
  EXPECT_FALSE(platform::FocusWindowWithTitle(nullptr));

  const uint8_t icon[2 * 2 * 4] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 0};
  EXPECT_TRUE(platform::SetWindowIcon(window, icon, 2, 2));
  EXPECT_FALSE(platform::SetWindowIcon(window, icon, 0, 2));

  // The window stays open to the end of the program, as the game's does: closing the last GL
  // window unloads Mesa, whose allocations the leak check then cannot attribute.
  Prof_reset();
}

}  // namespace
