// The glue between a character's animated model and the game's OpenGL drawing, and the bone
// queries the rest of the game asks of a posed skeleton.
//
// Once per drawn frame the model is skinned into a vertex store that hangs on the model (its
// user-data word): 32-byte interleaved vertices, 32-bit indices relative to each submesh's first
// vertex, and each submesh's material. Drawing reads the store with one glDrawElements per
// submesh, writes the character's stencil id (id + 1) under every pixel it covers, hands the
// highlight colour to whichever fragment extension the driver offers, and may add an outline:
// the back faces pushed out along their normals, drawn only where the character is not. Ray hit
// tests read the same store, so they see the pose of the last drawn frame.
//
// Bone frames cross from the animation library's convention (v rotated by q is conj(q) v q) into
// the game's matrices as ToMatrix(conj(q)); translations are multiplied by the model's scale.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math3d.h"

class RigBone;
class RigCoreModel;
class RigModel;

namespace object_system {
struct object;
}
namespace morricklib {
struct simple_font;
}

namespace animation {

struct cached_vertex {
  float position[3];
  float normal[3];
  float u, v;
};
static_assert(sizeof(cached_vertex) == 32, "OpenGL reads the store with a 32-byte stride");

struct cached_submesh {
  uint32_t FirstVertex;
  uint32_t VertexCount;
  uint32_t FirstIndex;
  uint32_t IndexCount;
  float Ambient[4];
  float Diffuse[4];
  float Specular[4];
  float Shininess;
  uint32_t Texture;
};

struct vertex_store {
  std::vector<cached_vertex> Vertices;
  std::vector<uint32_t> Indices;
  std::vector<cached_submesh> Submeshes;
};

// The store of a model, or null before its first UpdateCachedRigModel.
vertex_store* GetVertexStore(RigModel* rig_model);
// Frees the store a model carries; the animation record calls it before deleting the model.
void FreeVertexStore(RigModel* rig_model);

RigModel* MakeRigModelWithAllMeshes(RigCoreModel* rig_core_model, bool keep_material_threads);
bool LoadRigMaterialTextures(RigCoreModel* rig_core_model, const char* texture_dir);
void UpdateCachedRigModel(RigModel* rig_model);

// Which fragment extension carries the highlight colour.
enum highlight_path { HIGHLIGHT_NONE = 0, HIGHLIGHT_ARB = 1, HIGHLIGHT_ATI = 2 };
highlight_path GetHighlightPath();

// draw = false leaves the GL state exactly as drawing would (materials, bound texture, stencil and
// face settings) without drawing a triangle: for a model that cannot reach a pixel of the view.
void RenderCachedRigModel(RigModel* rig_model, uint8_t id, const float* hc, float outline_width,
                          const float* outline_colour, bool draw = true);
bool RayHittestCachedRigModel(RigModel* rig_model, const vector_3* origin, const vector_3* direction,
                              bool cull_back_faces, bool any_hit, float* distance, vector_3* normal, float box_scale);
void GetRigModelBoundingBox(RigModel* rig_model, vector_3* min, vector_3* max);

// --- bone queries ---

RigBone* GetRigBone(RigModel* model, int bone_id);
RigBone* GetRigBone(RigModel* model, int bone_id, const vector_3& object_position, const matrix_3x3& object_rotation,
                    vector_3* position, matrix_3x3* rotation);
RigBone* GetRigBone(object_system::object* obj, int bone_id, vector_3* position, matrix_3x3* rotation);
RigBone* GetRigBone(RigModel* model, const char* name);
int GetRigBoneID(RigModel* model, const char* name);
int GetRigBoneID(object_system::object* obj, const char* name);
RigBone* GetRigBoneByName(object_system::object* obj, const char* name, vector_3* position, matrix_3x3* rotation);

// A bone's model-space rotation: ToMatrix of the conjugated absolute rotation.
matrix_3x3 BoneRotation(const RigBone* bone);
// A bone's model-space position: its absolute translation times the model's scale.
vector_3 BonePosition(const RigModel* model, const RigBone* bone);

float RigModelObjectLookAtDir(RigModel* looker_model, const char* head, const vector_3& object_position,
                              const matrix_3x3& object_rotation, const vector_3& direction, float w, bool apply);
float RigModelObjectLookAtDir(object_system::object* looker, const char* head, const vector_3& direction, float w,
                              bool apply);
float RigModelObjectLookAt(object_system::object* looker, const char* head, const vector_3& point, float w,
                           bool apply);
bool StuffRigBone(RigModel* model, const char* name, const matrix_3x3& rotation, const vector_3* translation);
bool StuffRigBoneAbsolute(RigModel* model, const char* name, const matrix_3x3& rotation, const vector_3* translation);

void RenderBones(RigModel* rig_model, morricklib::simple_font* font);
void RenderHardpoints(RigModel* rig_model, morricklib::simple_font* font);

}  // namespace animation
