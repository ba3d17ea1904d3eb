// The replication wrappers: every change the sniper may see of a character's animation mixer, of
// what a character looks at or holds, and of the dynamic objects goes through one of these. Each
// applies the change on this machine and then appends its command to the open commands packet
// (commands_packet.h). In the mission preview (LocalOnlyMode) they apply locally and code nothing.
// In loopback practice (nettest_mode) the mixer writers leave the local mixer alone and only hand
// out handles; the loopback executes the coded packet and makes the change from what was decoded.
//
// The object system sits below match play and reaches the mixer writers through the table it
// exports (object/replication.h); InstallReplicationWrappers fills it. The local mixer is found
// through the object system's ObjectMixer hook.
//
// A writer whose arguments cannot travel (a uid, handle or group beyond its field, a hardpoint
// index of ~0) reports it and codes nothing: a value over a field's limit would shift every later
// field of the packet on the peer.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "match/commands_packet.h"
#include "match/game_packets.h"

namespace object_system {
struct object;
}
namespace character {
struct character_data;
}

namespace network {

// Puts the mixer writers into the object system's table.
void InstallReplicationWrappers();

int NewActionHandle(object_system::object* o);

}  // namespace network

void BlendCycle(object_system::object* o, int id, float weight, float delay, int group);
void ExecuteAction(object_system::object* o, int id, int* handle, float blend_in, float blend_out, float time,
                   float weight, bool auto_lock);
void AtomicRemoveExecuteAction(object_system::object* o, int stop_id, int stop_handle, int start_id,
                               int* start_handle, float cross_fade, float start_blend_out, float start_time,
                               float start_weight, bool start_auto_lock);
void AtomicRemoveAllExecuteAction(object_system::object* o, int id, int* handle, float blend_in, float blend_out,
                                  float time, float weight, bool auto_lock);
void RemoveAllActionsOverTime(object_system::object* o, float fade_out);
void SetTimeFactor(object_system::object* o, float factor, int group);
void SetBackground(object_system::object* o, bool background, int group);
void RemoveAction(object_system::object* o, int id, int handle, float fade_out);
void ClearCycle(object_system::object* o, int id, float delay, int group);
void ClearAllCycles(object_system::object* o, float delay, int group);
void SetObjectOfInterest(character::character_data* c, uint32_t ObjectID);
object_system::object* CreateObj(uint32_t type, uint32_t SubType, const vector_3& position, const matrix_3x3& rotation);
object_system::object* CreateAttachedObj(uint32_t type, uint32_t SubType, uint32_t ParentID,
                                         uint32_t ParentHardpointIndex);
void DetachHolding(uint32_t character_object_id, bool right);
void DestroyObj(uint32_t id);
void AttachObj(uint32_t id, bool first, bool second, uint32_t ParentID, uint32_t ParentHardpointIndex);
