/*
 * Loads triangle meshes into shared records, draws them and answers ray queries against them. A
 * record's arrays come from its OBJ file; the tree and bounds are derived from them at once, while
 * the GL buffer is only marked stale and laid out by the next draw. Placed instances add a
 * position, rotation and colour around the record's own drawing and ray test. A file change only
 * sets a flag, which drawing checks, so until the next draw rays still meet the old shape.
 */
#include "base/gl/simple_mesh.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "base/assert.h"
#include "base/file_watcher.h"
#include "base/gl/gl_utils.h"
#include "base/gl/obj.h"
#include "base/profiler.h"

namespace {
// The GL buffers the mesh records hold.
uint32_t MeshBuffers = 0;
}  // namespace

namespace morricklib {

simple_mesh_static_data::simple_mesh_static_data(const char* mesh_name_, const char* texture_name_, bool build_tree_) {
  Init(mesh_name_, texture_name_, build_tree_);
}

// Frees the tree alone; the texture, the GL buffer and the file watches are given up in Release.
simple_mesh_static_data::~simple_mesh_static_data() { FreeAABBTree(tree); }

void simple_mesh_static_data::Rebuild() {
  // The old buffer keeps its name and contents until BuildBuffer refills it from the new arrays.
  buffer_stale = true;
  FreeAABBTree(tree);
  // Cleared because the next step may build no tree, and the freed one would then be walked by
  // Raycast and freed again by the destructor.
  tree = nullptr;
  if (build_tree)
    tree = BuildAABBTree(reinterpret_cast<const unsigned char*>(Vertices.data()), 12, int(Vertices.size()),
                         VertexIndices.data(), TriangleCount(), nullptr);
  if (Vertices.empty()) {
    bounds_min = bounds_max = vector_3();
  } else {
    ComputeBounds(Vertices.data(), 12, int(Vertices.size()), &bounds_min, &bounds_max);
  }
}

bool simple_mesh_static_data::Init(const char* mesh_name_, const char* texture_name_, bool build_tree_) {
  PROF_ZONE("morricklib::simple_mesh_static_data::Init");
  ASSERT(mesh_name_);
  if (!mesh_name_) return false;
  mesh_name = mesh_name_;
  build_tree = build_tree_;
  if (!LoadOBJ(mesh_name.c_str(), Vertices, Normals, TextureCoordinates, VertexIndices, NormalIndices,
               TextureIndices))
    return false;
  Rebuild();
  // Cleared before the watches start, since the watcher writes through this address from then on.
  // Both files share the flag, so a change to either has Reload read both.
  changed = false;
  mesh_watch = WatchFile(mesh_name.c_str(), &changed);
  if (texture_name_ && *texture_name_) {
    texture_name = texture_name_;
    tex_id = LoadTexture(texture_name.c_str(), nullptr, nullptr, nullptr, nullptr, false);
    ASSERT(tex_id);
    texture_watch = WatchFile(texture_name.c_str(), &changed);
  } else {
    tex_id = 0;
    texture_watch = nullptr;
  }
  watching = true;
  return true;
}

bool simple_mesh_static_data::Reload() {
  const bool ok = LoadOBJ(mesh_name.c_str(), Vertices, Normals, TextureCoordinates, VertexIndices, NormalIndices,
                          TextureIndices);
  verify(ok);
  // The tree and bounds follow the arrays, so a ray never walks triangles of an older shape.
  if (ok) Rebuild();
  if (tex_id) {
    GLuint old = tex_id;
    glDeleteTextures(1, &old);
    tex_id = LoadTexture(texture_name.c_str(), nullptr, nullptr, nullptr, nullptr, false);
    ASSERT(tex_id);
  }
  // Cleared after a failed read too, so Render tries again at the next file change and not on
  // every frame.
  changed = false;
  return ok;
}

// Flattens the three index lists into one record per corner, because a GL array draw takes a
// single index for all attributes. Returning false leaves buffer_corners at 0, which sends Render
// to its corner-by-corner path; the stale flag is cleared first so that a failed layout is not
// tried again on every draw.
bool simple_mesh_static_data::BuildBuffer() {
  buffer_stale = false;
  buffer_corners = 0;
  // Rounds down to whole triangles: 8 indices give 8 / 3 * 3 = 6 corners.
  const size_t corners = VertexIndices.size() / 3 * 3;
  // GLEW exposes glGenBuffers as a function pointer, null where the driver has no buffer objects.
  if (!corners || !glGenBuffers) return false;
  buffer_normals = !Normals.empty();
  buffer_texcoords = !TextureCoordinates.empty() && !TextureIndices.empty();
  if (buffer_normals && NormalIndices.size() < VertexIndices.size()) return false;
  // Eight floats, or 32 bytes, per corner: position at 0, normal at 3, texture coordinate at 6.
  // Corner 2 therefore starts at float 16. Attributes the mesh lacks stay zero and are not enabled
  // when drawing.
  std::vector<float> data(corners * 8, 0.0f);
  for (size_t i = 0; i < corners; ++i) {
    float* c = &data[i * 8];
    if (VertexIndices[i] >= Vertices.size()) return false;
    const vector_3& v = Vertices[VertexIndices[i]];
    c[0] = v.x, c[1] = v.y, c[2] = v.z;
    if (buffer_normals) {
      if (NormalIndices[i] >= Normals.size()) return false;
      const vector_3& n = Normals[NormalIndices[i]];
      c[3] = n.x, c[4] = n.y, c[5] = n.z;
    }
    if (buffer_texcoords) {
      // Corners past the last texture index keep the coordinate given last.
      const uint32_t t = TextureIndices[std::min(i, TextureIndices.size() - 1)];
      if (t >= TextureCoordinates.size()) return false;
      c[6] = TextureCoordinates[t].x, c[7] = TextureCoordinates[t].y;
    }
  }
  // A reload reuses the existing buffer name, so the count of held buffers rises once per record
  // until Release.
  if (!buffer) {
    glGenBuffers(1, &buffer);
    if (buffer) ++MeshBuffers;
  }
  if (!buffer) return false;
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  buffer_corners = uint32_t(corners);
  return true;
}

void simple_mesh_static_data::Render(bool wireframe) {
  if (watching && changed) Reload();
  if (tex_id)
    glBindTexture(GL_TEXTURE_2D, tex_id);
  else
    glDisable(GL_TEXTURE_2D);
  if (wireframe) glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
  const bool normals = !Normals.empty();
  const bool textured = !TextureCoordinates.empty();
  if (buffer_stale) BuildBuffer();
  if (buffer_corners) {
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    // Only the buffer's arrays may feed the draw, whatever the caller left enabled.
    glClientActiveTexture(GL_TEXTURE0);
    // These client states would otherwise read through the caller's pointers for as many corners
    // as this mesh has.
    for (GLenum array : {GL_COLOR_ARRAY, GL_SECONDARY_COLOR_ARRAY, GL_FOG_COORD_ARRAY, GL_EDGE_FLAG_ARRAY,
                         GL_INDEX_ARRAY, GL_NORMAL_ARRAY, GL_TEXTURE_COORD_ARRAY})
      glDisableClientState(array);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableClientState(GL_VERTEX_ARRAY);
    // With a buffer bound, the pointer arguments are byte offsets into it: 0, 12 and 24 within the
    // 32-byte corner.
    glVertexPointer(3, GL_FLOAT, 32, reinterpret_cast<const void*>(0));
    if (buffer_normals) {
      glEnableClientState(GL_NORMAL_ARRAY);
      glNormalPointer(GL_FLOAT, 32, reinterpret_cast<const void*>(12));
    }
    if (buffer_texcoords) {
      glEnableClientState(GL_TEXTURE_COORD_ARRAY);
      glTexCoordPointer(2, GL_FLOAT, 32, reinterpret_cast<const void*>(24));
    }
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(buffer_corners));
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glPopClientAttrib();
    // Drawing corner by corner leaves the last corner's normal and coordinate current, and
    // meshes drawn after this one without their own may rely on them.
    const size_t last = VertexIndices.size() - 1;
    if (buffer_normals) glNormal3fv(Normals[NormalIndices[last]].Elements());
    if (buffer_texcoords) glTexCoord2fv(&TextureCoordinates[TextureIndices[std::min(last, TextureIndices.size() - 1)]].x);
  } else {
    glBegin(GL_TRIANGLES);
    for (size_t i = 0; i < VertexIndices.size(); ++i) {
      if (normals) glNormal3fv(Normals[NormalIndices[i]].Elements());
      // Corners past the last texture index set nothing, so GL keeps the coordinate given last;
      // BuildBuffer copies that result into its layout.
      if (textured && i < TextureIndices.size()) glTexCoord2fv(&TextureCoordinates[TextureIndices[i]].x);
      glVertex3fv(Vertices[VertexIndices[i]].Elements());
    }
    glEnd();
  }
  // Leaves filled polygons and texturing enabled whatever the caller had set before.
  if (wireframe) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glEnable(GL_TEXTURE_2D);
}

