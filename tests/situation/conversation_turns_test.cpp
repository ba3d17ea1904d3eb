// Speaking turns and lonely guests in a conversation group: the next speaker waits at least 0.8 s,
// starts with a chance that grows to at most 0.8 a frame and is given up after 3 s; a guest left
// alone walks off with a chance that grows over 8 s, and stays when someone joins in time.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "base/random.h"
#include "mission_fixture.h"
#include "world/level.h"

namespace {

using situations::Conversation;
using data = situations::character_conversation_data;

class ConversationTurns : public MissionTest {
 protected:
  void SetUp() override {
    MissionTest::SetUp();
    level_ = std::make_unique<level>(nullptr);
    group_ = AddGroup(Cell(60, 60));
    const vector_3 c = group_->centre;
    east_ = AddCharacter(c + vector_3(0.9f, 0, 0));
    north_ = AddCharacter(c + vector_3(0, 0.9f, 0));
    west_ = AddCharacter(c + vector_3(-0.9f, 0, 0));
  }
  data* Record(character_data* c) { return situations::GetData<data>(&Conversation, c, true); }
  // The guest stands in the group listening, driven by the conversation.
  void Listening(character_data* c) {
    group_->Join(c);
    ASSERT_TRUE(c->AcquireGoal(&Conversation));
    Record(c)->State = data::LISTENING;
    Record(c)->Timer = 100;
    situations::PlayListening(Anim(c), animation::PLAY_INTERRUPT);
  }
  // Only the group's own bookkeeping, the way the scheduler ends a frame.
  void Settle() {
    level* saved = Level;
    Level = level_.get();
    level_->ConversationGroups = {group_};
    Conversation.PostTick(Dt, 0);
    level_->ConversationGroups.clear();
    Level = saved;
  }
  void TearDown() override {
    level_.reset();
    MissionTest::TearDown();
  }

  std::unique_ptr<level> level_;
  conversation_data* group_ = nullptr;
  character_data* east_ = nullptr;
  character_data* north_ = nullptr;
  character_data* west_ = nullptr;
};

TEST_F(ConversationTurns, TheNextSpeakerNeverStartsBeforePointEightSeconds) {
  for (character_data* c : {east_, north_, west_}) Listening(c);
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    init_genrand(seed);
    group_->talker = group_->last_talker = nullptr;
    group_->next_talker = east_;
    group_->talk_timer = 0;
    Record(east_)->State = data::LISTENING;
    situations::PlayListening(Anim(east_), animation::PLAY_INTERRUPT);
    int frame = 0;
    while (group_->talker != east_ && frame < 600) {
      Settle();
      ++frame;
    }
    ASSERT_EQ(group_->talker, east_) << "never started";
    EXPECT_GT(float(frame) * Dt, 0.8f);
    EXPECT_LE(float(frame) * Dt, 3.0f);
    EXPECT_EQ(Record(east_)->State, data::TALKING);
    EXPECT_TRUE(situations::PlaysSet(Anim(east_), situations::AnimationSets.talks));
    EXPECT_EQ(group_->next_talker, nullptr);
  }
}

// The frame a waiting next speaker starts follows the chance min((t - 0.8) / 2.2, 0.8) per frame:
// the share started by a given time matches the product of those chances.
TEST_F(ConversationTurns, TheChanceToStartGrowsLinearlyToPointEight) {
  for (character_data* c : {east_, north_, west_}) Listening(c);
  constexpr int Trials = 1500, Frames = 160;
  std::vector<int> started(Frames + 1, 0);
  init_genrand(77);
  for (int t = 0; t < Trials; ++t) {
    group_->talker = group_->last_talker = nullptr;
    group_->next_talker = east_;
    group_->talk_timer = 0;
    Record(east_)->State = data::LISTENING;
    situations::PlayListening(Anim(east_), animation::PLAY_INTERRUPT);
    for (int f = 1; f <= Frames; ++f) {
      Settle();
      if (group_->talker == east_) {
        ++started[size_t(f)];
        break;
      }
    }
  }
  double waiting = 1, cumulative = 0;
  float timer = 0;
  for (int f = 1; f <= Frames; ++f) {
    timer += Dt;
    const double p = timer > 0.8f ? std::min(std::max((timer - 0.8f) / 2.2f, 0.0f), 0.8f) : 0.0;
    waiting *= 1 - p;
    cumulative += started[size_t(f)];
    if (f % 10 == 0) {
      EXPECT_NEAR(cumulative / Trials, 1 - waiting, 0.04) << "by " << timer << " s";
    }
  }
}

