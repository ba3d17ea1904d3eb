/*
 * Builds character models from loaded core data, copies their posed meshes into a CPU-side vertex
 * store, and then draws or ray-tests that copy instead of the live model. The store hangs off the
 * model's user data, so every step here finds it through the model alone. Drawing and hit testing
 * see the pose of the last UpdateCachedRigModel call, which therefore has to come first and be
 * repeated when the pose changes. The stored geometry is unscaled; the model's scale is applied
 * when it is drawn, hit-tested or measured.
 */
#include "object/subsystems/animation/animation_rigutils.h"

#include <GL/glew.h>

#include <algorithm>
#include <string>

#include "base/assert.h"
#include "base/gl/aabb_tree.h"
#include "base/gl/gl_utils.h"
#include "base/profiler.h"
#include "skeletal/corematerial.h"
#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/model.h"
#include "skeletal/renderer.h"
#include "skeletal/skeleton.h"

// verify() that also hands the result back, so a failed call can be skipped after its report.
#define VERIFY_INTO(ok, e) \
  (((ok) = (e)) ? (void)0 : AssertFailed(VQ_WIDEN(" verify( " #e " )"), VQ_WIDEN(__FILE__), __LINE__))

namespace animation {

// The model's user data slot holds the store's pointer as an integer. Zero means no store and
// comes back as nullptr, so the slot must not be used for anything else.
vertex_store* GetVertexStore(RigModel* rig_model) {
  return rig_model ? reinterpret_cast<vertex_store*>(rig_model->getUserData()) : nullptr;
}

// Zeroing the slot after the delete makes a second call harmless and lets a later
// UpdateCachedRigModel allocate a fresh store.
void FreeVertexStore(RigModel* rig_model) {
  if (!rig_model) return;
  delete GetVertexStore(rig_model);
  rig_model->setUserData(0);
}

// The caller receives a raw pointer to a new model. Unless keep_material_threads is set, this also
// changes the core model, so other models built from the same core data are affected too.
RigModel* MakeRigModelWithAllMeshes(RigCoreModel* rig_core_model, bool keep_material_threads) {
  PROF_ZONE("animation::MakeRigModelWithAllMeshes");
  ASSERT(rig_core_model);
  if (!rig_core_model) return nullptr;
  RigModel* rig_model = new RigModel(rig_core_model);
  ASSERT(rig_model);
  for (int i = 0; i < rig_core_model->getCoreMeshCount(); ++i) {
    RigCoreMesh* rig_core_mesh = rig_core_model->getCoreMesh(i);
    if (!rig_core_mesh) continue;  // an unloaded slot
    verify(rig_model->attachMesh(i));
    if (keep_material_threads) continue;
    // Mesh i is drawn with material thread i: meshes and materials pair up by load order.
    ASSERT(rig_core_mesh->getCoreSubmeshCount() == 1);
    for (RigCoreSubmesh* submesh : rig_core_mesh->getVectorCoreSubmesh())
      if (submesh) submesh->setCoreMaterialThreadId(i);
  }
  // Set 0 is the set in which LoadRigMaterialTextures files material i under thread i, which is
  // what lets the thread ids assigned above find their materials.
  rig_model->setMaterialSet(0);
  return rig_model;
}

// One failed texture does not stop the loop: the rest are still loaded and the result turns false.
// A null material or one without maps is skipped without changing the result.
bool LoadRigMaterialTextures(RigCoreModel* rig_core_model, const char* texture_dir) {
  PROF_ZONE("animation::LoadRigMaterialTextures");
  ASSERT(rig_core_model);
  if (!rig_core_model) return false;
  bool result = true;
  for (int i = 0; i < rig_core_model->getCoreMaterialCount(); ++i) {
    RigCoreMaterial* core_material = rig_core_model->getCoreMaterial(i);
    ASSERT(core_material);
    if (!core_material) continue;
    ASSERT(core_material->getMapCount() == 1);
    if (core_material->getMapCount() < 1) continue;
    // The map's user data doubles as the loaded mark. A failed load leaves it untouched, so the
    // next call tries that material again.
    if (core_material->getMapUserData(0) >= 1) continue;  // loaded before
    verify(rig_core_model->createCoreMaterialThread(i));
    verify(rig_core_model->setCoreMaterialId(i, 0, i));
    // The directory is prepended as it stands, with no separator added: "skins/" and "a.tga" give
    // "skins/a.tga", while "skins" would give "skinsa.tga".
    const std::string path = std::string(texture_dir ? texture_dir : "") + core_material->getMap(0).strFilename;
    // A skin is first drawn in a round or a portrait: with deferral on, its picture waits for that.
    const uint32_t texture = LoadTextureLater(path.c_str());
    if (texture) {
      core_material->setMapUserData(0, texture);
    } else {
      result = false;
    }
  }
  return result;
}

void UpdateCachedRigModel(RigModel* rig_model) {
  PROF_ZONE("animation::UpdateCachedRigModel");
  ASSERT(rig_model);
  if (!rig_model) return;
  vertex_store* store = GetVertexStore(rig_model);
  if (!store) {
    store = new vertex_store;
    rig_model->setUserData(reinterpret_cast<std::uintptr_t>(store));
  }
  // Emptied before rendering begins, so if beginRendering fails the store holds no submeshes:
  // nothing is drawn and rays miss, rather than an old pose lingering. Clearing a vector keeps its
  // capacity, so refilling at a similar size needs no new allocation.
  store->Vertices.clear();
  store->Indices.clear();
  store->Submeshes.clear();

  RigRenderer* rig_renderer = rig_model->getRenderer();
  bool ok = false;
  VERIFY_INTO(ok, rig_renderer->beginRendering());
  if (!ok) return;
  for (int meshidx = 0; meshidx < rig_renderer->getMeshCount(); ++meshidx) {
    for (int submeshidx = 0; submeshidx < rig_renderer->getSubmeshCount(meshidx); ++submeshidx) {
      // Every query below reads the selection: without one there is nothing to cache.
      VERIFY_INTO(ok, rig_renderer->selectMeshSubmesh(meshidx, submeshidx));
      if (!ok) continue;
      const int vertex_count = std::max(0, rig_renderer->getVertexCount());
      const int face_count = std::max(0, rig_renderer->getFaceCount());
      cached_submesh r{};
      r.VertexCount = uint32_t(vertex_count);
      r.IndexCount = 3 * uint32_t(face_count);
      r.FirstVertex = uint32_t(store->Vertices.size());
      store->Vertices.resize(store->Vertices.size() + r.VertexCount);
      // The stride of 32 bytes is eight floats: position, normal and texture coordinates. The
      // address is taken after the resize, which may move the buffer, and the count check avoids
      // indexing past the end when the submesh is empty.
      if (r.VertexCount)
        rig_renderer->getVerticesNormalsAndTexCoords(store->Vertices[r.FirstVertex].position, 32, 1);
      r.FirstIndex = uint32_t(store->Indices.size());
      store->Indices.resize(store->Indices.size() + r.IndexCount);
      // Indices stay relative to the submesh's own first vertex. With FirstVertex 100, a stored
      // index 5 means vertex 105, so each reader must add FirstVertex or start its pointer there.
      if (r.IndexCount) rig_renderer->getFaces(reinterpret_cast<int*>(store->Indices.data() + r.FirstIndex));
      unsigned char c[4];
      rig_renderer->getAmbientColor(c);
      for (int k = 0; k < 4; ++k) r.Ambient[k] = c[k] / 255.0f;
      rig_renderer->getDiffuseColor(c);
      for (int k = 0; k < 4; ++k) r.Diffuse[k] = c[k] / 255.0f;
      rig_renderer->getSpecularColor(c);
      for (int k = 0; k < 4; ++k) r.Specular[k] = c[k] / 255.0f;
      r.Shininess = rig_renderer->getShininess();
      // Drawing binds this value as a GL texture name, so map 0's user data has to hold one;
      // LoadRigMaterialTextures puts it there.
      r.Texture = uint32_t(rig_renderer->getMapUserData(0));
      store->Submeshes.push_back(r);
    }
  }
  rig_renderer->endRendering();
}

// The ARB path wins when both extensions exist. GLEW fills these flags in glewInit, so before that
// the answer is HIGHLIGHT_NONE.
highlight_path GetHighlightPath() {
  if (GLEW_ARB_fragment_program) return HIGHLIGHT_ARB;
  if (GLEW_ATI_fragment_shader) return HIGHLIGHT_ATI;
  return HIGHLIGHT_NONE;
}

namespace {

// Index of the largest of four components; ties go to the later one.
int vmaxel(const float* v) {
  // The second component beats the first on a tie, but the third and fourth must be strictly
  // larger to take over: {2, 2, 2, 1} gives 1.
  int i = v[1] < v[0] ? 0 : 1;
  if (v[i] < v[2]) i = 2;
  if (v[i] < v[3]) i = 3;
  return i;
}

// Every character's outline is pushed out into this one buffer; drawing is single-threaded.
std::vector<vector_3>& OutlineBuffer() {
  static std::vector<vector_3> buffer;
  return buffer;
}

}  // namespace

// Enables the fragment program or shader target but binds none, so the caller must have bound it.
// A null hc leaves the shader constant as it was. With draw false all the state changes still
// happen and only the draw calls are left out. Texture matrix, stencil test, face culling side,
// texturing and lighting end at fixed values, not at what the caller had.
void RenderCachedRigModel(RigModel* rig_model, uint8_t id, const float* hc, float outline_width,
                          const float* outline_colour, bool draw) {
  PROF_ZONE("animation::RenderCachedRigModel");
  ASSERT(rig_model);
  if (!rig_model) return;

  const highlight_path path = GetHighlightPath();
  if (path == HIGHLIGHT_ARB) {
    glEnable(GL_FRAGMENT_PROGRAM_ARB);
    if (hc) glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, hc);
  } else if (path == HIGHLIGHT_ATI) {
    glEnable(GL_FRAGMENT_SHADER_ATI);
    if (hc) {
      // The shader's constants are clamped to [0, 1]; it multiplies by 4 again.
      const float scaled[4] = {hc[0] * 0.25f, hc[1] * 0.25f, hc[2] * 0.25f, hc[3] * 0.25f};
      // A component of 4 scales to exactly 1, the largest highlight this path can carry.
      ASSERT(scaled[vmaxel(scaled)] <= 1.0f);
      glSetFragmentShaderConstantATI(GL_CON_0_ATI, scaled);
    }
  }

  ASSERT(id < 255);
  // The caller's arrays and pointers come back as they were when the drawing is done.
  glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_NORMAL_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  vertex_store* vstore = GetVertexStore(rig_model);
  ASSERT(vstore);

  // Every pixel of the character gets id + 1; an id the 8-bit buffer cannot tell apart from
  // "nobody" is drawn without one.
  const GLint stencil_ref = id < 255 ? GLint(id) + 1 : 0;
  glEnable(GL_STENCIL_TEST);
  glStencilMask(0xFF);
  // Only fragments that pass the depth test write the id, so parts hidden behind nearer geometry
  // leave the stencil alone. Id 0 writes 1 and id 254 writes 255.
  glStencilOp(GL_KEEP, GL_KEEP, id < 255 ? GL_REPLACE : GL_KEEP);
  glStencilFunc(GL_ALWAYS, stencil_ref, 0xFF);

  // The store's t runs the other way from the textures.
  static const float flip_t[16] = {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1};
  glMatrixMode(GL_TEXTURE);
  // The matrix is column-major and maps t to 1 - t, so 0.25 becomes 0.75. It overwrites the
  // texture matrix without a push, which is why the end of the function loads identity.
  glLoadMatrixf(flip_t);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  const float s = rig_model->scale;
  // This scale also covers the outline pass, so outline_width is in unscaled model units: 0.5 at
  // scale 2 gives a rim 1 unit wide.
  glScalef(s, s, s);

  if (vstore) {
    for (const cached_submesh& sm : vstore->Submeshes) {
      glMaterialfv(GL_FRONT, GL_AMBIENT, sm.Ambient);
      glMaterialfv(GL_FRONT, GL_DIFFUSE, sm.Diffuse);
      glMaterialfv(GL_FRONT, GL_SPECULAR, sm.Specular);
      glMaterialf(GL_FRONT, GL_SHININESS, sm.Shininess);
      glBindTexture(GL_TEXTURE_2D, sm.Texture);
      const cached_vertex* first = vstore->Vertices.data() + sm.FirstVertex;
      glVertexPointer(3, GL_FLOAT, 32, first->position);
      glNormalPointer(GL_FLOAT, 32, first->normal);
      glTexCoordPointer(2, GL_FLOAT, 32, &first->u);
      if (draw)
        glDrawElements(GL_TRIANGLES, GLsizei(sm.IndexCount), GL_UNSIGNED_INT, vstore->Indices.data() + sm.FirstIndex);
    }
  }

  // Switched off before the outline, which needs the plain glColor4f colour rather than the
  // shader's output.
  if (path == HIGHLIGHT_ARB) glDisable(GL_FRAGMENT_PROGRAM_ARB);
  if (path == HIGHLIGHT_ATI) glDisable(GL_FRAGMENT_SHADER_ATI);

  if (outline_width > 0 && vstore) {
    PROF_ZONE("RenderAndCacheRigModel_Outline");
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    // The swollen copy passes only where this character's id is absent, leaving a rim around the
    // body. The KEEP operations stop the rim from marking the stencil itself.
    glStencilFunc(GL_NOTEQUAL, stencil_ref, 0xFF);
    // The outline reads positions only; normal and texture arrays left on would still point
    // at the last submesh while the other submeshes' indices run through them.
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    std::vector<vector_3>& pushed = OutlineBuffer();
    pushed.resize(vstore->Vertices.size());
    for (size_t i = 0; draw && i < vstore->Vertices.size(); ++i) {
      const cached_vertex& v = vstore->Vertices[i];
      pushed[i] = vector_3(v.position[0] + v.normal[0] * outline_width, v.position[1] + v.normal[1] * outline_width,
                           v.position[2] + v.normal[2] * outline_width);
    }
    // Draws the far side of the swollen shell, so its near side does not cover things in front of
    // the body. This only picks the side; culling itself must already be enabled by the caller.
    glCullFace(GL_FRONT);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    const float black[3] = {0, 0, 0};
    const float* oc = outline_colour ? outline_colour : black;
    glColor4f(oc[0], oc[1], oc[2], 1.0f);
    for (const cached_submesh& sm : vstore->Submeshes) {
      // Pointing at the submesh's first vertex adds FirstVertex to each of its indices.
      glVertexPointer(3, GL_FLOAT, 12, pushed.data() + sm.FirstVertex);
      if (draw)
        glDrawElements(GL_TRIANGLES, GLsizei(sm.IndexCount), GL_UNSIGNED_INT, vstore->Indices.data() + sm.FirstIndex);
    }
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_LIGHTING);
    glCullFace(GL_BACK);
  }

  glPopMatrix();
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glDisable(GL_STENCIL_TEST);
  glPopClientAttrib();
}

// The ray is given in the model's own space with scale applied; position and rotation must already
// be taken out. The outputs are written only on a hit. With any_hit the search ends at the first
// submesh struck, so the distance need not be the nearest.
bool RayHittestCachedRigModel(RigModel* rig_model, const vector_3* origin, const vector_3* direction,
                              bool cull_back_faces, bool any_hit, float* distance, vector_3* normal,
                              float box_scale) {
  PROF_ZONE("animation::RayHittestCachedRigModel");
  ASSERT(rig_model);
  if (!rig_model || !origin || !direction || !rig_model->getSkeleton()) return false;
  const float scale = rig_model->scale;
  // The origin is divided by the scale next, so zero has to be ruled out.
  if (scale == 0) return false;
  const vector_3 o = *origin * (1.0f / scale);

  float lo[3], hi[3];
  rig_model->getSkeleton()->getBoneBoundingBox(lo, hi);
  const vector_3 mn(lo[0], lo[1], lo[2]), mx(hi[0], hi[1], hi[2]);
  const vector_3 c = (mn + mx) * 0.5f;
  // box_scale widens the box about its centre: an extent of 0 to 2 with 1.5 becomes -0.5 to 2.5.
  // The box is built from bones, not skin, so a ray that meets only skin outside it is rejected
  // before any triangle is tested.
  const vector_3 h = (mx - c) * box_scale;
  float box_t = 0;
  if (!HittestRayAgainstAABB(o, *direction, c - h, c + h, &box_t)) return false;

  vertex_store* vstore = GetVertexStore(rig_model);
  ASSERT(vstore != NULL);
  if (!vstore) return false;

  bool hit = false;
  float best_t = 0;
  vector_2 best_uv;
  uint32_t best_tri = 0;
  const cached_submesh* best_sm = nullptr;
  for (const cached_submesh& sm : vstore->Submeshes) {
    // An empty submesh at the end of the store has FirstVertex equal to the vertex count, and
    // indexing there would run past the vector.
    if (sm.IndexCount < 3 || sm.VertexCount == 0) continue;
    uint32_t tri = 0;
    float t = 0;
    vector_2 uv;
    const vector_3* base = reinterpret_cast<const vector_3*>(vstore->Vertices[sm.FirstVertex].position);
    if (!HittestRayAgainstTriangles(base, 32, vstore->Indices.data() + sm.FirstIndex, sm.IndexCount / 3, o,
                                    *direction, cull_back_faces, any_hit, &tri, &t, &uv, nullptr, nullptr, 0))
      continue;
    // The strict comparison keeps the earlier submesh when two are hit at the same distance.
    if (!hit || t < best_t) {
      hit = true;
      best_t = t;
      best_uv = uv;
      best_tri = tri;
      best_sm = &sm;
    }
    if (any_hit) break;
  }
  if (!hit) return false;
  // Only the origin was shrunk, not the direction, so the distance is scaled back up. At scale 2,
  // an origin 10 away becomes 5; a surface stored at 1 is hit at 4, and 8 is returned.
  if (distance) *distance = best_t * scale;
  if (normal) {
    // best_tri counts triangles within its submesh: with FirstIndex 300, triangle 4 has its
    // corners at indices 312 to 314.
    const uint32_t* idx = vstore->Indices.data() + best_sm->FirstIndex + 3 * size_t(best_tri);
    // The hit's uv are the weights of the second and third corners and the first takes the
    // remainder: (0.2, 0.3) gives 0.5, 0.2 and 0.3. Blending the corner normals this way gives a
    // smooth normal instead of the flat face's.
    const float w[3] = {1 - best_uv.x - best_uv.y, best_uv.x, best_uv.y};
    vector_3 n;
    for (int k = 0; k < 3; ++k) {
      const cached_vertex& v = vstore->Vertices[best_sm->FirstVertex + idx[k]];
      n += w[k] * vector_3(v.normal[0], v.normal[1], v.normal[2]);
    }
    *normal = Normalize(n, nullptr, 1e-8f);
  }
  return true;
}

// The box encloses the bones in model space, so skin may reach beyond it. Either output may be
// null, and without a model or skeleton both are left unwritten, so callers should initialise
// them.
void GetRigModelBoundingBox(RigModel* rig_model, vector_3* min, vector_3* max) {
  PROF_ZONE("animation::GetRigModelBoundingBox");
  ASSERT(rig_model);
  if (!rig_model || !rig_model->getSkeleton()) return;
  float lo[3], hi[3];
  rig_model->getSkeleton()->getBoneBoundingBox(lo, hi);
  vector_3 a(lo[0], lo[1], lo[2]), b(hi[0], hi[1], hi[2]);
  if (rig_model->scale != 1.0f) {
    a *= rig_model->scale;
    b *= rig_model->scale;
  }
  if (min) *min = a;
  if (max) *max = b;
}

}  // namespace animation