bool simple_mesh_static_data::Raycast(const vector_3& origin, const vector_3& direction, const vector_3& position,
                                      const matrix_3x3& rotation, bool cull_back_faces, bool first_hit,
                                      bool bounds_only, float* t_out, vector_3* normal_out) {
  PROF_ZONE("morricklib::simple_mesh_static_data::Raycast");
  // Into mesh coordinates; the rotation's transpose is its inverse and there is no scale.
  const vector_3 o = TransposeMultiply(rotation, origin - position);
  // A direction is only rotated, not moved. Its length is unchanged, so a distance t found in mesh
  // coordinates holds for the caller's ray as well.
  const vector_3 d = TransposeMultiply(rotation, direction);
  float box_t = 0;
  // The box test rejects most misses before the triangles are looked at, and gives the distance
  // itself when only bounds are wanted.
  if (Vertices.empty() || !HittestRayAgainstAABB(o, d, bounds_min, bounds_max, bounds_only ? &box_t : nullptr))
    return false;
  if (bounds_only) {
    // A box hit reports the reversed ray direction, at the length the caller gave it, and not the
    // normal of a box face.
    if (normal_out) *normal_out = -direction;
    if (t_out) *t_out = box_t;
    return true;
  }
  uint32_t tri = 0;
  vector_2 uv;
  if (!HittestRayAgainstTriangles(Vertices.data(), 12, VertexIndices.data(), TriangleCount(), o, d, cull_back_faces,
                                  first_hit, &tri, t_out, &uv, nullptr, tree, 0))
    return false;
  // A mesh without normals has none to report.
  if (normal_out && !Normals.empty()) {
    const uint32_t a = NormalIndices[3 * size_t(tri)], b = NormalIndices[3 * size_t(tri) + 1],
                   c = NormalIndices[3 * size_t(tri) + 2];
    // Barycentric weights: uv.x belongs to corner b, uv.y to c and the rest to a. For uv (0.25,
    // 0.5), a gets 0.25. The blend of unit normals is usually shorter than one, hence the
    // Normalize.
    const float w = 1 - uv.x - uv.y;
    const vector_3 n = Normalize(w * Normals[a] + uv.x * Normals[b] + uv.y * Normals[c], nullptr, 1e-8f);
    *normal_out = rotation * n;
  }
  return true;
}

