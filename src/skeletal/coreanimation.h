// A shared clip: duration, one track per animated bone, a name, and a uid drawn from one
// process-wide counter at construction. The uid, not the per-model id, identifies the clip
// between the two machines of a match, so both must construct clips in the same order.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

class RigCoreTrack;
class RigModel;

class RigAnimationCallback {
 public:
  virtual ~RigAnimationCallback() = default;
  virtual void animationUpdate(float time, RigModel* model) = 0;
  virtual void animationComplete(RigModel* model) = 0;
};

class RigCoreAnimation {
 public:
  struct CallbackRecord {
    RigAnimationCallback* callback;
    float minInterval;
  };

  RigCoreAnimation();
  ~RigCoreAnimation();
  RigCoreAnimation(const RigCoreAnimation&) = delete;
  RigCoreAnimation& operator=(const RigCoreAnimation&) = delete;

  void addCoreTrack(RigCoreTrack* track);
  RigCoreTrack* getCoreTrack(int core_bone_id) const;
  std::list<RigCoreTrack*>& getListCoreTrack() { return tracks_; }
  const std::list<RigCoreTrack*>& getListCoreTrack() const { return tracks_; }
  void scale(float factor);
  // Highest bone id a track animates (-1 for none): clips load without a skeleton and are shared
  // by every character, so a model checks this against its own skeleton.
  int getHighestBoneId() const;

  void registerCallback(RigAnimationCallback* callback, float min_interval);
  void removeCallback(RigAnimationCallback* callback);
  std::vector<CallbackRecord>& getCallbackList() { return callbacks_; }

  float getDuration() const { return duration_; }
  void setDuration(float duration) { duration_ = duration; }
  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }
  const std::string& getFilename() const { return filename_; }
  void setFilename(const std::string& filename) { filename_ = filename; }

  void incRef() { ++ref_count_; }
  bool decRef() { return --ref_count_ <= 0; }
  int getRefCount() const { return ref_count_; }

  // The uid the next construction will take (the counter starts at 1 and never goes back).
  static std::uint32_t peekNextUid();

  const std::uint32_t uid;
  std::uint8_t hasIK = 0;
  std::uint8_t walkOverlay = 0;
  // Wide enough for an address, which the game stores here.
  std::uintptr_t userData = 0;

 private:
  std::vector<CallbackRecord> callbacks_;
  float duration_ = 0.0f;
  std::list<RigCoreTrack*> tracks_;
  std::string name_;
  std::string filename_;
  int ref_count_ = 0;
};
