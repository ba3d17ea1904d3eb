// A three-minute party run headless at a fixed step of 1/60 s, set up as the game sets it up.
// BM_PartyContent is the practice round itself: the content's own level and roster through the
// game's loaders (at the content's cast size; the roster has no more characters). BM_Party runs
// the same behaviours on an open 30 m floor with four conversation groups and one guard post, so
// that the cast can grow past the roster: the content's cast size and 24 and 32 characters, each a
// waiter, one guard and partygoers. Both use the game's default blend time and distinct clips
// where the game has distinct clips. Each iteration is a whole round; the counters give the
// behaviour pass plus the per-frame character update per frame (p50, p99, in ms), the round's
// time as a ratio to the 3 s goal, and the heap allocations made while ranking (must be 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/random.h"
#include "content_party.h"
#include "match/game_packets.h"
#include "match/network_wrappers.h"
#include "match/spy_server_schedule.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "shell/allocator.h"
#include "shell/input_state.h"
#include "situation/behaviour_animations.h"
#include "situation/character_fields.h"
#include "situation/conversation_data.h"
#include "situation/drinks.h"
#include "situation/registry.h"
#include "skeletal/coreanimation.h"
#include "skeletal/coremesh.h"
#include "skeletal/coresubmesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/coretrack.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "world/characters.h"
#include "world/level.h"

namespace {

constexpr int kBones = 20;
constexpr float kDt = 1.0f / 60.0f;

RigCoreSkeleton* Skeleton() {
  auto* s = new RigCoreSkeleton;
  for (int i = 0; i < kBones; ++i) {
    // A spine of six with the head and its effector at the top; the rest branch off it.
    const std::string name = i == 4 ? "Head" : i == 5 ? "EffectorHead" : "bone" + std::to_string(i);
    auto* b = new RigCoreBone(name);
    b->setCoreSkeleton(s);
    const int parent = i == 0 ? -1 : (i < 6 ? i - 1 : i % 6);
    b->setParentId(parent);
    b->setTranslation(RigVector(0, 0, 0.12f));
    s->addCoreBone(b);
    if (parent >= 0) s->getCoreBone(parent)->addChildId(i);
  }
  s->calculateState();
  return s;
}

RigCoreAnimation* Clip(float duration) {
  auto* a = new RigCoreAnimation;
  a->setDuration(duration);
  const int keys = int(duration * 15.0f);
  for (int bone = 0; bone < kBones; ++bone) {
    auto* t = new RigCoreTrack;
    t->setCoreBoneId(bone);
    for (int k = 0; k <= keys; ++k) {
      auto* key = new RigCoreKeyframe;
      key->setTime(duration * float(k) / float(keys));
      const float angle = 0.3f * std::sin(float(k) * 0.2f + float(bone));
      key->setTranslation(RigVector(0, 0, 0.12f));
      key->setRotation(RigQuaternion(0, std::sin(angle / 2), 0, std::cos(angle / 2)));
      t->addCoreKeyframe(key);
    }
    a->addCoreTrack(t);
  }
  return a;
}

// A clip with one named mark at the given time on its first track.
RigCoreAnimation* MarkedClip(float duration, const char* mark, float at) {
  RigCoreAnimation* a = Clip(duration);
  RigCoreTrack* t = a->getListCoreTrack().front();
  RigCoreTrack::Event ev;
  ev.time = at;
  ev.stringIndex = int(t->eventStrings.size());
  t->eventStrings.push_back(mark);
  t->events.push_back(ev);
  return a;
}

// The drinks and the tray as plain objects: the round measures the behaviours, not the objects.
std::vector<object_system::object*>* Items = nullptr;
uint32_t CreateItem(uint32_t type, uint32_t sub_type, uint32_t, uint32_t) {
  object_system::object* o = object_system::CreateObject(true);
  o->Type = type;
  o->SubType = sub_type;
  if (type == HashNoCase("TRAY")) {
    auto* hd = new hardpoints::hardpoints_data(o);
    for (const char* name : {"Drink", "Guestlist", "Drink"}) {
      hardpoints::hardpoint h;
      h.Name = name;
      hd->hardpoints.push_back(h);
    }
  }
  Items->push_back(o);
  return o->ID;
}

std::vector<character_data*>* Cast = nullptr;
uint32_t Spy = 0;

void UpdateCast(float dt) {
  for (character_data* c : *Cast) {
    // As the world's update does: the marks of the last frame are dropped before the next.
    if (animation::animated_model* am = animation::GetSubsystem(c->Object)) am->Events.clear();
    if (pathing::pathing_state* ps = pathing::GetSubsystem(c->Object)) pathing::pathUpdate(ps, dt);
    if (animation::animated_model* am = animation::GetSubsystem(c->Object)) {
      animation::TickAnimation(am);
      animation::Update(am, dt);
    }
  }
}

struct party {
  std::unique_ptr<RigCoreModel> core;
  level lv{nullptr};
  std::vector<character_data*> cast;
  std::vector<object_system::object*> objects;