// Draws a line from each corner along its normal, so a vertex shared by several triangles gets
// several lines. Texturing stays off and the colour stays set afterwards, even when there are no
// normals.
void simple_mesh_static_data::DrawNormals(float scale, const float* colour) {
  glDisable(GL_TEXTURE_2D);
  if (colour) glColor3fv(colour);
  if (Normals.empty()) return;
  glBegin(GL_LINES);
  for (size_t i = 0; i < VertexIndices.size(); ++i) {
    const vector_3& p = Vertices[VertexIndices[i]];
    const vector_3& n = Normals[NormalIndices[i]];
    if (std::fabs(n.Length() - 1) >= 0.01f) ASSERT(false);
    const vector_3 q = p + scale * n;
    glVertex3fv(p.Elements());
    glVertex3fv(q.Elements());
  }
  glEnd();
}

// Ends the watches first, so the flag is no longer written. The arrays, bounds and tree remain, so
// rays still work, and a later Render lays out a new buffer but draws untextured. Each name is
// zeroed once deleted, so a second call deletes nothing twice.
void simple_mesh_static_data::Release() {
  if (watching) {
    UnwatchFile(mesh_watch);
    UnwatchFile(texture_watch);
    mesh_watch = texture_watch = nullptr;
    watching = false;
  }
  if (tex_id) {
    GLuint id = tex_id;
    glDeleteTextures(1, &id);
    tex_id = 0;
  }
  if (buffer) {
    GLuint id = buffer;
    glDeleteBuffers(1, &id);
    buffer = 0;
    --MeshBuffers;
  }
  buffer_corners = 0;
  buffer_stale = true;
}

// Must be matched by EndRender with both alpha flags unchanged in between, since that reads them
// again to decide what to switch off.
void simple_mesh::BeginRender() {
  glPushMatrix();
  float m[16];
  GetGLMatrix(Rotation, Position, m);
  glMultMatrixf(m);
  if (EnableAlpha) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  if (EnableAlphaTest) {
    glEnable(GL_ALPHA_TEST);
    // Drops fragments whose alpha is 0.2 or less.
    glAlphaFunc(GL_GREATER, 0.2f);
  }
  glColor4fv(Color);
}

void simple_mesh::EndRender() {
  if (EnableAlpha) glDisable(GL_BLEND);
  if (EnableAlphaTest) glDisable(GL_ALPHA_TEST);
  glPopMatrix();
}

void simple_mesh::Render(bool wireframe) {
  ASSERT(StaticData);
  // Visible governs drawing alone; a hidden mesh can still be hit by Raycast while Pickable is
  // set.
  if (!StaticData || !Visible) return;
  BeginRender();
  StaticData->Render(wireframe);
  EndRender();
}

bool simple_mesh::Raycast(const vector_3& origin, const vector_3& direction, bool cull_back_faces, bool first_hit,
                          bool bounds_only, float* t_out, vector_3* normal_out) {
  ASSERT(StaticData);
  if (!StaticData || !Pickable) return false;
  return StaticData->Raycast(origin, direction, Position, Rotation, cull_back_faces, first_hit, bounds_only, t_out,
                             normal_out);
}

}  // namespace morricklib

uint32_t SimpleMeshBuffersHeld() { return MeshBuffers; }

morricklib::simple_mesh_static_data* GetSimpleMeshStaticData(const char* mesh_name, const char* texture_name) {
  // Records are never destroyed: the file watcher may still write their change flags at exit.
  static auto* SimpleMeshStaticDataCache = new std::map<std::string, morricklib::simple_mesh_static_data*>;
  if (!mesh_name) return nullptr;
  // A new name gets a null slot here, filled just below through the reference, so each spelling is
  // loaded once.
  auto& slot = (*SimpleMeshStaticDataCache)[mesh_name];
  if (!slot) slot = new morricklib::simple_mesh_static_data(mesh_name, texture_name, true);
  return slot;
}
