// Static meshes of an object (furniture, books, drinks, statues, the level's own geometry).
//
// A "mesh" record holds placed instances of loaded OBJ meshes, each with its own visibility and an
// alpha fade that may flash (swing between its two values about three times a second, ending on
// the end value), plus one smooth move of the object's attachment placement, used when a statue
// travels between a pedestal and a hand. Fades and the move advance only in `mesh::Update`.
#pragma once

#include <cstdint>
#include <vector>

#include "base/gl/simple_mesh.h"
#include "base/math3d.h"
#include "object/object_manager.h"

struct property;

namespace mesh {

struct mesh_child {
  morricklib::simple_mesh* Mesh = nullptr;  // owned
  property* SubProperty = nullptr;
  bool visible = true;
  bool draw_option = false;  // handed to the mesh's drawing unchanged
  float fade_duration = 0;   // a fade runs while this is above 0
  float fade_elapsed = 0;
  float fade_start = 1;
  float fade_end = 1;
  bool alpha_fade = false;   // the fade drives blending and the object's TRANSLUCENT flag
  bool flash = false;

  mesh_child() = default;
  explicit mesh_child(morricklib::simple_mesh* m) : Mesh(m) {}
  ~mesh_child() { delete Mesh; }
  mesh_child(const mesh_child&) = delete;
  mesh_child& operator=(const mesh_child&) = delete;

  // Starts a fade of the mesh's alpha from start to end over duration seconds.
  void StartFade(float duration, float start, float end, bool flashing) {
    fade_duration = duration;
    fade_elapsed = 0;
    fade_start = start;
    fade_end = end;
    alpha_fade = true;
    flash = flashing;
  }
};

struct mesh_container : object_system::subsystem {
  std::vector<mesh_child*> Meshes;
  bool move_active = false;
  float move_duration = 0;
  float move_elapsed = 0;
  vector_3 move_start_position;
  vector_3 move_end_position;
  matrix_3x3 move_start_rotation;
  matrix_3x3 move_end_rotation;

  explicit mesh_container(object_system::object* owner) : subsystem(object_system::SUBSYSTEM_MESH, owner) {}
  ~mesh_container() override;

  // Takes ownership of the entry and gives it a property group of its own under the object's.
  void AddMesh(mesh_child* child);

 private:
  uint32_t next_child_ = 0;
};

inline mesh_container* GetSubsystem(object_system::object* o) {
  return static_cast<mesh_container*>(object_system::GetSubsystem(o, object_system::SUBSYSTEM_MESH));
}

// The renderer's switch for drawing the boxes that bound-tested objects are hit-tested against.
extern bool DebugDrawBounds;

void Update(mesh_container* mc, float dt);
void Render(mesh_container* mc);
// The nearest hit among the visible entries. Outputs are written only on a hit; the normal is in
// world space.
bool RayHittest(mesh_container* mc, const vector_3& origin, const vector_3& direction, bool option1, bool option2,
                float* distance, vector_3* normal, uint32_t* index);
// +FLT_MAX / -FLT_MAX when no entry is visible.
void GetWorldBounds(const mesh_container* mc, vector_3* min, vector_3* max);

// The alpha a fade gives after elapsed seconds (no end handling).
float FadeValue(const mesh_child& m, float elapsed);

}  // namespace mesh
