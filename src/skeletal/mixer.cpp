/*
 * Plays and mixes clips on one model's skeleton. Each frame updateAnimation moves clocks and
 * weights and deletes what has finished; updateSkeleton then samples the tracks and blends them
 * into the bones. Actions live in a list, newest first, while cycles sit in per-group slots
 * indexed by core animation id; the mixer owns both. An update that returns false means the
 * animation is over and its owner must delete it. A group's duration is computed at the end of one
 * update and used by the next, so synchronised cycles lag one frame behind weight changes.
 */
#include "skeletal/mixer.h"

#include <cmath>
#include <new>

#include "skeletal/coreanimation.h"
#include "skeletal/coremodel.h"
#include "skeletal/error.h"
#include "skeletal/model.h"
#include "skeletal/skeleton.h"

// ---- playing animations ----------------------------------------------------------------------

RigAnimation::RigAnimation(RigCoreAnimation* core_animation) : core_animation_(core_animation) {
  last_callback_times_.assign(core_animation_->getCallbackList().size(), 0.0f);
}

// Calls each callback once at least minInterval has passed since its last call, with a separate
// last time per record. Negative times are handled as the mirror image.
void RigAnimation::checkCallbacks(float time, RigModel* model) {
  std::vector<RigCoreAnimation::CallbackRecord>& records = core_animation_->getCallbackList();
  // Callbacks registered after this animation started get their slot now.
  if (last_callback_times_.size() < records.size()) last_callback_times_.resize(records.size(), 0.0f);
  const float duration = core_animation_->getDuration();
  for (std::size_t i = 0; i < records.size(); ++i) {
    float& last = last_callback_times_[i];
    // A time below the last call means the clock has wrapped, so the last call is moved back by
    // one duration. With duration 2, last call 1.8 and time 0.1, last becomes -0.2, and an
    // interval of 0.25 is due. Without this the callback would wait for 2.05, which a looping
    // clock never reaches.
    if (time > 0.0f && time < last)
      last -= duration;
    else if (time < 0.0f && time > last)
      last += duration;
    const float interval = records[i].minInterval;
    if ((time >= 0.0f && time >= last + interval) || (time < 0.0f && time <= last - interval)) {
      records[i].callback->animationUpdate(time, model);
      last = time;
    }
  }
}

void RigAnimation::completeCallbacks(RigModel* model) {
  for (RigCoreAnimation::CallbackRecord& r : core_animation_->getCallbackList()) r.callback->animationComplete(model);
}

RigAnimationCycle::RigAnimationCycle(RigCoreAnimation* core_animation) : RigAnimation(core_animation) {
  type_ = TYPE_CYCLE;
  // In this state update changes the weight but not the time; setAsync starts the cycle's own
  // clock.
  state_ = STATE_SYNC;
  weight_ = 0.0f;
}

// Only sets the goal. The weight itself moves in update, so nothing is visible until the next one.
bool RigAnimationCycle::blend(float weight, float delay) {
  target_weight_ = weight;
  target_delay_ = delay;
  return true;
}

void RigAnimationCycle::setAsync(float time, float duration) {
  // A cycle that already runs on its own clock keeps its time and speed.
  if (state_ == STATE_ASYNC) return;
  if (duration == 0.0f) {
    time_factor_ = 1.0f;
    time_ = 0.0f;
  } else {
    // Scales the clip to last the given duration: a clip of 2 played over 4 gets factor 0.5, and a
    // start time of 1 becomes clip time 0.5. The zero case above avoids the division.
    time_factor_ = core_animation_->getDuration() / duration;
    setTime(time_factor_ * time);
  }
  state_ = STATE_ASYNC;
}

