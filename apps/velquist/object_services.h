// The game services that the object system answers: the frame's character list and animation
// tick, the objects' removal, the default blend time, the path map's set-up, the take-over of an
// AI-controlled character, where a character stands and whether it walks. The game's own
// services object derives from this one.
#pragma once

#include <vector>

#include "shell/frame_services.h"

class object_game_services : public game_services {
 public:
  // Every live object (not marked destroyed) with a character record, in list order.
  void GatherCharacters(std::vector<character_data*>* out) override;
  // Starts the character's next queued animation when the playing one is done.
  void TickCharacterAnimation(character_data* c, float dt) override;
  // Objects the frame's commands marked destroyed leave the managed list.
  void DestroyMarkedObjects() override;
  // Every object leaves the managed list (shutdown).
  void DestroyAllObjects() override;
  void SetDefaultBlendTime(float seconds) override;
  void PathInit() override;
  void PathSetCharacterSize(int s) override;
  void PathSetCharacterVersusCharacterSize(int s) override;
  bool IsAIControlled(const character_data* c) override;
  // The player takes the character over from the AI: it keeps standing where it is, and whatever
  // behaviour held its goal lets go.
  bool TakeOverCharacter(character_data* c) override;
  // Where the character's object stands (the origin without one).
  morricklib::vector_3 CharacterPosition(const character_data* c) override;
  // Whether the character is on its way somewhere (its walk has not arrived); false when it has
  // no path-finding state to ask.
  bool SpyPathMoving(const character_data* c, bool* moving) override;
};
