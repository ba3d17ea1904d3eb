// A guest's choice of conversation group: weights by size, never the group just left, never a
// group without room, and suspected agents kept apart.
#include <cmath>
#include <map>

#include "base/random.h"
#include "object/subsystems/pathing/pathing.h"
#include "situation/conversation.h"
#include "situation/conversation_data.h"
#include "situation_fixture.h"

namespace {

// Builds groups of a chosen size without running any guest's behaviour. groups_ owns them, and
// list_ holds the plain pointers that ChooseGroup takes; these stay valid as groups_ grows because
// each group is allocated separately.
class GroupChoice : public SituationTest {
 protected:
  void SetUp() override {
    SituationTest::SetUp();
    InstallConversationServices();
  }
  void TearDown() override {
    for (auto& g : groups_) g->people.clear();
    // The suspect list is global, so leaving ids in it would carry one test's suspects into the
    // next.
    situations::SuspectedAgentIDs.clear();
    SituationTest::TearDown();
  }
  // A group at x with n members standing evenly round it.
  conversation_data* Group(float x, int n) {
    groups_.push_back(std::make_unique<conversation_data>(vector_3(x, 0, 0), 0.9f));
    conversation_data* g = groups_.back().get();
    for (int i = 0; i < n; ++i) {
      character_data* c = MakeCharacter();
      auto* p = new pathing::pathing_state(c->Object);
      // Three members stand at 0, 120 and 240 degrees. With n = 0 the loop never runs, so nothing
      // is divided by zero.
      const float a = 6.2831853f * float(i) / float(n);
      p->goal = g->centre + vector_3(std::cos(a), std::sin(a), 0) * g->radius;
      // Marks the walk as finished, so the member counts as standing at its goal on the ring.
      p->status = pathing::PATH_success;
      g->Join(c);
    }
    list_.push_back(g);
    return g;
  }
  std::vector<std::unique_ptr<conversation_data>> groups_;
  std::vector<conversation_data*> list_;
};

TEST_F(GroupChoice, WeightsBySize) {
  const struct {
    // The weight peaks at three members and drops to its lowest for an empty group and from six
    // upwards.
    size_t n;
    float w;
  } rows[] = {{0, 0.1f}, {1, 0.2f}, {3, 0.4f}, {4, 0.2f}, {5, 0.2f}, {6, 0.1f}, {9, 0.1f}};
  for (auto r : rows) EXPECT_FLOAT_EQ(situations::GroupWeight(r.n), r.w) << r.n;
}

TEST_F(GroupChoice, DrawsFollowTheWeightsAndSkipThePreviousGroup) {
  conversation_data* empty = Group(0, 0);
  conversation_data* three = Group(10, 3);
  conversation_data* six = Group(20, 6);
  character_data* guest = MakeCharacter();
  init_genrand(1234);
  std::map<conversation_data*, int> count;
  const int rounds = 6000;
  for (int i = 0; i < rounds; ++i) ++count[situations::ChooseGroup(guest, list_, nullptr)];
  EXPECT_EQ(count[nullptr], 0);
  // The three weights add up to 0.1 + 0.4 + 0.1 = 0.6, so about 1000, 4000 and 1000 of the 6000
  // draws are expected, give or take 120.
  EXPECT_NEAR(count[empty] / double(rounds), 0.1 / 0.6, 0.02);
  EXPECT_NEAR(count[three] / double(rounds), 0.4 / 0.6, 0.02);
  EXPECT_NEAR(count[six] / double(rounds), 0.1 / 0.6, 0.02);
  for (int i = 0; i < 500; ++i) EXPECT_NE(situations::ChooseGroup(guest, list_, three), three);
}

TEST_F(GroupChoice, SuspectsNeverShareAGroup) {
  conversation_data* a = Group(0, 2);
  conversation_data* b = Group(10, 2);
  character_data* other = a->people[0];
  character_data* suspect = MakeCharacter();
  other->is_cast = suspect->is_cast = true;
  situations::SuspectedAgentIDs = {other->Object->ID, suspect->Object->ID};
  EXPECT_TRUE(situations::IsSuspectedAgent(suspect));
  EXPECT_TRUE(situations::SuspectedAgentInGroup(suspect, a));
  EXPECT_FALSE(situations::SuspectedAgentInGroup(suspect, b));
  init_genrand(5);
  // Both groups have two members and so equal weights. Without the rule, 200 draws would all but
  // certainly pick a at least once.
  for (int i = 0; i < 200; ++i) EXPECT_EQ(situations::ChooseGroup(suspect, list_, nullptr), b);
  // With the other group just left, there is nowhere to go.
  EXPECT_EQ(situations::ChooseGroup(suspect, list_, b), nullptr);
  // An ordinary guest may join the suspect's group.
  character_data* guest = MakeCharacter();
  bool chose_a = false;
  // Stops at the first hit; with equal weights, missing a 200 times running is practically
  // impossible.
  for (int i = 0; i < 200 && !chose_a; ++i) chose_a = situations::ChooseGroup(guest, list_, nullptr) == a;
  EXPECT_TRUE(chose_a);
}

}  // namespace
