// Only the frame of it so far: the game's own set-up (controls, fonts, textures, sound, pathing,
// characters, levels) comes with the game.
#include "shell/game_init.h"

#include "base/log.h"

void Initialize(uint16_t updated_major, uint16_t updated_minor, uint16_t updated_revno, uint16_t updated_dirty,
                bool initialize_sound) {
  if (updated_major || updated_minor || updated_revno || updated_dirty)
    LogPrintf(0, "Updated from v%u.%u.%u.%u\n", updated_major, updated_minor, updated_revno, updated_dirty);
  if (!initialize_sound) LogPrintf(0, "Sound starts without output\n");
}

void ShutdownGame() {}
