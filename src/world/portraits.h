// Character portraits: each loaded character rendered alone into its own small texture, which the
// sniper's portrait strip shows. Start-up renders them once, after the window is shown.
#pragma once

namespace character {

// Needs the GL context and the loaded characters; with no characters loaded it does nothing.
void RenderPortraits();

}  // namespace character
