/*
 * Applies animation and object changes to the local world and codes them as wire commands for the
 * peer. A mixer wrapper finds the object's mixer, changes it, then fills a command with quantized
 * fields and appends it; without a mixer it does nothing. In nettest_mode the mixer is left alone
 * and handles come from a counter, yet the command is still coded; in LocalOnlyMode the change
 * stays local. Object commands name objects by one-byte net ids, which creation records in two
 * maps and destruction releases. InstallReplicationWrappers gives the object layer pointers to
 * part of the set.
 */
#include "match/network_wrappers.h"

#include <vector>

#include "base/assert.h"
#include "base/log.h"
#include "object/object_manager.h"
#include "object/replication.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "shell/dispatch.h"
#include "skeletal/coreanimation.h"
#include "skeletal/coremodel.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"
#include "world/characters.h"

namespace network {

namespace {

// Null, after an assertion, when the object is null, the ObjectMixer hook is not installed or the
// object has no mixer. Callers must test the result; they then leave without coding a command.
RigMixer* MixerOf(object_system::object* o) {
  RigMixer* mixer = (o && object_system::ObjectMixer) ? object_system::ObjectMixer(o) : nullptr;
  ASSERT_MESSAGE(mixer, "am && am->model && am->model->getMixer()");
  return mixer;
}

// Null when the object has no model or id is out of range, so UidOf and StartOf can take ids
// unchecked. With 5 animations, 0 to 4 pass while -1 and 5 give null.
RigCoreAnimation* CoreAnimationOf(object_system::object* o, int id) {
  animation::animated_model* am = animation::GetSubsystem(o);
  RigCoreModel* core = am && am->model ? am->model->getCoreModel() : nullptr;
  return core && id >= 0 && id < core->getCoreAnimationCount() ? core->getCoreAnimation(id) : nullptr;
}

// The uid that names the model's animation id on the wire; the limit (never codable) when the
// model has no such animation.
uint32_t UidOf(object_system::object* o, int id) {
  RigCoreAnimation* a = CoreAnimationOf(o, id);
  return a ? character::WireAnimationUID(a) : COMMAND_ANIM_UID_LIMIT;
}

// The start time as a fraction of the animation.
uint32_t StartOf(object_system::object* o, int id, float time) {
  RigCoreAnimation* a = CoreAnimationOf(o, id);
  const float d = a ? a->getDuration() : 0.0f;
  // A time of 0.5 in an animation lasting 2.0 gives 0.25. An unknown animation, a zero duration or
  // a time not above 0 gives 0, which also keeps the division from seeing a zero.
  return QuantizeUnitFloat(d > 0 && time > 0 ? time / d : 0.0f);
}

// A negative handle, such as the -1 of an action not yet started, goes out as the limit; a plain
// cast would make 4294967295 of it.
uint32_t HandleField(int handle) { return handle >= 0 ? uint32_t(handle) : COMMAND_ANIM_HANDLE_LIMIT; }
uint32_t GroupField(int group) { return group >= 0 ? uint32_t(group) : COMMAND_CYCLE_GROUP_LIMIT; }

// The handle is read and written: -1 asks the mixer to draw an instance id, any other value is
// used as the instance as it stands. The wrappers code their command from the handle left here.
void StartAction(RigMixer* mixer, int id, int* handle, float blend_in, float blend_out, float time, float weight,
                 bool auto_lock) {
  uint32_t instance = *handle == -1 ? RigMixer::kDrawInstanceId : uint32_t(*handle);
  verify(mixer->executeAction(id, instance, blend_in, blend_out, weight, auto_lock));
  *handle = int(instance);
  // The start time belongs to the running action, so it can only be set after the start, on the
  // entry found by its instance.
  if (time > 0) {
    RigMixer::ActionEntry* entry = mixer->findAction(instance);
    if (entry && entry->action) entry->action->setTime(time);
  }
}

void Code(const wire_command& c) {
  if (LocalOnlyMode) return;
  AppendCommand(c);
}

// Looks the net id up at the time of the call, so a new object must pass through RecordNewObject
// first, and a destroyed one must keep its net id until its command is built.
wire_command Command(uint32_t id, object_system::object* o) {
  wire_command c;
  c.id = id;
  c.net_id = o ? ObjectIDToNetID(o->ID) : 0;
  return c;
}

// A hardpoint index travels in 10 bits; ~0 (no hardpoint found) cannot.
bool HardpointCodable(uint32_t hardpoint) {
  // ~0 passes this assertion, being the known result of a failed search, and is reported below;
  // another value beyond the limit trips both.
  ASSERT((hardpoint == ~0u) || (hardpoint < COMMAND_INT_LIMIT));
  if (hardpoint < COMMAND_INT_LIMIT) return true;
  ASSERT_FAILED("hardpoint index %u cannot be sent; nothing done", hardpoint);
  return false;
}

// Enters the object in both maps so that it can be found from either id. When AllocateNetID gives
// 0 the maps stay untouched and the object is still returned.
object_system::object* RecordNewObject(object_system::object* o) {
  ASSERT(ObjectIDToByte.find(o->ID) == ObjectIDToByte.end());
  const uint8_t CurrentNetworkObjectID = AllocateNetID();
  ASSERT(CurrentNetworkObjectID);
  if (CurrentNetworkObjectID) {
    ObjectIDToByte[o->ID] = CurrentNetworkObjectID;
    // The byte must be free: a second object under it would replace the first one's entry, and
    // looking the byte up would then find the wrong object.
    ASSERT(ByteToObjectID.find(CurrentNetworkObjectID) == ByteToObjectID.end());
    ByteToObjectID[CurrentNetworkObjectID] = o->ID;
  }
  return o;
}

}  // namespace

// Reserves a handle without starting an action; StartAction later uses it as the instance. Without
// a mixer the result is -1, which makes StartAction draw an instance itself.
int NewActionHandle(object_system::object* o) {
  if (nettest_mode) return NextNetTestActionHandle++;
  RigMixer* mixer = MixerOf(o);
  return mixer ? int(mixer->allocateActionInstanceId()) : -1;
}

// Has to run before the object layer plays animations through its table. The :: picks the global
// wrappers defined below, while NewActionHandle is the one in this namespace.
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
  character::Services.ObjectIDToNetID = &ObjectIDToNetID;
}

}  // namespace network

