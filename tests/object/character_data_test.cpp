// Character data: goals, labels, marks, held objects, reset and the display order.
#include <algorithm>
#include <tuple>

#include "animation_fixture.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "property/property.h"

using namespace anim_test;
using character::character_data;

class CharacterDataTest : public AnimationTest {
 protected:
  // The service hooks are global and outlive a test. Emptying them here keeps a label, spy or
  // sniped hook set by one test from answering calls in the next.
  void TearDown() override {
    character::Services = {};
    AnimationTest::TearDown();
  }
  // Puts the data on the object of a freshly made character, so c->Object also leads back to its
  // animated model, which the reset test relies on.
  character_data* MakeCharacterData(int identity = character::PARTYGOER) {
    animation::animated_model* am = MakeCharacter();
    auto* c = new character_data(am->Object);
    c->Identity = identity;
    return c;
  }
};

// Ownership passes through three states: owned, released but still closed in the same tick, and
// free once goal_tick has moved on. The two situation pointers are made-up addresses that serve
// only as distinct identities, so the goal code reached here must compare them and not read
// through them.
TEST_F(CharacterDataTest, GoalsAreFreeAgainOnlyFromTheNextTick) {
  character_data* c = MakeCharacterData();
  auto* first = reinterpret_cast<situations::situation*>(0x10);
  auto* second = reinterpret_cast<situations::situation*>(0x20);
  EXPECT_TRUE(c->AcquireGoal(first));
  EXPECT_FALSE(c->AcquireGoal(second));
  c->ReleaseGoal(first);
  // The release has already happened, but goal_tick has not changed since, so even a different
  // situation is refused.
  EXPECT_FALSE(c->AcquireGoal(second));
  ++c->goal_tick;
  EXPECT_TRUE(c->AcquireGoal(second));
  EXPECT_TRUE(c->IsGoalOwner(second));
  // By now second owns the goal, so a release by first is a mismatch and must raise the ownership
  // check.
  c->ReleaseGoal(first);
  EXPECT_EQ(TakeAsserts(), (std::vector<std::string>{"!Owner || (GoalOwner_ == Owner)"}));
}

// In mode 2 the colour is written and the flag cleared even when there is no text, as the
// partygoer case shows. In mode 1 both outputs keep what the caller put there.
TEST_F(CharacterDataTest, LabelsAndMarks) {
  struct {
    int identity, mode;
    const char* text;
  } cases[] = {{character::SECURITY_GUARD, 2, "Security Agent Selby"},
               {character::WAITER, 2, "Arlo the Waiter"},
               {character::PARTYGOER, 2, nullptr},
               {character::SECURITY_GUARD, 1, nullptr}};
  for (const auto& c : cases) {
    character_data* cd = MakeCharacterData(c.identity);
    // The nines and the true flag are values GetLabel would not produce in these cases, so an
    // untouched output can be told from a written one.
    float colour[3] = {9, 9, 9};
    bool from = true;
    const char* text = cd->GetLabel(c.mode, colour, &from);
    EXPECT_STREQ(text, c.text);
    if (c.mode == 2) {
      EXPECT_EQ(std::vector<float>(colour, colour + 3), (std::vector<float>{0.7f, 0.8f, 0.7f}));
      EXPECT_FALSE(from);
    } else {
      EXPECT_EQ(colour[0], 9);
      EXPECT_TRUE(from);
    }
  }
  // A situation's label wins.
  character::Services.SituationLabel = [](int, character_data*, float* colour) -> const char* {
    colour[0] = 1;
    return "Busy";
  };
  // Starts false, the opposite of the loop above, so the true expected below can only come from
  // GetLabel reporting a situation's label.
  bool from = false;
  float colour[3] = {};
  EXPECT_STREQ(MakeCharacterData(character::WAITER)->GetLabel(2, colour, &from), "Busy");
  EXPECT_TRUE(from);

  // Mode 5 is not a known mode: it falls back to a scale of 1 and raises the one check expected
  // below.
  const std::pair<int, float> scales[] = {{-1, 0.2f}, {0, 1.0f}, {1, 2.25f}, {5, 1.0f}};
  for (auto [mode, scale] : scales) EXPECT_EQ(character::GetMarkedModeScale(mode), scale);
  EXPECT_EQ(TakeAsserts(), (std::vector<std::string>{"!\"unknown marked_mode\""}));
}

