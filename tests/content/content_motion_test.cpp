// The clips move as their names say: the bone positions are worked out from the keyframes the way
// the skeleton composes them (relative turn, then the parent's), at the moments that matter.
#include <cmath>
#include <functional>

#include "content_test_support.h"
#include "skeletal/coretrack.h"

namespace {

// Ends in a slash, so the tests can append a path directly.
const char AnimRoot[] = "content/animations/characters/";

class ContentMotionTest : public ContentTest {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can use the skeleton
  // without checking it again.
  void SetUp() override {
    ContentTest::SetUp();
    skeleton_ = FirstCharacterSkeleton();
    ASSERT_TRUE(skeleton_);
  }

  // Model-space bone positions of the clip at time t (bones without a track keep the bind pose).
  std::vector<RigVector> Pose(const RigCoreAnimation& clip, float t) const {
    const int n = skeleton_->getCoreBoneCount();
    std::vector<RigVector> at(static_cast<size_t>(n));
    std::vector<RigQuaternion> turn(static_cast<size_t>(n));
    // One pass is enough because a parent has a lower id than its children: its place and turn are
    // already final when a child reads them.
    for (int id = 0; id < n; ++id) {
      const RigCoreBone* bone = skeleton_->getCoreBone(id);
      // Starts from the bone's own bind values, relative to its parent. A track, where there is
      // one, replaces them with its state at t; the weight it reports is not used.
      RigVector translation = bone->getTranslation();
      RigQuaternion rotation = bone->getRotation();
      if (const RigCoreTrack* track = clip.getCoreTrack(id)) {
        float weight = 0;
        track->getState(t, t, translation, rotation, weight, nullptr, 0, nullptr);
      }
      const int parent = bone->getParentId();
      if (parent >= 0) {
        // The order matters: the offset is turned by the parent before the parent's place is
        // added. With a parent at (0, 0, 1) turned half round about z, an offset of (0, 0.3, 0)
        // becomes (0, -0.3, 0) and the bone lands at (0, -0.3, 1).
        translation *= turn[size_t(parent)];
        translation += at[size_t(parent)];
        rotation *= turn[size_t(parent)];
      }
      at[size_t(id)] = translation;
      turn[size_t(id)] = rotation;
    }
    return at;
  }

  // Works out the whole skeleton to give one bone, so take Pose directly when several bones are
  // needed at the same time. The name must exist in the skeleton, as its id is used as an index.
  RigVector Where(const RigCoreAnimation& clip, const char* bone, float t) const {
    return Pose(clip, t)[size_t(skeleton_->getCoreBoneId(bone))];
  }

  // Gives the first match in track order, in seconds. An absent event gives -1, which no real time
  // can be, so callers can tell it from an event at 0.
  static float EventTime(const RigCoreAnimation& clip, const char* name) {
    for (const RigCoreTrack* track : clip.getListCoreTrack())
      for (const RigCoreTrack::Event& e : track->events)
        if (track->eventStrings.at(size_t(e.stringIndex)) == name) return e.time;
    return -1.0f;
  }

