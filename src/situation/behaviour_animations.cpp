/*
 * Holds the shared animation sets and plays random picks from them. UseRosterAnimationSets has to
 * fill the sets first: while one is empty, playing from it does nothing and it is not reported as
 * playing.
 */
#include "situation/behaviour_animations.h"

#include "situation/character_fields.h"
#include "world/characters.h"

namespace situations {

behaviour_animation_sets AnimationSets;
void (*ObjectOfInterestWriter)(character_data* cd, uint32_t object_id) = nullptr;

// Compares the set's tag, so it does not matter which of its animations was picked.
bool PlaysSet(animation::animated_model* am, const animation_set& set) {
  return am && !set.empty() && am->playing.animid != -1 && am->playing.type == animation::ListTag(set);
}

int32_t PlayFromSet(animation::animated_model* am, const animation_set& set, int mode) {
  if (!am || set.empty()) return -1;
  return animation::PlayRandomAnimation(am, set, mode, false, nullptr, 0, 0).first;
}

void UseRosterAnimationSets() {
  AnimationSets.listens = character::core_listens;
  AnimationSets.listen_pauses = character::core_listen_pauses;
  AnimationSets.talks = character::core_talks;
  AnimationSets.covers = character::core_covers;
  AnimationSets.guards = character::core_guards;
  AnimationSets.deads = character::core_deads;
}

void PlayListening(animation::animated_model* am, int mode) {
  const animation_set& listens = AnimationSets.listens;
  if (!am || listens.empty()) return;
  animation::PlayRandomAnimation(am, listens, mode, false, nullptr, 0, 0);
  // The pause is queued under the tag of the listens, not its own, so PlaysSet keeps reporting
  // listening while it runs.
  if (!AnimationSets.listen_pauses.empty())
    animation::PlayRandomAnimation(am, AnimationSets.listen_pauses, 0, false, nullptr, 0, animation::ListTag(listens));
}

}  // namespace situations
