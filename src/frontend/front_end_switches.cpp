/*
 * Gives the front end's switches their storage and start values; all start off.
 */
#include "frontend/front_end_switches.h"

namespace frontend {

bool AutoPlay = false;
bool LobbyChooserEnabled = false;
bool LobbyChooserHidden = false;
bool AutoInvite = false;
bool AutoAcceptInvites = false;
uint8_t DebugOverlay = 0;

}  // namespace frontend

uint8_t VisibleSfx = 0;