// The two deltas are separate so that playing speed does not alter fades: clock_delta is already
// scaled by the time factors, weight_delta is plain elapsed time.
bool RigAnimationCycle::update(float clock_delta, float weight_delta) {
  if (std::fabs(weight_delta) < target_delay_) {
    // Covers the share of the remaining way that this step is of the remaining delay, which gives
    // a straight line. From 0 to 1 over 1 second in steps of 0.25, the weight goes to 0.25, then
    // with k = 1/3 to 0.5.
    float k = weight_delta / target_delay_;
    weight_ = (1.0f - k) * weight_ + k * target_weight_;
    target_delay_ -= weight_delta;
  } else {
    weight_ = target_weight_;
    target_delay_ = 0.0f;
    // The exact comparison works because the target was just assigned. A cycle that has arrived at
    // 0 is finished, which is how clearCycle gets rid of one.
    if (weight_ == 0.0f) return false;
  }

  if (state_ == STATE_ASYNC) {
    // Wraps in both directions: with duration 2, a time of 5 becomes 1 and -0.5 becomes 1.5.
    const float d = core_animation_->getDuration();
    float t = time_ + time_factor_ * clock_delta;
    // Loaders refuse clips without duration; one built by hand stays at its start.
    if (!(d > 0.0f))
      t = 0.0f;
    else if (t >= d)
      t = std::fmod(t, d);
    else if (t < 0.0f)
      t = d + std::fmod(t, d);
    setTime(t);
  }
  return true;
}

RigAnimationAction::RigAnimationAction(RigCoreAnimation* core_animation) : RigAnimation(core_animation) {
  type_ = TYPE_ACTION;
}

bool RigAnimationAction::execute(float delay_in, float delay_out, float weight_target, bool auto_lock) {
  weight_ = 0.0f;
  delay_in_ = delay_in;
  state_ = STATE_IN;
  delay_out_ = delay_out;
  setTime(0.0f);
  auto_lock_ = auto_lock;
  weight_target_ = weight_target;
  return true;
}

// Ends at the clip's own duration. The mixer calls the other form with the entry's end time, which
// a fade-out may have moved forward.
bool RigAnimationAction::update(float delta_time) { return update(delta_time, core_animation_->getDuration()); }

// The states are tested one after another without else, so one long step can pass from fade-in
// through steady to the end in a single call. Reordering the blocks would delay those changes by a
// frame.
bool RigAnimationAction::update(float delta_time, float end_time) {
  if (state_ != STATE_STOPPED) setTime(time_ + time_factor_ * delta_time);

  if (state_ == STATE_IN) {
    // A fade-in of 0 (or a clock run backwards past it) has nothing to divide by: steady at once.
    if (delay_in_ > 0.0f && time_ < delay_in_) {
      // Derived from the action's time, not summed up from steps: with a fade-in of 0.5 and a
      // target of 1, time 0.1 gives 0.2.
      weight_ = time_ / delay_in_ * weight_target_;
    } else {
      weight_ = weight_target_;
      state_ = STATE_STEADY;
    }
  }
  if (state_ == STATE_STEADY) {
    if (!auto_lock_) {
      // With an end of 3 and a fade-out of 0.5, the fade starts at 2.5. A locked action has no
      // fade-out; it stops on the last pose at its current weight and stays until it is removed.
      if (end_time - delay_out_ <= time_) state_ = STATE_OUT;
    } else if (time_ > end_time) {
      state_ = STATE_STOPPED;
      // Twice, so that the previous time equals the time too: a held pose reports no events.
      setTime(end_time);
      setTime(end_time);
    }
  }
  if (state_ == STATE_OUT) {
    if (time_ < end_time && delay_out_ > 0.0f) {
      // Falls in a straight line to 0 at end_time: with end 3 and fade 0.5, time 2.75 gives half
      // the target.
      weight_ = (end_time - time_) / delay_out_ * weight_target_;
      return true;
    }
    weight_ = 0.0f;
    return false;
  }
  return true;
}

// ---- the mixer -------------------------------------------------------------------------------

RigMixer::RigMixer(RigModel* model, int group_count) : model_(model) {
  // A negative group count gives a mixer without groups, and every group index is then refused.
  groups_.resize(group_count > 0 ? static_cast<std::size_t>(group_count) : 0);
  resizeGroupCycles();
}

RigMixer::~RigMixer() {
  for (ActionEntry& e : actions_) delete e.action;
  actions_.clear();
  for (CycleGroup& g : groups_)
    for (CycleSlot& s : g.slots) {
      delete s.cycle;
      s.cycle = nullptr;
    }
}

// Core animations may be added after the mixer exists; the slot vectors follow here.
void RigMixer::resizeGroupCycles() {
  RigCoreModel* core = model_ != nullptr ? model_->getCoreModel() : nullptr;
  const std::size_t count = core != nullptr ? static_cast<std::size_t>(core->getCoreAnimationCount()) : 0;
  for (CycleGroup& g : groups_)
    if (g.slots.size() < count) g.slots.resize(count);
}

