/*
 * Implements the shared clip: it owns its tracks, finds them by bone id, scales them and keeps the
 * list of registered callbacks. Null tracks may sit in the list, so the loops that look inside a
 * track test for null first.
 */
#include "skeletal/coreanimation.h"

#include "skeletal/coretrack.h"

namespace {
// Starts at 1, so no clip gets uid 0 unless the counter wraps.
std::uint32_t next_uid = 1;
}

RigCoreAnimation::RigCoreAnimation() : uid(next_uid++) {}

RigCoreAnimation::~RigCoreAnimation() {
  while (!tracks_.empty()) {
    delete tracks_.front();
    tracks_.pop_front();
  }
}

std::uint32_t RigCoreAnimation::peekNextUid() { return next_uid; }

// Takes ownership of the track. One track with an IK string marks the whole clip, and nothing here
// clears the mark again.
void RigCoreAnimation::addCoreTrack(RigCoreTrack* track) {
  tracks_.push_back(track);
  if (track != nullptr && !track->ikString.empty()) hasIK = 1;
}

RigCoreTrack* RigCoreAnimation::getCoreTrack(int core_bone_id) const {
  for (RigCoreTrack* t : tracks_)
    if (t != nullptr && t->getCoreBoneId() == core_bone_id) return t;
  return nullptr;
}

void RigCoreAnimation::scale(float factor) {
  for (RigCoreTrack* t : tracks_)
    if (t != nullptr) t->scale(factor);
}

int RigCoreAnimation::getHighestBoneId() const {
  int highest = -1;
  for (const RigCoreTrack* t : tracks_)
    if (t != nullptr && t->getCoreBoneId() > highest) highest = t->getCoreBoneId();
  return highest;
}

void RigCoreAnimation::registerCallback(RigAnimationCallback* callback, float min_interval) {
  callbacks_.push_back(CallbackRecord{callback, min_interval});
}

// Drops the first matching record only, so a callback registered twice needs two removals.
// Returning at once matters because the erase invalidates the iterator.
void RigCoreAnimation::removeCallback(RigAnimationCallback* callback) {
  for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
    if (it->callback == callback) {
      callbacks_.erase(it);
      return;
    }
  }
}