using namespace network;

// The animation goes out as its uid because id is only an index into this model's own list. The
// local blend uses weight and delay as given, the command their quantized values.
void BlendCycle(object_system::object* o, int id, float weight, float delay, int group) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer) return;
  if (!nettest_mode) mixer->blendCycle(id, weight, delay, group);
  if (LocalOnlyMode) return;
  if (VerboseNetwork) LogPrintf(0, "BlendCycle: 0x%08x %d %f %f %d\n", o->ID, id, weight, delay, group);
  wire_command c = Command(COMMAND_PLAY_BLEND_CYCLE, o);
  c.uid = UidOf(o, id);
  c.weight = QuantizePercent(weight);
  c.delay_in = QuantizeUnitFloat(delay);
  c.group = GroupField(group);
  Code(c);
}

void ExecuteAction(object_system::object* o, int id, int* handle, float blend_in, float blend_out, float time,
                   float weight, bool auto_lock) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer || !handle) return;
  if (nettest_mode) {
    *handle = NextNetTestActionHandle++;
  } else {
    StartAction(mixer, id, handle, blend_in, blend_out, time, weight, auto_lock);
  }
  if (LocalOnlyMode) return;
  if (VerboseNetwork)
    LogPrintf(0, "ExecuteAction: 0x%08x %d %d %f %f %f %f %d\n", o->ID, id, *handle, blend_in, blend_out, time,
              weight, int(auto_lock));
  wire_command c = Command(COMMAND_EXECUTE_ACTION, o);
  c.uid = UidOf(o, id);
  // Read after the start, when a -1 has been replaced by the drawn instance. Coded earlier it
  // would go out as the limit, and a later RemoveAction could not name this action.
  c.handle = HandleField(*handle);
  c.delay_in = QuantizeUnitFloat(blend_in);
  c.delay_out = QuantizeUnitFloat(blend_out);
  c.start = StartOf(o, id, time);
  c.weight = QuantizePercent(weight);
  c.flag = auto_lock;
  Code(c);
}

