// The mixer: how far each playing animation has advanced, how much weight it has, and how the
// animations combine into one pose of the model's skeleton.
//
// Two kinds of playing animation. Cycles loop; they live in numbered cycle groups, one slot per
// core animation id, and fade towards a target weight over a delay; a cycle that reaches weight
// 0 is removed. A background group only fills, bone by bone, the weight that everything blended
// before it left. Actions play once with a fade-in, a steady part and a fade-out; each carries an
// instance id so that a caller (or the other machine of a match) can find, retime or stop that
// very action later. Ids come from one counter per mixer that starts at 1; 0xFFFFFFFF asks the
// mixer to draw one.
//
// Per frame the model calls updateAnimation (clocks, weights, removal) and then updateSkeleton,
// which blends actions (newest first), the foreground groups, then the background groups into
// the bones and reports the animation events passed, in that same order.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "skeletal/coretrack.h"

class RigBone;
class RigCoreAnimation;
class RigModel;

class RigAnimation {
 public:
  enum Type { TYPE_NONE = 0, TYPE_CYCLE = 1, TYPE_POSE = 2, TYPE_ACTION = 3 };
  enum State {
    STATE_NONE = 0,
    STATE_SYNC = 1,
    STATE_ASYNC = 2,
    STATE_IN = 3,
    STATE_STEADY = 4,
    STATE_OUT = 5,
    STATE_STOPPED = 6
  };

  explicit RigAnimation(RigCoreAnimation* core_animation);
  virtual ~RigAnimation() = default;
  RigAnimation(const RigAnimation&) = delete;
  RigAnimation& operator=(const RigAnimation&) = delete;

  RigCoreAnimation* getCoreAnimation() const { return core_animation_; }
  std::uint32_t getInstanceId() const { return instance_id_; }
  void setInstanceId(std::uint32_t id) { instance_id_ = id; }
  int getType() const { return type_; }
  void setType(int type) { type_ = type; }
  int getState() const { return state_; }
  void setState(int state) { state_ = state; }
  float getTime() const { return time_; }
  float getPreviousTime() const { return previous_time_; }
  // Keeps the old time as the previous time: the pair bounds the events the next sampling reports.
  void setTime(float time) {
    previous_time_ = time_;
    time_ = time;
  }
  float getTimeFactor() const { return time_factor_; }
  void setTimeFactor(float factor) { time_factor_ = factor; }
  float getWeight() const { return weight_; }
  void setWeight(float weight) { weight_ = weight; }

  void checkCallbacks(float time, RigModel* model);
  void completeCallbacks(RigModel* model);

 protected:
  RigCoreAnimation* core_animation_;
  std::vector<float> last_callback_times_;
  std::uint32_t instance_id_ = 0;
  int type_ = TYPE_NONE;
  int state_ = STATE_NONE;
  float time_ = 0.0f;
  float previous_time_ = 0.0f;
  float time_factor_ = 1.0f;
  float weight_ = 0.0f;
};

class RigAnimationCycle : public RigAnimation {
 public:
  explicit RigAnimationCycle(RigCoreAnimation* core_animation);

  bool blend(float weight, float delay);
  void setAsync(float time, float duration);
  // The clock moves by clock_delta, the weight fades by weight_delta (real time). False once the
  // cycle has faded out.
  bool update(float clock_delta, float weight_delta);

  float getTargetDelay() const { return target_delay_; }
  float getTargetWeight() const { return target_weight_; }

 private:
  float target_delay_ = 0.0f;
  float target_weight_ = 0.0f;
};

class RigAnimationAction : public RigAnimation {
 public:
  explicit RigAnimationAction(RigCoreAnimation* core_animation);

  bool execute(float delay_in, float delay_out, float weight_target, bool auto_lock);
  // False once the action has ended.
  bool update(float delta_time, float end_time);
  bool update(float delta_time);

  float getDelayIn() const { return delay_in_; }
  float getDelayOut() const { return delay_out_; }
  void setDelayOut(float delay) { delay_out_ = delay; }
  float getWeightTarget() const { return weight_target_; }
  bool isAutoLock() const { return auto_lock_; }
  void setAutoLock(bool on) { auto_lock_ = on; }

 private:
  float delay_in_ = 0.0f;
  float delay_out_ = 0.0f;
  float weight_target_ = 0.0f;
  bool auto_lock_ = false;
};

class RigAbstractMixer {
 public:
  virtual ~RigAbstractMixer() = default;
  virtual bool isDefaultMixer() const { return false; }
  virtual void updateAnimation(float delta_time) = 0;
  virtual void updateSkeleton(std::vector<RigAnimationEvent>* events) = 0;
};

class RigMixer : public RigAbstractMixer {
 public:
  struct CycleSlot {
    RigAnimationCycle* cycle = nullptr;
    float timeFactor = 1.0f;
  };
  struct CycleGroup {
    bool timeSynchronized = false;
    bool background = false;
    std::vector<CycleSlot> slots;
    float time = 0.0f;
    float duration = 0.0f;
    float timeFactor = 1.0f;
    float weightSum = 0.0f;
    float weightedDurationSum = 0.0f;
  };
  struct ActionEntry {
    RigAnimationAction* action = nullptr;
    float endTime = 0.0f;
  };

  static constexpr std::uint32_t kDrawInstanceId = 0xFFFFFFFFu;

  RigMixer(RigModel* model, int group_count);
  ~RigMixer() override;
  RigMixer(const RigMixer&) = delete;
  RigMixer& operator=(const RigMixer&) = delete;

  bool isDefaultMixer() const override { return true; }
  void updateAnimation(float delta_time) override;
  void updateSkeleton(std::vector<RigAnimationEvent>* events) override;

  bool blendCycle(int id, float weight, float delay, int group);
  bool blendCycle(const std::string& name, float weight, float delay, int group);
  bool clearCycle(int id, float delay, int group);
  bool clearCycle(const std::string& name, float delay, int group);
  void clearAllCycles(float delay, int group);
  RigAnimationCycle* getAnimationCycle(int id, int group);
  void setCycleTimeFactor(float factor, int id, int group);

  void setGroupTime(float time, int group);
  void setGroupTimeFactor(float factor, int group);
  void setGroupTimeSynchronized(bool on, int group);
  void setGroupBackground(bool on, int group);
  float getGroupTime(int group) const;
  float getGroupDuration(int group) const;
  float getGroupTimeFactor(int group) const;
  int getGroupCount() const { return static_cast<int>(groups_.size()); }

  // instance_id is read and written: kDrawInstanceId is replaced by a freshly drawn id.
  bool executeAction(int id, std::uint32_t& instance_id, float delay_in, float delay_out, float weight_target,
                     bool auto_lock);
  std::uint32_t allocateActionInstanceId() { return next_instance_id_++; }
  ActionEntry* findAction(std::uint32_t instance_id);
  bool removeAction(int id, std::uint32_t instance_id, float fade_out);
  void removeAllActions(float fade_out);
  const std::list<ActionEntry>& getActionList() const { return actions_; }

  float getTime() const { return time_; }

 private:
  void resizeGroupCycles();
  CycleGroup* checkedGroup(int group);
  const CycleGroup* checkedGroup(int group) const;
  RigCoreAnimation* coreAnimation(int id) const;
  void stopActionEntry(std::list<ActionEntry>::iterator entry, float fade_out);
  void applyCycleGroup(CycleGroup& group, std::vector<RigAnimationEvent>* events);

  RigModel* model_;
  std::vector<CycleGroup> groups_;
  std::list<ActionEntry> actions_;
  std::uint32_t next_instance_id_ = 1;
  float time_ = 0.0f;
};
