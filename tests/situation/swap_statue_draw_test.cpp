// The swapped statue's blink is drawn from the mission's timer, which idles at the largest float
// while the spy's action test runs.
#include <cfloat>

#include "shell/dispatch.h"
#include "situation/registry.h"
#include "situation/swap_statue.h"
#include "situation_fixture.h"

namespace {

class SwapStatueDraw : public SituationTest {};

TEST_F(SwapStatueDraw, AnyTimerIsDrawnWithoutLeavingTheIntRange) {
  auto& swap = static_cast<situations::mission_swap_statue&>(situations::SwapStatue);
  swap.SetParams(nullptr);
  GameMode = MODE_SPY;
  object_system::object* statue = object_system::CreateObject(true);
  swap.SwapStatueID = statue->ID;
  // The idle value, values past any int, and the blink's own range.
  for (float timer : {FLT_MAX, 3.0e9f, -3.0e9f, 2.5f, 0.4f, -0.4f, 0.0f}) {
    swap.Timer = timer;
    swap.DrawWorld(1.0f / 60.0f);
  }
  swap.SetParams(nullptr);
  EXPECT_EQ(swap.SwapStatueID, 0u);
  EXPECT_TRUE(TakeAsserts().empty());
}

}  // namespace