RigMixer::CycleGroup* RigMixer::checkedGroup(int group) {
  if (group < 0 || group >= getGroupCount()) {
    RIG_ERROR(RigError::GROUP_INDEX_OUT_OF_RANGE);
    return nullptr;
  }
  return &groups_[group];
}

const RigMixer::CycleGroup* RigMixer::checkedGroup(int group) const {
  // Reuses the non-const check, which changes nothing in the mixer; the result becomes const again
  // on return.
  return const_cast<RigMixer*>(this)->checkedGroup(group);
}

RigCoreAnimation* RigMixer::coreAnimation(int id) const {
  RigCoreModel* core = model_ != nullptr ? model_->getCoreModel() : nullptr;
  return core != nullptr ? core->getCoreAnimation(id) : nullptr;
}

namespace {

// A cycle returns to its first pose at the clip's end: every track whose last key comes before
// the duration gets a copy of its first key there. Tracks that already end at the duration get
// nothing, since two keys at one time would leave sampling nothing to interpolate.
bool CloseLoop(RigCoreAnimation* core) {
  // The keys go into the core animation itself, so everything that plays this clip sees them.
  // Repeating the call does no harm, since a track that now ends at the duration is not extended
  // again.
  std::list<RigCoreTrack*>& tracks = core->getListCoreTrack();
  if (tracks.empty() || tracks.front() == nullptr) return false;
  const RigCoreTrack* first = tracks.front();
  const RigCoreKeyframe* last = first->getCoreKeyframe(first->getCoreKeyframeCount() - 1);
  if (last == nullptr) return false;
  const float duration = core->getDuration();
  if (!(duration > last->getTime())) return true;
  for (RigCoreTrack* track : tracks) {
    if (track == nullptr || track->getCoreKeyframeCount() == 0) continue;
    if (!(track->getCoreKeyframe(track->getCoreKeyframeCount() - 1)->getTime() < duration)) continue;
    RigCoreKeyframe* key = new (std::nothrow) RigCoreKeyframe;
    if (key == nullptr) continue;
    key->setTime(duration);
    key->setTranslation(track->getCoreKeyframe(0)->getTranslation());
    key->setRotation(track->getCoreKeyframe(0)->getRotation());
    track->addCoreKeyframe(key);
  }
  return true;
}

}  // namespace

// Redirects the cycle already in the slot, or starts a new one if the weight is not 0. Asking for
// weight 0 on an empty slot returns false without recording an error.
bool RigMixer::blendCycle(int id, float weight, float delay, int group_index) {
  resizeGroupCycles();
  CycleGroup* group = checkedGroup(group_index);
  if (group == nullptr) return false;
  if (id < 0 || id >= static_cast<int>(group->slots.size())) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return false;
  }
  CycleSlot& slot = group->slots[id];
  if (slot.cycle != nullptr) {
    if (slot.cycle->getType() != RigAnimation::TYPE_CYCLE) {
      RIG_ERROR(RigError::INVALID_ANIMATION_TYPE);
      return false;
    }
    slot.cycle->blend(weight, delay);
    // Time 0 takes neither wrap branch, so this calls only records whose last time plus interval
    // is at most 0.
    slot.cycle->checkCallbacks(0.0f, model_);
    return true;
  }
  if (weight == 0.0f) return false;

  RigCoreAnimation* core = coreAnimation(id);
  if (core == nullptr) return false;
  // Must happen before the cycle is first sampled, or the stretch between the last key and the
  // clip's end would have no key to run towards.
  if (!CloseLoop(core)) return false;

  RigAnimationCycle* cycle = new (std::nothrow) RigAnimationCycle(core);
  if (cycle == nullptr) {
    RIG_ERROR(RigError::MEMORY_ALLOCATION_FAILED);
    return false;
  }
  slot.cycle = cycle;
  // Resets what an earlier cycle in this slot used, so a time factor has to be set after
  // blendCycle.
  slot.timeFactor = 1.0f;
  // Passing the clip's own duration gives time 0 and factor 1. The call also takes the cycle out
  // of its initial state, without which update would never advance it.
  cycle->setAsync(0.0f, core->getDuration());
  cycle->blend(weight, delay);
  return true;
}

