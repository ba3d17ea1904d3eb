/*
 * Applies decoded animation commands to a character's mixer and moves running actions forward when
 * the replay clock has got ahead of them. ExecuteAnimationCommand checks the target and the
 * numbers, turns the uids and sender handles a command names into local ids through the maps in
 * animated_model, and then changes the mixer. Start is the common end of the paths that begin an
 * action, and it records the handle that later swaps and removals look up. CatchUpAnimations works
 * across the managed objects instead, collecting passed events before applying them together.
 */
#include "match/animation_commands.h"

#include <cmath>

#include "base/log.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/animation/animation.h"
#include "skeletal/coreanimation.h"
#include "skeletal/coremodel.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"

std::map<uint32_t, uint32_t> NetTestObjectIDMap;

namespace network {

namespace {

using animation::animated_model;

// NaN and infinity both fail isfinite, so the start time computed from the fraction is an ordinary
// number. A blend of zero passes, a negative one does not.
bool Finite(const received_animation_command& c) {
  return std::isfinite(c.blend_in) && std::isfinite(c.blend_out) && std::isfinite(c.time_fraction) &&
         std::isfinite(c.weight) && c.blend_in >= 0 && c.blend_out >= 0;
}

// On an unknown uid the id is left as it was, so the result must be tested before the id is used.
bool LocalId(const animated_model* am, uint32_t uid, int* id) {
  auto it = am->AnimUIDToID.find(uid);
  if (it == am->AnimUIDToID.end()) {
    ProtocolError("Animation command for object %u names unknown animation uid %u; dropped\n", am->Object->ID, uid);
    return false;
  }
  *id = it->second;
  return true;
}

// The local instance id standing for the sender's handle, or -1.
int32_t LocalHandle(const animated_model* am, int32_t net_handle) {
  auto it = am->NetHandleToHandle.find(net_handle);
  return it == am->NetHandleToHandle.end() ? -1 : it->second;
}

// The instance id goes in as the draw-one marker and comes back as the id the mixer chose, which
// then serves to find the new entry. If executeAction refuses, no handle is recorded.
bool Start(animated_model* am, RigMixer* mixer, int id, const received_animation_command& c, float blend_in) {
  uint32_t instance = RigMixer::kDrawInstanceId;
  if (!mixer->executeAction(id, instance, blend_in, c.blend_out, c.weight, c.auto_lock)) return false;
  RigMixer::ActionEntry* entry = mixer->findAction(instance);
  // With a 2 second clip, a fraction of 0.25 starts the action at 0.5 seconds, and a fraction
  // above 1 is held at the clip's end. This must precede the catch-up below, which counts on from
  // getTime().
  if (c.time_fraction > 0 && entry && entry->action)
    entry->action->setTime(std::fmin(c.time_fraction, 1.0f) * entry->action->getCoreAnimation()->getDuration());
  // Late: where the peer's action has got to by now, with the hands it has taken or let go on the way.
  if (c.late > 0 && entry && entry->action) {
    // Lateness is scaled by the action's own speed: 0.2 seconds late at a time factor of 1.5 moves
    // it 0.3 seconds on.
    RigAnimationAction* a = entry->action;
    animation::CatchUpActions(am, character::GetSubsystem(am->Object),
                              {{a, entry->endTime, a->getTime() + c.late * a->getTimeFactor()}});
  }
  am->NetHandleToHandle[c.handle] = int32_t(instance);
  return true;
}

}  // namespace

bool ExecuteAnimationCommand(object_system::object* target, const received_animation_command& c) {
  animated_model* am = target ? animation::GetSubsystem(target) : nullptr;
  RigMixer* mixer = am && am->model ? am->model->getMixer() : nullptr;
  if (!mixer) {
    LogPrintf(0, "Animation command %d for object %u, which has no animated model; dropped\n", int(c.code),
              target ? target->ID : 0);
    return false;
  }
  // This runs before the switch, so a bad number drops even a command that would not read that
  // field.
  if (!Finite(c)) {
    LogPrintf(0, "Animation command %d for object %u carries a bad time or weight; dropped\n", int(c.code), target->ID);
    return false;
  }
  int id = -1, stop_id = -1;
  switch (c.code) {
    case COMMAND_EXECUTE_ACTION:
      return LocalId(am, c.uid, &id) && Start(am, mixer, id, c, c.blend_in);
    case COMMAND_ATOMIC_REMOVE_EXECUTE_ACTION: {
      // Both uids are resolved before the mixer is changed, so an unknown one drops the whole swap
      // and leaves the old action alone.
      if (!LocalId(am, c.uid, &id) || !LocalId(am, c.stop_uid, &stop_id)) return false;
      const int32_t stop = LocalHandle(am, c.stop_handle);
      // The old action gets the same blend time as the new one. If the stop handle has no local
      // instance, the new action still starts.
      if (stop != -1) mixer->removeAction(stop_id, uint32_t(stop), c.blend_in);
      return Start(am, mixer, id, c, c.blend_in);
    }
    case COMMAND_ATOMIC_REMOVE_ALL_EXECUTE_ACTION:
      if (!LocalId(am, c.uid, &id)) return false;
      mixer->removeAllActions(c.blend_in);
      return Start(am, mixer, id, c, c.blend_in);
    case COMMAND_REMOVE_ACTION: {
      if (!LocalId(am, c.uid, &id)) return false;
      const int32_t local = LocalHandle(am, c.handle);
      // An action that has already ended leaves nothing to remove.
      if (local != -1) mixer->removeAction(id, uint32_t(local), c.blend_in);
      return true;
    }
    case COMMAND_REMOVE_ALL_ACTIONS:
      mixer->removeAllActions(c.blend_in);
      return true;
    case COMMAND_CLEAR_ALL_CYCLES:
    case COMMAND_CLEAR_CYCLE:
    case COMMAND_SET_BACKGROUND:
    case COMMAND_PLAY_BLEND_CYCLE:
    case COMMAND_SET_TIME_FACTOR:
      // The group must fit both the protocol's limit and this mixer's own count: if the mixer has
      // two groups, group 2 is dropped.
      if (c.group < 0 || c.group >= int(COMMAND_CYCLE_GROUP_LIMIT) || c.group >= mixer->getGroupCount()) {
        ProtocolError("Animation command %d for object %u names cycle group %d; dropped\n", int(c.code), target->ID,
                    c.group);
        return false;
      }
      if (c.code == COMMAND_CLEAR_ALL_CYCLES) {
        mixer->clearAllCycles(c.blend_in, c.group);
      } else if (c.code == COMMAND_SET_BACKGROUND) {
        mixer->setGroupBackground(c.background, c.group);
      } else if (c.code == COMMAND_CLEAR_CYCLE) {
        if (!LocalId(am, c.uid, &id)) return false;
        mixer->clearCycle(id, c.blend_in, c.group);
      } else if (c.code == COMMAND_SET_TIME_FACTOR) {
        mixer->setGroupTimeFactor(c.weight, c.group);
      } else {
        if (!LocalId(am, c.uid, &id)) return false;
        mixer->blendCycle(id, c.weight, c.blend_in, c.group);
      }
      return true;
    default:
      break;
  }
  LogPrintf(0, "Unknown animation command %d for object %u; dropped\n", int(c.code), target->ID);
  return false;
}

void CatchUpAnimations(double seconds) {
  // The negated comparison also returns on NaN, which a plain test for zero or less would let
  // through.
  if (!(seconds > 0)) return;
  // Every model's events in one list: the hands of two guests reaching for one statue take turns
  // in the order their events fall, not in the order the guests are listed.
  std::vector<animation::passed_event> passed;
  for (object_system::object* o : object_system::ManagedObjects) {
    animated_model* am = o ? animation::GetSubsystem(o) : nullptr;
    RigMixer* mixer = am && am->model ? am->model->getMixer() : nullptr;
    if (!mixer || (o->Flags & object_system::object::DESTROYED)) continue;
    std::vector<animation::action_catch_up> actions;
    // An action at 1.0 seconds with a time factor of 2 is sent to 2.0 by half a second of
    // catch-up.
    for (const RigMixer::ActionEntry& e : mixer->getActionList())
      if (e.action) actions.push_back({e.action, e.endTime, e.action->getTime() + float(seconds) * e.action->getTimeFactor()});
    animation::AdvanceActions(am, character::GetSubsystem(o), actions, &passed);
  }
  animation::ApplyPassedEvents(passed);
}

void InstallAnimationHooks() {
  animation::MatchNetTestMode = [] { return nettest_mode; };
  // Using find means that asking about an object without a twin adds no entry; 0 stands for no
  // twin.
  animation::NetTestTwin = [](uint32_t id) -> uint32_t {
    auto it = NetTestObjectIDMap.find(id);
    return it == NetTestObjectIDMap.end() ? 0 : it->second;
  };
}

}  // namespace network
