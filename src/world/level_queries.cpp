// Objects made during play from the level's descriptions, and the level's questions: where to
// look, where an open spot is, whether a point is walkable.
#include <cmath>
#include <set>

#include "base/assert.h"
#include "base/gl/simple_mesh.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/profiler.h"
#include "base/random.h"
#include "object/subsystems/look_area/look_area.h"
#include "object/subsystems/mesh/mesh.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "property/property.h"
#include "world/attach.h"
#include "world/level.h"
#include "world/object_desc.h"

using object_system::object;

namespace {
// Books are small targets; their picking box is widened along the spine and in depth.
const vector_3 BOOK_PICK_SCALE(5, 2, 2);
constexpr int OPEN_POSITION_TRIES = 299;
}  // namespace

object* level::CreateDynamicObject(uint32_t typeHash, uint32_t subTypeHash, const vector_3& position,
                                   const matrix_3x3& rotation) {
  auto range = DynamicObjectProps.equal_range(typeHash);
  property* object_prop = nullptr;
  for (auto it = range.first; it != range.second; ++it)
    if (HashNoCase(GetSubPropertyString(it->second, "SubType", nullptr)) == subTypeHash) {
      object_prop = it->second;
      break;
    }
  // A peer (or a situation) asking for a kind this level does not describe: nothing is made and
  // the caller skips the object.
  if (!object_prop) {
    LogPrintf(0, "No dynamic object type 0x%08x sub-type 0x%08x in level\n", typeHash, subTypeHash);
    return nullptr;
  }
  object* o = CreateObjectFromProperties(CloneProperty(object_prop), typeHash, true);
  LogPrintf(0, "Creating dynamic object type 0x%08x in level: 0x%08x\n", typeHash, o->ID);
  o->Type = typeHash;
  o->Flags |= object::DYNAMIC;
  if (GetSubPropertyInt(o->Properties, "InvisibleUnlessAttachedToCharacter", 0) == 0) o->Flags |= object::RENDER;
  o->Position = position;
  o->Rotation = rotation;
  object_system::AddObjectToManager(o);
  if (typeHash == HashNoCase("BOOK")) {
    o->Flags |= object::HITTEST_BOUNDS | object::HITTEST_WHEN_HELD;
    // The mesh data is shared by every book, so its box is widened once per run.
    static std::set<const morricklib::simple_mesh_static_data*> widened;
    mesh::mesh_container* mc = mesh::GetSubsystem(o);
    ASSERT(mc && !mc->Meshes.empty());
    if (mc && !mc->Meshes.empty() && mc->Meshes[0]->Mesh && mc->Meshes[0]->Mesh->StaticData) {
      morricklib::simple_mesh_static_data* d = mc->Meshes[0]->Mesh->StaticData;
      if (widened.insert(d).second) {
        const vector_3 c = (d->bounds_min + d->bounds_max) * 0.5f;
        const vector_3 lo = d->bounds_min - c, hi = d->bounds_max - c;
        d->bounds_min = c + vector_3(lo.x * BOOK_PICK_SCALE.x, lo.y * BOOK_PICK_SCALE.y, lo.z * BOOK_PICK_SCALE.z);
        d->bounds_max = c + vector_3(hi.x * BOOK_PICK_SCALE.x, hi.y * BOOK_PICK_SCALE.y, hi.z * BOOK_PICK_SCALE.z);
      }
    }
  }
  return o;
}

object* level::CreateAttachedDynamicObject(uint32_t typeHash, uint32_t subTypeHash, uint32_t ParentID,
                                           uint32_t ParentHardpointIndex) {
  object* o = CreateDynamicObject(typeHash, subTypeHash, vector_3(0, 0, 0), matrix_3x3());
  if (!o) return nullptr;
  verify(AttachObject(o, object_system::GetObject(ParentID), ParentHardpointIndex));
  return o;
}

look_area::look_area_data* level::PickLookArea(uint32_t Type, uint32_t* areaIndex) {
  PROF_ZONE("level::PickLookArea");
  if (areaIndex) *areaIndex = 0;
  std::vector<look_area::look_area_data*> LookAreas;
  object_system::GetAllSubsystemsByTypes(Type, object_system::SUBSYSTEM_LOOK_AREA, LookAreas,
                                         object_system::NotDestroyed());
  double total = 0;
  for (look_area::look_area_data* la : LookAreas) {
    ASSERT(la->Object->Type == Type);
    for (uint32_t i = 0; i < la->Areas.size(); ++i) total += AreaFraction(la, i);
  }
  const double r = genrand_real1() * total;
  double sum = 0;
  for (look_area::look_area_data* la : LookAreas)
    for (uint32_t i = 0; i < la->Areas.size(); ++i) {
      sum += AreaFraction(la, i);
      if (r < sum) {
        if (areaIndex) *areaIndex = i;
        return la;
      }
    }
  return nullptr;
}

vector_3 level::GetRandomOpenPosition(float z) {
  EnsureMap();
  for (int i = 0; i < OPEN_POSITION_TRIES; ++i) {
    const float x = float(genrand_real1()) * (MapWidth - 2.0f) + 1.0f;
    const float y = float(genrand_real1()) * (MapHeight - 2.0f) + 1.0f;
    if (TestOpenAt(vector_3(x, y, z)) == 1) return vector_3(x, y, z);
  }
  return vector_3(0, 0, 0);
}

int32_t level::TestOpenAt(const vector_3& p) {
  int x = 0, y = 0, w = 0, h = 0;
  pathing::pathGetSize(&w, &h);
  // Far points are outside before they become cell numbers the conversion cannot hold.
  if (!(p.x >= 0 && p.y >= 0 && p.x / CELL_SIZE < float(w) + 1 && p.y / CELL_SIZE < float(h) + 1)) return -1;
  pathing::pathWorldToCell(&x, &y, p);
  // Just past the last cell counts as that cell: the grid answers "blocked" there.
  if (x < 0 || y < 0 || x > w || y > h) return -1;
  return pathing::pathTestOpen(x, y, 1, 1, false) ? 1 : 0;
}
