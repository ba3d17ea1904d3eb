// How the object system changes a character's animation mixer. Every change must be replicated to
// the peer, and the wrappers that apply a change locally and queue its command live in match play,
// above this library; match installs them into `Replication` at start-up. The animation record
// installs `ObjectMixer`, which the wrappers use to reach an object's mixer. A slot left empty
// makes the call do nothing, which is what a program without match play (a tool, a test) wants.
#pragma once

#include <cstdint>

class RigMixer;

namespace object_system {

struct object;

struct replication_wrappers {
  int (*NewActionHandle)(object* o) = nullptr;
  void (*ExecuteAction)(object* o, int id, int* handle, float blend_in, float blend_out, float time, float weight,
                        bool auto_lock) = nullptr;
  void (*AtomicRemoveExecuteAction)(object* o, int stop_id, int stop_handle, int start_id, int* start_handle,
                                    float cross_fade, float start_blend_out, float start_time, float start_weight,
                                    bool start_auto_lock) = nullptr;
  void (*AtomicRemoveAllExecuteAction)(object* o, int id, int* handle, float blend_in, float blend_out, float time,
                                       float weight, bool auto_lock) = nullptr;
  void (*RemoveAction)(object* o, int id, int handle, float fade_out) = nullptr;
  void (*RemoveAllActionsOverTime)(object* o, float fade_out) = nullptr;
  void (*ClearAllCycles)(object* o, float delay, int group) = nullptr;
  void (*BlendCycle)(object* o, int id, float weight, float delay, int group) = nullptr;
  void (*SetTimeFactor)(object* o, float factor, int group) = nullptr;
};

extern replication_wrappers Replication;

// The mixer of the object's animated model, or null when it has none.
extern RigMixer* (*ObjectMixer)(object* o);

// Callers inside the object system go through these.
namespace replicate {
inline int NewActionHandle(object* o) { return Replication.NewActionHandle ? Replication.NewActionHandle(o) : -1; }
inline void ExecuteAction(object* o, int id, int* handle, float blend_in, float blend_out, float time, float weight,
                          bool auto_lock) {
  if (Replication.ExecuteAction) Replication.ExecuteAction(o, id, handle, blend_in, blend_out, time, weight, auto_lock);
}
inline void AtomicRemoveExecuteAction(object* o, int stop_id, int stop_handle, int start_id, int* start_handle,
                                      float cross_fade, float start_blend_out, float start_time, float start_weight,
                                      bool start_auto_lock) {
  if (Replication.AtomicRemoveExecuteAction)
    Replication.AtomicRemoveExecuteAction(o, stop_id, stop_handle, start_id, start_handle, cross_fade,
                                          start_blend_out, start_time, start_weight, start_auto_lock);
}
inline void AtomicRemoveAllExecuteAction(object* o, int id, int* handle, float blend_in, float blend_out, float time,
                                         float weight, bool auto_lock) {
  if (Replication.AtomicRemoveAllExecuteAction)
    Replication.AtomicRemoveAllExecuteAction(o, id, handle, blend_in, blend_out, time, weight, auto_lock);
}
inline void RemoveAction(object* o, int id, int handle, float fade_out) {
  if (Replication.RemoveAction) Replication.RemoveAction(o, id, handle, fade_out);
}
inline void RemoveAllActionsOverTime(object* o, float fade_out) {
  if (Replication.RemoveAllActionsOverTime) Replication.RemoveAllActionsOverTime(o, fade_out);
}
inline void ClearAllCycles(object* o, float delay, int group) {
  if (Replication.ClearAllCycles) Replication.ClearAllCycles(o, delay, group);
}
inline void BlendCycle(object* o, int id, float weight, float delay, int group) {
  if (Replication.BlendCycle) Replication.BlendCycle(o, id, weight, delay, group);
}
inline void SetTimeFactor(object* o, float factor, int group) {
  if (Replication.SetTimeFactor) Replication.SetTimeFactor(o, factor, group);
}
}  // namespace replicate

}  // namespace object_system
