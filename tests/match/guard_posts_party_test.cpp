// Guards and their posts: every guard of the roster joins the party, and a level may list fewer
// posts than guards. Each guard takes a post of its own; one left without a post stands guard
// beside a post instead of asking for a path to a cell another guard holds, over and over.
#include <memory>
#include <set>

#include "object/subsystems/pathing/pathing.h"
#include "party_fixture.h"
#include "property/property.h"
#include "property/property_text.h"
#include "situation/party_reactions.h"

namespace {

using situations::guarding_data;

class GuardPosts : public PartyTest {
 protected:
  void TearDown() override {
    level_.Properties = nullptr;
    properties_.reset();
    PartyTest::TearDown();
  }
  // The level's posts as its file lists them.
  void Posts(const std::vector<std::pair<vector_3, float>>& posts) {
    std::string text = "group level =\n{\ngroup objects =\n{\n";
    for (const auto& [at, degrees] : posts)
      text += "group object =\n{\nstring type = \"SECURITY_GUARD_POST\"\nvector_3 position = " + std::to_string(at.x) +
              " " + std::to_string(at.y) + " 0\nvector_3 rotation = 0 0 " + std::to_string(degrees) + "\n}\n";
    text += "}\n}\n";
    property_parse_error error;
    properties_.reset(ParseProperties(text.c_str(), &error));
    ASSERT_TRUE(properties_);
    level_.Properties = properties_.get();
    // What the loader keeps of them: the last.
    level_.GuardPostPosition = posts.back().first;
    for (situations::situation* s : situations::AllSituations) s->SetParams(nullptr);
  }
  std::vector<character_data*> Guards(std::initializer_list<std::pair<int, int>> cells) {
    std::vector<character_data*> guards;
    for (auto [x, y] : cells) guards.push_back(AddCharacter(character::SECURITY_GUARD, x, y));
    return guards;
  }
  // The guards alone: nobody else walks, and there is no spy to tick.
  void RunGuards(float seconds) {
    for (int i = 0, n = int(seconds / Dt + 0.5f); i < n; ++i) Step(false);
  }
  static float Distance2D(const vector_3& a, const vector_3& b) {
    return vector_3(a.x - b.x, a.y - b.y, 0).Length();
  }
  struct property_deleter {
    void operator()(property* p) const { DestroyProperty(p); }
  };
  std::unique_ptr<property, property_deleter> properties_;
};

TEST_F(GuardPosts, TwoGuardsReachTwoPosts) {
  const vector_3 a = Cell(20, 20), b = Cell(100, 90);
  Posts({{a, 90.0f}, {b, -90.0f}});
  // Each guard starts nearer the other's post, and the nearer post is claimed first.
  const std::vector<character_data*> guards = Guards({{95, 80}, {10, 30}});
  init_genrand(11);
  RunGuards(25);
  std::set<int> taken;
  for (character_data* g : guards) {
    auto* d = Record<guarding_data>(situations::Guarding, g);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->State, guarding_data::GUARDING);
    EXPECT_EQ(pathing::GetSubsystem(g->Object)->status, pathing::PATH_success);
    const float to_a = Distance2D(g->Object->Position, a), to_b = Distance2D(g->Object->Position, b);
    EXPECT_LT(std::min(to_a, to_b), 0.01f) << "guard " << g->Object->ID;
    taken.insert(to_a < to_b ? 0 : 1);
  }
  EXPECT_EQ(taken.size(), 2u);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(GuardPosts, AGuardWithoutAPostGuardsBesideOneAndStopsPlanning) {
  const vector_3 post = Cell(60, 20);
  Posts({{post, 0.0f}});
  const std::vector<character_data*> guards = Guards({{50, 40}, {70, 40}});
  init_genrand(12);
  RunGuards(20);
  const uint64_t searches = pathing::AStarSearchCount();
  RunGuards(10);
  // Both stand still guarding: the one at the post, the other beside it, and nobody searches.
  EXPECT_EQ(pathing::AStarSearchCount(), searches);
  int at_post = 0;
  for (character_data* g : guards) {
    EXPECT_EQ(Record<guarding_data>(situations::Guarding, g)->State, guarding_data::GUARDING);
    EXPECT_EQ(pathing::GetSubsystem(g->Object)->status, pathing::PATH_success);
    const float d = Distance2D(g->Object->Position, post);
    if (d < 0.01f) {
      ++at_post;
    } else {
      EXPECT_GE(d, 1.0f);
      EXPECT_LT(d, 1.5f);
    }
  }
  EXPECT_EQ(at_post, 1);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

}  // namespace
