// The per-frame fields of a character that the scheduler and the behaviours share, by their
// working names: frames of behaviour run, the request codes posted this frame, and the spy's
// walking flags. They live in the character record's general-purpose slots.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "object/subsystems/character_data/character_data.h"

using character_data = character::character_data;

namespace situations {

// A request code: four letters, the first in the lowest byte.
constexpr uint32_t RequestCode(const char (&s)[5]) { return object_system::FourCC(s); }

inline uint32_t& TickCount(character_data* cd) { return cd->goal_tick; }
inline std::vector<uintptr_t>& Requests(character_data* cd) { return cd->extra_list; }
inline bool HasRequest(character_data* cd, uint32_t code) {
  const auto& r = cd->extra_list;
  return std::find(r.begin(), r.end(), uintptr_t(code)) != r.end();
}
inline void PostRequest(character_data* cd, uint32_t code) { cd->extra_list.push_back(code); }
// The player moved the spy this frame.
inline bool& StartedWalking(character_data* cd) { return cd->extra_bytes[0]; }
// The spy is being walked by keys or stick.
inline bool& KeyWalking(character_data* cd) { return cd->extra_bytes[1]; }

// What the character attends to, through match play's replicating writer once it is installed.
extern void (*ObjectOfInterestWriter)(character_data* cd, uint32_t object_id);
inline void SetObjectOfInterest(character_data* cd, uint32_t object_id) {
  if (ObjectOfInterestWriter)
    ObjectOfInterestWriter(cd, object_id);
  else if (cd)
    cd->object_of_interest = object_id;
}

}  // namespace situations
