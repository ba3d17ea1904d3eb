// Action requests, the queue and its tick, queries and locomotion cycles.
#include <tuple>

#include "animation_fixture.h"
#include "property/property.h"

using namespace anim_test;
using animation::animated_model;
using Calls = std::vector<std::string>;

namespace {

// Gives -1 when GetAnimationInfo leaves the state unwritten, so a handle the mixer has let go of
// reads differently from one that is still fading.
int StateOf(animated_model* am, int32_t handle) {
  int state = -1;
  animation::GetAnimationInfo(am, handle, nullptr, nullptr, nullptr, &state, nullptr);
  return state;
}

}  // namespace

// The steps share one character and build on each other, so their order matters. Each Take()
// empties the call log, which is why a comparison covers just the calls made since the previous
// one.
TEST_F(AnimationTest, RequestModes) {
  animated_model* am = MakeCharacter();
  // Nothing plays: mode 0 starts at once.
  const int32_t a = animation::PlayAnimation(am, Clip(CLIP_A), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  EXPECT_EQ(local_wrappers::Take(), (Calls{"execute 0 " + std::to_string(a)}));
  EXPECT_EQ(am->playing.handle, a);
  EXPECT_TRUE(am->queue.empty());
  // Something plays: a fresh handle is reserved and nothing else is sent until the tick.
  const int32_t b = animation::PlayAnimation(am, Clip(CLIP_B), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  const int32_t c = animation::PlayAnimation(am, Clip(CLIP_C), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  EXPECT_EQ(local_wrappers::Take(), (Calls{"new", "new"}));
  EXPECT_NE(b, a);
  EXPECT_NE(c, b);
  ASSERT_EQ(am->queue.size(), 2u);
  EXPECT_EQ(am->queue[0].handle, b);
  // Mode 1 replaces the queue.
  const int32_t d = animation::PlayAnimation(am, Clip(CLIP_WALK), 0, animation::PLAY_REPLACE_QUEUE, false, nullptr, 0);
  ASSERT_EQ(am->queue.size(), 1u);
  EXPECT_EQ(am->queue[0].handle, d);
  // Drops whatever the replacing request logged, so the next comparison sees the interrupt by
  // itself.
  local_wrappers::Take();
  // Mode 2 interrupts: everything running fades out, the queue empties, the new one plays.
  const int32_t e = animation::PlayAnimation(am, Clip(CLIP_C), 7, animation::PLAY_INTERRUPT, false, nullptr, 0);
  EXPECT_EQ(local_wrappers::Take(), (Calls{"interrupt 2 " + std::to_string(e)}));
  EXPECT_TRUE(am->queue.empty());
  EXPECT_EQ(am->playing.handle, e);
  EXPECT_EQ(am->playing.type, 7u);
  // No Update has run since the interrupt, so both states come from the call itself: the old
  // action stays in the mixer, fading, after the record has moved on.
  EXPECT_EQ(StateOf(am, a), RigAnimation::STATE_OUT);
  EXPECT_EQ(StateOf(am, e), RigAnimation::STATE_IN);
  // Any other mode does nothing.
  EXPECT_EQ(animation::PlayAnimation(am, Clip(CLIP_A), 0, 3, false, nullptr, 0), -1);
  // An unknown mode is turned down quietly, with neither a call nor an assert, whereas an unknown
  // uid raises an assert.
  EXPECT_TRUE(local_wrappers::Take().empty());
  EXPECT_TRUE(TakeAsserts().empty());
}

// Reading a missing uid with the map's operator[] would insert it with the value 0, which is the
// id of CLIP_A. The test erases one uid and checks that the request is refused instead.
TEST_F(AnimationTest, UnknownUidIsRefusedNotPlayedAsTheFirstClip) {
  animated_model* am = MakeCharacter();
  am->AnimUIDToID.erase(Clip(CLIP_B)->uid);
  EXPECT_EQ(animation::PlayAnimation(am, Clip(CLIP_B), 0, animation::PLAY_INTERRUPT, false, nullptr, 0), -1);
  // The expected text is the asserted condition word for word, so rewording that condition in
  // PlayAnimation means changing this string too.
  EXPECT_EQ(TakeAsserts(), (Calls{"am->AnimUIDToID.find(anim->uid) != am->AnimUIDToID.end()"}));
  EXPECT_TRUE(local_wrappers::Take().empty());
  EXPECT_EQ(am->playing.animid, -1);
  // The failed lookup must not have added the uid, or the next request for this clip would find id
  // 0 and play CLIP_A.
  EXPECT_EQ(am->AnimUIDToID.count(Clip(CLIP_B)->uid), 0u);
  EXPECT_EQ(animation::GetAnimID(am, Clip(CLIP_B)), -1);
}

TEST_F(AnimationTest, TickCrossFadesIntoTheReservedHandle) {
  animated_model* am = MakeCharacter();
  const float fade = animation::GetDefaultBlendTime();
  animation::PlayAnimation(am, Clip(CLIP_A), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  const int32_t b = animation::PlayAnimation(am, Clip(CLIP_B), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  local_wrappers::Take();
  // Fading in and steady: the tick waits.
  for (float dt : {0.1f, 1.0f}) {
    // The fades last 205/1023, about 0.2 s. The first step leaves A at 0.1 s, still fading in, and
    // the second at 1.1 s, in its steady stretch.
    animation::Update(am, dt);
    animation::TickAnimation(am);
    EXPECT_TRUE(local_wrappers::Take().empty());
  }
  // The playing action starts to fade out: the queued one fades in over the same time.
  animation::Update(am, 2.0f - fade - 1.1f + 0.01f);
  // A now stands at about 1.81 s, just past 2.0 - 0.2 = 1.8 s, where its fade-out begins.
  animation::TickAnimation(am);
  EXPECT_EQ(local_wrappers::Take(), (Calls{"swap 0 1 " + std::to_string(b)}));
  EXPECT_EQ(am->playing.animid, CLIP_B);
  EXPECT_EQ(am->playing.handle, b);
  EXPECT_EQ(StateOf(am, b), RigAnimation::STATE_IN);
  // Nothing follows B: on its fade-out the record lets go while the mixer still fades it.
  animation::Update(am, 1.5f - fade + 0.01f);
  // B started at the swap, so this step takes it to about 1.31 s, just past the start of its own
  // fade-out at 1.5 - 0.2 = 1.3 s.
  animation::TickAnimation(am);
  EXPECT_EQ(local_wrappers::Take(), (Calls{"remove 1 " + std::to_string(b)}));
  EXPECT_EQ(am->playing.animid, -1);
  EXPECT_EQ(StateOf(am, b), RigAnimation::STATE_OUT);
}

// A behaviour queues behind whatever plays: a listen with the default fades behind an action with
// fades of its own (the bug's walk plant, 0.75 s) starts when that action fades out, over its fade.
TEST_F(AnimationTest, ARequestQueuedBehindAnActionWithItsOwnFadesCrossFadesOverThem) {
  animated_model* am = MakeCharacter();
  const int32_t a = animation::PlayAnimationID(am, CLIP_A, 0, animation::PLAY_INTERRUPT, false, -1, 0, 1, 0.75f, 0.75f);
  const int32_t b = animation::PlayAnimation(am, Clip(CLIP_B), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  local_wrappers::Take();
  // A's own fade puts the start of its fade-out at 2.0 - 0.75 = 1.25 s, and this step reaches 1.26
  // s. With the default fade it would begin near 1.8 s and the tick would still wait.
  animation::Update(am, 2.0f - 0.75f + 0.01f);
  animation::TickAnimation(am);
  EXPECT_EQ(local_wrappers::Take(), (Calls{"swap 0 1 " + std::to_string(b)}));
  EXPECT_EQ(am->playing.handle, b);
  EXPECT_EQ(TakeAsserts(), Calls{});
  // Half a second on, the default fade would be over; this one still runs.
  animation::Update(am, 0.5f);
  EXPECT_EQ(StateOf(am, b), RigAnimation::STATE_IN);
  EXPECT_EQ(StateOf(am, a), RigAnimation::STATE_OUT);
}

// The clip lasts 1.5 s and the loop runs for 3 s. A locked action stops at its end instead of
// leaving the mixer, and the ticks keep it as the playing record.
TEST_F(AnimationTest, AutoLockedActionHoldsUntilSomethingIsQueued) {
  animated_model* am = MakeCharacter();
  const int32_t a = animation::PlayAnimationID(am, CLIP_B, 0, animation::PLAY_QUEUE, true, -1, 0, 1, 0.2f, 0.2f);
  for (int i = 0; i < 3; ++i) {
    animation::Update(am, 1.0f);
    animation::TickAnimation(am);
  }
  EXPECT_EQ(StateOf(am, a), RigAnimation::STATE_STOPPED);
  EXPECT_EQ(am->playing.handle, a);
  const int32_t b = animation::PlayAnimationID(am, CLIP_A, 0, animation::PLAY_QUEUE, false, -1, 0, 1, 0.2f, 0.2f);
  local_wrappers::Take();
  // No Update is needed first: a stopped action gives way on the first tick that finds a request
  // waiting.
  animation::TickAnimation(am);
  EXPECT_EQ(local_wrappers::Take(), (Calls{"swap 1 0 " + std::to_string(b)}));
  EXPECT_EQ(am->playing.handle, b);
}

TEST_F(AnimationTest, WalkOverlaysLeftInTheQueueStartAtOnce) {
  animated_model* am = MakeCharacter();
  const int32_t a = animation::PlayAnimation(am, Clip(CLIP_A), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  const int32_t walk = animation::PlayAnimation(am, Clip(CLIP_WALK), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  animation::PlayAnimation(am, Clip(CLIP_B), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  local_wrappers::Take();
  // SetUp marks CLIP_WALK as a walk overlay. A is therefore removed and the queued B dropped,
  // while the walk starts under the handle it was given when it was queued.
  animation::ClearNonWalkingActions(am);
  EXPECT_EQ(local_wrappers::Take(),
            (Calls{"remove 0 " + std::to_string(a), "execute 3 " + std::to_string(walk)}));
  EXPECT_EQ(am->playing.handle, walk);
  EXPECT_TRUE(am->queue.empty());
  // The tick keeps the invariant too, should anything leave requests behind nothing.
  am->queue.push_back(am->playing);
  // A default queued_anim is the empty record. The copy into the queue has to come first, or the
  // request would be lost with its handle.
  am->playing = animation::queued_anim();
  animation::TickAnimation(am);
  EXPECT_EQ(am->playing.handle, walk);
  EXPECT_TRUE(am->queue.empty());
}

TEST_F(AnimationTest, InfoAndRemainingTime) {
  animated_model* am = MakeCharacter();
  EXPECT_EQ(animation::GetTotalRemainingTime(am), 0.0f);
  EXPECT_FALSE(animation::GetPlayingAnimationInfo(am, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(animation::SetPlayingAnimationTime(am, 1.0f));
  animation::PlayAnimation(am, Clip(CLIP_A), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  EXPECT_TRUE(animation::SetPlayingAnimationTime(am, 0.5f));
  animation::PlayAnimation(am, Clip(CLIP_B), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  animation::PlayAnimation(am, Clip(CLIP_C), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  // A has 2.0 - 0.5 = 1.5 s left, and the queued B and C add their full 1.5 s and 2.0 s. The
  // overlap of the cross-fades is not subtracted.
  EXPECT_FLOAT_EQ(animation::GetTotalRemainingTime(am), 5.0f);
  float time = -1, duration = -1, fade = -1;
  int state = -1;
  EXPECT_TRUE(animation::GetPlayingAnimationInfo(am, &time, &duration, &fade, &state));
  EXPECT_EQ(time, 0.5f);
  EXPECT_EQ(duration, 2.0f);
  EXPECT_EQ(fade, animation::GetDefaultBlendTime());
  EXPECT_FALSE(animation::GetAnimationInfo(am, 999, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(AnimationTest, NetTestHandlesWaitForTheirActionAndEnd) {
  animated_model* am = MakeCharacter();
  animation::SetNetTestMode(true);
  const int32_t a = animation::PlayAnimation(am, Clip(CLIP_B), 0, animation::PLAY_QUEUE, false, nullptr, 0);
  // Not mapped yet: reported as just requested, and the tick does not give up on it.
  float time = -1, duration = -1, weight = -1;
  int state = -1;
  EXPECT_TRUE(animation::GetAnimationInfo(am, a, &time, &duration, nullptr, &state, &weight));
  // The duration is already that of CLIP_B although no mixer action is mapped to the handle, while
  // time and weight are still zero.
  EXPECT_EQ(std::make_tuple(time, duration, state, weight), std::make_tuple(0.0f, 1.5f, 3, 0.0f));
  animation::TickAnimation(am);
  EXPECT_EQ(am->playing.handle, a);
  // The loopback maps it; once the action has ended and the entry is pruned, it counts as over.
  am->NetHandleToHandle[a] = a;
  animation::Update(am, 0.5f);
  animation::TickAnimation(am);
  EXPECT_EQ(am->playing.handle, a);
  animation::Update(am, 2.0f);
  animation::Update(am, 0.0f);  // prunes what the previous update ended
  EXPECT_TRUE(am->NetHandleToHandle.empty());
  // The "execute" from the request at the top is still in the log and would spoil the next
  // comparison.
  local_wrappers::Take();
  animation::TickAnimation(am);
  EXPECT_EQ(local_wrappers::Take(), (Calls{"remove 1 " + std::to_string(a)}));
  EXPECT_EQ(am->playing.animid, -1);
  animation::SetNetTestMode(false);
}

TEST_F(AnimationTest, TypeTagsFindAndDropRequests) {
  animated_model* am = MakeCharacter();
  const std::vector<RigCoreAnimation*> list = {Clip(CLIP_A), Clip(CLIP_B)};
  const uint32_t tag = animation::ListTag(list);
  EXPECT_EQ(tag, animation::ListTag(std::vector<RigCoreAnimation*>(list)));
  // The tag depends on the clips and their order, not on which vector holds them: a copy gives the
  // same tag, the reversed list another.
  EXPECT_NE(tag, animation::ListTag({Clip(CLIP_B), Clip(CLIP_A)}));
  EXPECT_NE(tag, 0u);
  auto [handle, index] = animation::PlayRandomAnimation(am, list, animation::PLAY_QUEUE, false, nullptr, 0, 0);
  EXPECT_LT(index, 2u);
  EXPECT_EQ(am->playing.handle, handle);
  // Either clip may have been picked, but the record carries the list's tag, so a caller can find
  // the request without knowing the index.
  EXPECT_EQ(am->playing.type, tag);
  EXPECT_TRUE(animation::IsPlayingOrQueuedType(am, tag));
  EXPECT_FALSE(animation::IsQueuedType(am, tag));

  // Something is playing, so these four requests queue up as types 5, tag, 5, 6.
  for (uint32_t type : {5u, tag, 5u, 6u}) animation::PlayAnimation(am, Clip(CLIP_C), type, 0, false, nullptr, 0);
  EXPECT_TRUE(animation::IsQueuedType(am, tag));
  EXPECT_TRUE(animation::RemoveQueuedOfType(am, tag));
  EXPECT_FALSE(animation::IsQueuedType(am, tag));
  EXPECT_TRUE(animation::IsPlayingOrQueuedType(am, tag));
  // With the tagged request gone the queue holds 5, 5, 6. The two neighbours catch a loop that
  // skips the element after an erased one.
  animation::RemoveAllQueuedOfType(am, 5);
  ASSERT_EQ(am->queue.size(), 1u);
  EXPECT_EQ(am->queue[0].type, 6u);
  EXPECT_FALSE(animation::FindQueuedType(am, 5, false));
}

TEST_F(AnimationTest, ClearingResetsTheRecordWhileTheMixerFades) {
  animated_model* am = MakeCharacter();
  const int32_t a = animation::PlayAnimation(am, Clip(CLIP_A), 0, 0, false, nullptr, 0);
  animation::PlayAnimation(am, Clip(CLIP_B), 0, 0, false, nullptr, 0);
  local_wrappers::Take();
  animation::ClearAnimations(am, true, true, false);
  EXPECT_EQ(local_wrappers::Take(), (Calls{"clear cycles 0", "remove all"}));
  EXPECT_EQ(am->playing.animid, -1);
  EXPECT_TRUE(am->queue.empty());
  EXPECT_EQ(StateOf(am, a), RigAnimation::STATE_OUT);
  animation::ClearAnimations(am, false, true, true);
  // No Update has run since the second clear, so it dropped the action at once, even though it was
  // already fading out.
  EXPECT_EQ(StateOf(am, a), -1);
}

TEST_F(AnimationTest, LocomotionCycle) {
  property* walk = CreateProperty(SubGroupProp, "walk", nullptr, false, nullptr);
  SetSubPropertyFloat(walk, "translation", 0.75f);
  struct {
    // The scale multiplies the translation but not the duration: at scale 2, 0.75 becomes 1.5 and
    // 1.2 s stays. A zero-length clip is raised to 0.05 s, so the cycle does not get a zero
    // duration.
    float duration, scale, want_duration, want_translation;
  } cases[] = {{1.2f, 1.0f, 1.2f, 0.75f}, {1.2f, 2.0f, 1.2f, 1.5f}, {0.0f, 1.0f, 0.05f, 0.75f}};
  for (const auto& c : cases) {
    RigCoreAnimation clip;
    clip.setDuration(c.duration);
    animation::cycle_info info;
    animation::SetupLocomotionCycle(0, c.scale, &info, &clip, 4, walk);
    EXPECT_EQ(info.animid, 4);
    EXPECT_FLOAT_EQ(info.duration, c.want_duration);
    EXPECT_FLOAT_EQ(info.translation, c.want_translation);
    EXPECT_FLOAT_EQ(info.blend_in_turned, 614.0f / 1023.0f);
    EXPECT_EQ(info.blend_out, animation::GetDefaultBlendTime());
  }
  // The test owns this property. The checks above are EXPECTs, which carry on after a failure, so
  // this line is still reached.
  DestroyProperty(walk);
}
