// The conversation behaviour: AI guests walk to a group, find a place on its circle, listen, take
// turns speaking and leave again; the human spy gets the talking actions. Who speaks in a group is
// settled once a frame in PostTick.
#pragma once

#include <cstdint>
#include <vector>

#include "situation/situation.h"

struct conversation_data;

namespace situations {

struct character_conversation_data : situation_data {
  enum : uint32_t {
    WALKING_TO_GROUP, WALKING_TO_GROUP_POINT, WAITING_TO_FIDGET, TALKING, INTERRUPTED, LISTENING, FINISHING, NONE
  };
  uint32_t State = NONE;
  float Timer = 0;
  float WaitTimer = 0;
  conversation_data* PreviousGroup = nullptr;
  uint8_t Bail = 0;
  uint8_t Lonely = 0;

  void Reset() override {
    State = NONE;
    Timer = WaitTimer = 0;
    PreviousGroup = nullptr;
    Bail = Lonely = 0;
  }
  uint32_t GetState() override { return State; }
};

const char* ConversationStateName(uint32_t state);

// The object ids of the characters the double-agent mission suspects (filled by that mission).
extern std::vector<uint32_t> SuspectedAgentIDs;
bool IsSuspectedAgent(character_data* cd);
bool SuspectedAgentInGroup(character_data* cd, conversation_data* g);

// The weight of a group of n members in a guest's choice.
float GroupWeight(size_t n);
// A guest's pick among the level's groups (never `previous`, never one without an opening, and for
// a suspected agent never one holding another suspect); one draw per eligible group. Null when
// none is eligible.
conversation_data* ChooseGroup(character_data* cd, const std::vector<conversation_data*>& groups,
                               conversation_data* previous);

// The spy's view of who speaks in its group: a flat triangle on the floor from the group's centre
// towards the last, the current and the next speaker. PostTick settles them during the behaviour
// pass, which draws nothing on screen; they are kept for the frame and drawn by the behaviour's
// DrawWorld in the render pass.
struct talker_cone {
  float colour[4];
  vector_3 corners[3];
};
// This frame's cones; every PostTick starts the list afresh.
const std::vector<talker_cone>& TalkerCones();
// Adds c's cone (towards its position from centre, at the floor height given) to this frame's.
void DrawTalkerCone(character_data* c, const float colour[4], const vector_3& centre, float height);

}  // namespace situations
