/*
 * Checks how a keyframe track is filled, sampled and scaled, and how an animation holds tracks,
 * callbacks and a reference count. The sampling tests build a track from hand-made keys, ask
 * getState for the pose at one time and compare it with values worked out from the neighbouring
 * keys. The same call collects the events that lie between a previous and a current time, which a
 * second table covers. A scoped trace in each table loop names the failing row. One test checks
 * the loader's hash for event strings.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "skeletal/coreanimation.h"
#include "skeletal/coretrack.h"
#include "skeletal/error.h"
#include "skeletal/loader.h"

namespace {

// The x value tells keys with equal times apart. The raw pointer goes straight into
// addCoreKeyframe, and no test here frees it afterwards.
RigCoreKeyframe* Key(float time, float x, float ik = 0.0f, RigQuaternion r = {}) {
  RigCoreKeyframe* k = new RigCoreKeyframe;
  k->setTime(time);
  k->setTranslation(RigVector(x, 0, 0));
  k->setRotation(r);
  k->setIkWeight(ik);
  return k;
}

TEST(RigCoreTrack, KeyframesKeepTimeOrderAndEqualTimesStayBehind) {
  RigCoreTrack t;
  // The keys arrive as 2, 0, 1, 1, so both inserting in front and inserting between are exercised.
  // The two keys at time 1 carry x = 1 and x = 2 to show that the one added first stays first.
  t.addCoreKeyframe(Key(2, 0));
  t.addCoreKeyframe(Key(0, 0));
  t.addCoreKeyframe(Key(1, 1));
  t.addCoreKeyframe(Key(1, 2));
  ASSERT_EQ(t.getCoreKeyframeCount(), 4);
  float times[] = {0, 1, 1, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(t.getCoreKeyframe(i)->getTime(), times[i]);
  EXPECT_EQ(t.getCoreKeyframe(1)->getTranslation().x, 1.0f);
  EXPECT_EQ(t.getCoreKeyframe(2)->getTranslation().x, 2.0f);
}

TEST(RigCoreTrack, SamplingInterpolatesAndExtrapolates) {
  RigCoreTrack two;
  two.addCoreKeyframe(Key(0, 0, 0));
  two.addCoreKeyframe(Key(1, 10, 1));
  // Uneven times and a zig-zag of values: the pair before or after the right one gives a
  // different answer at every sample between keys.
  RigCoreTrack zigzag;
  const float zig_times[] = {0, 1, 3, 4, 6}, zig_x[] = {0, 10, -10, 40, 0};
  // The weight is x / 100, so each row's expected ik follows from its expected x.
  for (int i = 0; i < 5; ++i) zigzag.addCoreKeyframe(Key(zig_times[i], zig_x[i], zig_x[i] / 100));
  RigCoreTrack one;
  one.addCoreKeyframe(Key(3, 7, 0.5f));
  // Equal-time pair at the end, as a closed loop leaves it.
  RigCoreTrack closed;
  closed.addCoreKeyframe(Key(0, 0));
  closed.addCoreKeyframe(Key(1, 4));
  closed.addCoreKeyframe(Key(1, 5));

  // Outside the keys the nearest span is carried on in a straight line. The last zigzag span falls
  // from 40 to 0 over two time units, 20 per unit, so time 7 gives -20; the first rises 10 per
  // unit, so time -1 gives -10. A lone key has no span and returns its own values. The equal-time
  // pair has a span of length zero, so the later key's x = 5 is expected at and after time 1.
  struct Case {
    const char* what;
    const RigCoreTrack* track;
    float time, x, ik;
  } cases[] = {
      {"quarter", &two, 0.25f, 2.5f, 0.25f},
      {"after the end", &two, 1.5f, 15.0f, 1.5f},
      {"before the start", &two, -0.5f, -5.0f, -0.5f},
      {"first span", &zigzag, 0.5f, 5.0f, 0.05f},
      {"just before a key", &zigzag, 0.75f, 7.5f, 0.075f},
      {"second span", &zigzag, 1.5f, 5.0f, 0.05f},
      {"third span", &zigzag, 3.5f, 15.0f, 0.15f},
      {"last span", &zigzag, 5.0f, 20.0f, 0.2f},
      {"on an inner key", &zigzag, 3.0f, -10.0f, -0.1f},
      {"at the last key", &zigzag, 6.0f, 0.0f, 0.0f},
      {"before the first key of many", &zigzag, -1.0f, -10.0f, -0.1f},
      {"after the last key of many", &zigzag, 7.0f, -20.0f, -0.2f},
      {"single key at any time", &one, -4.0f, 7.0f, 0.5f},
      {"equal times take the later key", &closed, 1.0f, 5.0f, 0.0f},
      {"equal times past the end", &closed, 2.0f, 5.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RigVector t;
    RigQuaternion r;
    // No row expects -9, so a weight that getState leaves unwritten fails the comparison.
    float ik = -9;
    ASSERT_TRUE(c.track->getState(c.time, c.time, t, r, ik, nullptr, 0, nullptr));
    EXPECT_NEAR(t.x, c.x, 1e-5f);
    EXPECT_NEAR(ik, c.ik, 1e-6f);
    // Dividing by the zero length of an equal-time span would give NaN or infinity here.
    EXPECT_TRUE(std::isfinite(r.w));
  }

  RigCoreTrack empty;
  RigVector t(1, 2, 3);
  RigQuaternion r;
  float ik = 0;
  // A track without keys reports failure and leaves the caller's translation as it was.
  EXPECT_FALSE(empty.getState(0.5f, 0.0f, t, r, ik, nullptr, 0, nullptr));
  EXPECT_EQ(t, RigVector(1, 2, 3));
}

TEST(RigCoreTrack, EventsPassedBetweenPreviousAndCurrentTime) {
  RigCoreTrack track;
  track.addCoreKeyframe(Key(0, 0));
  track.setCoreBoneId(4);
  // The times are deliberately unsorted: events come out in list order, not time order, as the
  // wrapped row shows.
  const float times[] = {0.95f, 0.1f, 0.05f, 0.9f, 0.5f, 0.2f};
  for (float time : times) track.events.push_back(RigCoreTrack::Event{&track, 4, time, -1, 0});

  // A previous time later than the current one means the clip wrapped. From 0.9 to 0.1, an event
  // fires if its time is above 0.9 or at most 0.1, which gives 0.95, 0.1 and 0.05 but not 0.9
  // itself. Equal times span nothing and fire nothing.
  struct Case {
    const char* what;
    float previous, now;
    std::vector<float> fired;
  } cases[] = {
      {"forward excludes previous, includes now", 0.2f, 0.5f, {0.5f}},
      {"wrapped past the end", 0.9f, 0.1f, {0.95f, 0.1f, 0.05f}},
      {"standing still", 0.5f, 0.5f, {}},
  };
  RigCoreAnimation clip;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<RigAnimationEvent> out;
    RigVector t;
    RigQuaternion r;
    float ik;
    // The 7 and the clip address are passed through unchanged into each reported event, as the
    // loop below verifies.
    track.getState(c.now, c.previous, t, r, ik, &out, 7, &clip);
    std::vector<float> fired;
    for (const RigAnimationEvent& e : out) {
      fired.push_back(e.event->time);
      EXPECT_EQ(e.instanceId, 7u);
      EXPECT_EQ(e.coreAnimation, &clip);
    }
    EXPECT_EQ(fired, c.fired);
  }
}

TEST(RigLoader, EventHashIsCaseInsensitiveFnv1) {
  struct {
    const char* text;
    std::uint32_t hash;
  } cases[] = {
      {"", 0x811C9DC5u},       {"abc", 0x439C2F4Bu},        {"ABC", 0x439C2F4Bu},
      {"attach", 0x0AC4AEEEu}, {"detach", 0x650A5530u},     {"take", 0xBC231124u},
      {"walk-cough-small", 0x362A3769u}, {"walk-cough-big", 0xEC02AAC6u},
      {"bananabread-cough", 0xEDD66971u},
  };
  // 0xC4 and 0xE4 differ by 0x20, the same gap as between ASCII upper and lower case, so folding
  // that reached beyond the ASCII letters would make the last two hashes equal.
  for (const auto& c : cases) EXPECT_EQ(RigLoader::hashEventString(c.text), c.hash) << c.text;
  // Bytes above 0x7F are not folded.
  EXPECT_NE(RigLoader::hashEventString("\xC4"), RigLoader::hashEventString("\xE4"));
}

TEST(RigCoreTrack, BoneIdAndScale) {
  RigCoreTrack t;
  ASSERT_TRUE(t.setCoreBoneId(3));
  // Clears the shared error state so that the code read below must come from the refused id.
  RigError::setLastError(RigError::OK, "", -1);
  EXPECT_FALSE(t.setCoreBoneId(-1));
  EXPECT_EQ(t.getCoreBoneId(), 3);
  EXPECT_EQ(RigError::getLastErrorCode(), RigError::INVALID_HANDLE);
  t.addCoreKeyframe(Key(0, 1.5f));
  // Scaling applies to the keys' translations but must leave the IK target alone.
  t.ikTargetTranslation = RigVector(1, 1, 1);
  t.scale(2);
  EXPECT_EQ(t.getCoreKeyframe(0)->getTranslation().x, 3.0f);
  EXPECT_EQ(t.ikTargetTranslation, RigVector(1, 1, 1));
}

TEST(RigCoreAnimation, UidsComeFromOneCounterAndAreNeverReused) {
  RigCoreAnimation* a = new RigCoreAnimation;
  RigCoreAnimation* b = new RigCoreAnimation;
  EXPECT_GE(a->uid, 1u);
  EXPECT_EQ(b->uid, a->uid + 1);
  // Saved because a is deleted before the comparison. With a and b holding first and first + 1, c
  // must get first + 2 even though a's number is free again.
  std::uint32_t first = a->uid;
  delete a;
  RigCoreAnimation c;
  EXPECT_EQ(c.uid, first + 2);
  delete b;
}

TEST(RigCoreAnimation, TracksCallbacksAndReferences) {
  RigCoreAnimation clip;
  RigCoreTrack* first = new RigCoreTrack;
  first->setCoreBoneId(2);
  RigCoreTrack* second = new RigCoreTrack;
  second->setCoreBoneId(2);
  clip.addCoreTrack(first);
  EXPECT_EQ(clip.hasIK, 0);
  // A non-empty ikString on an added track is what raises hasIK. Both tracks use bone 2, so the
  // lookup below also shows that the first one added wins.
  second->ikString = "RightWrist";
  clip.addCoreTrack(second);
  EXPECT_EQ(clip.hasIK, 1);
  EXPECT_EQ(clip.getCoreTrack(2), first);
  EXPECT_EQ(clip.getCoreTrack(5), nullptr);

  struct Nothing : RigAnimationCallback {
    void animationUpdate(float, RigModel*) override {}
    void animationComplete(RigModel*) override {}
  } cb;
  clip.registerCallback(&cb, 0.1f);
  clip.registerCallback(&cb, 0.2f);
  // The same callback is registered twice, and one removal takes out just the earlier entry,
  // leaving the one with interval 0.2.
  clip.removeCallback(&cb);
  ASSERT_EQ(clip.getCallbackList().size(), 1u);
  EXPECT_EQ(clip.getCallbackList()[0].minInterval, 0.2f);

  clip.incRef();
  clip.incRef();
  EXPECT_FALSE(clip.decRef());
  // The second release brings the count to zero and returns true. The clip lives on the stack, so
  // decRef may report this but must not delete the object.
  EXPECT_TRUE(clip.decRef());
}

}  // namespace
