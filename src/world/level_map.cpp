// The level's pathing picture, cast once when the level is first played, and the level meshes' drawing.
//
// One vertical ray per cell, from above the highest mesh down, decides the cell: a hit higher
// than 5 cm on a blocking mesh or a low object blocks it; hits only on "soft" meshes make it slow
// ground. The picture keeps the answer as grey texels (0xFF open, 0xF1 slow, 0x00 blocked), which
// activation pours into the pathing grid.
#include <GL/glew.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "base/assert.h"
#include "base/gl/simple_mesh.h"
#include "base/hash.h"
#include "base/profiler.h"
#include "object/subsystems/mesh/mesh.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "property/property.h"
#include "world/level.h"

namespace {
constexpr uint8_t TEXEL_OPEN = 0xFF;
constexpr uint8_t TEXEL_SOFT = 0xF1;
constexpr uint8_t TEXEL_BLOCKED = 0x00;
// Hits at or below this height are the floor itself.
constexpr float FLOOR_HIT_HEIGHT = 0.05f;
// Objects standing higher than this (books on shelves) never block the floor.
constexpr float LOW_OBJECT_HEIGHT = 0.5f;

enum class hint { block, soft, ignore };

hint PathingHintOf(const mesh::mesh_child* m) {
  const uint32_t h = HashNoCase(GetSubPropertyString(m->SubProperty, "PathingHint", "none"));
  if (h == HashNoCase("none")) return hint::block;
  if (h == HashNoCase("soft")) return hint::soft;
  return hint::ignore;
}
}  // namespace

void level::generateMap() {
  PROF_ZONE("level::generateMap");
  ASSERT(Mesh);
  if (!Mesh) return;
  vector_3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
  for (const mesh::mesh_child* m : Mesh->Meshes) {
    if (!m || !m->Mesh || !m->Mesh->StaticData) continue;
    lo = Min(lo, m->Mesh->StaticData->bounds_min);
    hi = Max(hi, m->Mesh->StaticData->bounds_max);
  }
  // The loader refuses levels without meshes or beyond the grid; this keeps a stray call safe.
  const int W = hi.x > 0 ? int(std::ceil(hi.x / CELL_SIZE)) : 0;
  const int H = hi.y > 0 ? int(std::ceil(hi.y / CELL_SIZE)) : 0;
  if (W <= 0 || H <= 0 || W > pathing::PATH_MAP_MAX_WIDTH || H > pathing::PATH_MAP_MAX_HEIGHT) {
    MapImage.Init(0, 0, 4, true);
    MapWidth = MapHeight = 0;
    return;
  }
  MapImage.Init(uint32_t(W), uint32_t(H), 4, true);
  MapImage.top_down = false;

  // The objects that can block: no "PathingHint" in their block, a mesh, standing low. A
  // vertical ray can only hit an object over its footprint, so the others are not asked.
  struct low_object {
    mesh::mesh_container* mc;
    vector_3 lo, hi;
  };
  std::vector<low_object> low;
  for (object_system::object* o : Objects) {
    if (FindSubPropertyByName(o->Properties, "load|PathingHint")) continue;
    mesh::mesh_container* mc = mesh::GetSubsystem(o);
    if (!mc || o->Position.z > LOW_OBJECT_HEIGHT) continue;
    low_object l{mc, {}, {}};
    mesh::GetWorldBounds(mc, &l.lo, &l.hi);
    // Books' widened picking boxes are not what stands on the floor, but a box test is only a
    // filter: the hit itself is decided by the triangles (or the same box) below.
    if (l.lo.x <= l.hi.x) low.push_back(l);
  }
  std::vector<hint> hints;
  for (const mesh::mesh_child* m : Mesh->Meshes) hints.push_back(PathingHintOf(m));

  const float top = hi.z + 1.0f;
  const float counts_below = top - FLOOR_HIT_HEIGHT;
  const vector_3 down(0, 0, -1);
  for (int x = 0; x < W; ++x) {
    for (int y = 0; y < H; ++y) {
      const vector_3 origin((float(x) + 0.5f) * CELL_SIZE, (float(y) + 0.5f) * CELL_SIZE, top);
      bool blocked = false, soft = false;
      for (size_t i = 0; i < Mesh->Meshes.size(); ++i) {
        mesh::mesh_child* m = Mesh->Meshes[i];
        if (!m || !m->Mesh || hints[i] == hint::ignore) continue;
        float t = FLT_MAX;
        if (!m->Mesh->Raycast(origin, down, false, false, false, &t, nullptr) || !(t < counts_below)) continue;
        blocked = true;
        if (hints[i] == hint::block) {
          soft = false;
          break;
        }
        soft = true;
      }
      if (!blocked || soft) {
        for (const low_object& lo : low) {
          if (origin.x < lo.lo.x || origin.x > lo.hi.x || origin.y < lo.lo.y || origin.y > lo.hi.y) continue;
          float t = FLT_MAX;
          if (mesh::RayHittest(lo.mc, origin, down, false, false, &t, nullptr, nullptr) && t < counts_below) {
            blocked = true;
            soft = false;
          }
        }
      }
      if (x == W - 1 || y == H - 1) {
        blocked = true;
        soft = false;
      }
      const uint8_t v = !blocked ? TEXEL_OPEN : soft ? TEXEL_SOFT : TEXEL_BLOCKED;
      for (uint32_t c = 0; c < 3; ++c) MapImage.Pixel(uint32_t(x), uint32_t(y), c, false) = v;
      MapImage.Pixel(uint32_t(x), uint32_t(y), 3, false) = 0;
    }
  }
  MapWidth = float(W) * CELL_SIZE;
  MapHeight = float(H) * CELL_SIZE;
}

