/*
 * Keeps a character's record of one-shot actions, one playing request and a queue behind it, in
 * step with its mixer. Starts and removals go through the replicate wrappers, while times and
 * states are read straight from the mixer action. A request that has to wait reserves its handle
 * as it joins the queue, and the wrapper later starts it under that handle. TickAnimation must run
 * regularly, because it moves the record on when the playing action fades or ends. An animid of -1
 * in `playing` means that nothing plays, and the queue is then expected to be empty.
 */
#include "object/subsystems/animation/animation.h"

#include <algorithm>

#include "base/assert.h"
#include "base/profiler.h"
#include "base/random.h"
#include "object/replication.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "skeletal/coreanimation.h"
#include "skeletal/coremodel.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"

namespace animation {

using object_system::object;
namespace replicate = object_system::replicate;

namespace {

// Copied into a request when it is made, so a later change does not alter the fades of requests
// already waiting.
float DefaultBlendTime = 100.0f;
bool NetTestMode = false;

// Installed as object_system::ObjectMixer by the constructor below. Gives null for an object
// without an animation record or without a model.
RigMixer* MixerOfObject(object* o) {
  animated_model* am = GetSubsystem(o);
  return am && am->model ? am->model->getMixer() : nullptr;
}

// Ids index the core model's animations from 0 to count - 1. Anything outside that range,
// including the -1 of an idle record, gives null.
RigCoreAnimation* CoreAnimation(const animated_model* am, int32_t animid) {
  if (!am || !am->model || !am->model->getCoreModel() || animid < 0) return nullptr;
  RigCoreModel* core = am->model->getCoreModel();
  return animid < core->getCoreAnimationCount() ? core->getCoreAnimation(animid) : nullptr;
}

// A handle the mixer does not know can mean two things, and TickAnimation treats them differently:
// it waits for an action that has not started and moves on from one that is gone.
enum lookup_result { ACTION_FOUND, ACTION_GONE, ACTION_NOT_STARTED };

// Finds the mixer action of a request's handle. In net-test mode the handle is a network handle:
// without an entry in NetHandleToHandle it either has not reached the mixer yet (never seen
// mapped) or has ended and been pruned (seen mapped before).
lookup_result FindAction(animated_model* am, int32_t handle, RigMixer::ActionEntry** out) {
  *out = nullptr;
  RigMixer* mixer = am->model ? am->model->getMixer() : nullptr;
  // Counting these as gone lets TickAnimation drop the request instead of waiting for it forever.
  if (!mixer || handle == -1) return ACTION_GONE;
  int32_t h = handle;
  if (NetTestMode) {
    auto it = am->NetHandleToHandle.find(handle);
    // With handle 7 playing and NetSeenHandle still -1, a missing entry means not started. Once 7
    // has been found mapped, NetSeenHandle is 7 and the same missing entry means gone.
    if (it == am->NetHandleToHandle.end()) return handle == am->NetSeenHandle ? ACTION_GONE : ACTION_NOT_STARTED;
    // Only the playing handle is remembered. A query about another handle must not overwrite the
    // slot, or the end of the playing action would read as not started.
    if (handle == am->playing.handle) am->NetSeenHandle = handle;
    h = it->second;
  }
  *out = mixer->findAction(uint32_t(h));
  return *out ? ACTION_FOUND : ACTION_GONE;
}

// Starts a request that waited in the queue, under the handle it reserved.
void StartQueued(animated_model* am, queued_anim request) {
  // The handle goes in as the reserved value and is read back after the call, so the record keeps
  // whatever the wrapper settled on.
  int32_t h = request.handle;
  replicate::ExecuteAction(am->Object, request.animid, &h, request.blend_in, request.blend_out, request.time,
                           request.weight, request.autolock);
  request.handle = h;
  am->playing = request;
}

}  // namespace

float GetDefaultBlendTime() { return DefaultBlendTime; }
void SetDefaultBlendTime(float t) { DefaultBlendTime = t; }
void SetNetTestMode(bool on) { NetTestMode = on; }
bool GetNetTestMode() { return NetTestMode; }

// The default request is the idle state: animid and handle are -1. Assigning it to `playing` marks
// the record as free.
queued_anim::queued_anim() : blend_in(DefaultBlendTime), blend_out(DefaultBlendTime) {}

queued_anim::queued_anim(int32_t animid_, int32_t handle_, bool autolock_, uint32_t type_, int32_t outro_animid_,
                         float time_, float weight_, float blend_in_, float blend_out_)
    : animid(animid_), handle(handle_), autolock(autolock_), type(type_), outro_animid(outro_animid_), time(time_),
      weight(weight_), blend_in(blend_in_), blend_out(blend_out_) {}

animated_model::animated_model(object* owner) : subsystem(object_system::SUBSYSTEM_ANIMATION, owner) {
  // A process-wide hook. Each new record stores the same function, so repeating the assignment
  // changes nothing.
  object_system::ObjectMixer = &MixerOfObject;
}

animated_model::~animated_model() {
  if (model) {
    // Needs the model, so it has to come before the delete.
    FreeVertexStore(model);
    delete model;
  }
}

mesh::mesh_container* GetMeshSubsystem(object_system::subsystem* s) {
  return s && s->Object ? mesh::GetSubsystem(s->Object) : nullptr;
}

// Returns the request's handle, or -1 when it is refused. An interrupt starts at once and empties
// the queue; the other modes start at once only when nothing plays and otherwise wait at the back
// of the queue.
int32_t PlayAnimationID(animated_model* am, int32_t animid, uint32_t type, int mode, bool autolock,
                        int32_t outro_animid, float time, float weight, float blendIn, float blendOut) {
  PROF_ZONE("animation::PlayAnimationID");
  ASSERT(am);
  if (!am) return -1;
  if (mode < PLAY_QUEUE || mode > PLAY_INTERRUPT) return -1;
  // A request for a clip this model does not have would start nothing locally but still be
  // replicated; refuse it before anything changes.
  RigCoreAnimation* anim = CoreAnimation(am, animid);
  ASSERT(anim);
  if (!anim) return -1;

  int32_t handle = -1;
  if (mode == PLAY_INTERRUPT) {
    // Removal and start travel as one operation. The call fills in `handle`, so the record can
    // only be written after it.
    replicate::AtomicRemoveAllExecuteAction(am->Object, animid, &handle, blendIn, blendOut, time, weight, autolock);
    am->playing = queued_anim(animid, handle, autolock, type, outro_animid, time, weight, blendIn, blendOut);
    am->queue.clear();
    return handle;
  }
  // The playing action is left alone. With A playing and B and C waiting, a request for D leaves A
  // playing and only D behind it.
  if (mode == PLAY_REPLACE_QUEUE) am->queue.clear();

  // Interrupts have returned by now, so only requests of the other two modes are expected to have
  // a nonzero fade-in.
  ASSERT(blendIn);
  if (am->playing.animid == -1) {
    ASSERT(am->queue.empty());
    replicate::ExecuteAction(am->Object, animid, &handle, blendIn, blendOut, time, weight, autolock);
    am->playing = queued_anim(animid, handle, autolock, type, outro_animid, time, weight, blendIn, blendOut);
  } else {
    // The handle is reserved now and handed to the wrapper when the request reaches the front, so
    // the caller can keep it from this moment.
    handle = replicate::NewActionHandle(am->Object);
    am->queue.emplace_back(animid, handle, autolock, type, outro_animid, time, weight, blendIn, blendOut);
  }
  return handle;
}

int32_t PlayAnimation(animated_model* am, RigCoreAnimation* anim, uint32_t type, int mode, bool autolock,
                      RigCoreAnimation* outro, float time) {
  ASSERT(am && anim);
  if (!am || !anim) return -1;
  auto it = am->AnimUIDToID.find(anim->uid);
  ASSERT(am->AnimUIDToID.find(anim->uid) != am->AnimUIDToID.end());
  // Never fall back to another clip: both machines would play the wrong one.
  if (it == am->AnimUIDToID.end()) return -1;
  // An outro the model does not know is stored as -1 and does not stop the main clip from playing.
  int32_t outro_animid = -1;
  if (outro) {
    auto o = am->AnimUIDToID.find(outro->uid);
    ASSERT(!outro || (am->AnimUIDToID.find(outro->uid) != am->AnimUIDToID.end()));
    if (o != am->AnimUIDToID.end()) outro_animid = o->second;
  }
  return PlayAnimationID(am, it->second, type, mode, autolock, outro_animid, time, 1.0f, DefaultBlendTime,
                         DefaultBlendTime);
}

// The order of the list counts, and a null entry takes part as uid 0. An empty list gives
// 0x811C9DC5, whose top bit is already set.
uint32_t ListTag(const std::vector<RigCoreAnimation*>& anims) {
  // FNV-1a over the uids in list order. The top bit keeps these tags apart from the small
  // numbers the situations use as tags of their own.
  uint32_t h = 0x811C9DC5u;
  for (const RigCoreAnimation* a : anims) {
    uint32_t uid = a ? a->uid : 0;
    // Shifting takes the low byte first whatever the machine's byte order, so both machines hash
    // the same sequence.
    for (int i = 0; i < 4; ++i) {
      h ^= (uid >> (8 * i)) & 0xFF;
      h *= 0x01000193u;
    }
  }
  return h | 0x80000000u;
}

std::pair<int32_t, uint32_t> PlayRandomAnimation(animated_model* am, const std::vector<RigCoreAnimation*>& anims,
                                                 int mode, bool autolock, RigCoreAnimation* outro, float time,
                                                 uint32_t type) {
  ASSERT(am && !anims.empty());
  if (!am || anims.empty()) return {-1, 0};
  // The draw lies in [0, 1), so truncation gives an even choice: with 4 clips, 0.99 becomes 3.96
  // and picks index 3.
  uint32_t idx = uint32_t(genrand_real2() * double(anims.size()));
  ASSERT(idx < anims.size());
  if (idx >= anims.size()) idx = uint32_t(anims.size() - 1);
  const int32_t handle = PlayAnimation(am, anims[idx], type ? type : ListTag(anims), mode, autolock, outro, time);
  // The index is returned even when the request was refused and the handle is -1.
  return {handle, idx};
}

// A null clip quietly gives -1, while a clip missing from the model's map also trips the
// assertion.
int32_t GetAnimID(animated_model* am, RigCoreAnimation* anim) {
  ASSERT(am);
  if (!am || !anim) return -1;
  auto it = am->AnimUIDToID.find(anim->uid);
  ASSERT(am->AnimUIDToID.find(anim->uid) != am->AnimUIDToID.end());
  return it == am->AnimUIDToID.end() ? -1 : it->second;
}

// Makes at most one change per call: a request started here is not examined until the next call.
void TickAnimation(animated_model* am) {
  PROF_ZONE("animation::TickAnimation");
  ASSERT(am);
  if (!am) return;
  ASSERT(am->queue.empty() || (am->playing.animid != -1));
  if (am->playing.animid == -1) {
    // Requests never wait behind nothing: the front one starts under its reserved handle.
    if (!am->queue.empty()) {
      queued_anim front = am->queue.front();
      am->queue.pop_front();
      StartQueued(am, front);
    }
    return;
  }

  RigMixer::ActionEntry* entry = nullptr;
  switch (FindAction(am, am->playing.handle, &entry)) {
    case ACTION_NOT_STARTED:
      return;  // as if fading in
    case ACTION_FOUND: {
      const int state = entry->action->getState();
      // The fade-out has begun, so the next request can overlap it. With an empty queue the action
      // is removed and the record becomes idle.
      if (state == RigAnimation::STATE_OUT) break;
      // A stopped action is left only when something waits. Otherwise it stays in the record and
      // this function returns without touching it.
      if (state == RigAnimation::STATE_STOPPED && !am->queue.empty()) break;
      return;
    }
    case ACTION_GONE:
      break;
  }

  if (!am->queue.empty()) {
    // The playing action's fade-out is the cross-fade, whatever fade-in the request behind it
    // asked for: a behaviour queues behind what plays without knowing it (a listen behind the
    // walk plant of the bug or a walking cough, each with fades of its own).
    queued_anim front = am->queue.front();
    int32_t h = front.handle;
    replicate::AtomicRemoveExecuteAction(am->Object, am->playing.animid, am->playing.handle, front.animid, &h,
                                         am->playing.blend_out, front.blend_out, front.time, front.weight,
                                         front.autolock);
    front.handle = h;
    am->playing = front;
    am->queue.pop_front();
  } else {
    // Reached for an action that is fading out as well as for one already gone from the mixer.
    replicate::RemoveAction(am->Object, am->playing.animid, am->playing.handle, am->playing.blend_out);
    am->playing = queued_anim();
  }
}

// The record describes actions only, so clearing cycles alone leaves `playing` and the queue
// untouched.
void ClearAnimations(animated_model* am, bool cycles, bool actions, bool instant) {
  ASSERT(am);
  if (!am) return;
  const float fade = instant ? 0.0f : DefaultBlendTime;
  if (cycles) replicate::ClearAllCycles(am->Object, fade, 0);
  if (actions) {
    replicate::RemoveAllActionsOverTime(am->Object, fade);
    am->playing = queued_anim();
    am->queue.clear();
  }
}

// Unlike ClearAnimations, this leaves the record as it is. Waiting requests survive, and
// TickAnimation goes on to them once it finds the playing action fading out or gone.
void RemoveAllActions(animated_model* am, bool instant) {
  ASSERT(am);
  if (!am) return;
  replicate::RemoveAllActionsOverTime(am->Object, instant ? 0.0f : DefaultBlendTime);
}

void ClearNonWalkingActions(animated_model* am) {
  ASSERT(am);
  if (!am) return;
  if (am->playing.animid != -1) {
    RigMixer::ActionEntry* entry = nullptr;
    // An action that is not in the mixer, whether still to start or already ended, stays in the
    // record for TickAnimation to settle.
    if (FindAction(am, am->playing.handle, &entry) == ACTION_FOUND &&
        !entry->action->getCoreAnimation()->walkOverlay) {
      replicate::RemoveAction(am->Object, am->playing.animid, am->playing.handle, DefaultBlendTime);
      am->playing = queued_anim();
    }
  }
  for (auto it = am->queue.begin(); it != am->queue.end();) {
    RigCoreAnimation* anim = CoreAnimation(am, it->animid);
    ASSERT(anim);
    if (!anim || !anim->walkOverlay) {
      // erase returns the element after the removed one, so only the other branch advances the
      // iterator.
      it = am->queue.erase(it);
    } else {
      ++it;
    }
  }
  // Walk overlays left waiting start now rather than wait behind an action that is gone.
  if (am->playing.animid == -1 && !am->queue.empty()) {
    queued_anim front = am->queue.front();
    am->queue.pop_front();
    StartQueued(am, front);
  }
}

// Looks at waiting requests only, from the front, and removes at most the first match.
// RemoveAllQueuedOfType takes out every match.
bool FindQueuedType(animated_model* am, uint32_t type, bool remove) {
  ASSERT(am);
  if (!am) return false;
  auto it = std::find_if(am->queue.begin(), am->queue.end(), [type](const queued_anim& q) { return q.type == type; });
  if (it == am->queue.end()) return false;
  if (remove) am->queue.erase(it);
  return true;
}

bool IsQueuedType(animated_model* am, uint32_t type) { return FindQueuedType(am, type, false); }
bool RemoveQueuedOfType(animated_model* am, uint32_t type) { return FindQueuedType(am, type, true); }

void RemoveAllQueuedOfType(animated_model* am, uint32_t type) {
  ASSERT(am);
  if (!am) return;
  am->queue.erase(std::remove_if(am->queue.begin(), am->queue.end(),
                                 [type](const queued_anim& q) { return q.type == type; }),
                  am->queue.end());
}

bool IsPlayingOrQueuedType(animated_model* am, uint32_t type) {
  ASSERT(am);
  if (!am) return false;
  return am->playing.type == type || IsQueuedType(am, type);
}

// Null output pointers are skipped. When the result is false, none of the outputs has been
// written.
bool GetAnimationInfo(animated_model* am, int32_t handle, float* time, float* duration, float* fade_out, int* state,
                      float* weight) {
  ASSERT(am);
  if (!am) return false;
  RigMixer::ActionEntry* entry = nullptr;
  if (FindAction(am, handle, &entry) == ACTION_FOUND) {
    RigAnimationAction* a = entry->action;
    if (time) *time = a->getTime();
    if (duration) *duration = a->getCoreAnimation()->getDuration();
    if (fade_out) *fade_out = a->getDelayOut();
    if (state) *state = a->getState();
    if (weight) *weight = a->getWeight();
    return true;
  }
  if (handle != -1 && handle == am->playing.handle) {
    // Requested but not in the mixer yet.
    RigCoreAnimation* anim = CoreAnimation(am, am->playing.animid);
    ASSERT(anim);
    if (time) *time = 0;
    if (duration) *duration = anim ? anim->getDuration() : 0.0f;
    if (fade_out) *fade_out = am->playing.blend_out;
    // Reported as the very start of a fade-in, with time and weight 0, so callers need no special
    // case for the delay.
    if (state) *state = RigAnimation::STATE_IN;
    if (weight) *weight = 0;
    return true;
  }
  return false;
}

bool GetPlayingAnimationInfo(animated_model* am, float* time, float* duration, float* fade_out, int* state) {
  ASSERT(am);
  if (!am || am->playing.animid == -1) return false;
  return GetAnimationInfo(am, am->playing.handle, time, duration, fade_out, state, nullptr);
}

float GetTotalRemainingTime(animated_model* am) {
  ASSERT(am);
  if (!am) return 0;
  float time = 0, duration = 0;
  if (!GetPlayingAnimationInfo(am, &time, &duration, nullptr, nullptr)) time = duration = 0;
  // Clamped so that a time past the clip's end does not eat into the queued durations.
  float total = std::max(0.0f, duration - time);
  for (const queued_anim& q : am->queue) {
    RigCoreAnimation* anim = CoreAnimation(am, q.animid);
    ASSERT(anim);
    if (anim) total += anim->getDuration();
  }
  return total;
}

// Sets the time on the mixer's action directly, without a replicate call. Gives false while the
// action is not in the mixer.
bool SetPlayingAnimationTime(animated_model* am, float time) {
  ASSERT(am);
  if (!am || am->playing.animid == -1) return false;
  RigMixer::ActionEntry* entry = nullptr;
  if (FindAction(am, am->playing.handle, &entry) != ACTION_FOUND) return false;
  entry->action->setTime(time);
  return true;
}

// Fills `out` even when the clip or the property is null, using zero travel and the fallback
// duration. The turned fade is 614 steps because 0.6 * 1023 = 613.8, which rounds to 614, or about
// 0.6002 s.
void SetupLocomotionCycle(uint32_t, float scale, cycle_info* out, RigCoreAnimation* anim, int32_t animid,
                          property* prop) {
  ASSERT(anim && prop && (animid != -1));
  ASSERT(out);
  if (!out) return;
  out->animid = animid;
  const float d = anim ? anim->getDuration() : 0.0f;
  // Keeps the duration above zero for a missing or empty clip.
  out->duration = d > 0 ? d : 0.05f;
  out->translation = (prop ? GetSubPropertyFloat(prop, "translation", 0.0f) : 0.0f) * scale;
  out->blend_in_straight = DefaultBlendTime;
  // 0.6 s as it travels in a 10-bit fraction.
  out->blend_in_turned = 614.0f / 1023.0f;
  out->blend_out = DefaultBlendTime;
}

}  // namespace animation
