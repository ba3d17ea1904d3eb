#include "match/network_wrappers.h"

#include "base/assert.h"
#include "object/object_manager.h"
#include "object/replication.h"
#include "skeletal/mixer.h"

bool nettest_mode = false;
bool LocalOnlyMode = false;

namespace network {

std::vector<replicated_command> PendingCommands;

namespace {

// Handles of net-test mode; shared by every wrapper that hands one out.
int NetTestHandleCounter = 1;

RigMixer* MixerOf(object_system::object* o) {
  RigMixer* mixer = (o && object_system::ObjectMixer) ? object_system::ObjectMixer(o) : nullptr;
  ASSERT_MESSAGE(mixer, "am && am->model && am->model->getMixer()");
  return mixer;
}

void Queue(replicated_command c, object_system::object* o) {
  if (LocalOnlyMode) return;
  c.object_id = o ? o->ID : 0;
  PendingCommands.push_back(c);
}

// Starts an action on the local mixer; -1 lets the mixer draw the instance id.
void StartAction(RigMixer* mixer, int id, int* handle, float blend_in, float blend_out, float time, float weight,
                 bool auto_lock) {
  uint32_t instance = *handle == -1 ? RigMixer::kDrawInstanceId : uint32_t(*handle);
  verify(mixer->executeAction(id, instance, blend_in, blend_out, weight, auto_lock));
  *handle = int(instance);
  if (time > 0) {
    RigMixer::ActionEntry* entry = mixer->findAction(instance);
    if (entry && entry->action) entry->action->setTime(time);
  }
}

}  // namespace

int NewActionHandle(object_system::object* o) {
  if (nettest_mode) return NetTestHandleCounter++;
  RigMixer* mixer = MixerOf(o);
  return mixer ? int(mixer->allocateActionInstanceId()) : -1;
}

void InstallReplicationWrappers() {
  object_system::replication_wrappers& w = object_system::Replication;
  w.NewActionHandle = &NewActionHandle;
  w.ExecuteAction = &::ExecuteAction;
  w.AtomicRemoveExecuteAction = &::AtomicRemoveExecuteAction;
  w.AtomicRemoveAllExecuteAction = &::AtomicRemoveAllExecuteAction;
  w.RemoveAction = &::RemoveAction;
  w.RemoveAllActionsOverTime = &::RemoveAllActionsOverTime;
  w.ClearAllCycles = &::ClearAllCycles;
  w.BlendCycle = &::BlendCycle;
  w.SetTimeFactor = &::SetTimeFactor;
}

}  // namespace network

using network::MixerOf;
using network::Queue;
using network::replicated_command;

void ExecuteAction(object_system::object* o, int id, int* handle, float blend_in, float blend_out, float time,
                   float weight, bool auto_lock) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer || !handle) return;
  if (nettest_mode) {
    *handle = network::NetTestHandleCounter++;
  } else {
    network::StartAction(mixer, id, handle, blend_in, blend_out, time, weight, auto_lock);
  }
  replicated_command c{network::COMMAND_EXECUTE_ACTION};
  c.id = id;
  c.handle = *handle;
  c.blend_in = blend_in;
  c.blend_out = blend_out;
  c.time = time;
  c.weight = weight;
  c.auto_lock = auto_lock;
  Queue(c, o);
}

void AtomicRemoveExecuteAction(object_system::object* o, int stop_id, int stop_handle, int start_id,
                               int* start_handle, float cross_fade, float start_blend_out, float start_time,
                               float start_weight, bool start_auto_lock) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer || !start_handle) return;
  if (nettest_mode) {
    *start_handle = network::NetTestHandleCounter++;
  } else {
    mixer->removeAction(stop_id, uint32_t(stop_handle), cross_fade);
    network::StartAction(mixer, start_id, start_handle, cross_fade, start_blend_out, start_time, start_weight,
                         start_auto_lock);
  }
  replicated_command c{network::COMMAND_ATOMIC_REMOVE_EXECUTE_ACTION};
  c.stop_id = stop_id;
  c.stop_handle = stop_handle;
  c.id = start_id;
  c.handle = *start_handle;
  c.blend_in = cross_fade;
  c.blend_out = start_blend_out;
  c.time = start_time;
  c.weight = start_weight;
  c.auto_lock = start_auto_lock;
  Queue(c, o);
}

void AtomicRemoveAllExecuteAction(object_system::object* o, int id, int* handle, float blend_in, float blend_out,
                                  float time, float weight, bool auto_lock) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer || !handle) return;
  if (nettest_mode) {
    *handle = network::NetTestHandleCounter++;
  } else {
    mixer->removeAllActions(blend_out);
    network::StartAction(mixer, id, handle, blend_in, blend_out, time, weight, auto_lock);
  }
  replicated_command c{network::COMMAND_ATOMIC_REMOVE_ALL_EXECUTE_ACTION};
  c.id = id;
  c.handle = *handle;
  c.blend_in = blend_in;
  c.blend_out = blend_out;
  c.time = time;
  c.weight = weight;
  c.auto_lock = auto_lock;
  Queue(c, o);
}

void RemoveAction(object_system::object* o, int id, int handle, float fade_out) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer) return;
  if (!nettest_mode) mixer->removeAction(id, uint32_t(handle), fade_out);
  replicated_command c{network::COMMAND_REMOVE_ACTION};
  c.id = id;
  c.handle = handle;
  c.blend_in = fade_out;
  Queue(c, o);
}

void RemoveAllActionsOverTime(object_system::object* o, float fade_out) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer) return;
  if (!nettest_mode) mixer->removeAllActions(fade_out);
  replicated_command c{network::COMMAND_REMOVE_ALL_ACTIONS};
  c.blend_in = fade_out;
  Queue(c, o);
}

void ClearAllCycles(object_system::object* o, float delay, int group) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer) return;
  ASSERT(group < network::COMMAND_CYCLE_GROUP_LIMIT);
  // The group travels in a field that cannot carry more.
  if (group < 0 || group >= network::COMMAND_CYCLE_GROUP_LIMIT) return;
  if (!nettest_mode) mixer->clearAllCycles(delay, group);
  replicated_command c{network::COMMAND_CLEAR_ALL_CYCLES};
  c.blend_in = delay;
  c.group = group;
  Queue(c, o);
}

void BlendCycle(object_system::object* o, int id, float weight, float delay, int group) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer) return;
  if (!nettest_mode) mixer->blendCycle(id, weight, delay, group);
  replicated_command c{network::COMMAND_PLAY_BLEND_CYCLE};
  c.id = id;
  c.weight = weight;
  c.blend_in = delay;
  c.group = group;
  Queue(c, o);
}

void SetTimeFactor(object_system::object* o, float factor, int group) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer) return;
  if (!nettest_mode) mixer->setGroupTimeFactor(factor, group);
  replicated_command c{network::COMMAND_SET_TIME_FACTOR};
  c.weight = factor;
  c.group = group;
  Queue(c, o);
}