  explicit party(int guests) {
    LocalOnlyMode = true;
    // As start-up sets it: without it every fade lasts the library's default of 100 s.
    animation::SetDefaultBlendTime(float(network::QuantizeUnitFloat(0.2f)) / 1023.0f);
    network::InstallReplicationWrappers();
    InstallConversationServices();
    spy_server::InstallScheduleServices();
    core = std::make_unique<RigCoreModel>("guest");
    core->setCoreSkeleton(Skeleton());
    const float durations[] = {2.0f, 1.5f, 2.5f, 1.0f, 3.0f, 1.2f};
    for (float d : durations) core->addCoreAnimation(Clip(d));
    // The wrists that glasses and the tray hang from; no geometry.
    auto* hands = new RigCoreMesh;
    for (const char* name : {"LeftWrist", "RightWrist"}) {
      RigCoreMesh::Hardpoint hp;
      hp.name = name;
      hands->hardpoints.push_back(hp);
    }
    hands->addCoreSubmesh(new RigCoreSubmesh);
    core->addCoreMesh(hands);
    // The glass taken from the tray and sipped, and the overlays that hold a glass or a tray.
    core->addCoreAnimation(MarkedClip(2.0f, "take", 0.9f));
    core->addCoreAnimation(MarkedClip(2.4f, "sip", 1.2f));
    core->addCoreAnimation(Clip(3.0f));
    core->addCoreAnimation(Clip(2.0f));
    core->addCoreAnimation(Clip(1.2f));
    character::core_briefcase_hold_overlay = core->getCoreAnimation(9);
    character::core_drink_gets = {core->getCoreAnimation(6)};
    character::core_drink_sips = {core->getCoreAnimation(7)};
    character::core_hold_drink_overlay_left = core->getCoreAnimation(8);
    character::core_waiter_lower_trays = {core->getCoreAnimation(5)};
    character::core_waiter_hold_tray_lows = {core->getCoreAnimation(0)};
    character::core_waiter_raise_trays = {core->getCoreAnimation(10)};
    Items = &objects;
    situations::ItemCommands.CreateAttached = &CreateItem;
    situations::ItemCommands.Destroy = [](uint32_t id) {
      if (object_system::object* o = object_system::GetObject(id)) o->Flags |= object_system::object::DESTROYED;
    };
    situations::AnimationSets.listens = {core->getCoreAnimation(0)};
    situations::AnimationSets.listen_pauses = {core->getCoreAnimation(1)};
    situations::AnimationSets.talks = {core->getCoreAnimation(2)};
    situations::AnimationSets.covers = {core->getCoreAnimation(5)};
    situations::AnimationSets.guards = {core->getCoreAnimation(4), core->getCoreAnimation(5), core->getCoreAnimation(0)};
    situations::AnimationSets.deads = {core->getCoreAnimation(4)};
    const int w = 200, h = 200;
    std::vector<uint8_t> cells(size_t(w) * size_t(h), 1);
    pathing::pathSetCharacterSize(3);
    pathing::pathSetCharacterVersusCharacterSize(3);
    pathing::pathSetCvcSolidity(0);
    pathSetSize(w, h);
    pathSetMapChar(w, h, cells.data());
    for (auto [x, y] : {std::pair{50, 50}, {150, 50}, {50, 150}, {150, 150}})
      lv.ConversationGroups.push_back(new conversation_data(Cell(x, y), 0.9f));
    lv.GuardPostPosition = Cell(100, 10);
    Level = &lv;
    init_genrand(1);
    // Guests start apart on a grid, clear of the groups' circles.
    for (int i = 0; i < guests; ++i) Add(character::PARTYGOER, 15 + (i % 7) * 28, 25 + (i / 7) * 28);
    Add(character::WAITER, 100, 100);
    Add(character::SECURITY_GUARD, 20, 10);
    Spy = cast[0]->Object->ID;
    situations::Services.SpyID = [] { return Spy; };
    Cast = &cast;
    spy_server::ScheduleHooks.UpdateObjects = &UpdateCast;
  }
  ~party() {
    for (character_data* c : cast) {
      if (c->group) c->group->Leave(c);
      situations::FreeCharacterRecords(c);
    }
    for (object_system::object* o : objects) object_system::DestroyObject(o);
    for (conversation_data* g : lv.ConversationGroups) delete g;
    lv.ConversationGroups.clear();
    Level = nullptr;
    situations::AnimationSets = {};
    situations::ItemCommands = {};
    character::core_drink_gets.clear();
    character::core_drink_sips.clear();
    character::core_hold_drink_overlay_left = nullptr;
    character::core_briefcase_hold_overlay = nullptr;
    character::core_waiter_lower_trays.clear();
    character::core_waiter_hold_tray_lows.clear();
    character::core_waiter_raise_trays.clear();
    Items = nullptr;
    situations::ObjectOfInterestWriter = nullptr;
    spy_server::ScheduleHooks = {};
  }
  static vector_3 Cell(int x, int y) {
    vector_3 p;
    pathing::pathCellToWorld(&p, x, y, 0);
    return p;
  }
  void Add(int identity, int x, int y) {
    object_system::object* o = object_system::CreateObject(true);
    objects.push_back(o);
    auto* am = new animation::animated_model(o);
    am->model = animation::MakeRigModelWithAllMeshes(core.get(), false);
    for (int i = 0; i < core->getCoreAnimationCount(); ++i) am->AnimUIDToID[core->getCoreAnimation(i)->uid] = i;
    auto* ps = new pathing::pathing_state(o);
    ps->walk_cycle = {3, 1.0f, 1.0f, 0.2f, 0.4f, 0.2f};
    ps->run_cycle = {3, 2.0f, 1.0f, 0.2f, 0.4f, 0.2f};
    auto* cd = new character_data(o);
    cd->Identity = identity;
    o->Position = Cell(x, y);
    pathing::pathRestampCharacter(ps);
    cast.push_back(cd);
  }
};

constexpr double kGoalSeconds = 3.0;  // a headless round at 24 characters

// One three-minute round of the current party; fills the counters.
void RunRound(benchmark::State& state, const std::vector<character_data*>& cast, void (*frame)(float)) {
  std::vector<double> frames;
  frames.reserve(180 * 60);
  long ranking_allocations = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int f = 0; f < 180 * 60; ++f) {
    const auto t0 = std::chrono::steady_clock::now();
    frame(kDt);
    frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (f == 60 * 60) {
      // The ranking of every character, once, with allocations counted.
      spy_server::situation_score ranked[situations::MaxNumAllSituations];
      const auto before = GetAllocatorCounters();
      for (character_data* c : cast) {
        situations::situation** list = nullptr;
        const uint32_t n = situations::GetSituationsForCharacter(c, &list);
        spy_server::RankSituations(c, list, n, ranked);
      }
      ranking_allocations = long(GetAllocatorCounters().NumAllocs - before.NumAllocs);
    }
  }
  const double round_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::sort(frames.begin(), frames.end());
  state.counters["characters"] = double(cast.size());
  state.counters["frame_p50_ms"] = frames[frames.size() / 2];
  state.counters["frame_p99_ms"] = frames[frames.size() * 99 / 100];
  state.counters["frame_max_ms"] = frames.back();
  state.counters["round_s"] = round_seconds;
  state.counters["round_vs_3s"] = round_seconds / kGoalSeconds;
  state.counters["ranking_allocs"] = double(ranking_allocations);
}

// Arg: the whole cast, a waiter and a guard among them.
void BM_Party(benchmark::State& state) {
  const int characters = int(state.range(0));
  for (auto _ : state) {
    party p(characters - 2);
    init_genrand(7);
    RunRound(state, p.cast, [](float dt) { spy_server::DoServerObjectTicks(dt, true); });
  }
}

void BM_PartyContent(benchmark::State& state) {
  std::string why;
  if (!bench_party::LoadContent(64, 64, &why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  level* ballroom = bench_party::FindLevel("Ballroom");
  if (!ballroom) {
    state.SkipWithError("no Ballroom level in the content");
    return;
  }
  for (auto _ : state) {
    const std::vector<character_data*> cast = bench_party::StartRound(ballroom, 7);
    RunRound(state, cast, &bench_party::Frame);
  }
}

}  // namespace

// The open floor first: it leaves nothing behind, while the content stays loaded to the end.
BENCHMARK(BM_Party)->Arg(15)->Arg(24)->Arg(32)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PartyContent)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
