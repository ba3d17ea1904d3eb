// Shared pieces of the loaders (not part of the library's interface).
#pragma once

#include <cstdint>

#include "skeletal/datasource.h"
#include "skeletal/error.h"
#include "skeletal/quaternion.h"
#include "skeletal/vector.h"

namespace rig_load {

// A count read from a file may stand for at most as many records as the bytes left can hold.
inline bool CountFits(int count, std::uint64_t record_bytes, RigDataSource& source) {
  return count >= 0 && static_cast<std::uint64_t>(count) * record_bytes <= source.getRemaining();
}

inline bool ReadVector(RigDataSource& s, RigVector& v) {
  return s.readFloat(v.x) && s.readFloat(v.y) && s.readFloat(v.z);
}

inline bool ReadQuaternion(RigDataSource& s, RigQuaternion& q) {
  return s.readFloat(q.x) && s.readFloat(q.y) && s.readFloat(q.z) && s.readFloat(q.w);
}

// Applies the root quarter turn of the loading mode to a root pose.
void RotateRoot(RigVector& translation, RigQuaternion& rotation);
// The v of a texture coordinate under the loading mode.
float MapV(float v);

}  // namespace rig_load
