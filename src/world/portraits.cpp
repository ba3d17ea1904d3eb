#include "world/portraits.h"

namespace character {

// No characters are loaded yet, so there is nothing to render.
void RenderPortraits() {}

}  // namespace character
