// What the game knows about a character beyond its body ("char"): its role, the conversation
// group it stands in, what each hand holds, what it attends to, which situation owns its goal, its
// per-situation records, its portrait and the sniper's mark.
//
// Conversation groups, situations, the spy's id, the shot character and net ids belong to the
// layers above the object system; they reach this record through `character::Services`, which
// those layers fill at start-up. Left empty, a character belongs to no group, no situation labels
// it and net ids fall back to object ids, which is what a tool or a test without them wants.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "object/object_manager.h"

class RigCoreAnimation;
struct conversation_data;

namespace situations {
struct situation;
struct situation_data;
}  // namespace situations

namespace character {

struct character_data;

struct character_services {
  // conversation_data::IsMember (person, arrived).
  bool (*IsGroupMember)(conversation_data* group, character_data* person, bool arrived) = nullptr;
  // The group's people, in order.
  size_t (*GroupSize)(conversation_data* group) = nullptr;
  character_data* (*GroupPerson)(conversation_data* group, size_t i) = nullptr;
  // conversation_data::Leave (person); clears the person's group and slot.
  void (*LeaveGroup)(conversation_data* group, character_data* person) = nullptr;
  // The first label any situation gives the character, asking them in their fixed order; null
  // when none does.
  const char* (*SituationLabel)(int mode, character_data* c, float colour[3]) = nullptr;
  uint32_t (*SpyID)() = nullptr;
  character_data* (*CharacterSniped)() = nullptr;
  uint8_t (*ObjectIDToNetID)(uint32_t object_id) = nullptr;
};

extern character_services Services;

enum identity : int { PARTYGOER = 0, SECURITY_GUARD = 1, WAITER = 2 };
constexpr int MODE_SNIPER = 2;

struct character_data : object_system::subsystem {
  uint8_t roster_index = 0;
  RigCoreAnimation* core_choose = nullptr;
  float extra_f32 = 0;
  conversation_data* group = nullptr;
  uint32_t group_slot = 0;
  float group_angle = 0;
  uint32_t object_of_interest = 0;
  uint32_t holding_right = 0;
  bool disposable_right = false;
  uint32_t holding_left = 0;
  bool disposable_left = false;
  situations::situation* GoalOwner_ = nullptr;
  bool goal_released = true;
  uint32_t goal_tick = 0;
  uint32_t goal_free_tick = 0;
  std::map<situations::situation*, situations::situation_data*> situation_data;  // records not owned
  std::vector<uintptr_t> extra_list;
  bool is_ai_controlled = true;
  bool is_cast = false;
  bool is_special = false;
  bool is_sniped = false;
  bool is_flagged = false;
  int Identity = PARTYGOER;
  bool key_up = false, key_down = false, key_left = false, key_right = false;
  int marked_mode = 0;
  uint32_t portrait_texid = 0;
  bool extra_bytes[2] = {false, false};
  int walk_cell_x = -1, walk_cell_y = -1;

  explicit character_data(object_system::object* owner) : subsystem(object_system::SUBSYSTEM_CHARACTER, owner) {}

  bool IsGoalOwner(const situations::situation* s) const { return GoalOwner_ == s; }
  bool AcquireGoal(situations::situation* s) {
    if (goal_released && goal_free_tick <= goal_tick) {
      GoalOwner_ = s;
      goal_released = false;
    }
    return GoalOwner_ == s;
  }
  // A released goal can be taken again only from the next tick.
  void ReleaseGoal(situations::situation* Owner);

  bool IsParticipatingInGroup();
  bool IsParticipatingInSameGroup(character_data* other);
  bool IsAloneInGroup();
  const char* GetLabel(int mode, float colour[3], bool* fromSituation);
  bool ReleaseHeld(bool right);
};

inline character_data* GetSubsystem(object_system::object* o) {
  return static_cast<character_data*>(object_system::GetSubsystem(o, object_system::SUBSYSTEM_CHARACTER));
}
inline character_data* GetSubsystem(uint32_t id) { return GetSubsystem(object_system::GetObject(id)); }

// Brightness factor for drawing a character with the sniper's mark.
float GetMarkedModeScale(int marked_mode);
void ResetCharacterData(character_data* c, bool full);
// True when a is listed before b.
bool CompareForDisplay(const character_data* a, const character_data* b);

}  // namespace character
