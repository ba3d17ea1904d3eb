// The party with furniture: bookcases, pedestals with statues, windows and paintings built from
// property blocks (with box meshes written into the test's own content folder), the book
// description the bookcase behaviour asks the level for, and clips for getting, reading and
// putting books and statues and for checking the watch, each with its grab and release events on
// the hand the behaviours expect. The human spy's actions go through the real player control.
#pragma once

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "match/player_control.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "party_fixture.h"
#include "property/property.h"
#include "property/property_text.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "situation/object_commands.h"
#include "situation/shared.h"
#include "skeletal/saver.h"
#include "world/attach.h"
#include "world/box_obj.h"
#include "world/characters.h"
#include "world/object_desc.h"

namespace object_party {

inline std::vector<std::string>* Effects = nullptr;

// Detaches carried out a frame late, as a loopback peer link carries them.
struct late_detach {
  uint32_t character;
  bool right;
  int frames;
};
inline std::vector<late_detach> LateDetaches;
inline void RunLateDetaches() {
  for (late_detach& d : LateDetaches)
    if (d.frames-- == 0)
      if (character_data* cd = character::GetSubsystem(d.character)) cd->ReleaseHeld(d.right);
  std::erase_if(LateDetaches, [](const late_detach& d) { return d.frames < 0; });
}

// The real per-frame update of the spy's machine collects a frame's animation events afresh.
inline void UpdateWithEvents(float dt) {
  RunLateDetaches();
  for (character_data* c : *party_test::Cast) {
    if (pathing::pathing_state* ps = pathing::GetSubsystem(c->Object)) pathing::pathUpdate(ps, dt);
    if (animation::animated_model* am = animation::GetSubsystem(c->Object)) {
      animation::TickAnimation(am);
      am->Events.clear();
      animation::Update(am, dt);
    }
  }
}

inline std::string Child(const char* type, const std::string& body) {
  return std::string("group child =\n{\nstring type = \"") + type + "\"\n" + body + "}\n";
}
inline std::string Vec(const vector_3& v) {
  char s[96];
  snprintf(s, sizeof s, "%.6g %.6g %.6g", v.x, v.y, v.z);
  return s;
}
// A look area centred on c, sx by sy, turned by deg about z.
inline std::string LookArea(const vector_3& c, float sx, float sy, float deg = 0, float weight = 1) {
  return Child("LOOK_AREA", "vector_3 position = " + Vec(c) + "\nvector_3 scale = " + Vec(vector_3(sx, sy, 1)) +
                                "\nvector_3 rotation = 0 0 " + std::to_string(deg) +
                                "\nfloat LookAreaWeight = " + std::to_string(weight) + "\n");
}
inline std::string Hardpoint(const char* name, const vector_3& p) {
  return Child("HARDPOINT", std::string("string HardpointName = \"") + name + "\"\nvector_3 position = " + Vec(p) + "\n");
}

}  // namespace object_party

class ObjectParty : public PartyTest {
 protected:
  enum extra_clip {
    BOOK_GET, BOOK_PUT, BOOK_READ, BOOK_RAISE, BOOK_LOWER, STATUE_GET, STATUE_PUT, STATUE_LOOK, STATUE_IDLE, WATCH,
    EXTRA_COUNT
  };

