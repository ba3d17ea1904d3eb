// Simple meshes: an OBJ file with at most one texture, loaded once into a shared record (arrays,
// bounds and a box tree for ray queries) that any number of placed instances refer to. The shared
// records are found by mesh file name and live to the end of the process. A record whose OBJ or
// texture file changes on disk is reloaded before it is next drawn; its bounds and tree are
// rebuilt with it. Main thread only, with the GL context current for drawing and textures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/gl/aabb_tree.h"
#include "base/math2d.h"
#include "base/math3d.h"

struct file_watch;

namespace morricklib {

struct simple_mesh_static_data {
  std::string mesh_name;
  std::string texture_name;  // empty when the mesh has none
  uint32_t tex_id = 0;
  bool changed = false;  // set by the file watcher, cleared after a reload
  bool watching = false;
  file_watch* mesh_watch = nullptr;
  file_watch* texture_watch = nullptr;
  std::vector<vector_3> Vertices;
  std::vector<vector_3> Normals;
  std::vector<vector_2> TextureCoordinates;
  std::vector<uint32_t> VertexIndices, NormalIndices, TextureIndices;
  vector_3 bounds_min, bounds_max;
  AABBTreeNode* tree = nullptr;
  bool build_tree = false;

  simple_mesh_static_data() = default;
  simple_mesh_static_data(const char* mesh_name_, const char* texture_name_, bool build_tree_);
  ~simple_mesh_static_data();
  simple_mesh_static_data(const simple_mesh_static_data&) = delete;
  simple_mesh_static_data& operator=(const simple_mesh_static_data&) = delete;

  bool Init(const char* mesh_name_, const char* texture_name_, bool build_tree_);
  // Reads the files again now (Render does this after a change); false when the OBJ file could
  // not be read, which keeps the previous shape.
  bool Reload();
  void Render(bool wireframe);
  bool Raycast(const vector_3& origin, const vector_3& direction, const vector_3& position, const matrix_3x3& rotation,
               bool cull_back_faces, bool first_hit, bool bounds_only, float* t_out, vector_3* normal_out);
  void DrawNormals(float scale, const float* colour);
  // Stops the watches and deletes the texture.
  void Release();
  uint32_t TriangleCount() const { return uint32_t(VertexIndices.size() / 3); }

 private:
  void Rebuild();
  // The triangles laid out once in a GL buffer (position, normal, texture coordinate per corner),
  // so that a draw hands over one buffer instead of three calls a corner. Made on the first draw
  // after a load; 0 while there is none, or when the arrays cannot be laid out (drawn corner by
  // corner then).
  bool BuildBuffer();
  uint32_t buffer = 0;
  bool buffer_stale = true;
  bool buffer_normals = false, buffer_texcoords = false;
  uint32_t buffer_corners = 0;
};

struct simple_mesh {
  simple_mesh_static_data* StaticData = nullptr;
  vector_3 Position;
  matrix_3x3 Rotation;
  float Color[4] = {1, 1, 1, 1};
  bool EnableAlpha = false;
  bool EnableAlphaTest = false;
  bool Visible = true;
  bool Pickable = true;

  void BeginRender();
  void EndRender();
  void Render(bool wireframe);
  bool Raycast(const vector_3& origin, const vector_3& direction, bool cull_back_faces, bool first_hit,
               bool bounds_only, float* t_out, vector_3* normal_out);
};

}  // namespace morricklib

// The shared record for mesh_name (spelt as the caller spells it), made with its tree on the first
// request; the texture name of later requests is ignored. A mesh that cannot be read stays in the
// cache with empty arrays.
morricklib::simple_mesh_static_data* GetSimpleMeshStaticData(const char* mesh_name, const char* texture_name);
// The GL buffers the mesh records hold now: one for each mesh drawn since its last load.
uint32_t SimpleMeshBuffersHeld();
