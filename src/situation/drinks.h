// The drinks behaviour: the glass a character may hold in its left hand. About four guests in ten
// start the party with one; the waiter offers more (serving.h), which AI guests take or refuse by
// chance and the human spy by action; a held glass is sipped at random intervals while the holder
// stands idle or listens, and emptied; a shot holder drops it and it breaks. Drinks never takes a
// character's goal: it runs beside whatever situation drives the character.
//
// The objects, cycles and sounds these behaviours change must reach the sniper; match play fills
// `ItemCommands` with its replicating wrappers at start-up. Left empty, no object is made or
// destroyed and no sound plays, which is what a test without match play wants.
#pragma once

#include <cstdint>

#include "base/math3d.h"
#include "situation/situation.h"

class RigCoreAnimation;
struct RigAnimationEvent;

namespace animation {
struct animated_model;
}

namespace situations {

// The world changes of the item behaviours (drinks, the waiter's tray, the briefcase, the guest
// list), and the scheduler's standing helpers they share with the conversation behaviour.
struct item_commands {
  // A dynamic object attached to the parent's hardpoint; its object id, 0 when none was made.
  uint32_t (*CreateAttached)(uint32_t type, uint32_t sub_type, uint32_t parent_id, uint32_t hardpoint) = nullptr;
  void (*Destroy)(uint32_t id) = nullptr;
  void (*Attach)(uint32_t id, bool first, bool second, uint32_t parent_id, uint32_t hardpoint) = nullptr;
  void (*ClearCycle)(object_system::object* o, int id, float delay, int group) = nullptr;
  // Not looped, full volume, centred, normal frequency.
  void (*PlaySound)(const char* file, bool caption) = nullptr;
  void (*FadeObject)(uint32_t id, bool fade_in, bool flash, float seconds) = nullptr;
  // Puts an object that lies loose where it is on every machine (the peer only sees the hand let go).
  void (*PlaceObject)(uint32_t id, const vector_3& position, const matrix_3x3& rotation) = nullptr;
  // Listening animations queued until the queue lasts `until` seconds.
  void (*QueueListening)(character_data* cd, float until, bool clear) = nullptr;
  // Looks at the talker of the group whose circle holds the character.
  void (*LookAtTalker)(character_data* cd) = nullptr;
  // The facing to take standing at the point (towards a group's centre, else keep).
  float (*RestingFacing)(character_data* cd, const vector_3& point, bool keep_current) = nullptr;
};
extern item_commands ItemCommands;

struct drinks_data : situation_data {
  enum : uint32_t {
    DYING, DEAD, DRINK_OFFERED, TAKING_DRINK, HOLDING_DRINK, WAITING_FOR_SIP, TAKING_SIP, FINISHING_DRINK, INVALID
  };
  uint32_t State = INVALID;
  uint32_t PrevState = INVALID;
  float timer = 0;
  uint8_t Dispose = 0;
  uint8_t ForceTakeDrink = 0;
  uint8_t Gulp = 0;
  uint32_t DrinkID = 0;
  uint32_t ServerID = 0;
  uint32_t Sips = 0;
  uint8_t PlayingCycle = 0;
  int32_t CycleId = -1;
  uint8_t Rolled = 0;

  void Reset() override { Reset(INVALID); }
  void Reset(uint32_t state) {
    State = state;
    PrevState = INVALID;
    timer = 0;
    Dispose = ForceTakeDrink = Gulp = 0;
    DrinkID = ServerID = Sips = 0;
    PlayingCycle = 0;
    CycleId = -1;
    Rolled = 0;
  }
  void SetState(uint32_t s) {
    PrevState = State;
    State = s;
    // A forced take is the answer to the standing offer: however the offer ends (refused, withdrawn
    // by the waiter, taken), the force ends with it.
    if (s != DRINK_OFFERED) ForceTakeDrink = 0;
  }
  uint32_t GetState() override { return State; }
};

const char* DrinksStateName(uint32_t state);

// The character's drinks record (made when create is set).
drinks_data* GetDrinksData(character_data* cd, bool create);
// The character holds its own glass.
bool HoldingDrink(character_data* cd, const drinks_data* d);

// A glass of a random kind on the character's left wrist, with the hold overlay: three sips.
void AttachDrink(character_data* cd);
// The waiter's offer: possible when the customer's left hand is empty and it is idle, listening or
// talking; then the customer's record is DRINK_OFFERED and "DRo" is pushed.
bool OfferDrink(drinks_data* d, character_data* customer, character_data* waiter);
// The human spy must take the standing offer (the guest-list mission); false without an offer.
bool SetForceTakeDrink(drinks_data* d);

// Q(x): a blend time as the network transmits it, a multiple of 1/1023.
float QuantizeBlend(float x);
// The animation event's name compared without case; false for an unnamed event.
bool EventIs(const RigAnimationEvent& e, const char* name);

// The model's own id of a process-wide clip, -1 when the model lacks it.
int32_t ModelAnimationId(animation::animated_model* am, const RigCoreAnimation* clip);

}  // namespace situations
