// Shared by the mission tests: real characters (skeleton, clips, animation record, path state,
// character record) on an open floor, the human spy among them, and a headless fixed-step driver.
// Each frame runs the situations given to it for the spy (phase 1 of all, then phase 2, then
// phase 3, as the scheduler does), then walks and animates everyone. The scripted spy presses the
// actions it was offered the way the player's buttons do: an action without a test comes back
// white at once, one with a test shows TESTING until the script gives it a result, and a result
// lasts one frame. Round events are recorded with their objects.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/arithmetic_coder.h"
#include "object/animation_fixture.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "situation/check_watch.h"
#include "situation/behaviour_animations.h"
#include "situation/character_fields.h"
#include "situation/conversation.h"
#include "situation/conversation_data.h"
#include "situation/mission_services.h"
#include "situation/player_actions.h"
#include "situation/registry.h"
#include "world/characters.h"

namespace mission_test {

struct event {
  std::string code;
  uint32_t object, secondary, flags, value;
};
inline std::vector<event>* Events = nullptr;
inline uint32_t SpyObject = 0;
inline std::map<uint32_t, uint8_t>* NetIDs = nullptr;

}  // namespace mission_test

class MissionTest : public AnimationTest {
 protected:
  static constexpr float Dt = 1.0f / 60.0f;

  void SetUp() override {
    AnimationTest::SetUp();
    MakeMap(120, 120, 1);
    InstallConversationServices();
    using namespace anim_test;
    situations::AnimationSets.listens = {Clip(CLIP_A)};
    situations::AnimationSets.listen_pauses = {Clip(CLIP_B)};
    situations::AnimationSets.talks = {Clip(CLIP_C)};
    saved_mode_ = GameMode;
    GameMode = MODE_SPY;
    mission_test::Events = &events_;
    mission_test::SpyObject = 0;
    mission_test::NetIDs = &net_ids_;
    situations::Services.SpyID = [] { return mission_test::SpyObject; };
    situations::Services.PushRoundEvent = [](const char* code, uint32_t o, uint32_t o2, uint32_t f, uint32_t v) {
      mission_test::Events->push_back({code, o, o2, f, v});
    };
    situations::Services.ObjectIDToNetID = [](uint32_t id) -> uint8_t {
      auto it = mission_test::NetIDs->find(id);
      return it == mission_test::NetIDs->end() ? 0 : it->second;
    };
    situations::Services.NetIDToObjectID = [](uint8_t net) -> uint32_t {
      for (auto& [id, n] : *mission_test::NetIDs)
        if (n == net) return id;
      return 0;
    };
    for (situations::situation* s : situations::AllSituations) {
      s->SetParams(nullptr);
      // A preview's countdown is kept in the mission's own tree for the process (its next preview
      // goes on from it); the next test's preview starts from none.
      if (property* p = s->properties.Get())
        if (FindSubPropertyByName(p, "preview|countdown")) SetSubPropertyFloat(p, "preview|countdown", 0.0f);
    }
    player_control::ATPCachedActionTestResult = 0;
    player_control::ATPResultsTime = 10;
  }
  void TearDown() override {
    character::LoadedCharacters.clear();
    for (character_data* c : cast_) {
      if (c->Object->Flags & object_system::object::UNMANAGED) object_system::AddObjectToManager(c->Object);
      if (c->group) c->group->Leave(c);
      situations::FreeCharacterRecords(c);
    }
    for (conversation_data* g : groups_) delete g;
    for (situations::situation* s : situations::AllSituations) {
      s->SetParams(nullptr);
      // A preview's countdown is kept in the mission's own tree for the process (its next preview
      // goes on from it); the next test's preview starts from none.
      if (property* p = s->properties.Get())
        if (FindSubPropertyByName(p, "preview|countdown")) SetSubPropertyFloat(p, "preview|countdown", 0.0f);
    }
    situations::ReleaseSpyWatch();
    situations::Services = {};
    situations::AnimationSets = {};
    for (RigCoreAnimation** a : {&character::core_plant_bug_stand_left, &character::core_plant_bug_stand_right,
                                 &character::core_plant_bug_walk_left, &character::core_plant_bug_walk_right,
                                 &character::core_walk, &character::core_walk_cough_small, &character::core_walk_cough_big,
                                 &character::core_book_hidefilm_white, &character::core_book_hidefilm_bad,
                                 &character::core_book_hidefilm_good, &character::core_book_hidefilm_bail})
      *a = nullptr;
    for (character::anim_set* s : {&character::core_talk_coughs, &character::core_contacts, &character::core_book_reads,
                                   &character::core_book_raises, &character::core_book_lowers, &character::core_book_gets,
                                   &character::core_book_puts})
      s->clear();
    situations::MissionServices = {};
    situations::SuspectedAgentIDs.clear();
    GameMode = saved_mode_;
    mission_test::Events = nullptr;
    mission_test::NetIDs = nullptr;
    AnimationTest::TearDown();
  }

