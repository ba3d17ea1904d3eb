// The match clock's countdown beeps, step by step.
#include <gtest/gtest.h>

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
    EXPECT_NEAR(frontend::CountdownBeepVolume(c.time, c.dt, c.duration, c.overtime), c.volume, 1e-4f) << c.what;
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
  EXPECT_FALSE(frontend::TickCountdownBeep(1));
  EXPECT_EQ(MatchTime, 179.5f);
  EXPECT_TRUE(Beeps.empty());
  FramePaused = 0;
  EXPECT_FALSE(frontend::TickCountdownBeep(0.25f));
  EXPECT_EQ(MatchTime, 179.75f);
  EXPECT_TRUE(frontend::TickCountdownBeep(0.5f)) << "the time runs out in this step";
  EXPECT_TRUE(Beeps.empty());
  EXPECT_FALSE(frontend::TickCountdownBeep(0.5f));
  Overtime = 1;
  Beeps.clear();
  for (int i = 0; i < 40; ++i) frontend::TickCountdownBeep(0.05f);  // two seconds of overtime
  EXPECT_EQ(Beeps.size(), 8u);
  MatchTime = saved_time;
  CurrentMatchDuration = saved_duration;
  Overtime = saved_overtime;
  FramePaused = saved_paused;
  frontend::PlayCountdownBeep = saved_play;
}

}  // namespace
