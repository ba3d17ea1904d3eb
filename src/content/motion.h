// Procedural motion on the shared body: poses as turns per bone, clips as functions of time, and
// the sampling that turns a clip into a skeletal animation with keyframes and events.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "content/body.h"

class RigCoreAnimation;

namespace content {

// Turns (degrees about model x, then y, then z, in the bone's own frame as it lies at bind) and
// the hips' displacement. Turns add down the chain, so a raised upper arm carries the forearm.
struct pose {
  RigVector turn[BoneCount];
  RigVector offset;

  pose& T(int bone, float x, float y = 0.0f, float z = 0.0f) {
    turn[bone] += RigVector(x, y, z);
    return *this;
  }
  pose& Move(float x, float y, float z) {
    offset += RigVector(x, y, z);
    return *this;
  }
};

pose Rest();
// Left and right exchanged (the mirror through the body's middle plane).
pose Mirror(const pose& p);
pose Lerp(const pose& a, const pose& b, float f);

struct clip_event {
  float time;
  int bone;  // the track that carries it (a hand names the side that holds)
  std::string name;
};

// Hand IK of a grab: the hand's track names the wrist hardpoint of the character and the hardpoint
// of the object it reaches for ("mesh,target", or one name for both), expects that object's
// hardpoint where the wrist hardpoint is at `time` (upright in the character's frame), and follows
// the real object fully from `full` to `time`, easing in from `from` and out by `to`.
struct ik_reach {
  int hand;
  std::string names;
  float from, full, time, to;
  const char* holds;  // what is grabbed (see HoldingHand): how its hardpoint is turned
};

struct clip {
  std::string path;  // below content/animations/characters/, with its extension
  float duration = 1.0f;
  bool cycle = false;      // the last key repeats the first exactly, at the duration
  std::vector<int> bones;  // animated bones; empty means the whole body
  std::function<pose(float)> at;
  std::vector<clip_event> events;
  std::vector<ik_reach> ik;
};

// Where a pose puts the bones, in model space: active absolute rotations and positions.
void PoseFrames(const pose& p, RigQuaternion* rotation, RigVector* position);
// The wrist hardpoint a hand's held things hang from: its bind position (model space).
RigVector WristHardpoint(int hand);

// How the hand that holds a thing ("book", "statue", "drink", "tray", "briefcase") is turned in
// the pose that holds it (model space, active). A held thing lines its own wrist hardpoint up with
// the hand's, so a hardpoint turned this way keeps the thing upright in that pose; and a grab
// expects the thing's hardpoint turned this way where it stands.
RigQuaternion HoldingHand(const std::string& what);
// The same turn as degrees about x, y and z (applied x first), the way object blocks give it.
RigVector HoldingTurn(const std::string& what);

// Key poses at given times, eased between (smooth start and stop at each key).
std::function<pose(float)> Keys(std::vector<std::pair<float, pose>> keys);

// Keyframes every 1/20 s; the caller owns the result.
RigCoreAnimation* MakeAnimation(const clip& c);

// Every clip the game's animation table names, in the order of the table's folders and files.
std::vector<clip> AllClips();

// Metres one pass of each locomotion cycle covers (before the model's scale).
struct stride {
  const char* prop;  // below content/animations/characters/
  float translation;
};
std::vector<stride> Strides();

}  // namespace content