  static vector_3 Cell(int x, int y) {
    vector_3 p;
    pathing::pathCellToWorld(&p, x, y, 0);
    return p;
  }
  character_data* AddCharacter(const vector_3& at, float facing = 0) {
    animation::animated_model* am = MakeCharacter();
    object_system::object* o = am->Object;
    auto* ps = new pathing::pathing_state(o);
    ps->walk_cycle = {anim_test::CLIP_WALK, 1.0f, 1.0f, 0.2f, 0.4f, 0.2f};
    ps->run_cycle = {anim_test::CLIP_WALK, 2.0f, 1.0f, 0.2f, 0.4f, 0.2f};
    auto* cd = new character_data(o);
    o->Position = at;
    o->Facing = facing;
    ps->goal = at;
    pathing::pathRestampCharacter(ps);
    cast_.push_back(cd);
    net_ids_[o->ID] = uint8_t(net_ids_.size() + 1);
    return cd;
  }
  character_data* AddSpy(const vector_3& at, float facing = 0) {
    character_data* spy = AddCharacter(at, facing);
    spy->is_ai_controlled = false;
    mission_test::SpyObject = spy->Object->ID;
    spy_ = spy;
    return spy;
  }
  void Place(character_data* c, const vector_3& at) {
    c->Object->Position = at;
    pathing::pathing_state* ps = pathing::GetSubsystem(c->Object);
    ps->goal = at;
    pathing::pathRestampCharacter(ps);
  }
  conversation_data* AddGroup(const vector_3& centre, float radius = 0.9f) {
    auto* g = new conversation_data(centre, radius);
    groups_.push_back(g);
    return g;
  }
  // Guests of the roster not yet cast, as the level's activation leaves them.
  std::vector<character_data*> Roster(int n) {
    std::vector<character_data*> r;
    for (int i = 0; i < n; ++i) {
      character_data* c = AddCharacter(Cell(20 + 3 * i, 20));
      object_system::RemoveObjectFromManager(c->Object);
      c->Object->Flags |= object_system::object::UNMANAGED;
      character::LoadedCharacters.push_back(c);
      r.push_back(c);
    }
    return r;
  }
  static animation::animated_model* Anim(character_data* c) { return animation::GetSubsystem(c->Object); }

  // One frame: the spy's situations, then everyone's paths and animations.
  void Step() {
    using namespace player_control;
    control_data& spy_set = control_.Spy;
    if (result_shown_ && spy_set.ActionTestResult >= RESULT_MIN) {
      spy_set.ActionTestResult = OFF;
      spy_set.Owner = nullptr;
      control_.Focus = nullptr;
    }
    result_shown_ = spy_set.ActionTestResult >= RESULT_MIN;
    control_.Normal.Actions.clear();
    spy_set.Actions.clear();
    for (character_data* c : cast_) ++situations::TickCount(c);
    if (spy_) {
      for (situations::situation* s : run_) s->CharacterTick_Phase1(Dt, spy_, &control_);
      for (situations::situation* s : run_) s->CharacterTick_Phase2(Dt, spy_, &control_);
      situations::Requests(spy_).clear();
      for (situations::situation* s : run_) s->CharacterTick_Phase3(Dt, spy_, &control_);
    }
    for (character_data* c : cast_) {
      if (pathing::pathing_state* ps = pathing::GetSubsystem(c->Object)) pathing::pathUpdate(ps, Dt);
      animation::animated_model* am = Anim(c);
      animation::TickAnimation(am);
      animation::Update(am, Dt);
    }
  }
  void Run(float seconds) {
    for (int i = 0, n = int(seconds / Dt + 0.5f); i < n; ++i) Step();
  }
  // Runs frames until the condition holds; false after the frame limit (the watchdog).
  template <class F>
  bool RunUntil(F done, int max_frames = 3600) {
    for (int i = 0; i < max_frames; ++i) {
      if (done()) return true;
      Step();
    }
    return done();
  }

  const player_control::action* Offered(const char* label) const {
    for (const player_control::action& a : control_.Spy.Actions)
      if (a.Label && std::string(a.Label) == label) return &a;
    return nullptr;
  }
  bool Busy(situations::situation* s) const {
    for (const player_control::action& a : control_.Spy.Actions)
      if (a.Owner == s && a.InProgress) return true;
    return false;
  }
  // The player presses an offered action.
  bool Press(const char* label) {
    const player_control::action* a = Offered(label);
    if (!a) return false;
    control_.Spy.Owner = a->Owner;
    control_.Spy.ActionID = a->SortKey;
    control_.Spy.ActionTestResult = a->NeedsTest ? player_control::TESTING : player_control::RESULT_WHITE;
    control_.Focus = &control_.Spy;
    result_shown_ = false;
    return true;
  }
  // The running test's result.
  void Result(int32_t r) {
    control_.Spy.ActionTestResult = r;
    result_shown_ = false;
  }
  static std::vector<uint8_t> Bytes(arithmetic_encoder& e) {
    const uint8_t* out = nullptr;
    const uint32_t n = e.get_bytes(&out);
    return std::vector<uint8_t>(out, out + n);
  }
  std::vector<std::string> Codes() const {
    std::vector<std::string> c;
    for (const auto& e : events_) c.push_back(e.code);
    return c;
  }
  size_t Count(const std::string& code) const {
    size_t n = 0;
    for (const auto& e : events_) n += e.code == code;
    return n;
  }

  character_data* spy_ = nullptr;
  std::vector<situations::situation*> run_;
  player_control::state control_;
  std::vector<mission_test::event> events_;
  std::vector<character_data*> cast_;
  std::vector<conversation_data*> groups_;
  std::map<uint32_t, uint8_t> net_ids_;

 private:
  uint32_t saved_mode_ = 0;
  bool result_shown_ = false;
};
