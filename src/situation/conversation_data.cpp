/*
 * Keeps the members of a conversation circle in order and finds room for newcomers. Join and Leave
 * change the member list and the counter, then _Update recomputes the angles from the walking
 * goals and sorts by them. GetStandPositions turns those angles into free arcs, from which
 * PickStandPosition draws a point and a facing. The arcs are thus only as fresh as the last
 * _Update. InstallConversationServices exposes the operations as hooks.
 */
#include "situation/conversation_data.h"

#include <algorithm>
#include <cmath>

#include "base/assert.h"
#include "base/math1d.h"
#include "base/mathutils.h"
#include "base/profiler.h"
#include "base/random.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "world/level.h"

using character::character_data;

namespace {
constexpr float RealPi = 3.14159265358979f;

// The member's walking goal; its position when it has no path record.
vector_3 GoalOf(const character_data* c) {
  // Taking the goal rather than the present position lets a guest who is still walking in hold its
  // place on the circle.
  if (pathing::pathing_state* p = pathing::GetSubsystem(c->Object)) return p->goal;
  return c->Object ? c->Object->Position : vector_3();
}
}  // namespace

// The ratios come from a circle of radius 0.9, which gets an inner radius of 0.4 and an outer one
// of 1.7; other sizes scale with it.
conversation_data::conversation_data(const vector_3& c, float r)
    : radius(r), inner_radius(r * 0.4f / 0.9f), outer_radius(r * 1.7f / 0.9f), centre(c) {}

bool conversation_data::IsMember(character_data* person, bool arrived) const {
  ASSERT(person);
  if (!person || person->group != this) return false;
  if (person->group_slot == 0 || person->group_slot > join_counter) return false;
  if (arrived) {
    pathing::pathing_state* p = pathing::GetSubsystem(person->Object);
    if (!p || p->status != pathing::PATH_success) return false;
  }
  ASSERT(std::find(people.begin(), people.end(), person) != people.end());
  ASSERT(person->group_angle <= 2.001 * RealPi);
  return true;
}

// An arrived member is turned away without touching the counter or timer. The caller must have
// left any earlier group, because the group pointer is overwritten here and the old list is not.
void conversation_data::Join(character_data* person) {
  ASSERT(person);
  if (!person || IsMember(person, true)) return;
  ++join_counter;
  timer = 0;
  // A member still walking in joins again without a second place in the list.
  if (std::find(people.begin(), people.end(), person) == people.end()) people.push_back(person);
  person->group = this;
  person->group_slot = join_counter;
  _Update();
}

void conversation_data::Leave(character_data* person) {
  ASSERT(person);
  ++join_counter;
  timer = 0;
  if (!person) return;
  people.erase(std::remove(people.begin(), people.end(), person), people.end());
  // Someone who already belongs to another group keeps that membership; only the link to this
  // group is cleared.
  if (person->group == this) {
    person->group = nullptr;
    person->group_slot = 0;
  }
  if (talker == person) talker = nullptr;
  if (next_talker == person) next_talker = nullptr;
  if (last_talker == person) last_talker = nullptr;
  _Update();
}

// The first entry supplies the zero angle, so when it leaves, the next one takes over and the rest
// shift. With goals at 90 and 45 degrees, the second member gets -45, raised to 315.
void conversation_data::_Update() {
  PROF_ZONE("conversation_data::_Update");
  for (size_t i = 0; i < people.size(); ++i) {
    character_data* c = people[i];
    ASSERT(c && (c->group == this));
    if (!c) continue;
    const vector_3 goal = GoalOf(c);
    const float a = std::atan2(goal.y - centre.y, goal.x - centre.x);
    if (i == 0) {
      base_angle = a;
      c->group_angle = 0;
    } else {
      float g = WrapAngle(a - base_angle);
      if (g < 0) g += 2 * RealPi;
      c->group_angle = g;
    }
  }
  std::stable_sort(people.begin(), people.end(),
                   [](const character_data* a, const character_data* b) { return a->group_angle < b->group_angle; });
}

bool conversation_data::GetStandPositions(std::vector<opening>* out) const {
  out->clear();
  // Angle that 0.3 units of arc take up midway between the inner radius and the radius. For a
  // radius of 0.9 that is 0.3 / 0.65, about 0.46 rad.
  const float w = 0.3f / ((radius + inner_radius) * 0.5f);
  const size_t n = people.size();
  if (n == 0) {
    out->push_back({WrapAngle(std::floor(MatchTime / 10.0f)), RealPi});
  } else if (n == 1) {
    ASSERT(people[0]->group_angle == 0);
    out->push_back({RealPi + base_angle, RealPi - w});
  } else {
    for (size_t i = 1; i < n; ++i) {
      // With w at 0.46, a gap of 1.5 rad passes the 0.92 limit and leaves a half width of 0.29.
      const float gap = people[i]->group_angle - people[i - 1]->group_angle;
      if (gap > 2 * w) out->push_back({base_angle + people[i - 1]->group_angle + gap / 2, gap / 2 - w});
    }
    // The loop covers neighbours in the list; this is the remaining gap from the last member round
    // to the first.
    const float gap = 2 * RealPi - people[n - 1]->group_angle;
    if (gap > 2 * w) out->push_back({base_angle + people[n - 1]->group_angle + gap / 2, gap / 2 - w});
  }
  // Stable, so equal widths come out the same on every machine.
  std::stable_sort(out->begin(), out->end(),
                   [](const opening& a, const opening& b) { return a.half_width > b.half_width; });
  return !out->empty();
}

bool conversation_data::PickStandPosition(vector_3* position, float* facing) const {
  std::vector<opening> gaps;
  if (!GetStandPositions(&gaps)) return false;
  float total = 0;
  size_t choice = 0;
  for (size_t i = 0; i < gaps.size(); ++i) {
    const float ha = gaps[i].half_width;
    ASSERT(ha > 0);
    const float weight = ha * ha * ha * ha;
    total += weight;
    // One-pass weighted draw: a later arc replaces the choice with its share of the total so far.
    // The fourth power favours wide arcs strongly, so half widths 2 and 1 are picked 16 to 1.
    if (float(genrand_real2()) * total < weight) choice = i;
  }
  ASSERT(choice < gaps.size());
  const float t = (morricklib::RandomClippedGaussian(true).x + 1) / 2;
  const float R = t * radius + (1 - t) * inner_radius;
  const float angle = (morricklib::RandomBetaSymmetric(1.3f) * 2 - 1) * gaps[choice].half_width + gaps[choice].angle;
  *position = centre + vector_3(std::cos(angle) * R, std::sin(angle) * R, 0);
  *facing = angle + 1.5707964f;
  return true;
}

void InstallConversationServices() {
  LevelHooks.MakeConversationGroup = [](const vector_3& centre, float radius) {
    return new conversation_data(centre, radius);
  };
  LevelHooks.FreeConversationGroup = [](conversation_data* g) { delete g; };
  // These wrappers accept a null group and answer false, zero, null or do nothing.
  character::Services.IsGroupMember = [](conversation_data* g, character_data* c, bool arrived) {
    return g && g->IsMember(c, arrived);
  };
  character::Services.GroupSize = [](conversation_data* g) { return g ? g->people.size() : size_t(0); };
  character::Services.GroupPerson = [](conversation_data* g, size_t i) {
    return g && i < g->people.size() ? g->people[i] : nullptr;
  };
  character::Services.LeaveGroup = [](conversation_data* g, character_data* c) {
    if (g) g->Leave(c);
  };
}