void level::LoadMapPathing() {
  PROF_ZONE("loadMapPathing");
  EnsureMap();
  const int W = int(MapImage.width), H = int(MapImage.height);
  std::vector<uint8_t> values(size_t(W) * size_t(H));
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const uint8_t v = MapImage.Pixel(uint32_t(x), uint32_t(y), 0, false);
      uint8_t z = v < 0x80 ? 0 : v < 0xC0 ? 2 : uint8_t(256 - v);
      ASSERT(z <= pathing::PATH_VALUE_OPEN_SLOWEST);
      // Grey levels the map never holds would read as costs the grid cannot take: slowest instead.
      if (z > pathing::PATH_VALUE_OPEN_SLOWEST) z = pathing::PATH_VALUE_OPEN_SLOWEST;
      values[size_t(y) * size_t(W) + size_t(x)] = z;
    }
  }
  pathSetMapChar(W, H, values.data());

  for (const conversation_place& g : ConversationPlaces) {
    // The square is clipped to the grid before any cell number is made: a huge radius or a far
    // centre must neither run over cells that do not exist nor overflow the conversion.
    const double half = std::ceil(double(g.radius) * 1.1 / CELL_SIZE) + pathing::pathGetCharacterSize() / 2;
    const double cx = std::floor(double(g.centre.x) / CELL_SIZE), cy = std::floor(double(g.centre.y) / CELL_SIZE);
    if (!(half >= 0) || !std::isfinite(cx) || !std::isfinite(cy)) continue;
    if (cx + half < 0 || cy + half < 0 || cx - half > W - 1 || cy - half > H - 1) continue;
    const int x0 = int(std::max(cx - half, 0.0)), x1 = int(std::min(cx + half, double(W - 1)));
    const int y0 = int(std::max(cy - half, 0.0)), y1 = int(std::min(cy + half, double(H - 1)));
    const float r2 = g.radius * g.radius;
    for (int x = x0; x <= x1; ++x) {
      for (int y = y0; y <= y1; ++y) {
        vector_3 c;
        pathing::pathCellToWorld(&c, x, y, 0);
        if (Length2(c - g.centre) < r2) pathing::pathSetMapValue(x, y, 10);
      }
    }
  }
}

void level::renderTerrain(bool translucentPass) {
  PROF_ZONE("level::renderTerrain");
  ASSERT(Mesh);
  if (!Mesh) return;
  glEnable(GL_LIGHTING);
  if (translucentPass) glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  for (mesh::mesh_child* m : Mesh->Meshes) {
    if (!m || !m->Mesh) continue;
    if (m->Mesh->StaticData && m->Mesh->StaticData->tex_id)
      glEnable(GL_TEXTURE_2D);
    else
      glDisable(GL_TEXTURE_2D);
    if (m->Mesh->EnableAlpha == translucentPass && m->Mesh->Visible) m->Mesh->Render(false);
  }
  glDisable(GL_TEXTURE_2D);
  glEnable(GL_CULL_FACE);
  if (translucentPass) glDepthMask(GL_TRUE);
}