bool RigMixer::blendCycle(const std::string& name, float weight, float delay, int group) {
  RigCoreModel* core = model_ != nullptr ? model_->getCoreModel() : nullptr;
  // A missing model becomes id -1, which the range check of the other overload refuses with an
  // error.
  return blendCycle(core != nullptr ? core->getCoreAnimationId(name) : -1, weight, delay, group);
}

bool RigMixer::clearCycle(int id, float delay, int group_index) {
  resizeGroupCycles();
  CycleGroup* group = checkedGroup(group_index);
  if (group == nullptr) return false;
  if (id < 0 || id >= static_cast<int>(group->slots.size())) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return false;
  }
  RigAnimationCycle* cycle = group->slots[id].cycle;
  // Clearing an empty slot counts as success, so callers need not ask first.
  if (cycle == nullptr) return true;
  if (cycle->getType() != RigAnimation::TYPE_CYCLE) {
    RIG_ERROR(RigError::INVALID_ANIMATION_TYPE);
    return false;
  }
  // Only fades towards 0; updateAnimation deletes the cycle when it gets there. With delay 0 that
  // is the next update.
  cycle->blend(0.0f, delay);
  cycle->checkCallbacks(0.0f, model_);
  return true;
}

bool RigMixer::clearCycle(const std::string& name, float delay, int group) {
  RigCoreModel* core = model_ != nullptr ? model_->getCoreModel() : nullptr;
  return clearCycle(core != nullptr ? core->getCoreAnimationId(name) : -1, delay, group);
}

void RigMixer::clearAllCycles(float delay, int group_index) {
  CycleGroup* group = checkedGroup(group_index);
  if (group == nullptr) return;
  // Walks by index because clearCycle may enlarge this very vector, which would invalidate
  // iterators.
  for (std::size_t i = 0; i < group->slots.size(); ++i)
    if (group->slots[i].cycle != nullptr) clearCycle(static_cast<int>(i), delay, group_index);
}

RigAnimationCycle* RigMixer::getAnimationCycle(int id, int group_index) {
  resizeGroupCycles();
  CycleGroup* group = checkedGroup(group_index);
  if (group == nullptr) return nullptr;
  if (id < 0 || id >= static_cast<int>(group->slots.size())) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return nullptr;
  }
  // The mixer keeps ownership. The pointer is null for an empty slot and goes stale once an update
  // finishes the cycle.
  return group->slots[id].cycle;
}

void RigMixer::setCycleTimeFactor(float factor, int id, int group_index) {
  resizeGroupCycles();
  CycleGroup* group = checkedGroup(group_index);
  if (group == nullptr) return;
  // A synchronised group runs all its cycles from the group clock, so a factor per cycle would
  // have no effect.
  if (group->timeSynchronized) {
    RIG_ERROR(RigError::SYNCHRONIZED_GROUP_IGNORES_CYCLE);
    return;
  }
  if (id < 0 || id >= static_cast<int>(group->slots.size())) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return;
  }
  if (group->slots[id].cycle == nullptr) {
    RIG_ERROR(RigError::CYCLE_NOT_IN_GROUP);
    return;
  }
  group->slots[id].timeFactor = factor;
}

void RigMixer::setGroupTime(float time, int group) {
  if (CycleGroup* g = checkedGroup(group)) g->time = time;
}
void RigMixer::setGroupTimeFactor(float factor, int group) {
  if (CycleGroup* g = checkedGroup(group)) g->timeFactor = factor;
}
void RigMixer::setGroupTimeSynchronized(bool on, int group) {
  if (CycleGroup* g = checkedGroup(group)) g->timeSynchronized = on;
}
void RigMixer::setGroupBackground(bool on, int group) {
  if (CycleGroup* g = checkedGroup(group)) g->background = on;
}
float RigMixer::getGroupTime(int group) const {
  const CycleGroup* g = checkedGroup(group);
  return g != nullptr ? g->time : 0.0f;
}
float RigMixer::getGroupDuration(int group) const {
  const CycleGroup* g = checkedGroup(group);
  return g != nullptr ? g->duration : 0.0f;
}
float RigMixer::getGroupTimeFactor(int group) const {
  const CycleGroup* g = checkedGroup(group);
  // The fallback is the neutral factor, as opposed to the 0 returned for times.
  return g != nullptr ? g->timeFactor : 1.0f;
}

