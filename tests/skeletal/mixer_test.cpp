/*
 * Drives a model's mixer with short synthetic clips and checks the weights, clocks, bone poses,
 * events and callbacks that come out. Each test adds clips to a shared core model, starts them as
 * cycles in one of four groups or as one-shot actions, then steps time with Update and reads the
 * results back. Weights and poses change during updates, so a value is checked after the step that
 * produces it. Cases in a loop call Reset to get a new model and mixer, while the clips stay in
 * the core model. Failures are told apart by the last error code, which is cleared before the call
 * under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "rig_fixtures.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"
#include "skeletal/skeleton.h"

using namespace rigtest;

namespace {

// Three root bones at the origin in bind pose, so a bone's relative translation after an update
// is exactly the blend of what the clips gave it.
class MixerTest : public ::testing::Test {
 protected:
  MixerTest() : core_("mixer") {
    core_.setCoreSkeleton(MakeSkeleton({{"a", -1, {}, {}}, {"b", -1, {}, {}}, {"c", -1, {}, {}}}));
  }
  int Add(RigCoreAnimation* a) { return core_.addCoreAnimation(a); }
  // Builds the model on first use, so a test can add clips first and Reset can simply drop it.
  // Group flags, running clips and the instance id counter belong to the model's mixer and start
  // over with the next one.
  RigModel& Model() {
    if (!model_) model_ = std::make_unique<RigModel>(&core_);
    return *model_;
  }
  void Reset() { model_.reset(); }
  RigMixer& Mixer() { return *Model().getMixer(); }
  // Events are appended to events_, which is not emptied here or in Reset, so a test sees
  // everything reported so far unless it clears the list itself.
  void Update(float dt) { Model().update(dt, &events_); }
  RigVector At(int bone) { return Model().getSkeleton()->getBone(bone)->getTranslation(); }
  std::vector<std::uint32_t> EventHashes() const {
    std::vector<std::uint32_t> h;
    // Dereferences each record's event, so a record with a null event has to be removed before
    // this is called.
    for (const RigAnimationEvent& e : events_) h.push_back(e.event->hash);
    return h;
  }

  RigCoreModel core_;
  // Declared after core_ so that it is destroyed first, since the model is built on a pointer to
  // core_.
  std::unique_ptr<RigModel> model_;
  std::vector<RigAnimationEvent> events_;
};

TEST_F(MixerTest, CycleWeightFadesLinearlyInRealTime) {
  const int id = Add(HoldClip(1.0f, {0}, {1, 0, 0}));
  struct Step {
    float weight, left;
  };
  const struct {
    float delay, dt;
    std::vector<Step> steps;
  } cases[] = {
      {0.5f, 0.25f, {{0.5f, 0.25f}, {1.0f, 0.0f}}},
      {0.0f, 0.1f, {{1.0f, 0.0f}}},
      {1.0f, 0.5f, {{0.5f, 0.5f}, {1.0f, 0.0f}}},
  };
  for (const auto& c : cases) {
    Reset();
    ASSERT_TRUE(Mixer().blendCycle(id, 1.0f, c.delay, 0));
    // A new cycle climbs from weight 0 to its target over the delay. With a delay of 0.5 and steps
    // of 0.25 it reads 0.5 with 0.25 s left, then 1.0 with nothing left. A delay of 0 reaches the
    // target in the first update.
    for (const Step& s : c.steps) {
      Update(c.dt);
      RigAnimationCycle* cycle = Mixer().getAnimationCycle(id, 0);
      ASSERT_NE(cycle, nullptr);
      EXPECT_FLOAT_EQ(cycle->getWeight(), s.weight) << "delay " << c.delay;
      EXPECT_FLOAT_EQ(cycle->getTargetDelay(), s.left) << "delay " << c.delay;
    }
  }
}

TEST_F(MixerTest, ClearedCycleIsRemovedAndRestartsFromZero) {
  const int id = Add(HoldClip(1.0f, {0}, {1, 0, 0}));
  ASSERT_TRUE(Mixer().blendCycle(id, 1.0f, 0.0f, 0));
  Update(0.3f);
  EXPECT_FLOAT_EQ(Mixer().getAnimationCycle(id, 0)->getTime(), 0.3f);
  EXPECT_TRUE(Mixer().clearCycle(id, 0.0f, 0));
  // The cycle is gone after this update, so the next blend creates a new one whose clock starts at
  // 0 instead of going on from 0.3.
  Update(0.1f);
  EXPECT_EQ(Mixer().getAnimationCycle(id, 0), nullptr);
  ExpectNear(At(0), {0, 0, 0});  // back in bind pose
  ASSERT_TRUE(Mixer().blendCycle(id, 1.0f, 0.0f, 0));
  EXPECT_EQ(Mixer().getAnimationCycle(id, 0)->getTime(), 0.0f);
  Update(0.1f);
  EXPECT_FLOAT_EQ(Mixer().getAnimationCycle(id, 0)->getTime(), 0.1f);
  // Clearing an empty slot is fine.
  EXPECT_TRUE(Mixer().clearCycle(id, 0.0f, 2));
}

TEST_F(MixerTest, BlendingWeightZeroIntoEmptySlotCreatesNothing) {
  const int id = Add(HoldClip(1.0f, {0}, {1, 0, 0}));
  ClearError();
  // False here means there was nothing to create, not that the call failed, so the error code
  // stays OK. An unknown clip id also returns false but sets INVALID_HANDLE.
  EXPECT_FALSE(Mixer().blendCycle(id, 0.0f, 0.3f, 0));
  EXPECT_EQ(Mixer().getAnimationCycle(id, 0), nullptr);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::OK);
  // Unknown ids and names.
  EXPECT_FALSE(Mixer().blendCycle(id + 1, 1.0f, 0.0f, 0));
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
  EXPECT_FALSE(Mixer().blendCycle("nothing", 1.0f, 0.0f, 0));
  core_.addAnimationName("walk", id);
  EXPECT_TRUE(Mixer().blendCycle("walk", 1.0f, 0.0f, 0));
  EXPECT_NE(Mixer().getAnimationCycle(id, 0), nullptr);
}

TEST_F(MixerTest, ActionInstanceIdsComeFromOneCounter) {
  const int id = Add(HoldClip(1.0f, {0}, {1, 0, 0}));
  const struct {
    bool allocate_between;
    std::uint32_t first, second;
  } cases[] = {{false, 1, 2}, {true, 1, 3}};
  for (const auto& c : cases) {
    Reset();
    // kDrawInstanceId asks executeAction to pick an id, which it writes back through the
    // reference. The variable has to be set to this value again for each new action, or the old id
    // is reused.
    std::uint32_t a = RigMixer::kDrawInstanceId, b = RigMixer::kDrawInstanceId;
    ASSERT_TRUE(Mixer().executeAction(id, a, 0.1f, 0.1f, 1.0f, false));
    if (c.allocate_between) {
      // Reserving an id takes 2 from the same counter, so the next action gets 3. Both cases begin
      // at 1 because Reset brings a new mixer.
      EXPECT_EQ(Mixer().allocateActionInstanceId(), 2u);
    }
    ASSERT_TRUE(Mixer().executeAction(id, b, 0.1f, 0.1f, 1.0f, false));
    EXPECT_EQ(a, c.first);
    EXPECT_EQ(b, c.second);
    ASSERT_NE(Mixer().findAction(b), nullptr);
    EXPECT_EQ(Mixer().findAction(b)->action->getInstanceId(), b);
  }
}

TEST_F(MixerTest, SameInstanceIdReachesTheNewestAction) {
  const int first = Add(HoldClip(1.0f, {0}, {1, 0, 0}));
  const int second = Add(HoldClip(2.0f, {0}, {2, 0, 0}));
  std::uint32_t id = 7;
  ASSERT_TRUE(Mixer().executeAction(first, id, 0.0f, 0.0f, 1.0f, false));
  ASSERT_TRUE(Mixer().executeAction(second, id, 0.0f, 0.0f, 1.0f, false));
  EXPECT_EQ(id, 7u);  // given ids are used unchanged
  EXPECT_EQ(Mixer().findAction(7)->action->getCoreAnimation(), core_.getCoreAnimation(second));
  // The clip id is only validated: the entry found plays the other clip.
  EXPECT_TRUE(Mixer().removeAction(first, 7, 0.0f));
  // With a fade of 0 the newest entry is gone at once, without an update, and the older action
  // that shares id 7 can be found again.
  EXPECT_EQ(Mixer().findAction(7)->action->getCoreAnimation(), core_.getCoreAnimation(first));
  // The three refusals are the draw value itself, an instance id that is not in use and a clip id
  // that does not exist. None of them touches the remaining entry for 7.
  EXPECT_FALSE(Mixer().removeAction(first, RigMixer::kDrawInstanceId, 0.0f));
  EXPECT_FALSE(Mixer().removeAction(first, 99, 0.0f));
  EXPECT_FALSE(Mixer().removeAction(42, 7, 0.0f));
  EXPECT_NE(Mixer().findAction(7), nullptr);
}

TEST_F(MixerTest, StoppingAnActionNeverLengthensIt) {
  const int id = Add(HoldClip(1.0f, {0}, {1, 0, 0}));
  struct Step {
    float dt;
    bool alive;
    float weight;
  };
  const struct {
    float fade;
    float end;
    std::vector<Step> steps;
  } cases[] = {
      // 0.6 + 0.6 passes the clip's end: nothing changes, the action ends at 1.0 by itself.
      {0.6f, 1.0f, {{0.3f, true, 1.0f}, {0.1f, false, 0.0f}}},
      // A shorter fade ends it at 0.6 + 0.2, falling linearly from the weight target.
      {0.2f, 0.8f, {{0.1f, true, 0.5f}, {0.1f, false, 0.0f}}},
  };
  for (const auto& c : cases) {
    Reset();
    std::uint32_t instance = RigMixer::kDrawInstanceId;
    ASSERT_TRUE(Mixer().executeAction(id, instance, 0.0f, 0.0f, 1.0f, false));
    Update(0.6f);
    ASSERT_TRUE(Mixer().removeAction(id, instance, c.fade));
    ASSERT_NE(Mixer().findAction(instance), nullptr);
    // endTime is on the mixer's clock, not counted from the stop. Stopping at 0.6 with a fade of
    // 0.2 moves it to 0.8, and at 0.7 half the fade is left, so the weight is 0.5.
    EXPECT_FLOAT_EQ(Mixer().findAction(instance)->endTime, c.end);
    for (const Step& s : c.steps) {
      Update(s.dt);
      RigMixer::ActionEntry* e = Mixer().findAction(instance);
      ASSERT_EQ(e != nullptr, s.alive) << "fade " << c.fade;
      if (e != nullptr) {
        EXPECT_NEAR(e->action->getWeight(), s.weight, 1e-5f) << "fade " << c.fade;
      }
    }
  }
}

TEST_F(MixerTest, AutoLockedActionHoldsItsLastPoseUntilStopped) {
  RigCoreTrack* track = MakeTrack(0, {{0.0f, {0, 0, 0}}, {1.0f, {2, 0, 0}}});
  AddEvent(track, 0.5f, 11);
  AddEvent(track, 1.0f, 12);
  const int id = Add(MakeClip(1.0f, {track}));
  std::uint32_t instance = RigMixer::kDrawInstanceId;
  ASSERT_TRUE(Mixer().executeAction(id, instance, 0.0f, 0.3f, 0.8f, true));
  Update(0.6f);
  EXPECT_EQ(EventHashes(), (std::vector<std::uint32_t>{11}));
  // The clock runs on to 2.4 while the action stays pinned at the clip's end, 1.0. Its previous
  // time is pinned as well, so no later update can pass an event again.
  for (int i = 0; i < 3; ++i) Update(0.6f);
  RigAnimationAction* a = Mixer().findAction(instance)->action;
  EXPECT_EQ(a->getState(), RigAnimation::STATE_STOPPED);
  EXPECT_EQ(a->getTime(), 1.0f);
  EXPECT_EQ(a->getPreviousTime(), 1.0f);
  EXPECT_FLOAT_EQ(a->getWeight(), 0.8f);
  // The pose is the full (2, 0, 0) even at weight 0.8, because foreground weights are divided by
  // their sum when nothing else moves the bone.
  ExpectNear(At(0), {2, 0, 0});
  // The last frame's event is never reported: the clock is pinned to the end before sampling.
  EXPECT_EQ(EventHashes(), (std::vector<std::uint32_t>{11}));

  // The fade given here replaces the 0.3 passed to executeAction. From 0.8 over 0.4 s the weight
  // loses 0.2 per step of 0.1, and the fourth step removes the entry.
  ASSERT_TRUE(Mixer().removeAction(id, instance, 0.4f));
  const float expected[] = {0.6f, 0.4f, 0.2f};
  for (float w : expected) {
    Update(0.1f);
    // The action pointer is kept across updates, so the entry must be confirmed as present before
    // each read through it.
    ASSERT_NE(Mixer().findAction(instance), nullptr);
    EXPECT_NEAR(a->getWeight(), w, 1e-5f);
  }
  Update(0.1f);
  EXPECT_EQ(Mixer().findAction(instance), nullptr);
}

TEST_F(MixerTest, ActionWithoutFadeInIsSteadyAfterOneUpdate) {
  const int id = Add(HoldClip(2.0f, {0}, {1, 0, 0}));
  const struct {
    float delay_in, dt;
    int state;
    float weight;
  } cases[] = {
      {0.0f, 0.01f, RigAnimation::STATE_STEADY, 0.5f},
      {0.4f, 0.1f, RigAnimation::STATE_IN, 0.125f},
      {0.4f, 0.5f, RigAnimation::STATE_STEADY, 0.5f},
  };
  for (const auto& c : cases) {
    Reset();
    std::uint32_t instance = RigMixer::kDrawInstanceId;
    ASSERT_TRUE(Mixer().executeAction(id, instance, c.delay_in, 0.2f, 0.5f, false));
    // Even with no fade-in an action starts in STATE_IN, and the first update moves it on. With a
    // fade of 0.4, a step of 0.1 gives a quarter of the 0.5 target, 0.125.
    EXPECT_EQ(Mixer().findAction(instance)->action->getState(), RigAnimation::STATE_IN);
    Update(c.dt);
    EXPECT_EQ(Mixer().findAction(instance)->action->getState(), c.state);
    EXPECT_FLOAT_EQ(Mixer().findAction(instance)->action->getWeight(), c.weight);
  }
}

TEST_F(MixerTest, BackgroundFillsWhatTheForegroundLeaves) {
  const int fg = Add(HoldClip(1.0f, {0}, {1, 0, 0}));
  const int bg = Add(HoldClip(1.0f, {0, 1}, {0, 1, 0}));
  Mixer().setGroupBackground(true, 1);
  ASSERT_TRUE(Mixer().blendCycle(fg, 0.7f, 0.0f, 0));
  ASSERT_TRUE(Mixer().blendCycle(bg, 1.0f, 0.0f, 1));
  Update(0.1f);
  // On bone 0 the foreground takes 0.7 and the background gets the remaining 0.3. Bone 1 has no
  // foreground, so the background takes it whole, and bone 2 has neither and stays in bind pose.
  ExpectNear(At(0), {0.7f, 0.3f, 0});
  ExpectNear(At(1), {0, 1, 0});
  ExpectNear(At(2), {0, 0, 0});
  // Fading out, the background still fills the whole remainder until it is gone.
  ASSERT_TRUE(Mixer().clearCycle(bg, 1.0f, 1));
  Update(0.5f);
  EXPECT_FLOAT_EQ(Mixer().getAnimationCycle(bg, 1)->getWeight(), 0.5f);
  ExpectNear(At(0), {0.7f, 0.3f, 0});
  ExpectNear(At(1), {0, 1, 0});
  Update(0.6f);
  EXPECT_EQ(Mixer().getAnimationCycle(bg, 1), nullptr);
  // Without a background to take the remaining 0.3, the foreground's 0.7 is scaled up to the whole
  // pose.
  ExpectNear(At(0), {1, 0, 0});
  ExpectNear(At(1), {0, 0, 0});
}

TEST_F(MixerTest, ActionsAndCyclesAverageAndBackgroundAddsNothing) {
  const int action = Add(HoldClip(5.0f, {0}, {2, 0, 0}));
  const int cycle = Add(HoldClip(1.0f, {0}, {0, 2, 0}));
  const int bg = Add(HoldClip(1.0f, {0, 1}, {0, 0, 5}));
  Mixer().setGroupBackground(true, 1);
  std::uint32_t instance = RigMixer::kDrawInstanceId;
  ASSERT_TRUE(Mixer().executeAction(action, instance, 0.0f, 0.0f, 1.0f, false));
  ASSERT_TRUE(Mixer().blendCycle(cycle, 1.0f, 0.0f, 0));
  ASSERT_TRUE(Mixer().blendCycle(bg, 1.0f, 0.0f, 1));
  Update(0.1f);
  // The action and the cycle both have weight 1, so bone 0 gets their mean, ((2, 0, 0) + (0, 2,
  // 0)) / 2. That leaves no room for the background there, while bone 1 is all background.
  ExpectNear(At(0), {1, 1, 0});
  ExpectNear(At(1), {0, 0, 5});
}

TEST_F(MixerTest, GroupIndexOutsideTheFourGroupsIsRefused) {
  const int id = Add(HoldClip(1.0f, {0}, {1, 0, 0}));
  const std::function<void(int)> calls[] = {
      [&](int g) { EXPECT_FALSE(Mixer().blendCycle(id, 1.0f, 0.0f, g)); },
      [&](int g) { EXPECT_FALSE(Mixer().clearCycle(id, 0.0f, g)); },
      [&](int g) { Mixer().clearAllCycles(0.0f, g); },
      [&](int g) { EXPECT_EQ(Mixer().getAnimationCycle(id, g), nullptr); },
      [&](int g) { Mixer().setCycleTimeFactor(2.0f, id, g); },
      [&](int g) { Mixer().setGroupTime(1.0f, g); },
      [&](int g) { Mixer().setGroupTimeFactor(2.0f, g); },
      [&](int g) { Mixer().setGroupTimeSynchronized(true, g); },
      [&](int g) { Mixer().setGroupBackground(true, g); },
      [&](int g) { EXPECT_EQ(Mixer().getGroupTime(g), 0.0f); },
      [&](int g) { EXPECT_EQ(Mixer().getGroupDuration(g), 0.0f); },
      [&](int g) { EXPECT_EQ(Mixer().getGroupTimeFactor(g), 1.0f); },
  };
  // Valid groups are 0 to 3, so these are the first index past the end and one below the start.
  // The getters answer with neutral values, 0 for times and 1 for the factor, and still set the
  // error.
  for (int group : {4, -1}) {
    for (std::size_t i = 0; i < std::size(calls); ++i) {
      ClearError();
      calls[i](group);
      EXPECT_EQ(RigError::getLastErrorCode(), RigError::GROUP_INDEX_OUT_OF_RANGE) << "call " << i << " group " << group;
    }
  }
}

TEST_F(MixerTest, CycleTimeFactorErrors) {
  const int id = Add(HoldClip(1.0f, {0}, {1, 0, 0}));
  Mixer().setGroupTimeSynchronized(true, 2);
  ASSERT_TRUE(Mixer().blendCycle(id, 1.0f, 0.0f, 0));
  const struct {
    int id, group, code;
  } cases[] = {
      {id, 2, RigError::SYNCHRONIZED_GROUP_IGNORES_CYCLE},
      {id + 5, 0, RigError::INVALID_HANDLE},
      {id, 3, RigError::CYCLE_NOT_IN_GROUP},
      {id, 0, RigError::OK},
  };
  for (const auto& c : cases) {
    ClearError();
    // The synchronised check comes before the search for the cycle: group 2 holds no cycle, yet
    // the first case does not report CYCLE_NOT_IN_GROUP. The last case is the one that takes
    // effect, so 0.25 s of updates moves the clip by 0.5.
    Mixer().setCycleTimeFactor(2.0f, c.id, c.group);
    EXPECT_EQ(RigError::getLastErrorCode(), c.code) << "group " << c.group;
  }
  Update(0.25f);
  EXPECT_FLOAT_EQ(Mixer().getAnimationCycle(id, 0)->getTime(), 0.5f);
}

TEST_F(MixerTest, SynchronisedGroupPlaysItsCyclesAtOnePhase) {
  const int one = Add(MakeClip(1.0f, {MakeTrack(0, {{0.0f, {0, 0, 0}}, {1.0f, {1, 0, 0}}})}));
  const int two = Add(MakeClip(2.0f, {MakeTrack(1, {{0.0f, {0, 0, 0}}, {2.0f, {2, 0, 0}}})}));
  Mixer().setGroupTimeSynchronized(true, 2);
  ASSERT_TRUE(Mixer().blendCycle(one, 0.5f, 0.0f, 2));
  ASSERT_TRUE(Mixer().blendCycle(two, 0.5f, 0.0f, 2));
  Update(0.1f);
  // The group's duration is the weighted mean of its clips, (0.5 * 1 + 0.5 * 2) / (0.5 + 0.5) =
  // 1.5.
  EXPECT_FLOAT_EQ(Mixer().getGroupDuration(2), 1.5f);
  Update(0.3f);
  // The first update sets the duration but does not advance the group clock, so after steps of 0.1
  // and 0.3 it reads 0.3.
  EXPECT_FLOAT_EQ(Mixer().getGroupTime(2), 0.3f);
  // The phase is 0.3 / 1.5 = 0.2, which is 0.2 s into the first clip and 0.4 s into the second.
  // Each track moves x by one unit per second, so x equals the clip time.
  EXPECT_NEAR(At(0).x, 0.2f, 1e-5f);
  EXPECT_NEAR(At(1).x, 0.4f, 1e-5f);
  Update(1.5f);  // wraps on the group duration
  EXPECT_NEAR(Mixer().getGroupTime(2), 0.3f, 1e-5f);
}

TEST_F(MixerTest, CycleClockWrapsIntoTheClip) {
  const int id = Add(HoldClip(1.0f, {0}, {1, 0, 0}));
  const struct {
    float factor;
    std::vector<float> steps;
    float time, previous;
  } cases[] = {
      {1.0f, {0.6f, 0.6f}, 0.2f, 0.6f},
      {-1.0f, {0.25f}, 0.75f, 0.0f},
      {2.0f, {0.3f, 0.3f}, 0.2f, 0.6f},
  };
  for (const auto& c : cases) {
    Reset();
    ASSERT_TRUE(Mixer().blendCycle(id, 1.0f, 0.0f, 0));
    Mixer().setCycleTimeFactor(c.factor, id, 0);
    for (float dt : c.steps) Update(dt);
    RigAnimationCycle* cycle = Mixer().getAnimationCycle(id, 0);
    EXPECT_NEAR(cycle->getTime(), c.time, 1e-5f) << "factor " << c.factor;
    // The previous time is the wrapped clock before the last step, so it can be larger than the
    // current one. With factor 2 the clock goes 0, 0.6, 1.2 and wraps to 0.2, and with factor -1
    // one step of 0.25 goes from 0 back to 0.75.
    EXPECT_NEAR(cycle->getPreviousTime(), c.previous, 1e-5f) << "factor " << c.factor;
  }
}

TEST_F(MixerTest, EventsComeInActionForegroundBackgroundOrder) {
  // Builds a one-second clip with an event at 0.05 on each listed bone, so the first update of 0.1
  // passes every one of them. The hash identifies the clip in the results.
  auto clip = [&](std::initializer_list<std::pair<int, std::uint32_t>> bone_events) {
    RigCoreAnimation* a = new RigCoreAnimation;
    a->setDuration(1.0f);
    for (auto [bone, hash] : bone_events) {
      RigCoreTrack* t = MakeTrack(bone, {{0.0f, {}}, {1.0f, {}}});
      AddEvent(t, 0.05f, hash);
      a->addCoreTrack(t);
    }
    return Add(a);
  };
  const int action_old = clip({{0, 1}});
  const int action_new = clip({{0, 5}});
  const int group0 = clip({{0, 2}});
  const int group3 = clip({{1, 4}});
  // The background track on bone 0 finds it fully weighted and reports nothing.
  const int background = clip({{2, 3}, {0, 6}});
  Mixer().setGroupBackground(true, 1);
  // Slots of a lower group index come first even when filled later.
  ASSERT_TRUE(Mixer().blendCycle(group3, 1.0f, 0.0f, 3));
  ASSERT_TRUE(Mixer().blendCycle(background, 1.0f, 0.0f, 1));
  ASSERT_TRUE(Mixer().blendCycle(group0, 1.0f, 0.0f, 0));
  std::uint32_t a = RigMixer::kDrawInstanceId, b = RigMixer::kDrawInstanceId;
  ASSERT_TRUE(Mixer().executeAction(action_old, a, 0.5f, 0.5f, 0.0f, false));  // weight 0 still reports
  ASSERT_TRUE(Mixer().executeAction(action_new, b, 0.0f, 0.0f, 1.0f, false));

  events_.push_back(RigAnimationEvent{});  // the caller's own record stays in front
  Update(0.1f);
  // The caller's record plus five events. Hash 6 is absent because the foreground already holds
  // bone 0 at full weight.
  ASSERT_EQ(events_.size(), 6u);
  EXPECT_EQ(events_[0].event, nullptr);
  events_.erase(events_.begin());
  // The newer action comes before the older one, then the foreground groups by index, 0 before 3,
  // then the background.
  EXPECT_EQ(EventHashes(), (std::vector<std::uint32_t>{5, 1, 2, 4, 3}));
  EXPECT_EQ(events_[0].instanceId, b);
  EXPECT_EQ(events_[1].instanceId, a);
  // Cycles have no instance id and report 0, so their records are recognised by the clip they
  // point to.
  EXPECT_EQ(events_[2].instanceId, 0u);
  EXPECT_EQ(events_[2].coreAnimation, core_.getCoreAnimation(group0));
  events_.clear();
  Update(0.1f);  // nothing passed again
  EXPECT_TRUE(events_.empty());
}

TEST_F(MixerTest, LoopClosureAddsAKeyOnlyWhereATrackEndsEarly) {
  const struct {
    float first_end, second_end;
    int first_keys, second_keys;
  } cases[] = {
      {0.5f, 1.0f, 3, 2},
      {0.5f, 0.25f, 3, 3},
      {1.0f, 0.5f, 2, 2},  // a clip whose first track ends at the duration counts as closed
  };
  for (const auto& c : cases) {
    RigCoreTrack* first = MakeTrack(0, {{0.0f, {1, 0, 0}}, {c.first_end, {3, 0, 0}}});
    RigCoreTrack* second = MakeTrack(1, {{0.0f, {0, 1, 0}, {0, 0, kS, kS}}, {c.second_end, {0, 3, 0}}});
    // Blending a clip as a cycle changes the clip itself, which every model built on this core
    // model shares. Each case therefore needs new tracks, as Reset does not undo the added keys.
    const int id = Add(MakeClip(1.0f, {first, second}));
    Reset();
    ASSERT_TRUE(Mixer().blendCycle(id, 1.0f, 0.0f, 0));
    ASSERT_TRUE(Mixer().blendCycle(id, 1.0f, 0.0f, 2));  // closed once only
    EXPECT_EQ(first->getCoreKeyframeCount(), c.first_keys);
    EXPECT_EQ(second->getCoreKeyframeCount(), c.second_keys);
    if (c.first_keys == 3) {
      // The added key sits at the clip's duration and repeats the first key, so the pose runs back
      // to its start before the clock wraps.
      EXPECT_EQ(first->getCoreKeyframe(2)->getTime(), 1.0f);
      EXPECT_EQ(first->getCoreKeyframe(2)->getTranslation(), RigVector(1, 0, 0));
    }
    if (c.second_keys == 3) {
      EXPECT_EQ(second->getCoreKeyframe(2)->getRotation(), RigQuaternion(0, 0, kS, kS));
    }
  }
}

TEST_F(MixerTest, ClipPlayedAsCycleAndLockedActionKeepsAFinitePose) {
  const int id = Add(MakeClip(1.0f, {MakeTrack(0, {{0.0f, {0, 0, 0}}, {0.5f, {4, 0, 0}}})}));
  ASSERT_TRUE(Mixer().blendCycle(id, 1.0f, 0.0f, 0));
  ASSERT_TRUE(Mixer().blendCycle(id, 1.0f, 0.0f, 1));  // second blend of the same shared clip
  std::uint32_t instance = RigMixer::kDrawInstanceId;
  ASSERT_TRUE(Mixer().executeAction(id, instance, 0.0f, 0.0f, 1.0f, true));
  // Four steps of 0.4 reach 1.6, past the one-second clip, so the locked action samples exactly at
  // the key added at 1.0. A second key at that same time would leave an interval of length zero to
  // interpolate over.
  for (int i = 0; i < 4; ++i) Update(0.4f);
  ASSERT_EQ(Mixer().findAction(instance)->action->getState(), RigAnimation::STATE_STOPPED);
  EXPECT_TRUE(std::isfinite(At(0).x));
  EXPECT_TRUE(std::isfinite(Model().getSkeleton()->getBone(0)->getRotation().w));
}

TEST_F(MixerTest, TracksOfMissingBonesReportEventsButPoseNothing) {
  RigCoreTrack* track = MakeTrack(9, {{0.0f, {1, 0, 0}}, {1.0f, {1, 0, 0}}});
  AddEvent(track, 0.05f, 77);
  const int id = Add(MakeClip(1.0f, {track, MakeTrack(0, {{0.0f, {2, 0, 0}}, {1.0f, {2, 0, 0}}})}));
  Mixer().setGroupBackground(true, 1);
  ASSERT_TRUE(Mixer().blendCycle(id, 1.0f, 0.0f, 0));
  ASSERT_TRUE(Mixer().blendCycle(id, 1.0f, 0.0f, 1));
  std::uint32_t instance = RigMixer::kDrawInstanceId;
  ASSERT_TRUE(Mixer().executeAction(id, instance, 0.0f, 0.0f, 1.0f, false));
  Update(0.1f);
  // The action and the foreground cycle each report the event although bone 9 does not exist. The
  // background cycle adds no third report.
  EXPECT_EQ(EventHashes(), (std::vector<std::uint32_t>{77, 77}));
  ExpectNear(At(0), {2, 0, 0});
}

// Records what a clip's observers are told.
struct RecordingCallback : RigAnimationCallback {
  void animationUpdate(float time, RigModel* model) override {
    times.push_back(time);
    last_model = model;
  }
  void animationComplete(RigModel* model) override {
    ++completed;
    last_model = model;
  }
  std::vector<float> times;
  int completed = 0;
  RigModel* last_model = nullptr;
};

// An action reports the mixer's clock, no more often than its interval, until the update in
// which it ends, which completes it once instead; a cycle of a free-running group reports the
// group clock. Steps of 1/8 s keep every time exact.
TEST_F(MixerTest, CallbacksFollowTheClockAtTheirInterval) {
  const int action_id = Add(HoldClip(0.5f, {0}, {1, 0, 0}));
  const int cycle_id = Add(HoldClip(0.5f, {1}, {1, 0, 0}));
  RecordingCallback on_action, on_cycle, removed;
  // The callbacks are locals whose addresses go to clips that core_ keeps beyond the test body, so
  // no update may run after the body returns.
  core_.getCoreAnimation(action_id)->registerCallback(&on_action, 0.25f);
  core_.getCoreAnimation(cycle_id)->registerCallback(&removed, 0.0f);
  core_.getCoreAnimation(cycle_id)->registerCallback(&on_cycle, 0.25f);
  core_.getCoreAnimation(cycle_id)->removeCallback(&removed);

  std::uint32_t instance = RigMixer::kDrawInstanceId;
  ASSERT_TRUE(Mixer().executeAction(action_id, instance, 0.0f, 0.0f, 1.0f, false));
  ASSERT_TRUE(Mixer().blendCycle(cycle_id, 1.0f, 0.0f, 0));
  for (int step = 0; step < 8; ++step) Update(0.125f);

  // The clip lasts 0.5 s. The step to 0.125 is below the interval, 0.25 is reported, 0.375 is
  // again too soon, and the step to 0.5 ends the action, so it counts as a completion.
  EXPECT_EQ(on_action.times, (std::vector<float>{0.25f}));
  EXPECT_EQ(on_action.completed, 1);
  EXPECT_EQ(on_action.last_model, &Model());
  // The times go past the clip's 0.5 s because the group clock of a free-running group does not
  // wrap with the clip.
  EXPECT_EQ(on_cycle.times, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(on_cycle.completed, 0);
  EXPECT_TRUE(removed.times.empty());

  // Fading the cycle out completes it once, when the mixer drops it.
  ASSERT_TRUE(Mixer().clearCycle(cycle_id, 0.25f, 0));
  for (int step = 0; step < 4; ++step) Update(0.125f);
  // The fade is over after two of the four steps, and the steps after it do not complete the cycle
  // again.
  EXPECT_EQ(on_cycle.completed, 1);
  EXPECT_EQ(on_action.completed, 1);
}

TEST_F(MixerTest, ModelWithAnotherMixerHasNoRigMixer) {
  struct Quiet : RigAbstractMixer {
    void updateAnimation(float) override {}
    void updateSkeleton(std::vector<RigAnimationEvent>*) override {}
  };
  ClearError();
  ASSERT_NE(Model().getMixer(), nullptr);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::OK);
  // Fetched before the swap because replacing the mixer does not delete the old one, which the
  // test does itself at the end.
  RigAbstractMixer* own = Model().getAbstractMixer();
  Model().setAbstractMixer(new Quiet);
  EXPECT_EQ(Model().getMixer(), nullptr);
  // A null result from getMixer is explained by the error code: the model does have a mixer, but
  // of another type. Code that wants whichever mixer is set uses getAbstractMixer.
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_MIXER_TYPE);
  // The model still updates through the abstract interface, here without an event list.
  Model().update(0.1f, nullptr);
  delete own;
}

}  // namespace
