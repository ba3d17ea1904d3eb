// The match clock's countdown beeps, step by step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "frontend/hud.h"
#include "match/match_play.h"
#include "world/characters.h"
#include "world/level.h"

namespace {

struct beep_case {
  const char* what;
  float time, dt, duration;
  bool overtime;
  float volume;  // 0: silent
};

TEST(CountdownBeep, Table) {
  const beep_case cases[] = {
      {"a whole-minute duration beeps in its first step", 0, 0.02f, 180, false, 1},
      {"3:30 left, far from a minute: silent", 0, 0.5f, 210, false, 0},
      {"3:30 left beeps first at 3:00", 29.9f, 0.2f, 210, false, 1},
      {"between 60 and 30 s: a second crossed is silent", 140.5f, 1, 180, false, 0},
      {"the beep at 1:00", 119.9f, 0.2f, 180, false, 1},
      {"crossing 30 s left", 149.9f, 0.2f, 180, false, 0.15f + 0.85f * (30 - 29.9f) / 20},
      {"about 0.58 at 20 s", 159.5f, 0.6f, 180, false, 0.15f + 0.85f * (30 - 19.9f) / 20},
      {"full volume from 10 s on", 174.9f, 0.2f, 180, false, 1},
      {"within a second in the last 30: silent", 170.2f, 0.2f, 180, false, 0},
      {"reaching 0 is silent", 179.9f, 0.2f, 180, false, 0},
      {"reaching 0 in overtime beeps", 179.9f, 0.2f, 180, true, 1},
      {"past the end: silent", 181, 0.2f, 180, false, 0},
      {"overtime: a quarter second crossed", 181.2f, 0.1f, 180, true, 1},
      {"overtime: within a quarter second", 181.0f, 0.1f, 180, true, 0},
  };
  for (const beep_case& c : cases)
    EXPECT_NEAR(frontend::CountdownBeepVolume(c.time, c.dt, c.duration, c.duration, c.overtime), c.volume, 1e-4f)
        << c.what;
}

std::vector<float> Beeps;

TEST(CountdownBeep, TickEndsOnceAndStopsWhilePaused) {
  const float saved_time = MatchTime, saved_duration = CurrentMatchDuration;
  const uint8_t saved_overtime = Overtime, saved_paused = FramePaused;
  auto* saved_play = frontend::PlayCountdownBeep;
  frontend::PlayCountdownBeep = [](float v) { Beeps.push_back(v); };
  Beeps.clear();
  CurrentMatchDuration = 180;
  MatchTime = 179.5f;
  Overtime = 0;
  FramePaused = 1;
  EXPECT_FALSE(frontend::TickCountdownBeep(1, CurrentMatchDuration));
  EXPECT_EQ(MatchTime, 179.5f);
  EXPECT_TRUE(Beeps.empty());
  FramePaused = 0;
  EXPECT_FALSE(frontend::TickCountdownBeep(0.25f, CurrentMatchDuration));
  EXPECT_EQ(MatchTime, 179.75f);
  EXPECT_TRUE(frontend::TickCountdownBeep(0.5f, CurrentMatchDuration)) << "the time runs out in this step";
  EXPECT_TRUE(Beeps.empty());
  EXPECT_FALSE(frontend::TickCountdownBeep(0.5f, CurrentMatchDuration));
  Overtime = 1;
  Beeps.clear();
  for (int i = 0; i < 40; ++i) frontend::TickCountdownBeep(0.05f, CurrentMatchDuration);  // two seconds of overtime
  EXPECT_EQ(Beeps.size(), 8u);
  MatchTime = saved_time;
  CurrentMatchDuration = saved_duration;
  Overtime = saved_overtime;
  FramePaused = saved_paused;
  frontend::PlayCountdownBeep = saved_play;
}

// A round in its last minute with added time easing in, on the real match clock and its beeps:
// the clock's step eases the duration over the step first, so that it had grown by up to half the
// step and the frame after the one that crossed a whole second crossed it again. The whole seconds
// crossed are judged on the time left at the end of each frame. Each whole second that beeps is
// heard once, in the step that crossed it; a step that crossed none is silent; a step that crossed
// several (a stall) beeps once.
TEST(CountdownBeep, EachSecondOnceWhileAddedTimeEasesIn) {
  const float saved_time = MatchTime, saved_duration = CurrentMatchDuration;
  const uint8_t saved_overtime = Overtime, saved_paused = FramePaused;
  auto* saved_play = frontend::PlayCountdownBeep;
  auto* saved_hook = FrontEnd.TickCountdownBeep;
  frontend::PlayCountdownBeep = [](float v) { Beeps.push_back(v); };
  FrontEnd.TickCountdownBeep = &frontend::TickCountdownBeep;
  Overtime = FramePaused = 0;
  const struct {
    const char* name;
    int adds;               // eased in, 65 s before the end of the round
    float frame;            // seconds
    float stall_at, stall;  // one step of `stall` seconds in the first frame under stall_at s left
  } rows[] = {
      {"no added time, frames of a sixtieth", 0, 1.0f / 60, 0, 0},
      {"frames of a sixtieth", 2, 1.0f / 60, 0, 0},
      {"frames of a fortieth", 2, 1.0f / 40, 0, 0},
      {"a stall of 1.5 s just under 20 s left", 2, 1.0f / 60, 19.9f, 1.5f},
      {"a stall of 5 s at 12 s left", 2, 1.0f / 60, 12, 5},
      {"a stall of 5 s, frames of a fortieth", 2, 1.0f / 40, 25, 5},
  };
  // The whole seconds of time left the countdown beeps at.
  auto beeping = [](int s) { return s == 60 || (s >= 1 && s <= 30); };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    level::ResetMatchClock(100);
    MatchTime = 35;
    for (int i = 0; i < r.adds; ++i) level::AddMatchTime(true);
    Beeps.clear();
    std::vector<std::string> wrong;
    std::set<int> heard;
    bool stalled = false;
    float left = CurrentMatchDuration - MatchTime;
    while (left > 0) {
      float step = r.frame;
      if (!stalled && r.stall > 0 && left < r.stall_at) {
        step = r.stall;
        stalled = true;
      }
      const size_t beeps = Beeps.size();
      TickMatchClock(step);
      const float now_left = std::max(CurrentMatchDuration - MatchTime, 0.0f);
      std::vector<int> crossed;
      // Reaching no time left is silent.
      for (int s = int(std::floor(left)); s > now_left && now_left > 0; --s)
        if (beeping(s)) crossed.push_back(s);
      const size_t n = Beeps.size() - beeps;
      if (n != (crossed.empty() ? 0u : 1u) || (n == 1 && !heard.insert(crossed.front()).second))
        wrong.push_back(std::to_string(n) + " beeps from " + std::to_string(left) + " s left to " +
                        std::to_string(now_left));
      left = now_left;
    }
    if (r.adds) EXPECT_GT(PendingAddedTime, 0) << "the time ran out while added time still eased in";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " steps, the first: " << (wrong.empty() ? "" : wrong.front());
    if (r.stall == 0) EXPECT_EQ(heard.size(), 31u) << "1:00 and each of the last 30 s";
  }
  level::ResetMatchClock(saved_duration);  // no added time left easing in for later tests
  MatchTime = saved_time;
  Overtime = saved_overtime;
  FramePaused = saved_paused;
  frontend::PlayCountdownBeep = saved_play;
  FrontEnd.TickCountdownBeep = saved_hook;
}

}  // namespace