// ReleaseHeld returns whether the hand had something in it, not whether an attachment changed: it
// is false for the empty hand and true for a cup that someone else has already taken.
TEST_F(CharacterDataTest, ReleasingHeldObjects) {
  character_data* c = MakeCharacterData();
  character_data* other = MakeCharacterData();
  EXPECT_FALSE(c->ReleaseHeld(true));  // empty hand

  object* cup = MakeObject();
  auto* ad = new attachment::attachment_data(cup);
  // The cup's properties name its parent after release. With other named here, letting go hands
  // the cup to that character instead of leaving it loose.
  SetSubPropertyInt(cup->Properties, "attachment|ParentID", int32_t(other->Object->ID));
  SetSubPropertyInt(cup->Properties, "InvisibleUnlessAttachedToCharacter", 1);
  // The hold is set up by hand, so both sides must agree: the attachment names the character and
  // its right hand, and the character's holding_right names the cup.
  ad->ParentID = c->Object->ID;
  ad->ParentBoneID = RIGHT_HAND;
  c->holding_right = cup->ID;
  c->object_of_interest = cup->ID;
  EXPECT_TRUE(c->ReleaseHeld(true));
  EXPECT_EQ(c->holding_right, 0u);
  EXPECT_EQ(c->object_of_interest, 0u);
  EXPECT_EQ(ad->ParentID, other->Object->ID);
  EXPECT_EQ(ad->ParentBoneID, -1);
  EXPECT_TRUE(cup->Flags & object::RENDER);  // its new parent is a character

  // Taken by someone else since: left alone, but the hand is emptied.
  ad->ParentID = other->Object->ID;
  ad->ParentBoneID = LEFT_HAND;
  c->holding_left = cup->ID;
  EXPECT_TRUE(c->ReleaseHeld(false));
  EXPECT_EQ(c->holding_left, 0u);
  EXPECT_EQ(ad->ParentBoneID, LEFT_HAND);
}

TEST_F(CharacterDataTest, ResetReturnsToIdle) {
  character_data* guard = MakeCharacterData(character::SECURITY_GUARD);
  animation::animated_model* am = animation::GetSubsystem(guard->Object);
  animation::PlayAnimation(am, Clip(CLIP_A), 0, 0, false, nullptr, 0);
  am->LookWeight = 0.5f;
  am->LookRequested = true;
  am->LookMode = 2;
  guard->is_sniped = true;
  guard->marked_mode = 1;
  // Written directly instead of through AcquireGoal, together with goal_released = false, to give
  // the reset an owned goal to drop.
  guard->GoalOwner_ = reinterpret_cast<situations::situation*>(0x10);
  guard->goal_released = false;
  guard->is_ai_controlled = false;
  // Throws away the calls logged while the clip was started, so the next Take shows only what the
  // reset itself did.
  local_wrappers::Take();
  character::ResetCharacterData(guard, true);
  EXPECT_EQ(local_wrappers::Take(), (std::vector<std::string>{"clear cycles 0", "remove all"}));
  // The reset drops the playing clip and clears the look weight and request, but LookMode keeps
  // its 2.
  EXPECT_EQ(am->playing.animid, -1);
  EXPECT_EQ(std::make_tuple(am->LookWeight, am->LookRequested, am->LookMode), std::make_tuple(0.0f, false, 2));
  EXPECT_EQ(std::make_tuple(guard->is_sniped, guard->marked_mode, guard->goal_released, guard->is_ai_controlled,
                            guard->is_cast, guard->is_special),
            std::make_tuple(false, 0, true, true, true, true));
  EXPECT_EQ(guard->GoalOwner_, nullptr);
}

// The expected order is decided first by mark, then by role, and between equals by object id, with
// the higher id first, which is why GUEST_B stands before GUEST_A.
TEST_F(CharacterDataTest, DisplayOrder) {
  // Built so that object ids rise with the index; names give each one's role.
  enum { SPY, SHOT, FLAGGED, CAST, GUEST_A, GUEST_B, GUARD, MARKED, N };
  std::vector<character_data*> all;
  for (int i = 0; i < N; ++i) all.push_back(MakeCharacterData());
  // The hooks are lambdas without captures, so what they return has to live in statics. These are
  // assigned separately from their declaration because a static's initialiser would run only once.
  static uint32_t spy_id;
  static character_data* shot;
  spy_id = all[SPY]->Object->ID;
  shot = all[SHOT];
  character::Services.SpyID = [] { return spy_id; };
  character::Services.CharacterSniped = []() -> character_data* { return shot; };
  all[FLAGGED]->is_flagged = true;
  all[CAST]->is_cast = true;
  all[GUARD]->is_cast = all[GUARD]->is_special = true;
  all[MARKED]->marked_mode = 1;

  const std::vector<int> mark0 = {MARKED, SPY, SHOT, FLAGGED, CAST, GUEST_B, GUEST_A, GUARD};
  // A mark of -1 turns the order of the roles around, so the guard leads and the spy comes last,
  // but the two guests still go by higher id first. MARKED is left out of this list.
  const std::vector<int> mark_minus = {GUARD, GUEST_B, GUEST_A, CAST, FLAGGED, SHOT, SPY};
  for (const auto& [mark, want] : {std::make_pair(0, mark0), std::make_pair(-1, mark_minus)}) {
    std::vector<character_data*> list;
    for (int i : want) {
      if (i != MARKED) all[size_t(i)]->marked_mode = mark;
      list.push_back(all[size_t(i)]);
    }
    std::vector<character_data*> sorted = list;
    // Sorting starts from the exact reverse. Since stable_sort keeps equal elements in their input
    // order, a comparison that wrongly called two neighbours equal would leave them swapped and
    // fail the test.
    std::reverse(sorted.begin(), sorted.end());
    std::stable_sort(sorted.begin(), sorted.end(), character::CompareForDisplay);
    EXPECT_EQ(sorted, list) << "mark " << mark;
    // A sort needs a strict ordering, so no element may come before itself.
    for (character_data* a : list) EXPECT_FALSE(character::CompareForDisplay(a, a));
  }
}