// Swaps one action for another in a single command, so the peer gets the stop and the start
// together and not as two commands.
void AtomicRemoveExecuteAction(object_system::object* o, int stop_id, int stop_handle, int start_id,
                               int* start_handle, float cross_fade, float start_blend_out, float start_time,
                               float start_weight, bool start_auto_lock) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer || !start_handle) return;
  if (nettest_mode) {
    *start_handle = NextNetTestActionHandle++;
  } else {
    mixer->removeAction(stop_id, uint32_t(stop_handle), cross_fade);
    StartAction(mixer, start_id, start_handle, cross_fade, start_blend_out, start_time, start_weight,
                start_auto_lock);
  }
  if (LocalOnlyMode) return;
  if (VerboseNetwork)
    LogPrintf(0, "AtomicRemoveExecuteAction: 0x%08x %d %d %d %d %f %f %f %f %d\n", o->ID, stop_id, stop_handle,
              start_id, *start_handle, cross_fade, start_blend_out, start_time, start_weight, int(start_auto_lock));
  wire_command c = Command(COMMAND_ATOMIC_REMOVE_EXECUTE_ACTION, o);
  c.stop_uid = UidOf(o, stop_id);
  c.stop_handle = HandleField(stop_handle);
  // One value serves as the old action's fade-out and the new one's blend-in, so it is sent once;
  // delay_out holds the new action's own blend-out.
  c.delay_in = QuantizeUnitFloat(cross_fade);
  c.uid = UidOf(o, start_id);
  c.handle = HandleField(*start_handle);
  c.delay_out = QuantizeUnitFloat(start_blend_out);
  c.start = StartOf(o, start_id, start_time);
  c.weight = QuantizePercent(start_weight);
  c.flag = start_auto_lock;
  Code(c);
}

void AtomicRemoveAllExecuteAction(object_system::object* o, int id, int* handle, float blend_in, float blend_out,
                                  float time, float weight, bool auto_lock) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer || !handle) return;
  if (nettest_mode) {
    *handle = NextNetTestActionHandle++;
  } else {
    // The removal has to come before the start, or it would take the new action away with the old
    // ones. blend_in doubles as their fade-out.
    mixer->removeAllActions(blend_in);
    StartAction(mixer, id, handle, blend_in, blend_out, time, weight, auto_lock);
  }
  if (LocalOnlyMode) return;
  if (VerboseNetwork)
    LogPrintf(0, "AtomicRemoveAllExecuteAction: 0x%08x %d %d %f %f %f %f %d\n", o->ID, id, *handle, blend_in,
              blend_out, time, weight, int(auto_lock));
  wire_command c = Command(COMMAND_ATOMIC_REMOVE_ALL_EXECUTE_ACTION, o);
  c.delay_in = QuantizeUnitFloat(blend_in);
  c.uid = UidOf(o, id);
  c.handle = HandleField(*handle);
  c.delay_out = QuantizeUnitFloat(blend_out);
  c.start = StartOf(o, id, time);
  c.weight = QuantizePercent(weight);
  c.flag = auto_lock;
  Code(c);
}

void RemoveAllActionsOverTime(object_system::object* o, float fade_out) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer) return;
  if (!nettest_mode) mixer->removeAllActions(fade_out);
  if (LocalOnlyMode) return;
  if (VerboseNetwork) LogPrintf(0, "RemoveAllActionsOverTime: 0x%08x %f\n", o->ID, fade_out);
  wire_command c = Command(COMMAND_REMOVE_ALL_ACTIONS, o);
  // The fade-out travels in delay_in, as in RemoveAction; delay_out is used only by the commands
  // that start an action.
  c.delay_in = QuantizeUnitFloat(fade_out);
  Code(c);
}

void SetTimeFactor(object_system::object* o, float factor, int group) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer) return;
  if (!nettest_mode) mixer->setGroupTimeFactor(factor, group);
  if (LocalOnlyMode) return;
  if (VerboseNetwork) LogPrintf(0, "SetTimeFactor: 0x%08x %f %d\n", o->ID, factor, group);
  wire_command c = Command(COMMAND_SET_TIME_FACTOR, o);
  c.factor = QuantizeUnitFloat(factor);
  // A negative group is sent as the limit here, while the local mixer gets the number unchanged.
  c.group = GroupField(group);
  Code(c);
}

void SetBackground(object_system::object* o, bool background, int group) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer) return;
  if (!nettest_mode) mixer->setGroupBackground(background, group);
  if (LocalOnlyMode) return;
  if (VerboseNetwork) LogPrintf(0, "SetBackground: 0x%08x %d %d\n", o->ID, int(background), group);
  wire_command c = Command(COMMAND_SET_BACKGROUND, o);
  c.flag = background;
  c.group = GroupField(group);
  Code(c);
}