bool RigMixer::executeAction(int id, std::uint32_t& instance_id, float delay_in, float delay_out,
                             float weight_target, bool auto_lock) {
  RigCoreAnimation* core = coreAnimation(id);
  if (core == nullptr) return false;
  RigAnimationAction* action = new (std::nothrow) RigAnimationAction(core);
  if (action == nullptr) {
    RIG_ERROR(RigError::MEMORY_ALLOCATION_FAILED);
    return false;
  }
  // kDrawInstanceId asks for a fresh id, which is returned through the reference. Any other value
  // is used as given, even if a running action has it already; searches then find the newer one,
  // since entries are added at the front.
  if (instance_id == kDrawInstanceId) instance_id = next_instance_id_++;
  action->setInstanceId(instance_id);
  actions_.push_front(ActionEntry{action, core->getDuration()});
  action->execute(delay_in, delay_out, weight_target, auto_lock);
  action->checkCallbacks(0.0f, model_);
  return true;
}

RigMixer::ActionEntry* RigMixer::findAction(std::uint32_t instance_id) {
  for (ActionEntry& e : actions_)
    if (e.action->getInstanceId() == instance_id) return &e;
  return nullptr;
}

bool RigMixer::removeAction(int id, std::uint32_t instance_id, float fade_out) {
  if (coreAnimation(id) == nullptr || instance_id == kDrawInstanceId) return false;
  for (auto it = actions_.begin(); it != actions_.end(); ++it) {
    if (it->action->getInstanceId() == instance_id) {
      stopActionEntry(it, fade_out);
      return true;
    }
  }
  return false;
}

void RigMixer::removeAllActions(float fade_out) {
  for (auto it = actions_.begin(); it != actions_.end();) {
    // Taken beforehand because stopActionEntry may erase the current entry, which ends that
    // iterator's life.
    auto next = std::next(it);
    stopActionEntry(it, fade_out);
    it = next;
  }
}

void RigMixer::stopActionEntry(std::list<ActionEntry>::iterator entry, float fade_out) {
  RigAnimationAction* action = entry->action;
  // No fade asked for: the action ends at once, and its completion callbacks run while it still
  // exists.
  if (fade_out == 0.0f) {
    action->completeCallbacks(model_);
    delete action;
    actions_.erase(entry);
    return;
  }
  const float t = action->getTime();
  // Ends by itself no later than the requested fade would.
  if (!action->isAutoLock() && t + fade_out >= entry->endTime) return;
  // Sets up a fade over the next fade_out: at time 1 with 0.5 the new end is 1.5, and update gives
  // half the target at 1.25. Changing the state also restarts the clock of an action held on its
  // last pose, which could not reach the new end otherwise.
  action->setAutoLock(false);
  entry->endTime = t + fade_out;
  action->setDelayOut(fade_out);
  action->setState(RigAnimation::STATE_OUT);
}

// Group clocks come first because the cycles below report g.time to their callbacks. The clocks
// still use the duration found by the previous update.
void RigMixer::updateAnimation(float dt) {
  for (CycleGroup& g : groups_) {
    if (g.timeSynchronized) {
      // No cycle had weight in the previous update, so there is no length to run over and the
      // clock waits at 0.
      if (g.duration == 0.0f) {
        g.time = 0.0f;
      } else {
        g.time += g.timeFactor * dt;
        // With duration 2, a time of 2.2 becomes 0.2 and -0.3 becomes 1.7.
        if (g.time >= g.duration) g.time = std::fmod(g.time, g.duration);
        if (g.time < 0.0f) g.time += g.duration;
      }
    } else {
      g.time += dt;
    }
    g.weightSum = 0.0f;
    g.weightedDurationSum = 0.0f;
  }
  time_ += dt;

  for (auto it = actions_.begin(); it != actions_.end();) {
    RigAnimationAction* action = it->action;
    if (action->update(dt, it->endTime)) {
      action->checkCallbacks(time_, model_);
      ++it;
    } else {
      action->completeCallbacks(model_);
      delete action;
      it = actions_.erase(it);
    }
  }

  for (CycleGroup& g : groups_) {
    for (CycleSlot& slot : g.slots) {
      RigAnimationCycle* cycle = slot.cycle;
      if (cycle == nullptr) continue;
      // In a synchronised group the group factor is already in g.time and must not be applied
      // twice. The second argument below stays the plain dt, so fades keep real time.
      const float f = g.timeSynchronized ? 1.0f : g.timeFactor * slot.timeFactor;
      if (cycle->update(dt * f, dt)) {
        g.weightSum += cycle->getWeight();
        g.weightedDurationSum += cycle->getWeight() * cycle->getCoreAnimation()->getDuration();
        cycle->checkCallbacks(g.time, model_);
      } else {
        cycle->completeCallbacks(model_);
        delete cycle;
        slot.cycle = nullptr;
      }
    }
    // The mean clip length weighted by cycle weight: clips of 2 and 4 at equal weight give 3.
    // Without any weight it is 0, which also guards the division.
    g.duration = g.weightSum > 0.0f ? g.weightedDurationSum / g.weightSum : 0.0f;
  }
}

