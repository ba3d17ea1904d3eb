// The receiving side of the replicated mixer changes: a decoded animation command applied to the
// local character it names. Animations travel as uids (the per-model ids may differ between the
// machines) and actions as the sender's handles; the local mixer draws its own instance id and the
// character's NetHandleToHandle remembers which one stands for the sender's handle, so later
// commands that name the handle (a swap, a removal) find the right action.
//
// A command comes from the peer: an unknown uid, handle or group is logged and the command
// dropped; nothing of it is asserted.
#pragma once

#include <cstdint>
#include <map>

#include "match/commands_packet.h"
#include "match/game_packets.h"

namespace object_system {
struct object;
}

// Net-test mode: the twin object the loopback made for each DYNAMIC object.
extern std::map<uint32_t, uint32_t> NetTestObjectIDMap;

namespace network {

using command_code = command_id;

// One animation command as the packet decoder hands it over.
struct received_animation_command {
  command_code code = COMMAND_EXECUTE_ACTION;
  uint32_t uid = 0;        // animation uid (start animation of a swap)
  int32_t handle = -1;     // the sender's action handle (start handle of a swap)
  uint32_t stop_uid = 0;   // swap: the action stopped
  int32_t stop_handle = -1;
  float blend_in = 0;      // also the cross-fade, the fade-out of removals, the delay of cycles
  float blend_out = 0;
  float time_fraction = 0; // start time as a fraction of the clip's duration
  float weight = 1;        // also the time factor
  bool auto_lock = false;
  bool background = false;
  int group = 0;
  // How long after its time on the replay clock the command runs (a late packet): a started
  // action begins that far in.
  float late = 0;
};

// Applies the command to the target character's mixer; false (logged) when it was dropped.
bool ExecuteAnimationCommand(object_system::object* target, const received_animation_command& c);

// Moves every model's actions on by `seconds` of the replay clock that the frames did not advance
// them by, applying the hand events they pass.
void CatchUpAnimations(double seconds);

// Hands the object system what it reads of match play: the net-test switch and the twins.
void InstallAnimationHooks();

}  // namespace network