  void SetUp() override {
    PartyTest::SetUp();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(DataDir());
    using namespace anim_test;
    struct shape {
      int bone;
      float duration;
      std::vector<event_row> events;
    };
    const shape shapes[EXTRA_COUNT] = {
        {LEFT_HAND, 1.0f, {{0.3f, "attach"}}}, {LEFT_HAND, 1.0f, {{0.3f, "detach"}}}, {HIPS, 1.2f, {}},
        {HIPS, 0.6f, {}}, {HIPS, 0.7f, {}}, {RIGHT_HAND, 1.0f, {{0.3f, "attach"}}}, {RIGHT_HAND, 1.0f, {{0.3f, "detach"}}},
        {HIPS, 2.5f, {}}, {HIPS, 1.1f, {}}, {HIPS, 2.0f, {}}};
    for (int i = 0; i < EXTRA_COUNT; ++i) {
      clip_shape s;
      s.bone = shapes[i].bone;
      s.duration = shapes[i].duration;
      s.events = shapes[i].events;
      std::unique_ptr<RigCoreAnimation> a(MakeClip(s));
      const std::string path = DataPath("extra" + std::to_string(i) + ".caf");
      ASSERT_TRUE(RigSaver::saveCoreAnimation(path, a.get()));
      const int id = core_->loadCoreAnimation(path);
      ASSERT_GE(id, 0);
      extra_[i] = core_->getCoreAnimation(id);
    }
    using namespace character;
    core_book_gets = {extra_[BOOK_GET]};
    core_book_puts = {extra_[BOOK_PUT]};
    core_book_reads = {extra_[BOOK_READ]};
    core_book_raises = {extra_[BOOK_RAISE]};
    core_book_lowers = {extra_[BOOK_LOWER]};
    core_statue_gets = {extra_[STATUE_GET]};
    core_statue_puts = {extra_[STATUE_PUT]};
    core_statue_looks = {extra_[STATUE_LOOK]};
    core_statue_look_idles = {extra_[STATUE_IDLE]};
    core_watch_checks = {extra_[WATCH]};
    spy_server::ScheduleHooks.UpdateObjects = &object_party::UpdateWithEvents;
    object_party::Effects = &effects_;
    situations::ObjectCommands.PlaySound = [](const char* file, bool, float, float, float, bool caption) -> uint32_t {
      object_party::Effects->push_back(std::string("sound ") + file + (caption ? " captioned" : ""));
      return 1;
    };
    situations::ObjectCommands.AddMatchTime = [](bool eased) {
      object_party::Effects->push_back(eased ? "time eased" : "time");
    };
    object_party::LateDetaches.clear();
    situations::ObjectCommands.DetachHolding = [](uint32_t character, bool right) {
      object_party::LateDetaches.push_back({character, right, 1});
    };
    saved_mode_ = GameMode;
    GameMode = MODE_SPY;
    player_control::PlayerControl.Reset();
    ActionButton1 = {};
    ActionButton2 = {};
    // What the level makes books from.
    level_.DynamicObjectProps.insert(
        {situations::BookHash, Block("string type = \"BOOK\"\nstring InvisibleUnlessAttachedToCharacter = \"1\"\n" +
                                     MeshLine("book", 0.05f) + object_party::Hardpoint("LeftWrist", vector_3(0, 0, 0)))});
    TakeAsserts();
  }

  void TearDown() override {
    player_control::PlayerControl.Reset();
    std::vector<object_system::object*> dynamic;
    for (object_system::object* o : object_system::ManagedObjects)
      if (o->Flags & object_system::object::DYNAMIC) dynamic.push_back(o);
    for (object_system::object* o : dynamic) object_system::DestroyObject(o);
    using namespace character;
    for (anim_set* set : {&core_book_gets, &core_book_puts, &core_book_reads, &core_book_raises, &core_book_lowers,
                          &core_statue_gets, &core_statue_puts, &core_statue_looks, &core_statue_look_idles,
                          &core_watch_checks})
      set->clear();
    situations::ObjectCommands = {};
    object_party::Effects = nullptr;
    GameMode = saved_mode_;
    PartyTest::TearDown();
    std::filesystem::current_path(old_dir_);
  }

