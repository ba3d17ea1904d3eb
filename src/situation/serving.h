// The serving behaviour of the level's one waiter, "Arlo the Waiter": he carries a tray with
// drinks and the guest list in his left hand, stands facing the room, picks a customer (whoever
// asked first, else a near guest not visited for 30 s), walks to a spot in front of him, lowers the
// tray and offers a drink (drinks.h), holds it low for 8 to 13 s, raises it and looks again.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"
#include "situation/situation.h"

namespace situations {

struct serving_data : situation_data {
  enum : uint32_t { INITIALIZING, FINDING, LOOKING_TO_CUSTOMER, WALKING_TO_CUSTOMER, SERVING, NONE };
  uint32_t State = NONE;
  float timer = 0;
  uint8_t Bail = 0;
  uint8_t CustomerBailed = 0;
  uint32_t CustomerID = 0;
  uint32_t RequesterID = 0;
  uint32_t LookTargetID = 0;
  vector_3 ServePosition{0, 0, 0};
  float ServeFacing = 0;
  uint32_t LastCustomerID = 0;
  uint32_t TrayID = 0;
  uint32_t ListID = 0;
  float FindingTime = 0;

  void Reset() override { Reset(NONE); }
  void Reset(uint32_t state) {
    State = state;
    timer = 0;
    Bail = CustomerBailed = 0;
    CustomerID = RequesterID = LookTargetID = LastCustomerID = 0;
    TrayID = ListID = 0;
    FindingTime = 0;
  }
  uint32_t GetState() override { return State; }
};

const char* ServingStateName(uint32_t state);

// The waiter's object id, 0 when the level has none.
uint32_t ServingWaiterID();
// The serving record of the object's character (made when create is set); null when the object has
// no character.
serving_data* GetServingData(uint32_t object_id, bool create);

// The tray on the waiter's left wrist, a drink on each "Drink" hardpoint (appended to drinks when
// given) and the list on its "Guestlist" hardpoint. False when the tray could not be made.
bool AttachTray(character_data* waiter, uint32_t* tray, uint32_t* list, std::vector<uint32_t>* drinks);
// A free spot 0.7 to 1.25 m in front of the customer (its facing turned by 15 degrees), and the
// facing there towards the customer.
bool FindServePosition(character_data* customer, vector_3* position, float* facing);
// The waiter could come to the customer now: not already his customer, an empty left hand,
// standing, with a spot in front.
bool CanServe(uint32_t customer_id);
// The customer asks for a drink; the waiter turns to him when he is about to walk elsewhere.
bool RequestDrink(uint32_t customer_id);

}  // namespace situations
