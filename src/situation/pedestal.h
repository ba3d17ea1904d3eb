// The pedestal behaviour: a guest walks up to a pedestal, lifts the statue standing on it, looks
// at it for a while and puts it back. Guests go with the level's "LikesStatues" probability per
// chance, or are sent to one pedestal when another behaviour sets ForcePedestalID. The human spy
// gets "Pick Up Statue" and "Put Down Statue", and drops the statue with a clank when it walks
// away holding it. The swap-statue, inspect-statues and seduction missions share the record.
#pragma once

#include <cstdint>
#include <vector>

#include "object/object_manager.h"

#include "situation/situation.h"

class RigCoreAnimation;
namespace animation {
struct animated_model;
}

namespace situations {

struct pedestal_data : situation_data {
  enum : uint32_t {
    WALKING_TO_PEDESTAL, NEAR_PEDESTAL, GETTING_STATUE, HOLDING_STATUE, ABOUT_TO_PUT_STATUE, PUTTING_STATUE, INVALID
  };
  uint32_t State = INVALID;
  float Timer = 0;
  uint8_t Bail = 0;
  uint32_t NearPedestalID = 0;
  uint32_t GoalPedestalID = 0;
  uint32_t ForcePedestalID = 0;

  void Reset() override { *this = pedestal_data(); }
  uint32_t GetState() override { return State; }
};

const char* PedestalStateName(uint32_t state);

// The statue on the pedestal (its "StatueID"), 0 none.
uint32_t PedestalStatue(uint32_t pedestal_id);
// No other character holds the statue: its parent is the character itself or a pedestal.
bool StatueAvailable(character_data* cd, uint32_t statue_id);

// Every statue back to its "original_color", any running move of its meshes ended (a mission's
// progress reset).
void RestoreAllStatues();
// Every mesh of the object takes the colour (alpha kept).
void ColourMeshes(uint32_t object_id, const float rgb[3]);
// The colour of the object's first mesh; false when it has none.
bool FirstMeshColour(uint32_t object_id, float rgb[3]);

// --- the missions' previews (shown on this machine only) ---

// A pedestal from "content/objects/pedestal.prop", managed and drawn; null when the file is
// missing or broken.
object_system::object* MakePreviewPedestal();
// Statues onto the pedestals, managed, drawn and showing variant 0; the statues made.
std::vector<object_system::object*> MakePreviewStatues(object_system::object** pedestals, uint32_t count);
// Out of the manager and destroyed.
void DestroyPreviewObject(object_system::object* o);
// The character holds the statue in its right hand and looks at it.
void HoldForPreview(character_data* cd, object_system::object* statue, bool looks);

// Plays from the set when it has anything to play.
void PlayFrom(animation::animated_model* am, const std::vector<RigCoreAnimation*>& set, int mode, bool autolock,
              RigCoreAnimation* outro = nullptr);

}  // namespace situations