  static property* Block(const std::string& body) {
    return ParseProperties(("group object =\n{\n" + body + "}\n").c_str(), nullptr);
  }
  std::string MeshLine(const char* stem, float half) {
    static int serial = 0;
    const std::string name = "m/" + std::to_string(++serial) + "_" + stem + ".obj";
    std::filesystem::create_directories("content/m");
    EXPECT_TRUE(WriteFile("content/" + name, world_test::BoxesObj({{-half, -half, 0, half, half, 2 * half}})));
    return "string mesh = \"" + name + "\"\n";
  }
  // A managed object of the type from its block body.
  object_system::object* Furniture(const char* type, const vector_3& position, const std::string& children,
                                   float facing_deg = 0) {
    object_system::object* o =
        CreateObjectFromProperties(Block(std::string("string type = \"") + type + "\"\nvector_3 position = " +
                                         object_party::Vec(position) + "\nvector_3 rotation = 0 0 " +
                                         std::to_string(facing_deg) + "\n" + MeshLine(type, 0.3f) + children),
                                   OBJECT_TYPE_FROM_BLOCK, true);
    object_system::AddObjectToManager(o);
    objects_.push_back(o);
    return o;
  }
  // A pedestal with a statue on its hardpoint 0, and its look area in front (towards -y).
  object_system::object* PedestalWithStatue(const vector_3& at, object_system::object** statue_out = nullptr,
                                            int variants = 1, float area_width = 1.2f) {
    using namespace object_party;
    object_system::object* p = Furniture("PEDESTAL", at,
                                         LookArea(at + vector_3(0, -0.8f, 0), area_width, 0.8f) +
                                             Hardpoint("Top", at + vector_3(0, 0, 1.0f)));
    object_system::object* s = Furniture("STATUE", at, Hardpoint("RightWrist", at));
    for (int v = 1; v < variants; ++v) {
      property* more = Block("string type = \"STATUE\"\nvector_3 position = " + Vec(at) + "\n" + MeshLine("variant", 0.2f) +
                             Hardpoint("RightWrist", at));
      EXPECT_TRUE(ApplyObjectProperties(s, more));
      DestroyProperty(more);
    }
    SetSubPropertyInt(s->Properties, "PedestalID", int32_t(p->ID));    EXPECT_TRUE(AttachObject(s, p, 0));
    SetSubPropertyInt(p->Properties, "StatueID", int32_t(s->ID));
    level_.AreaFractions[look_area::GetSubsystem(p)] = {0.5f};
    if (statue_out) *statue_out = s;
    return p;
  }
  // Where a character stands, as a cell's centre.
  static vector_3 At(int x, int y) { return Cell(x, y); }

  // --- the human spy ---

  character_data* HumanSpy(int x, int y, float facing = 0) {
    character_data* spy = AddCharacter(character::PARTYGOER, x, y);
    spy->is_ai_controlled = false;
    spy->Object->Facing = facing;
    party_test::SpyObject = spy->Object->ID;
    return spy;
  }
  // One frame as the match runs it: the buttons pressed since the last frame trigger the actions
  // offered then, the test ticks, and the party runs.
  void Frame() {
    using namespace player_control;
    PlayerControl.ActivatePlayerAction(&PlayerControl.Normal, press_normal_);
    PlayerControl.ActivatePlayerAction(&PlayerControl.Spy, press_spy_);
    press_normal_ = press_spy_ = -1;
    PlayerControl.Tick(Dt);
    ActionButton2.Pressed = 0;
    Step();
  }
  void Frames(float seconds) {
    for (int i = 0, n = int(seconds / Dt + 0.5f); i < n; ++i) Frame();
  }
  static int Find(const player_control::control_data& set, const char* label) {
    for (size_t i = 0; i < set.Actions.size(); ++i)
      if (set.Actions[i].Label && !set.Actions[i].Expired && std::string(set.Actions[i].Label) == label) return int(i);
    return -1;
  }
  bool Offered(const char* label) const {
    return Find(player_control::PlayerControl.Normal, label) >= 0 || Find(player_control::PlayerControl.Spy, label) >= 0;
  }
  // Chooses the offered action for the next frame; false when it is not offered.
  bool Choose(const char* label) {
    press_normal_ = Find(player_control::PlayerControl.Normal, label);
    press_spy_ = Find(player_control::PlayerControl.Spy, label);
    return press_normal_ >= 0 || press_spy_ >= 0;
  }
  // Runs frames until the predicate holds; false after the time-out.
  template <class P>
  bool FramesUntil(float seconds, P done) {
    for (int i = 0, n = int(seconds / Dt + 0.5f); i < n; ++i) {
      Frame();
      if (done()) return true;
    }
    return false;
  }
  // The event codes pushed so far, without their frames.
  std::vector<std::string> Codes() const {
    std::vector<std::string> codes;
    for (const std::string& e : events_) codes.push_back(e.substr(e.find(' ') + 1));
    return codes;
  }
  uint32_t LiveCount(uint32_t type) const {
    uint32_t n = 0;
    for (object_system::object* o : object_system::ManagedObjects)
      if (o->Type == type && !(o->Flags & object_system::object::DESTROYED)) ++n;
    return n;
  }

  RigCoreAnimation* extra_[EXTRA_COUNT] = {};
  std::vector<std::string> effects_;
  int32_t press_normal_ = -1, press_spy_ = -1;
  uint32_t saved_mode_ = 0;
  std::filesystem::path old_dir_;
};
