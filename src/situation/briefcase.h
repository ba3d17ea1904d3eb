// The briefcase behaviour: the ambassador (the scientist) starts with a briefcase in his right
// hand and after a while puts it down and walks off without it. Other guests nearby may carry it
// back to him (couriers): pick it up, look about with it, walk it to him and hand it over, or give
// up and set it down somewhere, after which they keep away for 20 s. The human spy has the same
// through "Pick Up Briefcase", "Hand Off Briefcase" and "Put Down Briefcase". While it lies on the
// floor the briefcase marks its cell of the walking map with the value 8, so walkers go round it.
#pragma once

#include <cstdint>

#include "base/random.h"
#include "situation/situation.h"

namespace situations {

constexpr uint8_t BriefcasePathValue = 8;

struct briefcase_data : situation_data {
  enum : uint32_t {
    SCIENTIST_HOLDING_BRIEFCASE, SCIENTIST_LEAVING_BRIEFCASE, SCIENTIST_LEFT_BRIEFCASE, SCIENTIST_ACCEPTING_BRIEFCASE,
    COURIER_SPY_HOLDING_BRIEFCASE, COURIER_WALKING_TO_BRIEFCASE, COURIER_LOOKING_WITH_BRIEFCASE,
    COURIER_WALKING_TO_SCIENTIST, COURIER_WAITING_AFTER_HANDOFF, COURIER_STOP_AND_PUT_DOWN_BRIEFCASE,
    COURIER_STOP_AND_HAND_OFF_BRIEFCASE, COURIER_PICKING_UP_BRIEFCASE, COURIER_PUTTING_DOWN_BRIEFCASE,
    COURIER_TURNING_TO_BRIEFCASE, COURIER_TURN_WITH_BRIEFCASE, COURIER_HANDING_BRIEFCASE, INVALID
  };
  uint32_t State = INVALID;
  uint32_t PrevState = INVALID;
  float timer = 0;
  uint8_t Dispose = 0;
  uint8_t GaveUp = 0;
  uint32_t Failures = 0;
  uint8_t Turn = 0;
  uint8_t PlayingCycle = 0;
  int32_t CycleId = -1;
  uint8_t Bailing = 0;
  uint8_t GoalSet = 0;
  // The courier's hysteresis: it always walks back from beyond the outer return distance, and
  // waits for a walking scientist within the moving-wait distances; drawn anew at every reset.
  float AlwaysReturnInnerDistance2 = 0;
  float AlwaysReturnOuterDistance2 = 0;
  float MovingWaitInnerDistance2 = 0;
  float MovingWaitOuterDistance2 = 0;

  briefcase_data() { Reset(INVALID); }
  void Reset() override { Reset(INVALID); }
  void Reset(uint32_t state) {
    State = state;
    PrevState = INVALID;
    timer = 0;
    Dispose = GaveUp = 0;
    Failures = 0;
    Turn = PlayingCycle = 0;
    CycleId = -1;
    Bailing = GoalSet = 0;
    const float a = 3.5f + 2.0f * float(genrand_real1());
    const float b = 1.5f + float(genrand_real1());
    AlwaysReturnInnerDistance2 = a * a;
    AlwaysReturnOuterDistance2 = (a + 1) * (a + 1);
    MovingWaitInnerDistance2 = b * b;
    MovingWaitOuterDistance2 = (b + 1) * (b + 1);
    ASSERT(MovingWaitOuterDistance2 > MovingWaitInnerDistance2);
    ASSERT(AlwaysReturnInnerDistance2 > MovingWaitOuterDistance2);
    ASSERT(AlwaysReturnOuterDistance2 > AlwaysReturnInnerDistance2);
  }
  void SetState(uint32_t s) {
    PrevState = State;
    State = s;
  }
  uint32_t GetState() override { return State; }
};

const char* BriefcaseStateName(uint32_t state);

// The object id of the ambassador, whose briefcase it is (the bug-ambassador mission's target);
// without it there is no briefcase.
extern uint32_t (*BriefcaseAmbassadorID)();

uint32_t BriefcaseObjectID();
uint32_t BriefcaseScientistID();
briefcase_data* GetBriefcaseData(character_data* cd, bool create);

// A courier's give-up chance grows with every roll of a trip: 25 %, 10 %, 50 %, then certain.
// Counts the roll in failures; true when the courier gives up.
bool GiveUpRoll(uint32_t* failures);
// There is room to set the case down beside the character, and to stand beside it afterwards.
bool CanPutDownBriefcase(character_data* cd);

}  // namespace situations
