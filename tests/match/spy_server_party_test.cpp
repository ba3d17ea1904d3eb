// The party run headless at a fixed step: guests find groups, listen, take turns and leave; the
// guard keeps his post; the shot sets everybody off; and one seed replays the same round.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "base/gamepad.h"
#include "match/player_control.h"
#include "match/spy_server.h"
#include "object/subsystems/look_area/look_area.h"
#include "party_fixture.h"
#include "world/object_desc.h"
#include "situation/character_fields.h"
#include "situation/briefcase.h"
#include "situation/party_reactions.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "world/world_services.h"

namespace {

using situations::character_conversation_data;
using situations::guarding_data;
using situations::sniped_data;

class Party : public PartyTest {
 protected:
  // Two groups, six guests, a waiter and a guard with a post.
  void Populate() {
    AddGroup(30, 30);
    AddGroup(80, 70);
    level_.GuardPostPosition = Cell(100, 20);
    level_.GuardPostFacing = 1.0f;
    const int spots[][2] = {{10, 10}, {50, 20}, {20, 90}, {60, 60}, {100, 100}, {40, 50}};
    for (const auto& s : spots) guests_.push_back(AddCharacter(character::PARTYGOER, s[0], s[1]));
    party_test::SpyObject = guests_[0]->Object->ID;  // the computer plays the spy
    waiter_ = AddCharacter(character::WAITER, 5, 60);
    guard_ = AddCharacter(character::SECURITY_GUARD, 90, 10);
  }
  // Every change of a behaviour's state, as "<frame> <character> <situation>:<state>".
  void Trace(std::vector<std::string>* out) {
    for (size_t i = 0; i < cast_.size(); ++i) {
      for (situations::situation* s : {&situations::Conversation, &situations::Sniped, &situations::Guarding}) {
        situations::situation_data* d = situations::FindData(s, cast_[i]);
        const uint32_t state = d ? d->GetState() : 99;
        auto [it, fresh] = last_.try_emplace({i, s}, 99u);
        if (d && (fresh || state != it->second)) {
          it->second = state;
          out->push_back(std::to_string(party_test::Frame) + " " + std::to_string(i) + " " + s->GetContentName() +
                         ":" + std::to_string(state));
        }
      }
    }
  }
  std::vector<std::string> RunTraced(uint32_t seed, float seconds) {
    init_genrand(seed);
    std::vector<std::string> trace;
    for (int i = 0, n = int(seconds / Dt + 0.5f); i < n; ++i) {
      Step();
      Trace(&trace);
    }
    return trace;
  }
  // Every check raised, the path follower's included: a walker on a blocked cell is a fault.
  static std::vector<std::string> BehaviourAsserts() { return TakeAsserts(); }
  std::vector<character_data*> guests_;
  character_data* waiter_ = nullptr;
  character_data* guard_ = nullptr;
  std::map<std::pair<size_t, situations::situation*>, uint32_t> last_;
};

// Each guest's record goes through the whole cycle within a minute: a group is chosen, a place
// taken, the guest listens, speaks, is interrupted, and leaves.
TEST_F(Party, GuestsJoinListenTalkAreInterruptedAndFinish) {
  Populate();
  const auto trace = RunTraced(7, 60);
  std::set<std::pair<uint32_t, uint32_t>> moves;
  std::map<std::string, uint32_t> state;
  for (const std::string& line : trace) {
    unsigned frame, who, value;
    char name[32];
    ASSERT_EQ(sscanf(line.c_str(), "%u %u %31[a-z]:%u", &frame, &who, name, &value), 4) << line;
    if (std::string(name) != "conversation") continue;
    const std::string key = std::to_string(who);
    if (state.count(key)) moves.insert({state[key], value});
    state[key] = value;
  }
  using S = character_conversation_data;
  for (auto move : std::vector<std::pair<uint32_t, uint32_t>>{{S::NONE, S::WALKING_TO_GROUP},
                                                              {S::WALKING_TO_GROUP, S::WALKING_TO_GROUP_POINT},
                                                              {S::WALKING_TO_GROUP_POINT, S::LISTENING},
                                                              {S::LISTENING, S::TALKING},
                                                              {S::TALKING, S::INTERRUPTED},
                                                              {S::INTERRUPTED, S::LISTENING},
                                                              {S::TALKING, S::LISTENING},
                                                              {S::LISTENING, S::FINISHING},
                                                              {S::FINISHING, S::NONE}})
    EXPECT_TRUE(moves.count(move)) << move.first << " -> " << move.second;
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(Party, TheGroupsNeverHoldAStrangerAndSpeakersAreMembers) {
  Populate();
  init_genrand(3);
  for (int i = 0; i < 60 * 40; ++i) {
    Step();
    for (conversation_data* g : level_.ConversationGroups) {
      for (character_data* m : g->people) ASSERT_EQ(m->group, g);
      for (character_data* t : {g->talker, g->next_talker}) {
        if (!t) continue;
        ASSERT_NE(std::find(g->people.begin(), g->people.end(), t), g->people.end());
      }
    }
  }
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(Party, TheGuardKeepsHisPostAndWatchesSomeoneElse) {
  Populate();
  init_genrand(5);
  Run(20);
  auto* d = Record<guarding_data>(situations::Guarding, guard_);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->State, guarding_data::GUARDING);
  EXPECT_TRUE(guard_->IsGoalOwner(&situations::Guarding));
  EXPECT_EQ(pathing::GetSubsystem(guard_->Object)->status, pathing::PATH_success);
  EXPECT_LT((guard_->Object->Position - level_.GuardPostPosition).Length(), 0.3f);
  EXPECT_NE(guard_->object_of_interest, 0u);
  EXPECT_NE(guard_->object_of_interest, guard_->Object->ID);
}

TEST_F(Party, TheShotSetsEveryoneOffByIdentity) {
  Populate();
  init_genrand(9);
  Run(20);
  character_data* victim = guests_[3];
  victim->is_sniped = true;
  CharacterSniped = victim;
  Step();
  // The frame of the shot: every other character's goal is taken by force, and groups are left.
  for (character_data* c : cast_) {
    if (c == victim) continue;
    EXPECT_TRUE(c->IsGoalOwner(&situations::Sniped));
    EXPECT_EQ(c->group, nullptr);
  }
  Run(3);
  for (character_data* c : guests_) {
    if (c == victim) continue;
    EXPECT_EQ(Record<sniped_data>(situations::Sniped, c)->State, sniped_data::COWERING);
  }
  EXPECT_EQ(Record<sniped_data>(situations::Sniped, waiter_)->State, sniped_data::WAITING);
  EXPECT_EQ(Record<sniped_data>(situations::Sniped, guard_)->State, sniped_data::TURNING);
  EXPECT_EQ(Record<guarding_data>(situations::Guarding, guard_)->State, guarding_data::NONE);
  // The guard stands over the body once it plays its death.
  animation::PlayRandomAnimation(animation::GetSubsystem(victim->Object), situations::AnimationSets.deads,
                                 animation::PLAY_INTERRUPT, true, nullptr, 0, 0);
  Run(6);
  EXPECT_EQ(Record<sniped_data>(situations::Sniped, guard_)->State, sniped_data::INVESTIGATING);
  const float d = (guard_->Object->Position - victim->Object->Position).Length();
  EXPECT_GT(d, 0.4f);
  EXPECT_LT(d, 1.5f);
}

uint32_t AmbassadorOfTheRound = 0;

TEST_F(Party, AThreeMinuteRoundWithTheShotRunsClean) {
  Populate();
  AmbassadorOfTheRound = guests_[1]->Object->ID;
  situations::BriefcaseAmbassadorID = [] { return AmbassadorOfTheRound; };
  init_genrand(2027);
  std::set<uint32_t> case_states;
  float closest = FLT_MAX;
  for (int i = 0; i < 150 * 60; ++i) {
    Step();
    for (character_data* c : cast_)
      if (situations::briefcase_data* d = situations::GetBriefcaseData(c, false)) case_states.insert(d->State);
    closest = std::min(closest, party_test::ClosestPair(cast_));
  }
  EXPECT_EQ(BehaviourAsserts(), std::vector<std::string>{}) << "before the shot";
  // Walkers keep out of each other's cells: nobody comes nearer than that.
  EXPECT_GE(closest, party_test::MinimumApart);
  // The ambassador set his case down and a guest carried it back to him.
  using B = situations::briefcase_data;
  for (uint32_t st : {B::SCIENTIST_LEFT_BRIEFCASE, B::COURIER_PICKING_UP_BRIEFCASE, B::COURIER_HANDING_BRIEFCASE,
                      B::COURIER_WAITING_AFTER_HANDOFF})
    EXPECT_TRUE(case_states.count(st)) << situations::BriefcaseStateName(st);
  guests_[2]->is_sniped = true;
  CharacterSniped = guests_[2];
  // The match plays the victim's death as the shot lands.
  animation::PlayRandomAnimation(animation::GetSubsystem(guests_[2]->Object), situations::AnimationSets.deads,
                                 animation::PLAY_INTERRUPT, true, nullptr, 0, 0);
  Run(30);
  EXPECT_EQ(party_test::Frame, 180u * 60u);
  EXPECT_EQ(BehaviourAsserts(), std::vector<std::string>{});
  // The waiter offers, glasses are taken, sipped and finished.
  std::map<std::string, int> codes;
  for (const std::string& e : events_) ++codes[e.substr(e.find(' ') + 1)];
  for (const char* code : {"DRo", "DRg", "DRs", "DRS"}) EXPECT_GT(codes[code], 0) << code;
  situations::BriefcaseAmbassadorID = nullptr;
}

// One seed, one round: the same behaviour trace twice; another seed, another round.
class PartyReplay : public Party {
 protected:
  std::vector<std::string> Round(uint32_t seed) {
    for (character_data* c : cast_) {
      if (c->group) c->group->Leave(c);
      situations::FreeCharacterRecords(c);
      pathing::pathUnstampCharacter(pathing::GetSubsystem(c->Object));
      objects_.erase(std::find(objects_.begin(), objects_.end(), c->Object));
      object_system::DestroyObject(c->Object);
    }
    cast_.clear();
    guests_.clear();
    for (conversation_data* g : level_.ConversationGroups) delete g;
    level_.ConversationGroups.clear();
    last_.clear();
    items_.Clear();
    party_test::Frame = 0;
    MatchTime = 0;
    MakeMap(120, 120, 1);
    Populate();
    return RunTraced(seed, 60);
  }
};

TEST_F(PartyReplay, TheSameSeedGivesTheSameRound) {
  const auto first = Round(42);
  const auto second = Round(42);
  const auto other = Round(43);
  EXPECT_GT(first.size(), 50u);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
}

TEST(KeyWalkDirections, SnapToTheNearestOfEight) {
  const float d = std::sqrt(0.5f);
  const struct {
    float x, y, want_x, want_y;
  } rows[] = {{1, 0, 1, 0}, {0.9f, 0.3f, 1, 0}, {0.8f, 0.6f, d, d}, {-0.3f, 0.95f, 0, 1}, {-1, -1.1f, -d, -d}};
  for (auto r : rows) {
    const float n = std::sqrt(r.x * r.x + r.y * r.y);
    const vector_3 v = spy_server::SnapToEightDirections(vector_3(r.x / n, r.y / n, 0));
    EXPECT_NEAR(v.x, r.want_x, 1e-5) << r.x << "," << r.y;
    EXPECT_NEAR(v.y, r.want_y, 1e-5) << r.x << "," << r.y;
  }
}

// The human spy among AI guests.
class HumanSpy : public PartyTest {
 protected:
  void SetUp() override {
    PartyTest::SetUp();
    group_ = AddGroup(60, 60);
    spy_ = AddCharacter(character::PARTYGOER, 30, 30);
    spy_->is_ai_controlled = false;
    party_test::SpyObject = spy_->Object->ID;
    init_genrand(17);
  }
  void TearDown() override {
    player_control::PlayerControl.Reset();
    PartyTest::TearDown();
  }
  // A frame with the actions of the last one taken away, as the playing state does.
  void SpyFrame() {
    player_control::PlayerControl.Normal.Actions.clear();
    player_control::PlayerControl.Spy.Actions.clear();
    Step();
  }
  conversation_data* group_ = nullptr;
  character_data* spy_ = nullptr;
};

TEST_F(HumanSpy, ForwardAndLeftWalkAtFortyFiveDegreesAndReleaseStops) {
  const vector_3 start = spy_->Object->Position;
  spy_->key_up = spy_->key_left = true;  // the camera looks along +y
  for (int i = 0; i < 60; ++i) SpyFrame();
  const vector_3 moved = spy_->Object->Position - start;
  EXPECT_GT(moved.Length(), 0.5f);
  EXPECT_NEAR(moved.x, -moved.y, 0.1f);
  EXPECT_TRUE(situations::StartedWalking(spy_));
  spy_->key_up = spy_->key_left = false;
  SpyFrame();
  EXPECT_FALSE(situations::KeyWalking(spy_));
  for (int i = 0; i < 30; ++i) SpyFrame();
  const vector_3 rest = spy_->Object->Position;
  for (int i = 0; i < 30; ++i) SpyFrame();
  EXPECT_LT((spy_->Object->Position - rest).Length(), 1e-4f);
  EXPECT_FALSE(situations::StartedWalking(spy_));
}

// The pad's left stick walks the spy as the frame reads it, but not while the in-play menu is
// open over the party: the stick moves the menu's selection then.
TEST_F(HumanSpy, TheStickWalksTheSpyOnlyWithNoMenuOnTop) {
  const uint32_t saved_device = ActiveInputDevice;
  const uint32_t saved_camera = CameraMode;
  const joystick_manager saved_pads = Joysticks;
  ActiveInputDevice = GAMEPAD_ACTIVE;
  CameraMode = 1;
  Joysticks.mapped_count = 1;
  Joysticks.active_pad = 0;
  Joysticks.current[0].left_x = 1;  // full right
  for (const uint8_t menu : {1, 0}) {
    OnTopMenu = menu;
    const vector_3 start = spy_->Object->Position;
    for (int i = 0; i < 30; ++i) {
      spy_server::ReadFrameInput();
      SpyFrame();
    }
    const float moved = (spy_->Object->Position - start).Length();
    if (menu)
      EXPECT_LT(moved, 1e-4f) << "the stick walked the spy under the menu";
    else
      EXPECT_GT(moved, 0.3f) << "the stick did not walk the spy";
  }
  OnTopMenu = 0;
  Joysticks = saved_pads;
  ActiveInputDevice = saved_device;
  CameraMode = saved_camera;
  spy_server::FrameInput = {};
}

// A spy walked by keys from a closed cell where no way can be planned is moved to an open cell
// near by, with his footprint: the cells he stood in are free, and nobody may come within reach of
// where he stands, whether the walk then finds a way or not. The rescue may happen in a paused
// frame, and a paused frame after it does not put him back.
TEST_F(HumanSpy, StuckSpyIsMovedWithHisFootprint) {
  const struct {
    const char* what;
    int x0, y0, x1, y1;  // static cells closed, inclusive
    bool walks_on;       // the way is found from where he is put
    bool paused;         // the rescue happens in a paused frame
  } rows[] = {
      {"against a wall, the goal beyond reach", 31, 20, 34, 40, false, false},
      {"the same, paused", 31, 20, 34, 40, false, true},
      {"shut in, the goal outside", 29, 29, 31, 31, true, false},
      {"the same, paused", 29, 29, 31, 31, true, true},
  };
  pathing::pathing_state* ps = pathing::GetSubsystem(spy_->Object);
  const vector_3 start = Cell(30, 30);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    MakeMap(120, 120, 1);
    pathing::pathStop(ps, 0.0f);
    spy_->Object->Position = start;
    pathing::pathRestampCharacter(ps);
    for (int x = r.x0; x <= r.x1; ++x)
      for (int y = r.y0; y <= r.y1; ++y) pathing::pathSetMapValue(x, y, 0);
    ASSERT_FALSE(internalMcostTest(30, 30));
    TakeAsserts();

    // The footprint is where he stands and nowhere else; the cell he was taken from is free.
    auto footprint_follows = [&](const char* when) {
      SCOPED_TRACE(when);
      int x, y;
      pathing::pathWorldToCell(&x, &y, spy_->Object->Position);
      EXPECT_NE(std::make_pair(x, y), std::make_pair(30, 30));
      EXPECT_EQ(int(pathing::pathGetCharacterValue(30, 30)), 1);
      EXPECT_EQ(pathing::pathGetCharacterValue(x, y) & 0xF, 0);
      EXPECT_TRUE((ps->cx == x && ps->cy == y) || (ps->ex == x && ps->ey == y))
          << ps->cx << "," << ps->cy << " " << ps->ex << "," << ps->ey << " at " << x << "," << y;
      EXPECT_FALSE(pathing::pathTestOpen(x - 1, y));
      EXPECT_FALSE(pathing::pathTestOpen(x + 1, y));
    };

    spy_->key_right = true;
    spy_server::FrameInput.paused = r.paused;
    SpyFrame();
    EXPECT_EQ(TakeAsserts(), std::vector<std::string>{"!\"spy stuck!\""});
    footprint_follows("on the frame of the rescue");
    const vector_3 rescued = spy_->Object->Position;
    spy_server::FrameInput.paused = true;
    SpyFrame();
    EXPECT_EQ(spy_->Object->Position, rescued);
    footprint_follows("after a paused frame");
    spy_server::FrameInput.paused = false;
    for (int i = 0; i < 30; ++i) SpyFrame();
    footprint_follows("held on");
    if (r.walks_on)
      EXPECT_GT(spy_->Object->Position.x, rescued.x + 0.2f);
    else
      EXPECT_LT((spy_->Object->Position - rescued).Length(), 0.2f);
    spy_->key_right = false;
    for (int i = 0; i < 30; ++i) SpyFrame();
    footprint_follows("let go");
    EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  }
}

TEST_F(HumanSpy, TalkingInAGroupPushesTheTalkEvents) {
  // A guest already listening in the group, then the spy walks in and stops.
  character_data* guest = AddCharacter(character::PARTYGOER, 66, 60);
  spy_->Object->Position = Cell(56, 60);
  pathing::pathRestampCharacter(pathing::GetSubsystem(spy_->Object));
  for (int i = 0; i < 600 && !guest->IsParticipatingInGroup(); ++i) SpyFrame();
  ASSERT_TRUE(guest->IsParticipatingInGroup());
  if (guest->group != group_) GTEST_SKIP() << "the guest chose another group";
  for (int i = 0; i < 5; ++i) SpyFrame();
  ASSERT_TRUE(spy_->IsParticipatingInGroup());
  // Offered while listening; the action's test comes back green.
  player_control::state& control = player_control::PlayerControl;
  bool offered = false;
  for (int i = 0; i < 300 && !offered; ++i) {
    SpyFrame();
    for (const auto& a : control.Normal.Actions)
      offered = offered || (a.Owner == &situations::Conversation && group_->talker != spy_);
  }
  ASSERT_TRUE(offered);
  control.Normal.Owner = &situations::Conversation;
  control.Normal.ActionTestResult = player_control::RESULT_GREEN;
  const bool someone_talks = group_->talker != nullptr;
  EXPECT_EQ(std::count_if(events_.begin(), events_.end(), [](const std::string& e) { return e.find("Cnv") != e.npos; }), 1);
  events_.clear();
  SpyFrame();
  control.Normal.ActionTestResult = player_control::RESULT_GREEN;
  SpyFrame();
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].substr(events_[0].find(' ') + 1), someone_talks ? "DAI" : "DAT");
  EXPECT_EQ(events_[1].substr(events_[1].find(' ') + 1), "DAt");
}