  std::unique_ptr<RigCoreSkeleton> skeleton_;
};

float Distance(const RigVector& a, const RigVector& b) { return (a - b).length(); }

TEST_F(ContentMotionTest, WalkAndRunSwingTheFeetInPlace) {
  for (const char* file : {"walk/walk-01.caf", "walk/waiter_walk_01.caf", "walk/run-01.caf"}) {
    SCOPED_TRACE(file);
    auto clip = LoadClip(std::string(AnimRoot) + file);
    ASSERT_TRUE(clip);
    const float d = clip->getDuration();
    // A quarter cycle apart from the middle of the stride, the feet have changed places.
    const float a = Where(*clip, "LeftFoot", d * 0.25f).y - Where(*clip, "RightFoot", d * 0.25f).y;
    const float b = Where(*clip, "LeftFoot", d * 0.75f).y - Where(*clip, "RightFoot", d * 0.75f).y;
    EXPECT_GT(a, 0.3f);
    EXPECT_LT(b, -0.3f);
    for (float f : {0.0f, 0.3f, 0.6f, 0.9f}) {
      const RigVector hips = Where(*clip, "Hips", d * f);
      // Measures how far the hips are from the origin across the floor. Their height is left out,
      // so they may bob up and down.
      EXPECT_LT(std::hypot(hips.x, hips.y), 0.05f) << "the cycle must stay in place";
      EXPECT_GT(Where(*clip, "LeftToe", d * f).z, -0.05f) << "a foot goes through the floor";
    }
  }
}

TEST_F(ContentMotionTest, ActionsReachWhereTheirEventsHappen) {
  // One action: the event names the moment, the bone names the hand, and ok judges that hand's
  // place at that moment. The head is passed too, for the actions that end at the mouth.
  struct reach {
    const char* file;
    const char* event;
    const char* bone;
    std::function<bool(const RigVector& hand, const RigVector& head)> ok;
    const char* what;
  };
  const std::vector<reach> cases = {
      {"drink_sip/drink_sip-01.caf", "sip", "LeftHand",
       [](const RigVector& h, const RigVector& head) { return Distance(h, head) < 0.25f; }, "glass at the mouth"},
      {"drink_get/drink_get-01.caf", "take", "LeftHand",
       [](const RigVector& h, const RigVector&) { return h.y > 0.3f; }, "hand out at the tray"},
      {"book_get/book_get-01.caf", "attach", "LeftHand",
       [](const RigVector& h, const RigVector&) { return h.y > 0.3f && h.z > 1.2f; }, "hand up at the shelf"},
      {"book_put/book_put-01.caf", "detach", "LeftHand",
       [](const RigVector& h, const RigVector&) { return h.y > 0.3f && h.z > 1.2f; }, "hand up at the shelf"},
      {"statue_get/statue_get-01.caf", "attach", "RightHand",
       [](const RigVector& h, const RigVector&) { return h.y > 0.3f; }, "hand out at the pedestal"},
      {"statue_put/statue_put-01.caf", "detach", "RightHand",
       [](const RigVector& h, const RigVector&) { return h.y > 0.3f; }, "hand out at the pedestal"},
      {"briefcase_pickup/briefcase_pickup-01.caf", "attach", "RightHand",
       [](const RigVector& h, const RigVector&) { return h.z < 0.4f; }, "hand down at the floor"},
      {"briefcase_putdown/briefcase_putdown-01.caf", "detach", "RightHand",
       [](const RigVector& h, const RigVector&) { return h.z < 0.4f; }, "hand down at the floor"},
      {"talk_cough/talk_cough-01.caf", "bananabread-cough", "RightHand",
       [](const RigVector& h, const RigVector& head) { return Distance(h, head) < 0.25f; }, "hand at the mouth"},
      {"walk_cough/walk-cough-small.caf", "walk-cough-small", "RightHand",
       [](const RigVector& h, const RigVector& head) { return Distance(h, head) < 0.25f; }, "hand at the mouth"},
      {"walk_cough/walk-cough-big.caf", "walk-cough-big", "RightHand",
       [](const RigVector& h, const RigVector& head) { return Distance(h, head) < 0.25f; }, "hand at the mouth"},
  };
  for (const reach& c : cases) {
    SCOPED_TRACE(c.file);
    auto clip = LoadClip(std::string(AnimRoot) + c.file);
    ASSERT_TRUE(clip);
    // The time is taken from the clip itself, so an event that is moved takes its check along with
    // it.
    const float t = EventTime(*clip, c.event);
    ASSERT_GE(t, 0.0f) << c.event;
    // One pose serves both bones, so hand and head are compared at exactly the same moment.
    const auto pose = Pose(*clip, t);
    const RigVector hand = pose[size_t(skeleton_->getCoreBoneId(c.bone))];
    const RigVector head = pose[size_t(skeleton_->getCoreBoneId("Head"))];
    EXPECT_TRUE(c.ok(hand, head)) << c.what << ": hand at " << hand.x << " " << hand.y << " " << hand.z;
  }
}

// Finds the moment the hand is furthest from where it began, by sampling the clip, and asks that
// it lies in the window given for that clip.
TEST_F(ContentMotionTest, PlantingTheBugPeaksInsideTheSuccessWindow) {
  // Walking, the hand is furthest out between 45 % and 55 %; standing, it is out at 80 %.
  const struct {
    const char* file;
    const char* hand;
    // Parts of the clip's duration, both ends allowed.
    float from, to;
  } cases[] = {
      {"bug_plant/plant_bug-walk-right.caf", "RightHand", 0.45f, 0.55f},
      {"bug_plant/plant_bug-walk-left.caf", "LeftHand", 0.45f, 0.55f},
      {"bug_plant/plant_bug-stand-right.caf", "RightHand", 0.7f, 0.9f},
      {"bug_plant/plant_bug-stand-left.caf", "LeftHand", 0.7f, 0.9f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto clip = LoadClip(std::string(AnimRoot) + c.file);
    ASSERT_TRUE(clip);
    // The reach is measured from the hand's place at the start of the clip, in model space, so
    // movement of the body counts towards it too.
    const RigVector rest = Where(*clip, c.hand, 0);
    float best = 0, best_at = -1;
    // Steps of one percent with both ends included, so a peak at i = 50 is reported as 0.5. Of
    // equal peaks the first one counts, and a hand that never moves leaves best_at at -1, which
    // fails.
    for (int i = 0; i <= 100; ++i) {
      const float f = float(i) / 100.0f;
      const float d = Distance(Where(*clip, c.hand, clip->getDuration() * f), rest);
      if (d > best) best = d, best_at = f;
    }
    // Without a least reach, a tiny tremble at the right moment would pass.
    EXPECT_GT(best, 0.2f);
    EXPECT_GE(best_at, c.from);
    EXPECT_LE(best_at, c.to);
  }
}

TEST_F(ContentMotionTest, HideFilmVariantsLastAsLongAsTheWhiteOne) {
  auto white = LoadClip(std::string(AnimRoot) + "book_hidefilm/book_hidefilm-01.caf");
  ASSERT_TRUE(white);
  // A variant of equal length passes; a shorter one does not.
  for (const char* file : {"book_hidefilm/book_hidefilm-01-good.caf", "book_hidefilm/book_hidefilm-01-bad.caf"}) {
    auto clip = LoadClip(std::string(AnimRoot) + file);
    ASSERT_TRUE(clip);
    EXPECT_GE(clip->getDuration(), white->getDuration()) << file;
  }
}

TEST_F(ContentMotionTest, TheDeadLieOnTheFloor) {
  auto die = LoadClip(std::string(AnimRoot) + "die/die-01.caf");
  auto dead = LoadClip(std::string(AnimRoot) + "dead/dead-01.caf");
  ASSERT_TRUE(die && dead);
  for (const char* bone : {"Hips", "Head", "LeftFoot"}) {
    // The end of the fall and the start of the lying pose are held to the same height, since one
    // is a falling body at rest and the other is the body that stays there.
    EXPECT_LT(Where(*die, bone, die->getDuration()).z, 0.35f) << bone;
    EXPECT_LT(Where(*dead, bone, 0).z, 0.35f) << bone;
  }
}

}  // namespace
