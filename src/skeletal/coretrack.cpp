/*
 * Keeps one bone's keyframes in time order and samples them into a pose, reporting the events
 * passed on the way. Insertion does the sorting, and sampling depends on it: a binary search picks
 * two neighbouring keys, which are then blended. Changing a key's time through its pointer can
 * therefore break the search, as nothing sorts the keys again.
 */
#include "skeletal/coretrack.h"

#include <utility>

#include "skeletal/error.h"

bool RigCoreTrack::setCoreBoneId(int id) {
  if (id < 0) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return false;
  }
  core_bone_id_ = id;
  return true;
}

// The caller's pointer is dead after a successful call; null is refused.
bool RigCoreTrack::addCoreKeyframe(RigCoreKeyframe* keyframe) {
  if (keyframe == nullptr) return false;
  addCoreKeyframe(*keyframe);
  delete keyframe;
  return true;
}

bool RigCoreTrack::addCoreKeyframe(const RigCoreKeyframe& keyframe) {
  keyframes_.push_back(keyframe);
  // The new key moves forward only past strictly later ones, so equal times keep their order of
  // insertion. Adding time 1 to keys at 0 and 2 takes one swap; keys that arrive in order take
  // none.
  for (std::size_t i = keyframes_.size() - 1; i > 0 && keyframes_[i - 1].getTime() > keyframes_[i].getTime(); --i)
    std::swap(keyframes_[i - 1], keyframes_[i]);
  return true;
}

void RigCoreTrack::reserveCoreKeyframes(int count) {
  if (count > 0) keyframes_.reserve(static_cast<std::size_t>(count));
}

// Halves the range until low and high are neighbours. With keys at 0, 1, 2, 3 and time 1.5, low
// becomes 1, then high becomes 2, and 2 is returned. A single key gives 0 and an empty track -1,
// so callers test for empty first.
int RigCoreTrack::findKeyframeAfter(float time) const {
  int low = 0, high = getCoreKeyframeCount() - 1;
  while (low < high - 1) {
    int mid = (low + high) / 2;
    if (time >= keyframes_[mid].getTime())
      low = mid;
    else
      high = mid;
  }
  return high;
}

bool RigCoreTrack::getState(float time, float previous_time, RigVector& translation, RigQuaternion& rotation,
                            float& ik_weight, std::vector<RigAnimationEvent>* out_events, std::uint32_t instance_id,
                            RigCoreAnimation* core_animation) const {
  // Events come before the keyframe test, so a track without keys still reports them.
  if (out_events != nullptr && !events.empty() && previous_time != time) {
    for (const Event& e : events) {
      // The start is excluded and the end included, so an event on a boundary is not reported
      // twice by consecutive samples. A previous time later than the current one means the clip
      // wrapped: from 0.9 to 0.1, events at 0.95 and 0.05 pass, one at 0.5 does not.
      bool passed = previous_time < time ? (previous_time < e.time && e.time <= time)
                                         : (e.time > previous_time || e.time <= time);
      if (passed) out_events->push_back(RigAnimationEvent{instance_id, core_animation, &e});
    }
  }

  if (keyframes_.empty()) return false;
  int p = findKeyframeAfter(time);
  const RigCoreKeyframe* b = &keyframes_[p];
  // Index 0 comes back only for a single key, which is the pose at any time.
  if (p == 0) {
    translation = b->getTranslation();
    rotation = b->getRotation();
    ik_weight = b->getIkWeight();
    return true;
  }
  const RigCoreKeyframe* a = &keyframes_[p - 1];
  double span = static_cast<double>(b->getTime()) - a->getTime();
  // Two keys at one time (a closed loop sampled at its end, or such a file) have no factor;
  // take the later key rather than produce 0/0 and a vanished bone.
  if (span <= 0.0) {
    translation = b->getTranslation();
    rotation = b->getRotation();
    ik_weight = b->getIkWeight();
    return true;
  }
  // Keys at 1 and 3 sampled at 1.5 give 0.25, so the result is three quarters of a and one quarter
  // of b.
  float f = static_cast<float>((static_cast<double>(time) - a->getTime()) / span);
  const RigVector& ta = a->getTranslation();
  const RigVector& tb = b->getTranslation();
  translation = RigVector(ta.x + (tb.x - ta.x) * f, ta.y + (tb.y - ta.y) * f, ta.z + (tb.z - ta.z) * f);
  rotation = a->getRotation();
  rotation.blend(f, b->getRotation());
  ik_weight = f * b->getIkWeight() + (1.0f - f) * a->getIkWeight();
  return true;
}

// Only translations depend on size; key times, rotations and IK weights stay, and so does the sort
// order.
void RigCoreTrack::scale(float factor) {
  for (RigCoreKeyframe& k : keyframes_) {
    RigVector t = k.getTranslation();
    t *= factor;
    k.setTranslation(t);
  }
}
