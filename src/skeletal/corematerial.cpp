/*
 * Implements the bounds-checked access to a material's texture maps. Setters refuse an unknown map
 * id by returning false, while getters also record an error, since their return value alone cannot
 * show the failure.
 */
#include "skeletal/corematerial.h"

#include "skeletal/error.h"

// Sets the exact number of maps, despite its name: surplus maps are dropped, new ones start empty,
// and a negative count acts as 0.
bool RigCoreMaterial::reserve(int map_count) {
  std::size_t n = map_count > 0 ? static_cast<std::size_t>(map_count) : 0;
  maps_.reserve(n);
  maps_.resize(n);
  return true;
}

bool RigCoreMaterial::setMap(int map_id, const Map& map) {
  if (map_id < 0 || map_id >= getMapCount()) return false;
  maps_[map_id] = map;
  return true;
}

const RigCoreMaterial::Map& RigCoreMaterial::getMap(int map_id) const {
  static const Map empty;
  if (map_id < 0 || map_id >= getMapCount()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return empty;
  }
  return maps_[map_id];
}

std::uintptr_t RigCoreMaterial::getMapUserData(int map_id) const {
  if (map_id < 0 || map_id >= getMapCount()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return 0;
  }
  return maps_[map_id].userData;
}

bool RigCoreMaterial::setMapUserData(int map_id, std::uintptr_t user_data) {
  if (map_id < 0 || map_id >= getMapCount()) return false;
  maps_[map_id].userData = user_data;
  return true;
}