TEST_F(HumanSpy, ListeningIsQueuedOnlyInsideACircle) {
  animation::animated_model* am = animation::GetSubsystem(spy_->Object);
  spy_server::QueueGroupListeningAnimations(spy_, 5.0f, true);  // outside every circle
  EXPECT_EQ(am->playing.animid, -1);
  spy_->Object->Position = Cell(58, 60);
  spy_server::QueueGroupListeningAnimations(spy_, 5.0f, true);
  EXPECT_GE(animation::GetTotalRemainingTime(am), 5.0f);
  EXPECT_TRUE(situations::PlaysListening(am));
}

TEST_F(HumanSpy, RestingFacingPrefersGroupsThenBookcasesThenAnyLookArea) {
  auto area_object = [&](uint32_t type, float angle) {
    object_system::object* o = MakeObject();
    o->Type = type;
    auto* la = new look_area::look_area_data(o);
    look_area::area a;
    a.size_x = a.size_y = 2;
    a.centre = Cell(30, 30);
    a.angle = angle;
    la->Areas.push_back(a);
  };
  area_object(object_types::PAINTING, 0.5f);
  const vector_3 p = Cell(30, 30);
  EXPECT_FLOAT_EQ(spy_server::ChooseRestingFacing(spy_, p, false), 0.5f);
  area_object(object_types::BOOKCASE, 1.25f);
  EXPECT_FLOAT_EQ(spy_server::ChooseRestingFacing(spy_, p, false), 1.25f);
  group_->centre = Cell(32, 30);
  EXPECT_NEAR(spy_server::ChooseRestingFacing(spy_, p, false), spy_server::FacingTowards(p, group_->centre), 1e-6);
}

}  // namespace

