// Conversation groups: the fixed places on a level where guests stand in a circle and talk.
//
// A group is a circle of `radius` with its members, who speaks, who speaks next and who spoke
// last. Members keep their place on the circle as an angle from the first member's walking goal
// (`base_angle`), and `people` stays sorted by that angle, so the free places (openings) are the
// gaps between neighbours wider than two people. `join_counter` rises at every Join and Leave; a
// character is a member only while its `group_slot` (the counter at its Join) is set and not
// above the counter, so a stale record never counts.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"

namespace character {
struct character_data;
}

struct conversation_data {
  struct opening {
    float angle;       // centre of the free arc, radians
    float half_width;  // radians
  };

  float radius;
  float inner_radius;
  float outer_radius;
  std::vector<character::character_data*> people;
  float timer = 0;
  character::character_data* talker = nullptr;
  character::character_data* next_talker = nullptr;
  character::character_data* last_talker = nullptr;
  float talk_timer = 0;
  float base_angle = 0;
  vector_3 centre;
  uint32_t join_counter = 1;

  conversation_data(const vector_3& centre, float radius);

  bool IsMember(character::character_data* person, bool arrived) const;
  void Join(character::character_data* person);
  void Leave(character::character_data* person);
  void _Update();
  // The free arcs, widest first; false when there is none. An empty group offers the whole circle
  // centred on a direction that turns every 10 seconds of match time.
  bool GetStandPositions(std::vector<opening>* out) const;
  bool PickStandPosition(vector_3* position, float* facing) const;
};

// Gives the level loader this record to build its groups with, and the character record its
// group operations.
void InstallConversationServices();
