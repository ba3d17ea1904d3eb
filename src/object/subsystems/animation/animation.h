// The animation record of a character ("anim") and the per-frame animation of its model.
//
// A character plays one-shot actions one after another: a request starts at once, waits in the
// queue behind the playing action, replaces the queue, or interrupts everything. Once a frame
// `TickAnimation` cross-fades from the playing action to the next queued one as soon as the
// playing one begins to fade out (or holds its last frame with something waiting behind it).
// The record never starts or stops anything on the mixer itself: every change goes through the
// replication wrappers (object/replication.h), which apply it locally and queue a command for the
// peer. A queued request already holds the action handle it will carry, so both machines agree on
// it before the action starts. The record reads the mixer directly.
//
// Animation uids are process-wide and are what the two machines exchange; `AnimUIDToID` turns a
// uid into this model's own animation id. In net-test (loopback) mode the wrappers hand out
// network handles and leave the local mixer alone; the loopback decoder maps them to mixer ids in
// `NetHandleToHandle`, and every mixer query here translates through that map first.
//
// `Update` advances the model, collects the animation events its tracks pass, runs hand IK and
// eases the head toward a look-at target. Grab and release events move held objects between the
// world and the hand bones through `HandleAttach` / `HandleDetach`.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/math3d.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/cycle_info.h"
#include "skeletal/coretrack.h"

class RigBone;
class RigCoreAnimation;
class RigCoreTrack;
class RigModel;
struct property;

namespace mesh {
struct mesh_container;
}
namespace character {
struct character_data;
}
class RigAnimationAction;
namespace attachment {
struct attachment_data;
}
namespace hardpoints {
struct hardpoint;
}
namespace morricklib {
struct simple_font;
}

namespace animation {

// The fade of every request and clear: 100 s until game initialisation sets 205/1023 s.
float GetDefaultBlendTime();
void SetDefaultBlendTime(float t);
void SetNetTestMode(bool on);
bool GetNetTestMode();

struct queued_anim {
  int32_t animid = -1;
  int32_t handle = -1;
  bool autolock = false;
  uint32_t type = 0;
  int32_t outro_animid = -1;
  float time = 0;
  float weight = 1;
  float blend_in;
  float blend_out;

  queued_anim();
  queued_anim(int32_t animid, int32_t handle, bool autolock, uint32_t type, int32_t outro_animid, float time,
              float weight, float blend_in, float blend_out);
};

struct animated_model : object_system::subsystem {
  RigModel* model = nullptr;  // owned
  queued_anim playing;
  std::deque<queued_anim> queue;
  std::map<uint32_t, int32_t> AnimUIDToID;
  std::map<int32_t, int32_t> NetHandleToHandle;
  std::vector<RigAnimationEvent> Events;
  uint32_t IKTarget = 0;
  int32_t LookMode = 0;
  bool LookRequested = false;
  vector_3 LookPoint{0, 0, 0};
  uint32_t LookObject = 0;
  float LookWeight = 0;
  vector_3 LookDir{0, 0, 0};
  // Net-test mode: the network handle of `playing` once seen mapped to a mixer action, so that a
  // handle pruned after its action ended is told apart from one whose action has not started.
  int32_t NetSeenHandle = -1;

