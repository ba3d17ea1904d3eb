/*
 * Samples motion written as functions of time into skeletal animations. A clip's function gives a
 * pose for each moment; MakeAnimation takes those poses at even steps and builds one track per
 * bone with its keyframes, grab target and events. PoseFrames applies the same turn formula down
 * the bone chain to find where a pose puts the bones, and MakeAnimation uses it to place a grab's
 * target. The two must change together, or hands would reach for a spot the keyframes do not lead
 * to.
 */
#include "content/motion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "skeletal/coreanimation.h"
#include "skeletal/coretrack.h"
#include "skeletal/loader.h"

namespace content {

namespace {

constexpr float KeysPerSecond = 20.0f;

// Swaps the side prefix and looks the new name up, so "LeftX" finds "RightX". A bone without a
// side, or without a counterpart in the table, maps to itself.
int MirrorBone(int id) {
  const char* name = Bone(id).name;
  char other[32];
  if (!strncmp(name, "Left", 4)) {
    snprintf(other, sizeof other, "Right%s", name + 4);
  } else if (!strncmp(name, "Right", 5)) {
    snprintf(other, sizeof other, "Left%s", name + 5);
  } else {
    return id;
  }
  for (int i = 0; i < BoneCount; ++i)
    if (!strcmp(Bone(i).name, other)) return i;
  return id;
}

float Ease(float f) { return f * f * (3.0f - 2.0f * f); }

}  // namespace

pose Rest() {
  pose p;
  p.T(LeftUpperArm, 0, 5).T(RightUpperArm, 0, -5);
  p.T(LeftForearm, 8).T(RightForearm, 8);
  return p;
}

pose Mirror(const pose& p) {
  pose m;
  for (int i = 0; i < BoneCount; ++i) {
    const RigVector& t = p.turn[i];
    // Mirroring in x keeps turns about x and reverses those about y and z, while a displacement
    // reverses only its x. Rest shows it: the left upper arm's y turn of 5 becomes the right one's
    // -5.
    m.turn[MirrorBone(i)] = RigVector(t.x, -t.y, -t.z);
  }
  m.offset = RigVector(-p.offset.x, p.offset.y, p.offset.z);
  return m;
}

pose Lerp(const pose& a, const pose& b, float f) {
  pose r;
  for (int i = 0; i < BoneCount; ++i) {
    r.turn[i] = a.turn[i];
    r.turn[i].blend(f, b.turn[i]);
  }
  r.offset = a.offset;
  r.offset.blend(f, b.offset);
  return r;
}

// Times outside the keys hold the first or last pose. With keys at 0 and 2, t = 0.5 gives f =
// 0.25, eased to about 0.156. The sort is stable, so two keys at one time keep their given order
// and make a cut: the first is reached, the second is left from.
std::function<pose(float)> Keys(std::vector<std::pair<float, pose>> keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return [keys](float t) {
    if (keys.empty()) return Rest();
    if (t <= keys.front().first) return keys.front().second;
    for (size_t i = 1; i < keys.size(); ++i) {
      if (t <= keys[i].first) {
        const float span = keys[i].first - keys[i - 1].first;
        const float f = span > 0.0f ? (t - keys[i - 1].first) / span : 1.0f;
        return Lerp(keys[i - 1].second, keys[i].second, Ease(f));
      }
    }
    return keys.back().second;
  };
}

RigVector WristHardpoint(int hand) { return Bone(hand).position + RigVector(0, 0.01f, -0.07f); }

void PoseFrames(const pose& p, RigQuaternion* rotation, RigVector* position) {
  // Parents must come before their children in the bone table, because each bone builds on its
  // parent's finished rotation and position.
  for (int bone = 0; bone < BoneCount; ++bone) {
    const RigQuaternion bind = BindAbsolute(bone);
    const RigQuaternion relative = Mul(BindRelative(bone), Mul(Mul(Conj(bind), Euler(p.turn[bone])), bind));
    RigVector translation = BindRelativeTranslation(bone);
    if (bone == Hips) translation += p.offset;
    const int parent = Bone(bone).parent;
    if (parent < 0) {
      rotation[bone] = relative;
      position[bone] = translation;
    } else {
      rotation[bone] = Mul(rotation[parent], relative);
      position[bone] = position[parent] + Rotate(rotation[parent], translation);
    }
  }
}

namespace {

// The order of the tests also guards the divisions: the rising branch is reached only when full is
// later than from, the falling one only when to is later than time.
float IkWeight(const ik_reach& r, float t) {
  if (t <= r.from || t >= r.to) return 0.0f;
  if (t < r.full) return Ease((t - r.from) / (r.full - r.from));
  if (t <= r.time) return 1.0f;
  return 1.0f - Ease((t - r.time) / (r.to - r.time));
}

}  // namespace

RigCoreAnimation* MakeAnimation(const clip& c) {
  std::vector<int> bones = c.bones;
  if (bones.empty())
    for (int i = 0; i < BoneCount; ++i) bones.push_back(i);
  std::sort(bones.begin(), bones.end());

  // A clip of 1.5 s gets 30 steps and so 31 poses. The minimum of one step gives even the shortest
  // clip a first and a last key and keeps the divisions by steps defined.
  const int steps = std::max(1, int(std::lround(c.duration * KeysPerSecond)));
  std::vector<pose> poses;
  for (int i = 0; i <= steps; ++i) poses.push_back(c.at(c.duration * float(i) / float(steps)));

  auto* animation = new RigCoreAnimation();
  animation->setDuration(c.duration);
  for (int bone : bones) {
    auto* track = new RigCoreTrack();
    track->setCoreBoneId(bone);
    RigQuaternion first_rotation;
    RigVector first_translation;
    for (int i = 0; i <= steps; ++i) {
      // The turn is given in model axes as the bone lay at bind; inside the bone's own frame it is
      // conj(B) D B, applied before the bone's bind turn against its parent.
      const RigQuaternion bind = BindAbsolute(bone);
      const RigQuaternion local = Mul(Mul(Conj(bind), Euler(poses[i].turn[bone])), bind);
      RigQuaternion rotation = ToStored(Mul(BindRelative(bone), local));
      RigVector translation = BindRelativeTranslation(bone);
      if (bone == Hips) translation += poses[i].offset;
      if (i == 0) {
        first_rotation = rotation;
        first_translation = translation;
      } else if (i == steps && c.cycle) {
        // The closing key copies the first, so a cycle joins without a jump even if its function
        // does not return exactly to its start.
        rotation = first_rotation;
        translation = first_translation;
      }
      auto* key = new RigCoreKeyframe();
      key->setTime(i == steps ? c.duration : c.duration * float(i) / float(steps));
      for (const ik_reach& r : c.ik)
        if (r.hand == bone) key->setIkWeight(IkWeight(r, key->getTime()));
      key->setTranslation(translation);
      key->setRotation(rotation);
      track->addCoreKeyframe(key);
    }
    // A track has room for one grab target, so a hand should have one reach per clip; a second
    // would replace the names, target and weights of the first.
    for (const ik_reach& r : c.ik) {
      if (r.hand != bone) continue;
      // The object is expected where the wrist hardpoint is at the grab, upright as it stands.
      RigQuaternion rotation[BoneCount];
      RigVector position[BoneCount];
      PoseFrames(c.at(r.time), rotation, position);
      track->ikString = r.names;
      track->ikTargetTranslation =
          position[bone] + Rotate(rotation[bone], WristHardpoint(bone) - Bone(bone).position);
      track->ikTargetRotation = HoldingHand(r.holds);
    }
    for (const clip_event& e : c.events) {
      if (e.bone != bone) continue;
      // Each distinct event name is stored once per track and events refer to it by index, so two
      // events with the same name share one string.
      int index = -1;
      for (size_t s = 0; s < track->eventStrings.size(); ++s)
        if (track->eventStrings[s] == e.name) index = int(s);
      if (index < 0) {
        index = int(track->eventStrings.size());
        track->eventStrings.push_back(e.name);
      }
      RigCoreTrack::Event event;
      event.track = track;
      event.boneId = bone;
      event.time = e.time;
      event.stringIndex = index;
      event.hash = RigLoader::hashEventString(e.name);
      track->events.push_back(event);
    }
    animation->addCoreTrack(track);
  }
  return animation;
}

}  // namespace content
