// One bone's part of a shared clip: its keyframes sorted by time, its timed events (each with
// the hash of its name, so game code compares integers) and its IK data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "skeletal/quaternion.h"
#include "skeletal/vector.h"

class RigCoreAnimation;
class RigCoreTrack;

class RigCoreKeyframe {
 public:
  float getTime() const { return time_; }
  void setTime(float time) { time_ = time; }
  const RigVector& getTranslation() const { return translation_; }
  void setTranslation(const RigVector& t) { translation_ = t; }
  const RigQuaternion& getRotation() const { return rotation_; }
  void setRotation(const RigQuaternion& r) { rotation_ = r; }
  float getIkWeight() const { return ik_weight_; }
  void setIkWeight(float w) { ik_weight_ = w; }

 private:
  float time_ = 0.0f;
  RigVector translation_;
  RigQuaternion rotation_;
  float ik_weight_ = 0.0f;
};

// A timed, named mark of a track (RigCoreTrack::Event). The hash is that of the indexed event
// string, 0 when the index names no string.
struct RigCoreTrackEvent {
  RigCoreTrack* track = nullptr;
  int boneId = -1;
  float time = 0.0f;
  int stringIndex = -1;
  std::uint32_t hash = 0;
};

// One passed event as sampling reports it; the pointers stay valid while the clip exists.
struct RigAnimationEvent {
  std::uint32_t instanceId = 0;
  RigCoreAnimation* coreAnimation = nullptr;
  const RigCoreTrackEvent* event = nullptr;
};

class RigCoreTrack {
 public:
  using Event = RigCoreTrackEvent;

  RigCoreTrack() = default;
  ~RigCoreTrack() = default;
  RigCoreTrack(const RigCoreTrack&) = delete;
  RigCoreTrack& operator=(const RigCoreTrack&) = delete;

  bool setCoreBoneId(int id);
  int getCoreBoneId() const { return core_bone_id_; }

  // Inserts behind any keyframe of equal time. The pointer form takes ownership (the key is
  // copied into the track and deleted). Keys are held by value: a clip has thousands, and a heap
  // block for each was most of the cost of loading and releasing the animations.
  bool addCoreKeyframe(RigCoreKeyframe* keyframe);
  bool addCoreKeyframe(const RigCoreKeyframe& keyframe);
  void reserveCoreKeyframes(int count);
  int getCoreKeyframeCount() const { return static_cast<int>(keyframes_.size()); }
  // Valid until the next key is added.
  RigCoreKeyframe* getCoreKeyframe(int index) {
    return index >= 0 && index < getCoreKeyframeCount() ? &keyframes_[index] : nullptr;
  }
  const RigCoreKeyframe* getCoreKeyframe(int index) const {
    return index >= 0 && index < getCoreKeyframeCount() ? &keyframes_[index] : nullptr;
  }

  // Writes the pose at `time` and appends the events passed since `previous_time` (when events
  // is not null). A track without keyframes has no pose: it returns false and writes nothing.
  bool getState(float time, float previous_time, RigVector& translation, RigQuaternion& rotation,
                float& ik_weight, std::vector<RigAnimationEvent>* events, std::uint32_t instance_id,
                RigCoreAnimation* core_animation) const;

  void scale(float factor);

  // Read and written directly by the loaders, the writers and the animation code.
  std::vector<std::string> eventStrings;
  std::vector<Event> events;
  std::string ikString;
  RigVector ikTargetTranslation;
  RigQuaternion ikTargetRotation;

 private:
  int findKeyframeAfter(float time) const;

  int core_bone_id_ = -1;
  std::vector<RigCoreKeyframe> keyframes_;
};
