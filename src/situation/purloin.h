// The purloin-the-guest-list mission: while the waiter offers the spy a drink, the spy may take the
// guest list from the tray as he takes the glass (and later put it back the same way). Red and
// white take it at the moment of the take, red with a conspicuous flashing fade; green makes it
// pending: the list blinks on the spy's screen and goes, unseen, the next time the waiter hands a
// glass to another guest.
#pragma once

#include <cstdint>
#include <vector>

#include "situation/situation.h"

namespace animation {
struct animated_model;
}

namespace situations {

struct purloin_progress {
  int32_t SpyCheck = 0;  // OFF, TESTING, or the red / white / green result
  uint8_t Attempting = 0;
  uint8_t HoldsGuestList = 0;
  uint8_t Pending = 0;
  float PendingTimer = 0;
};
// The mission's progress, for tests and the debug overlay.
const purloin_progress& PurloinProgress();

// What the mission's preview made and borrowed, for tests.
struct purloin_preview {
  object_system::object *Tray = nullptr, *Guestlist = nullptr, *Drink = nullptr;
  std::vector<object_system::object*> Drinks;
  animation::animated_model *Waiter = nullptr, *GreenCustomer = nullptr;
  bool ListHeld = false;
};
purloin_preview PurloinPreview();

// The blink of a pending take or return: the list's own colour when the whole seconds and the
// thirds of a second agree in parity, else grey; it changes every third of a second.
bool PurloinBlinkShowsOwnColour(float pending_timer);

}  // namespace situations
