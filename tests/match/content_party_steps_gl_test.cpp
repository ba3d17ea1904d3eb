// Practice rounds on the built content in the steps a slow machine takes and in the order a player
// plays them: the frame step grows up to its cap of a quarter second, so a walker covers in one
// frame what takes it a dozen at sixty frames a second, and one round follows another in the same
// process. Rounds that once raised a check so must now raise none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "../../bench/content_party.h"
#include "content_suite_fixture.h"
#include "match/game_hooks.h"
#include "match/player_control.h"
#include "object/subsystems/pathing/pathing.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "situation/conversation.h"
#include "situation/conversation_data.h"
#include "situation/pedestal.h"
#include "situation/registry.h"
#include "situation/situation.h"

namespace {

using character::character_data;

struct stepped_round {
  const char* level;
  uint32_t seed;
  float step;     // seconds of every frame
  float seconds;  // of the round played
};
void PrintTo(const stepped_round& r, std::ostream* os) {
  *os << r.level << " seed " << r.seed << " in steps of " << r.step << " s";
}

class ContentPartySteps : public ContentSuiteTest<64, 64> {
 protected:
  void TearDown() override {
    if (Loaded()) bench_party::EndRound();
    VqAssertTest::TearDown();
  }
  static std::vector<character_data*> Start(const char* level_name, uint32_t seed) {
    level* l = bench_party::FindLevel(level_name);
    EXPECT_TRUE(l) << level_name;
    return l ? bench_party::StartRound(l, seed) : std::vector<character_data*>{};
  }
  static void Play(float step, float seconds) {
    for (float t = 0; t < seconds; t += step) bench_party::Frame(step);
  }
};

// Whether the guest is listening, speaking or interrupted in its group.
bool InAConversation(character_data* c) {
  auto* d = situations::GetData<situations::character_conversation_data>(&situations::Conversation, c, false);
  if (!d) return false;
  using state = situations::character_conversation_data;
  return d->State == state::LISTENING || d->State == state::TALKING || d->State == state::INTERRUPTED;
}

// A guest who reaches its place on a group's circle within the frame it set off in is one of the
// group's people from then on: the circle keeps its place, and the talk goes round to it.
class ConversationSteps : public ContentPartySteps, public ::testing::WithParamInterface<stepped_round> {};

TEST_P(ConversationSteps, AGuestListeningOrSpeakingInAGroupIsOneOfItsPeople) {
  const stepped_round& r = GetParam();
  const std::vector<character_data*> cast = Start(r.level, r.seed);
  ASSERT_FALSE(cast.empty());
  int outside = 0, inside = 0;
  std::string first;
  for (float t = 0; t < r.seconds; t += r.step) {
    bench_party::Frame(r.step);
    for (character_data* c : cast) {
      if (!c->is_ai_controlled || !InAConversation(c)) continue;
      conversation_data* g = c->group;
      if (g && std::find(g->people.begin(), g->people.end(), c) != g->people.end()) {
        ++inside;
        continue;
      }
      if (outside++ == 0) first = "object " + std::to_string(c->Object->ID) + " at " + std::to_string(t) + " s";
    }
  }
  EXPECT_GT(inside, 0);
  EXPECT_EQ(outside, 0) << "first: " << first;
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

std::string RoundName(const ::testing::TestParamInfo<stepped_round>& info) {
  return std::string(info.param.level) + std::to_string(info.param.seed) + "_" +
         std::to_string(int(info.param.step * 100 + 0.5f)) + "cs";
}

// The guest stands a hand's breadth from its place when it picks it in the first frame.
INSTANTIATE_TEST_SUITE_P(Rounds, ConversationSteps,
                         ::testing::Values(stepped_round{"Ballroom", 106, 0.25f, 20},
                                           stepped_round{"Ballroom", 106, 0.15f, 20}),
                         RoundName);

// Who holds a glass once the round's first frame has handed them out.
std::set<uint32_t> Drinkers(const std::vector<character_data*>& cast) {
  std::set<uint32_t> ids;
  for (const character_data* c : cast)
    if (c->holding_left) ids.insert(c->Object->ID);
  return ids;
}

// A round ended while two guests were sipping: the sips of its last frame are not taken in the
// next round's first, where they once emptied a glass just handed out (gone before the loop-back
// could show it).
TEST_F(ContentPartySteps, ARoundAfterAnotherStartsWithoutTheLastOnesAnimationMarks) {
  const std::vector<character_data*> cast = Start("Ballroom", 106);
  ASSERT_FALSE(cast.empty());
  bench_party::Frame(0.25f);
  const std::set<uint32_t> fresh = Drinkers(cast);
  ASSERT_FALSE(fresh.empty());
  Play(0.25f, 19.75f);
  ASSERT_EQ(TakeAsserts(), std::vector<std::string>{});
  bench_party::EndRound();

  const std::vector<character_data*> again = Start("Ballroom", 106);
  bench_party::Frame(0.15f);
  EXPECT_EQ(Drinkers(again), fresh);
  Play(0.15f, 5);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

bool InPeopleOf(const conversation_data* g, const character_data* c) {
  return std::find(g->people.begin(), g->people.end(), c) != g->people.end();
}

// Every one of a group's people names that group as his own; the first who does not, or "".
std::string StrayMember() {
  for (size_t i = 0; i < Level->ConversationGroups.size(); ++i)
    for (const character_data* p : Level->ConversationGroups[i]->people)
      if (p->group != Level->ConversationGroups[i])
        return "object " + std::to_string(p->Object->ID) + " among the people of group " + std::to_string(i);
  return "";
}

// The computer joins the spy to a group within a metre of his place on the circle, still walking
// and outside it. Taken over there, he is a member wherever he stands; setting off by the keys
// leaves the group, and walking into another circle never leaves him among the first one's people.
TEST_F(ContentPartySteps, ASpyTakenOverAsHeJoinsAGroupLeavesItWhenHeWalksOff) {
  const std::vector<character_data*> cast = Start("Ballroom", 4);
  ASSERT_FALSE(cast.empty());
  character_data* spy = character::GetSubsystem(SpyID);
  ASSERT_TRUE(spy);
  pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
  const float step = 1.0f / 60;
  conversation_data* joined = nullptr;
  for (int frame = 0; frame < 60 * 30 && !joined; ++frame) {
    bench_party::Frame(step);
    if (spy->group && InPeopleOf(spy->group, spy) && ps->status == pathing::PATH_in_progress) joined = spy->group;
  }
  ASSERT_TRUE(joined) << "the computer never joined the spy to a group before he reached his place";
  ASSERT_TRUE(game_hooks::TakeOverCharacter(spy));

  // Forward, left, back, right, a second each with a pause between: the spy walks off and round.
  const bool keys[4][4] = {{true, false, false, false}, {false, false, true, false}, {false, true, false, false},
                           {false, false, false, true}};
  int walking_member = 0;
  std::string stray, walking;
  for (int leg = 0; leg < 8; ++leg) {
    const bool* k = keys[(leg / 2) % 4];
    const bool pause = leg % 2 == 1;
    game_hooks::SetMovementFlags(spy, !pause && k[0], !pause && k[1], !pause && k[2], !pause && k[3]);
    for (int frame = 0; frame < 60; ++frame) {
      player_control::PlayerControl.Tick(step);
      bench_party::Frame(step);
      if (stray.empty()) stray = StrayMember();
      if (ps->status != pathing::PATH_in_progress) continue;
      for (const conversation_data* g : Level->ConversationGroups)
        if (InPeopleOf(g, spy) && walking_member++ == 0)
          walking = "leg " + std::to_string(leg) + " frame " + std::to_string(frame);
    }
  }
  EXPECT_EQ(walking_member, 0) << "first: " << walking;
  EXPECT_EQ(stray, "");
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// Whether each of the cast stands stamped on the path map; the first who does not, or "".
std::string Unstamped(const std::vector<character_data*>& cast) {
  for (const character_data* c : cast) {
    const pathing::pathing_state* ps = pathing::GetSubsystem(c->Object);
    if ((pathing::pathGetCharacterValue(ps->cx, ps->cy) >> 4) == 0)
      return "object " + std::to_string(c->Object->ID) + " at cell " + std::to_string(ps->cx) + "," +
             std::to_string(ps->cy);
  }
  return "";
}

// The next round places its guests one by one where the last one's stood: placing a later guest
// never clears the cell of one placed there before him, who would stand open to every walker.
TEST_F(ContentPartySteps, EveryGuestOfTheNextRoundStartsStampedWhereHeStands) {
  ASSERT_FALSE(Start("Ballroom", 37).empty());
  Play(0.25f, 5);
  bench_party::EndRound();
  const std::vector<character_data*> cast = Start("Ballroom", 38);
  ASSERT_FALSE(cast.empty());
  EXPECT_EQ(Unstamped(cast), "");
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// The computer walks the spy to one pedestal past another; taken over beside the one he passes,
// he stands by that one, the walk to the other given up, and may pick up its statue.
TEST_F(ContentPartySteps, ASpyTakenOverBesideAnotherPedestalOnHisWayStandsByIt) {
  ASSERT_FALSE(Start("Ballroom", 14).empty());
  character_data* spy = character::GetSubsystem(SpyID);
  ASSERT_TRUE(spy);
  using state = situations::pedestal_data;
  const float step = 1.0f / 60;
  state* d = nullptr;
  for (int frame = 0; frame < 60 * 30 && !d; ++frame) {
    bench_party::Frame(step);
    auto* p = situations::GetData<state>(&situations::Pedestal, spy, false);
    if (p && p->State == state::WALKING_TO_PEDESTAL && p->NearPedestalID && p->NearPedestalID != p->GoalPedestalID)
      d = p;
  }
  ASSERT_TRUE(d) << "the computer never walked the spy past another pedestal";
  const uint32_t passing = d->NearPedestalID;
  ASSERT_TRUE(game_hooks::TakeOverCharacter(spy));
  for (int frame = 0; frame < 30; ++frame) {
    player_control::PlayerControl.Tick(step);
    bench_party::Frame(step);
  }
  EXPECT_EQ(d->State, state::NEAR_PEDESTAL);
  EXPECT_EQ(d->NearPedestalID, passing);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
