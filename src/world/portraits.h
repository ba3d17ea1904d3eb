// Character portraits: each loaded character drawn alone into its own 128 x 128 texture, which the
// sniper's portrait strip and the menus show. Start-up makes them once, after the window is shown.
#pragma once

namespace character {

// The scene's lights, set by the front end; without them a lit portrait is a black silhouette.
extern void (*PortraitLighting)();

// Needs the GL context and the loaded characters; with no characters loaded it does nothing.
// A later call redraws into the same textures.
void RenderPortraits();

}  // namespace character
