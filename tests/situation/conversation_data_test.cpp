// Conversation groups: membership, places on the circle, the openings a newcomer may take.
#include <cmath>
#include <memory>

#include "base/math1d.h"
#include "base/random.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/pathing/pathing.h"
#include "situation/conversation_data.h"
#include "support/test_fixture.h"
#include "world/level.h"

namespace {

constexpr float kPi = 3.14159265f;

class ConversationDataTest : public VqAssertTest {
 protected:
  void TearDown() override {
    for (object_system::object* o : made_) object_system::DestroyObject(o);
    MatchTime = 0;
    VqAssertTest::TearDown();
  }
  // A guest walking to a goal at the angle (radians) on the circle around the group's centre.
  character::character_data* Guest(const conversation_data& g, float angle, bool arrived = true) {
    object_system::object* o = object_system::CreateObject(true);
    made_.push_back(o);
    auto* p = new pathing::pathing_state(o);
    p->goal = g.centre + vector_3(std::cos(angle), std::sin(angle), 0) * g.radius;
    p->status = arrived ? pathing::PATH_success : pathing::PATH_in_progress;
    return new character::character_data(o);
  }
  static float HalfPerson(const conversation_data& g) { return 0.3f / ((g.radius + g.inner_radius) * 0.5f); }
  std::vector<object_system::object*> made_;
};

TEST_F(ConversationDataTest, RadiiOfTheRing) {
  const conversation_data g(vector_3(1, 2, 0), 0.9f);
  EXPECT_FLOAT_EQ(g.inner_radius, 0.4f);
  EXPECT_FLOAT_EQ(g.outer_radius, 1.7f);
  EXPECT_EQ(g.join_counter, 1u);
  EXPECT_TRUE(g.people.empty());
  EXPECT_FLOAT_EQ(HalfPerson(g), 0.3f / 0.65f);
}

TEST_F(ConversationDataTest, JoiningAndLeaving) {
  conversation_data g(vector_3(5, 5, 0), 1.0f);
  character::character_data* a = Guest(g, 0.5f);
  character::character_data* b = Guest(g, 2.0f, false);
  g.Join(a);
  EXPECT_EQ(g.join_counter, 2u);
  EXPECT_EQ(a->group_slot, 2u);
  EXPECT_TRUE(g.IsMember(a, true));
  g.timer = 3;
  g.Join(a);  // already an arrived member: nothing changes
  EXPECT_EQ(g.join_counter, 2u);
  EXPECT_FLOAT_EQ(g.timer, 3);
  g.Join(b);
  EXPECT_TRUE(g.IsMember(b, false));
  EXPECT_FALSE(g.IsMember(b, true));  // still walking in
  g.Join(b);                          // joins again without a second place
  EXPECT_EQ(g.people.size(), 2u);
  EXPECT_EQ(g.join_counter, 4u);

  g.talker = b;
  g.last_talker = b;
  g.next_talker = a;
  g.Leave(b);
  EXPECT_EQ(g.join_counter, 5u);
  EXPECT_EQ(g.people.size(), 1u);
  EXPECT_EQ(b->group, nullptr);
  EXPECT_EQ(b->group_slot, 0u);
  EXPECT_EQ(g.talker, nullptr);
  EXPECT_EQ(g.last_talker, nullptr);
  EXPECT_EQ(g.next_talker, a);
  g.Leave(b);  // not a member: the counter still rises
  EXPECT_EQ(g.join_counter, 6u);

  // A record whose slot is past the counter, or of another group, is no member.
  conversation_data other(vector_3(0, 0, 0), 1.0f);
  a->group_slot = 99;
  EXPECT_FALSE(g.IsMember(a, false));
  a->group = &other;
  a->group_slot = 1;
  EXPECT_FALSE(g.IsMember(a, false));
  EXPECT_TRUE(TakeAsserts().empty());
}

TEST_F(ConversationDataTest, PlacesAreAnglesFromTheFirstMembersGoal) {
  conversation_data g(vector_3(0, 0, 0), 1.0f);
  character::character_data* first = Guest(g, 1.0f);
  character::character_data* behind = Guest(g, 0.5f);  // -0.5 from the first: wraps to 2pi - 0.5
  character::character_data* across = Guest(g, 1.0f + kPi * 0.75f);
  g.Join(first);
  g.Join(behind);
  g.Join(across);
  EXPECT_FLOAT_EQ(g.base_angle, 1.0f);
  EXPECT_EQ(first->group_angle, 0);
  EXPECT_NEAR(across->group_angle, kPi * 0.75f, 1e-5f);
  EXPECT_NEAR(behind->group_angle, 2 * kPi - 0.5f, 1e-5f);
  ASSERT_EQ(g.people.size(), 3u);
  EXPECT_EQ(g.people[0], first);
  EXPECT_EQ(g.people[1], across);
  EXPECT_EQ(g.people[2], behind);
}

TEST_F(ConversationDataTest, OpeningsBetweenMembers) {
  conversation_data g(vector_3(0, 0, 0), 0.9f);
  const float w = HalfPerson(g);
  std::vector<conversation_data::opening> out;

  // Empty: the whole circle, centred on a direction that turns every 10 s.
  MatchTime = 25;
  ASSERT_TRUE(g.GetStandPositions(&out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].angle, WrapAngle(2.0f));
  EXPECT_FLOAT_EQ(out[0].half_width, kPi);

  // One member: the far side.
  character::character_data* a = Guest(g, 0.3f);
  g.Join(a);
  ASSERT_TRUE(g.GetStandPositions(&out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_FLOAT_EQ(out[0].angle, kPi + 0.3f);
  EXPECT_FLOAT_EQ(out[0].half_width, kPi - w);

  // Three members; places set by hand to make the gaps exact.
  character::character_data* b = Guest(g, 1.0f);
  character::character_data* c = Guest(g, 2.0f);
  g.Join(b);
  g.Join(c);
  struct row {
    float angle_b, angle_c;
    std::vector<conversation_data::opening> openings;  // widest first
  };
  const row rows[] = {
      // Gaps 2w (not an opening), 1.0 and the rest of the circle.
      {2 * w, 2 * w + 1.0f,
       {{0.3f + 2 * w + 1.0f + (2 * kPi - 2 * w - 1.0f) / 2, (2 * kPi - 2 * w - 1.0f) / 2 - w},
        {0.3f + 2 * w + 0.5f, 0.5f - w}}},
      // Closer than 2w all round the circle but for the wrap-around gap.
      {w, 1.5f * w, {{0.3f + 1.5f * w + (2 * kPi - 1.5f * w) / 2, (2 * kPi - 1.5f * w) / 2 - w}}},
  };
  for (const row& r : rows) {
    b->group_angle = r.angle_b;
    c->group_angle = r.angle_c;
    ASSERT_TRUE(g.GetStandPositions(&out));
    ASSERT_EQ(out.size(), r.openings.size()) << r.angle_b;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_NEAR(out[i].angle, r.openings[i].angle, 1e-5f) << i;
      EXPECT_NEAR(out[i].half_width, r.openings[i].half_width, 1e-5f) << i;
    }
  }
  // A small circle that three people fill: no opening.
  conversation_data small(vector_3(0, 0, 0), 0.3f);
  for (float angle : {0.0f, 2.1f, 4.2f}) small.Join(Guest(small, angle));
  EXPECT_FALSE(small.GetStandPositions(&out));
  vector_3 p;
  float facing;
  EXPECT_FALSE(small.PickStandPosition(&p, &facing));
}

TEST_F(ConversationDataTest, StandPositionsLieInTheRingOppositeTheMember) {
  init_genrand(7);
  conversation_data g(vector_3(3, 4, 0), 1.2f);
  g.Join(Guest(g, 0.0f));
  const float h = kPi - HalfPerson(g);
  for (int i = 0; i < 500; ++i) {
    vector_3 p;
    float facing = 0;
    ASSERT_TRUE(g.PickStandPosition(&p, &facing));
    const vector_3 d = p - g.centre;
    const float r = std::sqrt(d.x * d.x + d.y * d.y);
    EXPECT_GE(r, g.inner_radius - 1e-4f);
    EXPECT_LE(r, g.radius + 1e-4f);
    EXPECT_EQ(p.z, 0);
    float angle = std::atan2(d.y, d.x);
    if (angle < 0) angle += 2 * kPi;
    EXPECT_GE(angle, kPi - h - 1e-4f);
    EXPECT_LE(angle, kPi + h + 1e-4f);
    EXPECT_NEAR(WrapAngle(facing - angle - 1.5707964f), 0, 1e-4f);
  }
}

}  // namespace