// Both the animation and the handle are coded, since the handle tells apart several running
// instances of one animation.
void RemoveAction(object_system::object* o, int id, int handle, float fade_out) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer) return;
  if (!nettest_mode) mixer->removeAction(id, uint32_t(handle), fade_out);
  if (LocalOnlyMode) return;
  if (VerboseNetwork) LogPrintf(0, "RemoveAction: 0x%08x %d %d %f\n", o->ID, id, handle, fade_out);
  wire_command c = Command(COMMAND_REMOVE_ACTION, o);
  c.uid = UidOf(o, id);
  c.handle = HandleField(handle);
  c.delay_in = QuantizeUnitFloat(fade_out);
  Code(c);
}

// Ends one cycle of the group over delay, where ClearAllCycles takes no id and so sends no uid.
void ClearCycle(object_system::object* o, int id, float delay, int group) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer) return;
  if (!nettest_mode) mixer->clearCycle(id, delay, group);
  if (LocalOnlyMode) return;
  if (VerboseNetwork) LogPrintf(0, "ClearCycle: 0x%08x %d %f %d\n", o->ID, id, delay, group);
  wire_command c = Command(COMMAND_CLEAR_CYCLE, o);
  c.uid = UidOf(o, id);
  c.delay_in = QuantizeUnitFloat(delay);
  c.group = GroupField(group);
  Code(c);
}

void ClearAllCycles(object_system::object* o, float delay, int group) {
  RigMixer* mixer = MixerOf(o);
  if (!mixer) return;
  if (!nettest_mode) mixer->clearAllCycles(delay, group);
  if (LocalOnlyMode) return;
  if (VerboseNetwork) LogPrintf(0, "ClearAllCycles: 0x%08x %f %d\n", o->ID, delay, group);
  wire_command c = Command(COMMAND_CLEAR_ALL_CYCLES, o);
  c.delay_in = QuantizeUnitFloat(delay);
  c.group = GroupField(group);
  Code(c);
}

// Sets whom or what the character attends to; 0 clears it, as DestroyObj does. It must not be
// called while the game state is SNIPER_CLIENT_PLAYING.
void SetObjectOfInterest(character::character_data* c, uint32_t ObjectID) {
  ASSERT(GameState != SNIPER_CLIENT_PLAYING);
  ASSERT(c);
  // An unchanged object returns before anything is coded, so calling this repeatedly with the same
  // id adds no commands.
  if (!c || c->object_of_interest == ObjectID) return;
  c->object_of_interest = ObjectID;
  // The preview codes nothing, like every other wrapper.
  if (nettest_mode || LocalOnlyMode) return;
  if (VerboseNetwork) LogPrintf(0, "SetObjectOfInterest: 0x%08x 0x%08x\n", c->Object->ID, ObjectID);
  wire_command w = Command(COMMAND_SET_OOI, c->Object);
  w.net_id2 = ObjectIDToNetID(ObjectID);
  AppendCommand(w);
}

// Creates the object locally, gives it a net id, then codes the creation. Null, with nothing
// recorded or coded, when the world's hook is missing or creates nothing.
object_system::object* CreateObj(uint32_t type, uint32_t SubType, const vector_3& position,
                                 const matrix_3x3& rotation) {
  ASSERT(type);
  object_system::object* o =
      World.CreateDynamicObject ? World.CreateDynamicObject(type, SubType, position, rotation) : nullptr;
  ASSERT(o);
  if (!o) return nullptr;
  // Must precede Command, which looks up the net id recorded here.
  RecordNewObject(o);
  wire_command c = Command(OBJECT_CREATE, o);
  if (VerboseNetwork) LogPrintf(0, "CreateObj: objid 0x%08x (0x%08x) -> netid 0x%02x\n", o->ID, type, c.net_id);
  c.type = type;
  c.sub_type = SubType;
  QuantizePosition(position, c.position);
  QuantizeRotation(rotation, c.rotation);
  AppendCommand(c);
  return o;
}

