// Check watch: the human spy, standing in a window's look area with the right hand free, may look
// at its watch ("Check Watch"), or do so under the action test to win 45 s more for the round
// ("Check Watch to Add Time"). The time is added once the watch-check animation is more than 80 %
// through, whatever the test's result; only a green result eases it in on the sniper's clock, and
// a red one beeps. Walking away while the test runs cancels it with the same beep.
//
// While the spy looks at it, an empty dynamic object made per level stands for the watch in the
// right hand. It is a dynamic object, so it never enters the table of static objects the two
// machines share: its id differs between them.
#pragma once

#include <cstdint>

#include "situation/situation.h"

namespace situations {

class situation_check_watch final : public situation {
 public:
  situation_check_watch() : situation(false, true, false) {}
  ~situation_check_watch() = default;

  // The Spy action's test state as last seen (player_control values).
  int32_t SpyCheck = 0;
  uint32_t SpyWatchID = 0;
  // The window whose look area holds the spy this frame; 0 none.
  uint32_t look = 0;

  float Score(character_data* cd) override;
  void CharacterTick_Phase1(float dt, character_data* cd, player_control::state* control) override;
  void CharacterTick_Phase2(float dt, character_data* cd, player_control::state* control) override;
  void CharacterTick_Phase3(float dt, character_data* cd, player_control::state* control) override;
  const char* GetContentName() override { return "check_watch"; }
  void SetParams(const char* params) override;
  void GetDebugString(morricklib::text_block& text, character_data* cd) override;

 private:
  void StartWatchCheck(character_data* cd);
};

// Destroys the spy's watch object, if there is one (the situation makes a new one at its next set-up).
void ReleaseSpyWatch();

}  // namespace situations
