// The replication wrappers: every change the object system makes to a character's animation mixer
// comes through here, is applied to the local mixer and, unless LocalOnlyMode is set, queued as a
// command for the peer. In net-test (loopback) mode the local mixer is left alone and only handles
// are handed out; the commands, decoded on the same machine, make the change on the twin objects.
//
// The object system sits below match play and reaches these through the table it exports
// (object/replication.h); InstallReplicationWrappers fills it. The local mixer is found through
// the object system's ObjectMixer hook, which the animation record installs.
//
// Encoding the queued commands into packets (net ids, animation uids, 10-bit fractions) is the
// packet writer's business; the queue keeps plain values.
#pragma once

#include <cstdint>
#include <vector>

namespace object_system {
struct object;
}

extern bool nettest_mode;
extern bool LocalOnlyMode;

namespace network {

enum command_code : uint8_t {
  COMMAND_PLAY_BLEND_CYCLE = 1,
  COMMAND_EXECUTE_ACTION = 2,
  COMMAND_ATOMIC_REMOVE_EXECUTE_ACTION = 3,
  COMMAND_ATOMIC_REMOVE_ALL_EXECUTE_ACTION = 4,
  COMMAND_REMOVE_ALL_ACTIONS = 5,
  COMMAND_SET_TIME_FACTOR = 6,
  COMMAND_REMOVE_ACTION = 8,
  COMMAND_CLEAR_ALL_CYCLES = 10,
};

constexpr int COMMAND_CYCLE_GROUP_LIMIT = 10;

// One queued mixer change, in the order the wrapper's arguments name them.
struct replicated_command {
  command_code code;
  uint32_t object_id = 0;
  int id = -1;         // core animation id (start animation of an atomic swap)
  int handle = -1;     // action handle (start handle of an atomic swap)
  int stop_id = -1;    // atomic swap: the action stopped
  int stop_handle = -1;
  float blend_in = 0;  // also the cross-fade, the fade-out of removals, the delay of cycles
  float blend_out = 0;
  float time = 0;
  float weight = 0;    // also the time factor
  bool auto_lock = false;
  int group = 0;
};

// Commands waiting for the next packet.
extern std::vector<replicated_command> PendingCommands;

// Puts the wrappers below into the object system's table.
void InstallReplicationWrappers();

int NewActionHandle(object_system::object* o);

}  // namespace network

void ExecuteAction(object_system::object* o, int id, int* handle, float blend_in, float blend_out, float time,
                   float weight, bool auto_lock);
void AtomicRemoveExecuteAction(object_system::object* o, int stop_id, int stop_handle, int start_id,
                               int* start_handle, float cross_fade, float start_blend_out, float start_time,
                               float start_weight, bool start_auto_lock);
void AtomicRemoveAllExecuteAction(object_system::object* o, int id, int* handle, float blend_in, float blend_out,
                                  float time, float weight, bool auto_lock);
void RemoveAction(object_system::object* o, int id, int handle, float fade_out);
void RemoveAllActionsOverTime(object_system::object* o, float fade_out);
void ClearAllCycles(object_system::object* o, float delay, int group);
void BlendCycle(object_system::object* o, int id, float weight, float delay, int group);
void SetTimeFactor(object_system::object* o, float factor, int group);