object_system::object* CreateAttachedObj(uint32_t type, uint32_t SubType, uint32_t ParentID,
                                         uint32_t ParentHardpointIndex) {
  ASSERT(type);
  // Tested before the object is made, so that a hardpoint such as ~0 leaves no local object that
  // the peer was never told about.
  if (!HardpointCodable(ParentHardpointIndex)) return nullptr;
  object_system::object* o = World.CreateAttachedDynamicObject
                                 ? World.CreateAttachedDynamicObject(type, SubType, ParentID, ParentHardpointIndex)
                                 : nullptr;
  ASSERT(o);
  if (!o) return nullptr;
  RecordNewObject(o);
  wire_command c = Command(OBJECT_CREATE_ATTACHED, o);
  if (VerboseNetwork)
    LogPrintf(0, "CreateAttachedObj: objid 0x%08x (0x%08x) -> netid 0x%02x to 0x%08x\n", o->ID, type, c.net_id,
              ParentID);
  c.type = type;
  c.sub_type = SubType;
  // The parent is named by its net id, as object ids are this machine's own; the place follows
  // from parent and hardpoint, so no position is sent.
  c.net_id2 = ObjectIDToNetID(ParentID);
  c.hardpoint = ParentHardpointIndex;
  AppendCommand(c);
  return o;
}

// Takes the character's object id and lets go of what the right hand holds, or the left when right
// is false; the flag carries the same choice.
void DetachHolding(uint32_t character_object_id, bool right) {
  object_system::object* o = object_system::GetObject(character_object_id);
  character::character_data* cd = o ? character::GetSubsystem(o) : nullptr;
  ASSERT(cd);
  if (!cd) return;
  if (!nettest_mode) cd->ReleaseHeld(right);
  if (LocalOnlyMode) return;
  wire_command c = Command(COMMAND_DETACH_HOLDING, o);
  if (VerboseNetwork)
    LogPrintf(0, "DetachHolding: objid 0x%08x, netid 0x%02x on %s\n", o->ID, c.net_id, right ? "right" : "left");
  c.flag = right;
  Code(c);
}

void DestroyObj(uint32_t id) {
  object_system::object* o = object_system::GetObject(id);
  ASSERT(o);
  if (!o) return;
  // Whoever was busy with the object is no longer, on both machines and before it goes: a book put
  // back is destroyed while its reader still attends to it, and each machine's update would
  // otherwise find the character's object of interest gone and repair it, each on its own.
  std::vector<character::character_data*> characters;
  // Characters already marked destroyed are skipped. Each change goes through SetObjectOfInterest,
  // so its command is appended ahead of OBJECT_DESTROY.
  object_system::GetAllSubsystemsByTypes<character::character_data>(
      object_system::ANY_OBJECT_TYPE, object_system::SUBSYSTEM_CHARACTER, characters, object_system::NotDestroyed());
  for (character::character_data* cd : characters)
    if (cd->object_of_interest == id) ::SetObjectOfInterest(cd, 0);
  // The object is only marked here, not freed, so its ID and Type can still be read below.
  o->Flags |= object_system::object::DESTROYED;
  wire_command c = Command(OBJECT_DESTROY, o);
  if (VerboseNetwork) LogPrintf(0, "DestroyObj: objid 0x%08x (0x%08x), netid 0x%02x\n", o->ID, o->Type, c.net_id);
  AppendCommand(c);
  // Comes last so that the destroy command is appended under this byte before the byte can be
  // given to another object.
  ReleaseNetID(uint8_t(c.net_id));
}

void AttachObj(uint32_t id, bool first, bool second, uint32_t ParentID, uint32_t ParentHardpointIndex) {
  object_system::object* o = object_system::GetObject(id);
  ASSERT(o);
  // An uncodable hardpoint stops the call before the local attachment, so neither machine changes.
  if (!o || !HardpointCodable(ParentHardpointIndex)) return;
  if (World.AttachObjectToParent) World.AttachObjectToParent(o, first, second, ParentID, ParentHardpointIndex);
  wire_command c = Command(OBJECT_ATTACH, o);
  if (VerboseNetwork)
    LogPrintf(0, "AttachObj: objid 0x%08x (0x%08x), netid 0x%02x to 0x%08x\n", o->ID, o->Type, c.net_id, ParentID);
  c.net_id2 = ObjectIDToNetID(ParentID);
  c.hardpoint = ParentHardpointIndex;
  c.flag = first;
  c.flag2 = second;
  AppendCommand(c);
}