  explicit animated_model(object_system::object* owner);
  ~animated_model() override;
};

inline animated_model* GetSubsystem(object_system::object* o) {
  return static_cast<animated_model*>(object_system::GetSubsystem(o, object_system::SUBSYSTEM_ANIMATION));
}
inline animated_model* GetSubsystem(uint32_t id) { return GetSubsystem(object_system::GetObject(id)); }

// The mesh record of the object that owns `s`, or null.
mesh::mesh_container* GetMeshSubsystem(object_system::subsystem* s);

// Request modes.
enum : int { PLAY_QUEUE = 0, PLAY_REPLACE_QUEUE = 1, PLAY_INTERRUPT = 2 };

int32_t PlayAnimationID(animated_model* am, int32_t animid, uint32_t type, int mode, bool autolock,
                        int32_t outro_animid, float time, float weight, float blendIn, float blendOut);
int32_t PlayAnimation(animated_model* am, RigCoreAnimation* anim, uint32_t type, int mode, bool autolock,
                      RigCoreAnimation* outro, float time);
// Returns (handle, index of the chosen animation). Type 0 tags the request with `ListTag(anims)`.
std::pair<int32_t, uint32_t> PlayRandomAnimation(animated_model* am, const std::vector<RigCoreAnimation*>& anims,
                                                 int mode, bool autolock, RigCoreAnimation* outro, float time,
                                                 uint32_t type);
// The tag that identifies a list of animations by what it holds: the same list gives the same
// tag in every run and on both machines. Never 0.
uint32_t ListTag(const std::vector<RigCoreAnimation*>& anims);
int32_t GetAnimID(animated_model* am, RigCoreAnimation* anim);

void TickAnimation(animated_model* am);
void ClearAnimations(animated_model* am, bool cycles, bool actions, bool instant);
void RemoveAllActions(animated_model* am, bool instant);
void ClearNonWalkingActions(animated_model* am);

bool FindQueuedType(animated_model* am, uint32_t type, bool remove);
bool IsQueuedType(animated_model* am, uint32_t type);
bool RemoveQueuedOfType(animated_model* am, uint32_t type);
void RemoveAllQueuedOfType(animated_model* am, uint32_t type);
bool IsPlayingOrQueuedType(animated_model* am, uint32_t type);

bool GetAnimationInfo(animated_model* am, int32_t handle, float* time, float* duration, float* fade_out, int* state,
                      float* weight);
bool GetPlayingAnimationInfo(animated_model* am, float* time, float* duration, float* fade_out, int* state);
float GetTotalRemainingTime(animated_model* am);
bool SetPlayingAnimationTime(animated_model* am, float time);

void SetupLocomotionCycle(uint32_t ignored, float scale, cycle_info* out, RigCoreAnimation* anim, int32_t animid,
                          property* prop);

// --- per frame: update, look-at, attachments ---

// The bone names the look-at uses.
extern const char* HeadBoneName;
extern const char* EffectorHeadBoneName;

void Update(animated_model* am, float dt);
vector_3 LookAtPoint(animated_model* am, const vector_3& p);
void LookAtObject(animated_model* am, uint32_t id);
void GetHeadPosition(vector_3* out, object_system::object* o);
void GetEffectorHeadPosition(vector_3* out, object_system::object* o);

bool HandleAttach(animated_model* am, int bone_id, attachment::attachment_data* ad, bool* OnRight);
bool HandleDetach(animated_model* am, int bone_id, uint32_t right, uint32_t left, bool* OnRight);
bool AttachToBone(animated_model* am, int bone_id, attachment::attachment_data* ad, bool* OnRight);
bool ApplyAttachmentProperties(animated_model* am, RigBone* bone, attachment::attachment_data* ad);
int32_t FindHardpointIndex(animated_model* am, const char* name);

// --- the hand events of a replaying machine ---
//
// The machine that replays the peer takes hold of and lets go of objects only at its own
// animations' "attach" and "detach" events. When its animations fall behind the peer's (a stalled
// frame, a late command, an action replaced before it got there), the events they did not reach
// are applied here, so that no object is left in a hand it has left, or on the floor it was taken
// from.

// Applies one "attach" (the object of interest into the event's hand) or "detach" (what the
// event's hand holds lets go); false for any other event. A hand that already holds the object,
// or has already let go, is left as it is. As on the spy's machine, where a statue is taken only
// off its pedestal, the case only off the floor and a book only off its shelf, an "attach" never
// takes a thing out of another character's hand: that hand got there first, and this one reaches
// for nothing. A "detach" of a thing that hangs elsewhere by now only empties the hand.
bool ApplyHandEvent(animated_model* am, character::character_data* cd, const RigAnimationEvent& e);

// One action to move on to the time `to` (no further than its end).
struct action_catch_up {
  RigAnimationAction* action = nullptr;
  float end_time = 0;
  float to = 0;
};
// An event passed while actions were moved on: how far into the move it falls (seconds of the
// replay clock) and whose it is.
struct passed_event {
  float after = 0;
  animated_model* am = nullptr;
  character::character_data* cd = nullptr;
  RigAnimationEvent event;
};
// Moves the actions on as if the frames between had run and adds the events they pass to
// `passed` without applying them; the next sampling reports only what comes after.
void AdvanceActions(animated_model* am, character::character_data* cd, const std::vector<action_catch_up>& actions,
                    std::vector<passed_event>* passed);
// Applies the hand events of several models in the order they fall: two hands reaching for one
// thing take turns as they did on the spy's machine, whichever model comes first in the list.
// Events without a character are skipped.
void ApplyPassedEvents(std::vector<passed_event>& passed);
// Both for one model.
void CatchUpActions(animated_model* am, character::character_data* cd, const std::vector<action_catch_up>& actions);

// Lets go of an object a character holds in a hand, as the hand's "detach" would; false when no
// hand holds it.
bool LetGoOfHeld(object_system::object* held);
void RenderAnimationTracks(animated_model* am, morricklib::simple_font* font);

// Net-test twins: the loopback's copy of a DYNAMIC object, looked up by match play (0: none).
// Null until match play installs it.
extern uint32_t (*NetTestTwin)(uint32_t object_id);
// Match play's net-test switch, which the attachment operations follow; null reads as off.
extern bool (*MatchNetTestMode)();

// --- hand inverse kinematics ---

struct ik_arm {
  RigBone* Bone = nullptr;
  RigCoreTrack* Track = nullptr;
  float Weight = 0;
  vector_3 TrackPosition;
  matrix_3x3 TrackRotation;
  vector_3 HandPosition;
  const hardpoints::hardpoint* Target = nullptr;
  vector_3 TargetPosition;
  matrix_3x3 TargetRotation;
  vector_3 Goal;
  vector_3 BlendedGoal;
  const void* MeshHardpoint = nullptr;  // the character mesh's RigCoreMesh::Hardpoint
  vector_3 HardpointOffset;
  matrix_3x3 HardpointRotation;
  matrix_3x3 HandRotation;

  explicit ik_arm(RigCoreTrack* track) : Track(track) {}
};

void UpdateIK(animated_model* am);

// The parts of an IK string: mesh hardpoint before the first comma, target after it; without a
// comma both are the whole string.
std::pair<std::string, std::string> SplitIKString(const std::string& s);

}  // namespace animation
