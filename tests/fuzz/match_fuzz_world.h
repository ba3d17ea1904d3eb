// Shared by the match decoders' fuzz targets: a level, a small cast with net ids and a world that
// makes (and at the end of each input frees) the objects the commands ask for, so that decoded
// input reaches the executors and not only the parsers.
#pragma once

#include <cstdlib>
#include <vector>

#include "base/assert.h"
#include "match/character_state.h"
#include "match/game_packets.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"

namespace match_fuzz {

inline std::vector<object_system::object*> Cast;
inline std::vector<object_system::object*> Made;

inline bool Bounds(vector_3* lo, vector_3* hi) {
  *lo = vector_3(-10, -10, 0);
  *hi = vector_3(10, 10, 3);
  return true;
}

inline object_system::object* Make(uint32_t type, uint32_t sub) {
  // A bounded world: past a few hundred objects creation fails, as content limits would.
  if (Made.size() > 300) return nullptr;
  object_system::object* o = object_system::CreateObject(true);
  o->Type = type;
  o->SubType = sub;
  o->Flags |= object_system::object::DYNAMIC;
  Made.push_back(o);
  return o;
}

// Called at the start of every input: the codec as after the static table of a play.
inline void Reset(uint16_t play_id) {
  AssertsEnabled = 0;
  if (Cast.empty()) {
    network::World.LevelBounds = &Bounds;
    network::World.CreateDynamicObject = [](uint32_t t, uint32_t s, const vector_3&, const matrix_3x3&) {
      return Make(t, s);
    };
    network::World.CreateAttachedDynamicObject = [](uint32_t t, uint32_t s, uint32_t, uint32_t) { return Make(t, s); };
    for (int i = 0; i < 4; ++i) {
      object_system::object* o = object_system::CreateObject(true);
      if (i < 3) new character::character_data(o);
      Cast.push_back(o);
    }
    network::InitializePackets();
    // Freed before the globals that hold them go, so the leak check at exit sees nothing.
    std::atexit([] {
      for (object_system::object* o : Made) object_system::DestroyObject(o);
      for (object_system::object* o : Cast) object_system::DestroyObject(o);
      Made.clear();
      Cast.clear();
    });
  }
  for (object_system::object* o : Made) object_system::DestroyObject(o);
  Made.clear();
  network::ResetState();
  for (object_system::object* o : Cast) {
    o->Flags &= ~object_system::object::DESTROYED;
    const uint8_t id = network::AllocateNetID();
    network::ObjectIDToByte[o->ID] = id;
    network::ByteToObjectID[id] = o->ID;
  }
  network::SetActiveCharacterCount(3);
  network::CurrentPlayID = play_id;
  network::StartPlayClock();
}

}  // namespace match_fuzz