TEST_F(ConversationTurns, ANextSpeakerWhoNeverStartsIsGivenUpAfterThreeSeconds) {
  // The human spy is never started by the group; its turn lapses.
  for (character_data* c : {east_, north_}) Listening(c);
  AddSpy(group_->centre + vector_3(0, -0.9f, 0));
  group_->Join(spy_);
  group_->next_talker = spy_;
  group_->talk_timer = 0;
  for (character_data* c : {east_, north_}) animation::ClearAnimations(Anim(c), true, true, true);
  int frame = 0;
  while (group_->next_talker == spy_ && frame < 600) {
    Settle();
    ++frame;
  }
  EXPECT_NEAR(float(frame) * Dt, 3.0f, 2 * Dt);
  EXPECT_EQ(group_->talker, nullptr);
}

TEST_F(ConversationTurns, AGuestLeftAloneLeavesWithAChanceGrowingOverEightSeconds) {
  Listening(east_);
  // Just left alone: no chance at all.
  group_->timer = 0;
  init_genrand(3);
  for (int i = 0; i < 500; ++i) Conversation.CharacterTick_Phase3(Dt, east_, nullptr);
  EXPECT_NE(Record(east_)->State, data::FINISHING);
  EXPECT_EQ(Record(east_)->Lonely, 0);
  // Halfway: about half leave on the first draw.
  int left = 0;
  for (int i = 0; i < 1000; ++i) {
    Record(east_)->State = data::LISTENING;
    Record(east_)->Lonely = 0;
    group_->timer = 4;
    Conversation.CharacterTick_Phase3(Dt, east_, nullptr);
    left += Record(east_)->State == data::FINISHING;
  }
  EXPECT_NEAR(left / 1000.0, 0.5, 0.06);
  // Eight seconds alone: it goes.
  Record(east_)->State = data::LISTENING;
  Record(east_)->Lonely = 0;
  group_->timer = 8;
  Conversation.CharacterTick_Phase3(Dt, east_, nullptr);
  EXPECT_EQ(Record(east_)->State, data::FINISHING);
  EXPECT_EQ(Record(east_)->Lonely, 1);
  // Someone joins before its listen ends: it stays.
  ASSERT_FALSE(situations::NothingPlays(Anim(east_)));
  group_->Join(north_);
  Conversation.CharacterTick_Phase3(Dt, east_, nullptr);
  EXPECT_EQ(Record(east_)->State, data::LISTENING);
  EXPECT_EQ(Record(east_)->Lonely, 0);
  EXPECT_TRUE(east_->IsGoalOwner(&Conversation));
  // Left alone again with nobody coming: once its animation ends it leaves the group.
  group_->Leave(north_);
  group_->timer = 8;
  Conversation.CharacterTick_Phase3(Dt, east_, nullptr);
  ASSERT_EQ(Record(east_)->State, data::FINISHING);
  animation::ClearAnimations(Anim(east_), true, true, true);
  Conversation.CharacterTick_Phase3(Dt, east_, nullptr);
  EXPECT_EQ(Record(east_)->State, data::NONE);
  EXPECT_EQ(east_->group, nullptr);
  EXPECT_FALSE(east_->IsGoalOwner(&Conversation));
  EXPECT_TRUE(group_->people.empty());
}

}  // namespace