void RigMixer::updateSkeleton(std::vector<RigAnimationEvent>* events) {
  RigSkeleton* skeleton = model_ != nullptr ? model_->getSkeleton() : nullptr;
  if (skeleton == nullptr) return;
  // Bones gather weight during this call, so the previous frame's state has to go first. The order
  // below matters too: actions, then ordinary cycles, then background ones, and locking only after
  // the last blend.
  skeleton->clearState();

  // Actions are sampled at any weight, so their events are always reported. A track of a bone
  // this skeleton lacks still reports its events but poses nothing.
  for (ActionEntry& e : actions_) {
    RigAnimationAction* action = e.action;
    RigCoreAnimation* core = action->getCoreAnimation();
    const float w = action->getWeight();
    for (RigCoreTrack* track : core->getListCoreTrack()) {
      if (track == nullptr) continue;
      RigVector translation;
      RigQuaternion rotation;
      float ik_weight = 0.0f;
      bool posed = track->getState(action->getTime(), action->getPreviousTime(), translation, rotation, ik_weight,
                                   events, action->getInstanceId(), core);
      RigBone* bone = skeleton->getBone(track->getCoreBoneId());
      if (posed && bone != nullptr) bone->blendState(w, translation, rotation, ik_weight);
    }
  }

  // Two passes, because background groups read how much weight the bones have gathered from
  // everything else.
  for (CycleGroup& g : groups_)
    if (!g.background) applyCycleGroup(g, events);
  for (CycleGroup& g : groups_)
    if (g.background) applyCycleGroup(g, events);

  skeleton->lockState();
  skeleton->calculateState();
}

void RigMixer::applyCycleGroup(CycleGroup& group, std::vector<RigAnimationEvent>* events) {
  RigSkeleton* skeleton = model_->getSkeleton();
  for (CycleSlot& slot : group.slots) {
    RigAnimationCycle* cycle = slot.cycle;
    if (cycle == nullptr) continue;
    RigCoreAnimation* core = cycle->getCoreAnimation();
    float t, tp;
    if (group.timeSynchronized) {
      // Equal times: a synchronised group reports no events.
      t = tp = group.duration == 0.0f ? 0.0f : core->getDuration() * group.time / group.duration;
    } else {
      t = cycle->getTime();
      tp = cycle->getPreviousTime();
    }
    for (RigCoreTrack* track : core->getListCoreTrack()) {
      if (track == nullptr) continue;
      RigBone* bone = skeleton->getBone(track->getCoreBoneId());
      float w;
      if (group.background) {
        // Fills what the bone still lacks; the cycle's own weight does not enter.
        if (bone == nullptr) continue;
        // Read anew for each track, so what an earlier background cycle added counts as well. A
        // bone at 0.7 gets weight 0.3, and a bone at 1 or more gets nothing.
        const float a = bone->getAccumulatedWeight();
        if (a >= 1.0f) continue;
        w = 1.0f - a;
      } else {
        w = cycle->getWeight();
      }
      // A cycle without weight is not sampled and so reports no events, unlike an action.
      if (!(w > 0.0f)) continue;
      RigVector translation;
      RigQuaternion rotation;
      float ik_weight = 0.0f;
      // Cycles have no instance id, so 0 is passed where an action gives its own.
      bool posed = track->getState(t, tp, translation, rotation, ik_weight, events, 0, core);
      if (posed && bone != nullptr) bone->blendState(w, translation, rotation, ik_weight);
    }
  }
}
