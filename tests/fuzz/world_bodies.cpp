// The world's four bodies as the other machine sends them. The first byte picks the body (0 the
// sniper's marks, 1 the flagged characters, 2 the level choice, 3 the shuffled cast); the rest is
// the body. Every body must end, marks stay in -1 .. 1, and an accepted marks body reads back the
// same after writing it again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/arithmetic_coder.h"
#include "base/assert.h"
#include "base/log.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "world/level.h"
#include "world/wire.h"
#include "world/world_services.h"

namespace {

// Never destroyed: the party lives for the whole run, and a vector freed at exit would leave its
// characters unreachable for the leak check.
std::vector<uint32_t>& NetObjects = *new std::vector<uint32_t>;
std::vector<character::character_data*>& Party = *new std::vector<character::character_data*>;

uint8_t ToNet(uint32_t id) {
  for (size_t i = 0; i < NetObjects.size(); ++i)
    if (NetObjects[i] == id) return uint8_t(i + 1);
  return 0;
}
uint32_t FromNet(uint8_t id) { return id && id <= NetObjects.size() ? NetObjects[id - 1] : 0; }

void SetUpOnce() {
  if (!Party.empty()) return;
  AssertsEnabled = 0;
  SetLogToConsole(false);
  MaxNumCharacters = 12;
  for (int i = 0; i < 6; ++i) {
    object_system::object* o = object_system::CreateObject(true);
    Party.push_back(new character::character_data(o));
    NetObjects.push_back(o->ID);
  }
  character::Services.ObjectIDToNetID = ToNet;
  LevelHooks.NetIDToObjectID = FromNet;
  static level current(nullptr);
  Level = &current;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SetUpOnce();
  if (size < 1) return 0;
  arithmetic_decoder d(data + 1, uint32_t(size - 1));
  switch (data[0] % 4) {
    case 0:
      if (character::UnpackMarkedModes(d)) {
        for (character::character_data* c : Party)
          if (c->marked_mode < -1 || c->marked_mode > 1) abort();
        arithmetic_encoder e;
        character::PackMarkedModes(e);
        const uint8_t* bytes = nullptr;
        const uint32_t n = e.get_bytes(&bytes);
        std::vector<int> before;
        for (character::character_data* c : Party) before.push_back(c->marked_mode);
        arithmetic_decoder again(bytes, n);
        if (!character::UnpackMarkedModes(again)) abort();
        for (size_t i = 0; i < Party.size(); ++i)
          if (Party[i]->marked_mode != before[i]) abort();
      }
      break;
    case 1:
      character::UnpackFlaggedCharacters(d);
      break;
    case 2:
      // No level of that name here: the body is read and refused.
      UnpackLevelChoice(&d);
      break;
    case 3:
      UnpackShuffledCast(&d);
      break;
  }
  return 0;
}
