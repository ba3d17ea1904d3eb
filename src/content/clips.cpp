// The motions of the party, one clip per file of the game's animation table. Poses are built from
// the resting stance; actions that pick something up or put it down start or end in the pose that
// holds it, so the next clip picks up where this one stops. Events sit well inside each clip (an
// event on the first or last frame of an action is never reported).
#include <cmath>

#include "content/motion.h"

namespace content {

namespace {

constexpr float Pi = 3.14159265358979f;

// --- poses shared by several clips ---

pose BookHeld() {  // a book held open at the belly in the left hand
  return Rest().T(LeftUpperArm, 25, -5, -20).T(LeftForearm, 70, 0, -10).T(LeftHand, 0, 0, -20).T(Head, -12);
}
pose BookRaised() {  // the book up in front of the face
  return Rest().T(LeftUpperArm, 55, -5, -30).T(LeftForearm, 80, 0, -10).T(LeftHand, -10, 0, -20).T(Head, -4);
}
pose ShelfReach() {  // left hand out at a shelf in front, at chest height
  return Rest().T(LeftUpperArm, 65, 0, -10).T(LeftForearm, 10).T(Chest2, 0, 0, 8).T(Head, 5);
}
pose StatueHeld() {  // a statuette held before the chest in the right hand
  return Rest().T(RightUpperArm, 25, 5, 15).T(RightForearm, 75, 0, 10).T(Head, -10);
}
pose PedestalReach() {  // right hand out at a pedestal top
  return Rest().T(Chest, -12).T(Chest2, -8).T(RightUpperArm, 65, 0, 5).T(RightForearm, 10).T(Head, -15);
}
pose Squat() {  // down on the knees with the right hand at the floor
  return Rest()
      .Move(0, -0.05f, -0.5f)
      .T(LeftThigh, 85, 0, 5)
      .T(RightThigh, 70, 0, -5)
      .T(LeftShin, -120)
      .T(RightShin, -110)
      .T(LeftFoot, 35)
      .T(RightFoot, 40)
      .T(Chest, -30)
      .T(Chest2, -10)
      .T(RightUpperArm, 55, -5)
      .T(RightForearm, 5)
      .T(Head, -20);
}
pose CaseHeld() { return Rest().T(RightUpperArm, 0, -10).T(RightForearm, 3); }
pose DrinkHeld() {  // a glass held at the waist in the left hand
  return Rest().T(LeftUpperArm, 10, 0, -5).T(LeftForearm, 75, 0, -10);
}
pose DrinkAtMouth() {
  return Rest().T(LeftUpperArm, 35, 0, -40).T(LeftForearm, 135, 0, 0).T(LeftHand, 10).T(Head, 12).T(Neck, 5);
}
// The waiter's tray rides on the left palm: the game hangs it from the left wrist hardpoint.
pose TrayHigh() {  // the tray up on the palm
  return Mirror(Rest().T(RightUpperArm, 15, -15).T(RightForearm, 95).T(RightHand, -15));
}
pose TrayLow() {  // bowed, the tray lowered to a guest's hands
  return Mirror(
      Rest().T(Chest, -15).T(Chest2, -5).T(RightUpperArm, 45, -10).T(RightForearm, 30).T(RightHand, -30).T(Head, -10));
}
pose HandToMouthRight() { return Rest().T(RightUpperArm, 30, 0, 40).T(RightForearm, 125).T(Head, -8); }
pose Lying() {
  return Rest()
      .Move(0, -0.35f, -0.82f)
      .T(Hips, 88)
      .T(LeftUpperArm, 10, 55)
      .T(RightUpperArm, 10, -55)
      .T(LeftForearm, 20)
      .T(RightForearm, 20)
      .T(LeftThigh, 5, 8)
      .T(RightThigh, 5, -8)
      .T(Head, -10, 0, 25);
}

float Wave(float t, float period, float phase = 0.0f) { return std::sin(2.0f * Pi * (t / period + phase)); }

// Holds the last key to the end and keeps events on the named track.
clip Action(const char* path, float duration, std::vector<std::pair<float, pose>> keys,
            std::vector<clip_event> events = {}, std::vector<ik_reach> ik = {}) {
  clip c;
  c.ik = std::move(ik);
  c.path = path;
  c.duration = duration;
  c.at = Keys(std::move(keys));
  c.events = std::move(events);
  return c;
}

clip Cycle(const char* path, float duration, std::function<pose(float)> at, std::vector<int> bones = {}) {
  clip c;
  c.path = path;
  c.duration = duration;
  c.cycle = true;
  c.at = std::move(at);
  c.bones = std::move(bones);
  return c;
}

// A still pose that breathes; looped.
clip Stance(const char* path, float duration, pose base, float sway) {
  return Cycle(path, duration, [=](float t) {
    pose p = base;
    p.T(Chest2, 1.5f * Wave(t, duration)).T(Head, 0, 0, sway * Wave(t, duration, 0.25f));
    p.Move(0.008f * Wave(t, duration, 0.25f), 0, 0.004f * Wave(t, duration));
    return p;
  });
}

struct gait {
  float thigh, knee, arm, elbow, bob, lean;
  bool tray;
};

pose Gait(const gait& g, float phase) {
  const float s = std::sin(phase), c = std::cos(phase);
  pose p = Rest();
  p.T(LeftThigh, g.thigh * s).T(RightThigh, -g.thigh * s);
  // A knee bends while its leg swings forward and straightens for the heel strike.
  p.T(LeftShin, -5 - g.knee * std::max(0.0f, c)).T(RightShin, -5 - g.knee * std::max(0.0f, -c));
  p.T(LeftFoot, 6 * std::sin(phase - 0.6f)).T(RightFoot, -6 * std::sin(phase - 0.6f));
  p.T(RightUpperArm, g.arm * s).T(RightForearm, g.elbow + 0.3f * g.arm * std::max(0.0f, s));
  if (g.tray) {
    const pose tray = TrayHigh();
    for (int b : {LeftUpperArm, LeftForearm, LeftHand}) p.turn[b] = tray.turn[b];
  } else {
    p.T(LeftUpperArm, -g.arm * s).T(LeftForearm, g.elbow + 0.3f * g.arm * std::max(0.0f, -s));
  }
  p.T(Hips, 0, 0, 5 * s).T(Chest2, g.lean, 0, -9 * s).T(Head, 0, 0, 4 * s);
  p.Move(0, 0, g.bob * std::cos(2 * phase) - g.bob);
  return p;
}

clip Walk(const char* path, float duration, gait g) {
  return Cycle(path, duration, [=](float t) { return Gait(g, 2 * Pi * t / duration); });
}

const std::vector<int> RightArm = {RightUpperArm, RightForearm, RightHand};
const std::vector<int> LeftArm = {LeftUpperArm, LeftForearm, LeftHand};
const std::vector<int> UpperBody = {Chest2,       Neck,         Head,        LeftUpperArm, LeftForearm,
                                    LeftHand,     RightUpperArm, RightForearm, RightHand};

}  // namespace

RigQuaternion HoldingHand(const std::string& what) {
  const struct {
    const char* what;
    pose (*holding)();
    int hand;
  } holds[] = {{"book", BookHeld, LeftHand},     {"statue", StatueHeld, RightHand}, {"drink", DrinkHeld, LeftHand},
               {"tray", TrayHigh, LeftHand},     {"briefcase", CaseHeld, RightHand}};
  for (const auto& h : holds) {
    if (what != h.what) continue;
    RigQuaternion rotation[BoneCount];
    RigVector position[BoneCount];
    PoseFrames(h.holding(), rotation, position);
    return rotation[h.hand];
  }
  return RigQuaternion();
}

RigVector HoldingTurn(const std::string& what) {
  // The matrix of the active turn, taken apart as Rz Ry Rx.
  const RigQuaternion q = HoldingHand(what);
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  const float m00 = 1 - 2 * (y * y + z * z), m10 = 2 * (x * y + w * z), m20 = 2 * (x * z - w * y);
  const float m21 = 2 * (y * z + w * x), m22 = 1 - 2 * (x * x + y * y);
  const float degrees = 180.0f / Pi;
  return RigVector(std::atan2(m21, m22) * degrees, std::asin(std::fmax(-1.0f, std::fmin(1.0f, -m20))) * degrees,
                   std::atan2(m10, m00) * degrees);
}

std::vector<clip> AllClips() {
  std::vector<clip> clips;
  auto add = [&](clip c) { clips.push_back(std::move(c)); };

  // Listening and talking: looped stances with nods and gestures.
  add(Cycle("listen/listen-01.caf", 4.0f, [](float t) {
    return Rest().T(Head, 4 * Wave(t, 2.0f), 0, 3 * Wave(t, 4.0f)).T(Chest2, 1.5f * Wave(t, 4.0f));
  }));
  add(Cycle("listen/listen-02.caf", 4.0f, [](float t) {
    return Rest()
        .T(LeftUpperArm, 20, -5, -25)
        .T(LeftForearm, 65)
        .T(RightUpperArm, 20, 5, 25)
        .T(RightForearm, 65)
        .T(Head, 3 * Wave(t, 4.0f), 6, 0)
        .Move(0.01f * Wave(t, 4.0f), 0, 0);
  }));
  add(Cycle("listen_pause/listen_pause-01.caf", 2.0f, [](float t) {
    return Rest().T(Head, -3, 8 * std::sin(Pi * t / 2.0f) * std::sin(Pi * t / 2.0f), 0).T(Chest2, 1);
  }));
  add(Cycle("talk/talk-01.caf", 3.0f, [](float t) {
    return Rest()
        .T(RightUpperArm, 25 + 10 * Wave(t, 1.5f), -5, 10)
        .T(RightForearm, 70 + 20 * Wave(t, 1.0f))
        .T(RightHand, 10 * Wave(t, 0.75f))
        .T(Head, 5 * Wave(t, 1.5f), 0, 4 * Wave(t, 3.0f));
  }));
  add(Cycle("talk/talk-02.caf", 3.0f, [](float t) {
    return Rest()
        .T(RightUpperArm, 25 + 12 * Wave(t, 1.5f), -10, 10)
        .T(RightForearm, 65 + 15 * Wave(t, 1.0f))
        .T(LeftUpperArm, 25 + 12 * Wave(t, 1.5f, 0.5f), 10, -10)
        .T(LeftForearm, 65 + 15 * Wave(t, 1.0f, 0.5f))
        .T(Head, 4 * Wave(t, 0.75f), 0, 6 * Wave(t, 3.0f))
        .T(Chest2, 0, 0, 4 * Wave(t, 3.0f));
  }));
  {
    const pose cough = HandToMouthRight().T(Chest, -10).T(Chest2, -8).T(Head, -12);
    add(Action("talk_cough/talk_cough-01.caf", 2.5f,
               {{0.0f, Rest()}, {0.7f, HandToMouthRight()}, {1.0f, cough}, {1.3f, HandToMouthRight()},
                {1.5f, cough}, {2.0f, HandToMouthRight()}, {2.5f, Rest()}},
               {{1.0f, Head, "bananabread-cough"}}));
  }

  // Books: taken from a shelf with the left hand, read, raised and put back.
  add(Action("book_get/book_get-01.caf", 2.4f,
             {{0.0f, Rest()}, {1.0f, ShelfReach()}, {1.3f, ShelfReach()}, {2.2f, BookHeld()}, {2.4f, BookHeld()}},
             {{1.15f, LeftHand, "attach"}}, {{LeftHand, "LeftWrist", 0.3f, 0.9f, 1.15f, 1.6f, "book"}}));
  add(Action("book_put/book_put-01.caf", 2.4f,
             {{0.0f, BookHeld()}, {1.0f, ShelfReach()}, {1.3f, ShelfReach()}, {2.2f, Rest()}, {2.4f, Rest()}},
             {{1.15f, LeftHand, "detach"}}));
  add(Cycle("book_read/book_read-01.caf", 4.0f, [](float t) {
    return BookHeld().T(Head, -3 + 3 * Wave(t, 4.0f), 0, 6 * Wave(t, 2.0f)).T(LeftHand, 0, 0, 3 * Wave(t, 4.0f));
  }));
  add(Action("book_raise/book_raise-01.caf", 1.0f, {{0.0f, BookHeld()}, {1.0f, BookRaised()}}));
  add(Action("book_lower/book_lower-01.caf", 1.0f, {{0.0f, BookRaised()}, {1.0f, BookHeld()}}));

  // Statuettes: lifted from a pedestal with the right hand, looked at and set back.
  add(Action("statue_get/statue_get-01.caf", 2.4f,
             {{0.0f, Rest()}, {1.0f, PedestalReach()}, {1.3f, PedestalReach()}, {2.2f, StatueHeld()},
              {2.4f, StatueHeld()}},
             {{1.15f, RightHand, "attach"}}, {{RightHand, "RightWrist", 0.3f, 0.9f, 1.15f, 1.6f, "statue"}}));
  add(Action("statue_put/statue_put-01.caf", 2.4f,
             {{0.0f, StatueHeld()}, {1.0f, PedestalReach()}, {1.3f, PedestalReach()}, {2.2f, Rest()},
              {2.4f, Rest()}},
             {{1.15f, RightHand, "detach"}}));
  {
    const pose up = StatueHeld().T(RightUpperArm, 25, 0, 10).T(RightForearm, 20).T(Head, 14);
    add(Action("statue_look/statue_look-01.caf", 3.0f,
               {{0.0f, StatueHeld()}, {0.8f, up}, {1.5f, pose(up).T(RightHand, 0, 0, 40).T(Head, 0, 0, 10)},
                {2.2f, up}, {3.0f, StatueHeld()}}));
  }
  add(Cycle("statue_look_idle/statue_look_idle-01.caf", 3.0f, [](float t) {
    return StatueHeld().T(RightHand, 0, 0, 15 * Wave(t, 3.0f)).T(Head, 0, 0, 5 * Wave(t, 3.0f));
  }));

  // The briefcase: picked up from the floor and put down, right hand.
  add(Action("briefcase_pickup/briefcase_pickup-01.caf", 2.2f,
             {{0.0f, Rest()}, {0.9f, Squat()}, {1.2f, Squat()}, {2.0f, CaseHeld()}, {2.2f, CaseHeld()}},
             {{1.05f, RightHand, "attach"}}, {{RightHand, "RightWrist", 0.3f, 0.8f, 1.05f, 1.5f, "briefcase"}}));
  add(Action("briefcase_putdown/briefcase_putdown-01.caf", 2.2f,
             {{0.0f, CaseHeld()}, {0.9f, Squat()}, {1.2f, Squat()}, {2.0f, Rest()}, {2.2f, Rest()}},
             {{1.05f, RightHand, "detach"}}));

  // Shot: a stagger back and a fall, then lying still; each die clip pairs with the dead clip of
  // the same place in its folder.
  {
    const pose hit = Rest().Move(0, -0.1f, 0).T(Chest, 15).T(Chest2, 10).T(Head, 20).T(LeftUpperArm, 30, 20).T(
        RightUpperArm, 30, -20);
    const pose knees = pose(hit).Move(0, -0.1f, -0.35f).T(LeftThigh, 60).T(RightThigh, 50).T(LeftShin, -90).T(
        RightShin, -80).T(Hips, 20);
    add(Action("die/die-01.caf", 2.0f, {{0.0f, Rest()}, {0.3f, hit}, {0.9f, knees}, {1.6f, Lying()}, {2.0f, Lying()}}));
  }
  add(Cycle("dead/dead-01.caf", 1.0f, [](float) { return Lying(); }));

  // Taking cover: crouched, arms over the head.
  {
    const pose cover = Rest()
                           .Move(0, 0, -0.3f)
                           .T(LeftThigh, 65)
                           .T(RightThigh, 65)
                           .T(LeftShin, -110)
                           .T(RightShin, -110)
                           .T(LeftFoot, 45)
                           .T(RightFoot, 45)
                           .T(Chest, -30)
                           .T(Head, -25)
                           .T(LeftUpperArm, 150, 20, -10)
                           .T(RightUpperArm, 150, -20, 10)
                           .T(LeftForearm, 70)
                           .T(RightForearm, 70);
    add(Action("cover/cover-01.caf", 2.0f, {{0.0f, Rest()}, {0.4f, cover}, {2.0f, pose(cover).T(Head, -5)}}));
  }

  // Guards: arms folded, hands behind the back, and a look around the room.
  add(Stance("guard/guard-01.caf", 4.0f,
             Rest().T(LeftUpperArm, 35, -5, -20).T(LeftForearm, 95, 0, -70).T(RightUpperArm, 35, 5, 20).T(
                 RightForearm, 95, 0, 70),
             4));
  add(Stance("guard/guard-02.caf", 4.0f,
             Rest().T(LeftUpperArm, -30, 0, 10).T(LeftForearm, 60, 0, 60).T(RightUpperArm, -30, 0, -10).T(
                 RightForearm, 60, 0, -60).T(Chest2, 3),
             6));
  add(Cycle("guard/guard-03.caf", 5.0f, [](float t) {
    return Rest().T(Head, 0, 0, 45 * Wave(t, 5.0f)).T(Chest2, 0, 0, 12 * Wave(t, 5.0f)).T(Neck, 0, 0, 8 * Wave(t, 5.0f));
  }));

  // Drinks: a sip lifts the glass in the left hand to the mouth; taking one reaches for the tray.
  add(Action("drink_sip/drink_sip-01.caf", 2.4f,
             {{0.0f, DrinkHeld()}, {0.9f, DrinkAtMouth()}, {1.5f, DrinkAtMouth()}, {2.4f, DrinkHeld()}},
             {{1.2f, LeftHand, "sip"}}));
  {
    const pose reach = Rest().T(LeftUpperArm, 55, 0, -15).T(LeftForearm, 15).T(Chest2, -5, 0, 8).T(Head, -10);
    add(Action("drink_get/drink_get-01.caf", 2.0f,
               {{0.0f, Rest()}, {0.8f, reach}, {1.0f, reach}, {1.8f, DrinkHeld()}, {2.0f, DrinkHeld()}},
               {{0.9f, LeftHand, "take"}}));
  }

  // A glance at the wristwatch on the left arm.
  {
    const pose look = Rest().T(LeftUpperArm, 30, 0, -35).T(LeftForearm, 90, 0, -20).T(LeftHand, 0, 40).T(Head, -25, 0, 15);
    add(Action("watch_check/watch_check-01.caf", 2.5f, {{0.0f, Rest()}, {0.7f, look}, {1.9f, look}, {2.5f, Rest()}}));
  }

  // The waiter's tray: lowered to a guest, held there, raised again.
  add(Action("waiter_lower_tray/waiter_lower_tray-01.caf", 1.5f, {{0.0f, TrayHigh()}, {1.5f, TrayLow()}}));
  add(Cycle("waiter_hold_tray_low/waiter_hold_tray_low-01.caf", 2.0f,
            [](float t) { return TrayLow().T(Head, 0, 0, 6 * Wave(t, 2.0f)); }));
  add(Action("waiter_raise_tray/waiter_raise_tray-01.caf", 1.5f, {{0.0f, TrayLow()}, {1.5f, TrayHigh()}}));

  // Idles and locomotion.
  add(Stance("idle/idle-01.caf", 4.0f, Rest(), 3));
  add(Stance("idle/waiter-idle-01.caf", 4.0f, TrayHigh(), 2));
  add(Walk("walk/walk-01.caf", 1.1f, {25, 35, 18, 15, 0.02f, 0, false}));
  add(Walk("walk/waiter_walk_01.caf", 1.2f, {22, 30, 15, 15, 0.015f, 0, true}));
  add(Walk("walk/run-01.caf", 0.72f, {42, 80, 40, 80, 0.04f, -12, false}));

  // Planting the bug: the hand passes the target at the middle of a walk, near the end standing.
  {
    const pose out = Rest().T(RightUpperArm, 40, -35).T(RightForearm, 12).T(RightHand, 0, -20);
    clip right = Action("bug_plant/plant_bug-walk-right.caf", 2.0f,
                        {{0.0f, Rest()}, {0.6f, Rest()}, {1.0f, out}, {1.4f, Rest()}, {2.0f, Rest()}});
    right.bones = RightArm;
    clip left = right;
    left.path = "bug_plant/plant_bug-walk-left.caf";
    left.bones = LeftArm;
    left.at = [f = right.at](float t) { return Mirror(f(t)); };
    add(right);
    add(left);

    const pose lean = pose(out).T(Chest, 0, -10).T(Chest2, -5, -5).T(Head, -10, 0, -25).Move(0.05f, 0, -0.03f);
    clip stand = Action("bug_plant/plant_bug-stand-right.caf", 2.5f,
                        {{0.0f, Rest()}, {0.8f, Rest()}, {1.9f, lean}, {2.1f, lean}, {2.5f, Rest()}});
    clip stand_left = stand;
    stand_left.path = "bug_plant/plant_bug-stand-left.caf";
    stand_left.at = [f = stand.at](float t) { return Mirror(f(t)); };
    add(stand);
    add(stand_left);
  }

  // Overlays held in one arm while the rest of the body does anything.
  add(Cycle("drink_hold/hold-drink-overlay-left.caf", 3.0f,
            [](float t) { return DrinkHeld().T(LeftForearm, 3 * Wave(t, 3.0f)); }, LeftArm));
  add(Cycle("waiter_walk_tray/waiter_tray_override.caf", 2.0f,
            [](float t) { return TrayHigh().T(LeftHand, 2 * Wave(t, 2.0f)); }, LeftArm));
  add(Cycle("briefcase_hold/briefcase_hold_overlay.caf", 2.0f,
            [](float t) { return CaseHeld().T(RightUpperArm, 3 * Wave(t, 2.0f)); }, RightArm));

  // Hiding the microfilm in a raised book: the right hand slips it between the pages. The three
  // variants share their length, so a switch between them keeps the clock.
  {
    const pose slip = BookRaised().T(RightUpperArm, 50, 0, 35).T(RightForearm, 85).T(RightHand, 0, 0, 20).T(Head, -6);
    const pose push = pose(slip).T(RightHand, -15).T(RightForearm, 8);
    auto film = [&](const char* path, const pose& ending) {
      add(Action(path, 3.0f,
                 {{0.0f, BookRaised()}, {0.9f, slip}, {1.4f, push}, {1.9f, slip}, {2.5f, ending}, {3.0f, ending}}));
    };
    film("book_hidefilm/book_hidefilm-01-good.caf", BookRaised());
    film("book_hidefilm/book_hidefilm-01.caf", BookRaised());
    film("book_hidefilm/book_hidefilm-01-bad.caf", pose(BookRaised()).T(Head, 0, 0, 20));
    clip bail = Action("book_hidefilm/book_hidefilm-01-bail.caf", 1.2f, {{0.0f, slip}, {1.0f, Rest()}, {1.2f, Rest()}});
    bail.bones = UpperBody;
    add(bail);
  }

  // Coughs while walking: head and right hand only, so the legs keep walking.
  {
    const std::vector<int> cough_bones = {Chest2, Neck, Head, RightUpperArm, RightForearm, RightHand};
    const pose hand = HandToMouthRight();
    const pose bow = pose(hand).T(Chest2, -10).T(Head, -15);
    clip small = Action("walk_cough/walk-cough-small.caf", 1.2f,
                        {{0.0f, Rest()}, {0.35f, hand}, {0.5f, bow}, {0.7f, hand}, {1.2f, Rest()}},
                        {{0.5f, Head, "walk-cough-small"}});
    small.bones = cough_bones;
    add(small);
    clip big = Action("walk_cough/walk-cough-big.caf", 2.0f,
                      {{0.0f, Rest()}, {0.35f, hand}, {0.5f, bow}, {0.7f, hand}, {0.9f, bow}, {1.1f, hand},
                       {1.3f, bow}, {1.5f, hand}, {2.0f, Rest()}},
                      {{0.5f, Head, "walk-cough-big"}});
    big.bones = cough_bones;
    add(big);
  }
  return clips;
}

std::vector<stride> Strides() {
  // Speed is stride / cycle length: 1.32 m/s walking, 1.15 m/s with the tray, 3.3 m/s running.
  return {{"walk/walk-01.prop", 1.45f}, {"walk/waiter_walk_01.prop", 1.38f}, {"walk/run-01.prop", 2.4f}};
}

}  // namespace content
