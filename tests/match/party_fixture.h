// A small party for the scheduler's tests: real characters (skeleton, clips, animation record,
// path state, character record) made through the object manager on an open floor, a level with
// conversation groups and a guard post, and a headless fixed-step driver whose per-frame update
// walks and animates every character. The seed comes from the test; round events are listed with
// the frame they were pushed in.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/random.h"
#include "drinks_world_fixture.h"
#include "match/spy_server_schedule.h"
#include "object/animation_fixture.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "shell/input_state.h"
#include "situation/check_watch.h"
#include "situation/behaviour_animations.h"
#include "situation/conversation.h"
#include "situation/conversation_data.h"
#include "situation/registry.h"
#include "world/level.h"

namespace party_test {

inline std::vector<std::string>* EventLog = nullptr;
inline uint32_t Frame = 0;
inline uint32_t SpyObject = 0;
inline std::vector<character_data*>* Cast = nullptr;

inline void UpdateCast(float dt) {
  for (character_data* c : *Cast) {
    // As the world's update does: the marks of the last frame are dropped before the next.
    if (animation::animated_model* am = animation::GetSubsystem(c->Object)) am->Events.clear();
    if (pathing::pathing_state* ps = pathing::GetSubsystem(c->Object)) pathing::pathUpdate(ps, dt);
    if (animation::animated_model* am = animation::GetSubsystem(c->Object)) {
      animation::TickAnimation(am);
      animation::Update(am, dt);
    }
  }
  if (item_test::Log) item_test::FollowParents();
}

// The least distance on the floor between two characters of the cast.
inline float ClosestPair(const std::vector<character_data*>& cast) {
  float closest = FLT_MAX;
  for (size_t i = 0; i < cast.size(); ++i)
    for (size_t j = i + 1; j < cast.size(); ++j) {
      const vector_3 d = cast[i]->Object->Position - cast[j]->Object->Position;
      closest = std::min(closest, std::sqrt(d.x * d.x + d.y * d.y));
    }
  return closest;
}
// Each stamp blocks the cells next to it, so two walkers' cells are two apart; mid-step they come
// closer, but not to within this.
inline constexpr float MinimumApart = 0.2f;

}  // namespace party_test

class PartyTest : public AnimationTest {
 protected:
  static constexpr float Dt = 1.0f / 60.0f;

  void SetUp() override {
    AnimationTest::SetUp();
    // As in a fresh process: what the last test drew (a drink for the spy or not) stays there.
    init_genrand(5489);
    MakeMap(120, 120, 1);
    InstallConversationServices();
    using namespace anim_test;
    situations::AnimationSets.listens = {Clip(CLIP_A)};
    situations::AnimationSets.listen_pauses = {Clip(CLIP_B)};
    situations::AnimationSets.talks = {Clip(CLIP_C)};
    situations::AnimationSets.covers = {Clip(CLIP_B)};
    situations::AnimationSets.guards = {Clip(CLIP_A), Clip(CLIP_B), Clip(CLIP_C)};
    situations::AnimationSets.deads = {Clip(CLIP_REACH)};
    items_.Install(core_.get(), [this](const std::string& name) { return DataPath(name); });
    party_test::EventLog = &events_;
    party_test::Cast = &cast_;
    party_test::Frame = 0;
    party_test::SpyObject = 0;
    MatchTime = 0;
    situations::Services.SpyID = [] { return party_test::SpyObject; };
    situations::Services.PushRoundEvent = [](const char* code, uint32_t, uint32_t, uint32_t, uint32_t) {
      party_test::EventLog->push_back(std::to_string(party_test::Frame) + " " + code);
    };
    spy_server::ScheduleHooks.UpdateObjects = &party_test::UpdateCast;
    saved_level_ = Level;
    Level = &level_;
    CharacterSniped = nullptr;
    for (situations::situation* s : situations::AllSituations) s->SetParams(nullptr);
    TakeAsserts();
  }
  void TearDown() override {
    situations::ReleaseSpyWatch();
    for (character_data* c : cast_) {
      if (c->group) c->group->Leave(c);
      situations::FreeCharacterRecords(c);
    }
    cast_.clear();
    for (conversation_data* g : level_.ConversationGroups) delete g;
    level_.ConversationGroups.clear();
    Level = saved_level_;
    CharacterSniped = nullptr;
    situations::Services = {};
    situations::AnimationSets = {};
    situations::SuspectedAgentIDs.clear();
    spy_server::ScheduleHooks = {};
    spy_server::FrameInput = {};
    party_test::EventLog = nullptr;
    party_test::Cast = nullptr;
    items_.Remove();
    MatchTime = 0;
    AnimationTest::TearDown();
  }

  static vector_3 Cell(int x, int y) {
    vector_3 p;
    pathing::pathCellToWorld(&p, x, y, 0);
    return p;
  }
  conversation_data* AddGroup(int x, int y, float radius = 0.9f) {
    auto* g = new conversation_data(Cell(x, y), radius);
    level_.ConversationGroups.push_back(g);
    return g;
  }
  character_data* AddCharacter(int identity, int x, int y) {
    animation::animated_model* am = MakeCharacter();
    object_system::object* o = am->Object;
    auto* ps = new pathing::pathing_state(o);
    ps->walk_cycle = {anim_test::CLIP_WALK, 1.0f, 1.0f, 0.2f, 0.4f, 0.2f};
    ps->run_cycle = {anim_test::CLIP_WALK, 2.0f, 1.0f, 0.2f, 0.4f, 0.2f};
    auto* cd = new character_data(o);
    cd->Identity = identity;
    cd->is_cast = identity != character::PARTYGOER;
    o->Position = Cell(x, y);
    pathing::pathRestampCharacter(ps);
    cast_.push_back(cd);
    return cd;
  }
  // One frame of the party.
  void Step(bool tick_spy = true) {
    spy_server::DoServerObjectTicks(Dt, tick_spy);
    ++party_test::Frame;
    MatchTime += Dt;
  }
  void Run(float seconds) {
    for (int i = 0, n = int(seconds / Dt + 0.5f); i < n; ++i) Step();
  }
  template <class T>
  T* Record(situations::situation& s, character_data* cd) {
    return situations::GetData<T>(&s, cd, false);
  }

  item_test::item_world items_;
  level level_{nullptr};
  level* saved_level_ = nullptr;
  std::vector<character_data*> cast_;
  std::vector<std::string> events_;
};
