// The spy camera turned by the mouse in the real game in a real window on Xvfb: many sharp moves,
// each landing wherever it lands in the game's frame, while other threads keep the machine busy.
// The game warps the hidden cursor to the window's centre every frame; a move must turn the camera
// by its own counts and the right way, never by the warp back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/game_window.h"
#include "support/test_fixture.h"

namespace {

class MouseLookE2E : public VqTest {
 protected:
  void TearDown() override {
    stop_load_ = true;
    for (std::thread& t : load_) t.join();
    if (HasFailure()) fprintf(stderr, "%s", game_.FailureReport(60, 30).c_str());
    game_.Stop();
    VqTest::TearDown();
  }

  // Busy threads, so that the game's frames stretch and a move may land anywhere in one.
  void StartLoad(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
      load_.emplace_back([this] {
        volatile unsigned long long n = 0;
        while (!stop_load_) n = n + 1;
      });
  }

  GameWindow game_;
  std::vector<std::thread> load_;
  std::atomic<bool> stop_load_{false};
};

TEST_F(MouseLookE2E, EverySharpMoveTurnsTheSpyCameraItsOwnWayUnderLoad) {
  game_window_options o;
  o.name = "mouse-look";
  o.folder = DataDir();
  std::string why;
  ASSERT_TRUE(game_.Start(o, &why)) << why;
  // A loaded machine can take long to start the game and load its content.
  const int at = game_.WaitForPrefix(0, "chooser state=0 title=Main Menu rows=Play|Practice|", 120);
  ASSERT_GE(at, 0) << "the main menu was not drawn";
  ASSERT_TRUE(game_.FindWindow());
  const int play = game_.StartSpyPractice(at, 20, &why);
  ASSERT_GE(play, 0) << why;
  ASSERT_GE(game_.WaitForPrefix(size_t(play), "spy ", 30), 0) << "no trace of the spy's round";
  game_.Key("space");
  ASSERT_GE(game_.WaitForPrefix(size_t(play), "spy ai=0 ", 10), 0) << "the spy was not taken over";

  StartLoad(2);
  // 100 counts to the right lower the yaw by 15 degrees (0.15 degrees a count); every move goes
  // the other way from the last, so that a move counted backwards shows at once.
  constexpr float TURN = 0.2618f, TOLERANCE = 0.03f;
  constexpr int MOVES = 40;
  for (int i = 0; i < MOVES; ++i) {
    float before = 0;
    ASSERT_TRUE(game_.LastSpyYaw(&before));
    const int counts = i % 2 ? -100 : 100;
    game_.Xdo("mousemove_relative -- " + std::to_string(counts) + " 0");
    const float want = before - TURN * float(counts) / 100.0f;
    // Frames on a loaded 2-core machine with busy threads beside the game can take a second each.
    float now = before;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < end) {
      if (game_.LastSpyYaw(&now) && std::fabs(now - want) < TOLERANCE) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NEAR(now, want, TOLERANCE) << "move " << i << " of " << counts << " counts turned the camera from "
                                      << before << " to " << now;
  }
  EXPECT_TRUE(game_.Running()) << "the game ended";
}

}  // namespace
