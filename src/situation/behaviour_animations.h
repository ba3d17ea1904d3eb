// The animation sets the party behaviours play from (listening, pauses between listens, talking,
// cowering, guarding, dying), filled by whoever loads the animation table, and the small queries
// the behaviours ask of a character's animation record about them.
#pragma once

#include <vector>

#include "object/subsystems/animation/animation.h"

class RigCoreAnimation;

namespace situations {

using animation_set = std::vector<RigCoreAnimation*>;

struct behaviour_animation_sets {
  animation_set listens, listen_pauses, talks, covers, guards, deads;
};
extern behaviour_animation_sets AnimationSets;
// Fills the sets from the roster's loaded tables, which never change after loading.
void UseRosterAnimationSets();

// The playing animation was picked from the set (an empty set is never playing).
bool PlaysSet(animation::animated_model* am, const animation_set& set);
inline bool NothingPlays(animation::animated_model* am) { return am->playing.animid == -1; }
inline bool NothingQueued(animation::animated_model* am) { return am->queue.empty(); }
// A random listen in the mode, then a pause queued behind it that counts as listening.
void PlayListening(animation::animated_model* am, int mode);
inline bool PlaysListening(animation::animated_model* am) { return PlaysSet(am, AnimationSets.listens); }
int32_t PlayFromSet(animation::animated_model* am, const animation_set& set, int mode);

}  // namespace situations
