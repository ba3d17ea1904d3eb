/*
 * Gives a drawing loop read access to one selected submesh at a time: its geometry, faces and
 * material. beginRendering() or selectMeshSubmesh() must set selected_ first, since the submesh
 * getters go through selection(), which raises INVALID_HANDLE when it is null. Geometry takes one
 * of two routes: a submesh with internal data has its stored arrays copied out, and others are
 * skinned by the model's physique straight into the caller's buffer. Material getters look up the
 * core material by the submesh's id and fall back to fixed defaults.
 */
#include "skeletal/renderer.h"

#include <cstring>
#include <vector>

#include "skeletal/corematerial.h"
#include "skeletal/coremodel.h"
#include "skeletal/coresubmesh.h"
#include "skeletal/error.h"
#include "skeletal/mesh.h"
#include "skeletal/model.h"
#include "skeletal/physique.h"
#include "skeletal/submesh.h"

namespace {

void Put(unsigned char* out, unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
  out[0] = r;
  out[1] = g;
  out[2] = b;
  out[3] = a;
}

void Put(unsigned char* out, const RigCoreMaterial::Color& c) { Put(out, c.red, c.green, c.blue, c.alpha); }

// Copies `count` records of `size` bytes: one block when the stride is the record size (or
// unset), else record by record.
void CopyRecords(const void* from, std::size_t size, int count, void* to, int stride) {
  if (count <= 0) return;
  // Packed records need a single memcpy. Otherwise, with size 12 and stride 32, record 1 lands at
  // byte 32 and bytes 12 to 31 stay as the caller left them.
  if (stride < 1 || static_cast<std::size_t>(stride) == size) {
    std::memcpy(to, from, size * static_cast<std::size_t>(count));
    return;
  }
  const char* in = static_cast<const char*>(from);
  char* out = static_cast<char*>(to);
  for (int i = 0; i < count; ++i, in += size, out += stride) std::memcpy(out, in, size);
}

}  // namespace

// Selects submesh 0 of the first mesh. With no model or no meshes it returns early and leaves the
// earlier selection in place.
bool RigRenderer::beginRendering() {
  if (model_ == nullptr || model_->getVectorMesh().empty()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return false;
  }
  selected_ = model_->getVectorMesh()[0]->getSubmesh(0);
  return selected_ != nullptr;
}

int RigRenderer::getMeshCount() const { return model_ != nullptr ? static_cast<int>(model_->getVectorMesh().size()) : 0; }

int RigRenderer::getSubmeshCount(int mesh_id) const {
  // getMeshCount() is 0 for a null model, so this range check also keeps the line below from
  // dereferencing one.
  if (mesh_id < 0 || mesh_id >= getMeshCount()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return 0;
  }
  return model_->getVectorMesh()[mesh_id]->getSubmeshCount();
}

// A bad mesh id leaves the previous selection standing, but a null result from getSubmesh()
// replaces it, and later getters then raise INVALID_HANDLE.
bool RigRenderer::selectMeshSubmesh(int mesh_id, int submesh_id) {
  if (mesh_id < 0 || mesh_id >= getMeshCount()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return false;
  }
  selected_ = model_->getVectorMesh()[mesh_id]->getSubmesh(submesh_id);
  return selected_ != nullptr;
}

RigSubmesh* RigRenderer::selection() const {
  if (selected_ == nullptr) RIG_ERROR(RigError::INVALID_HANDLE);
  return selected_;
}

int RigRenderer::getVertexCount() const {
  RigSubmesh* s = selection();
  return s != nullptr ? s->getVertexCount() : 0;
}

int RigRenderer::getFaceCount() const {
  RigSubmesh* s = selection();
  return s != nullptr ? s->getFaceCount() : 0;
}

int RigRenderer::getFaces(int* buffer) const {
  RigSubmesh* s = selection();
  return s != nullptr ? s->getFaces(buffer) : 0;
}

bool RigRenderer::isTangentsEnabled(int set_id) const {
  RigSubmesh* s = selection();
  return s != nullptr && s->isTangentsEnabled(set_id);
}

// The flag lives in the model's physique, so it also governs RigPhysique::update(). Normals
// already stored in a submesh do not change until they are computed again.
void RigRenderer::setNormalization(bool on) {
  if (model_ != nullptr && model_->getPhysique() != nullptr) model_->getPhysique()->setNormalization(on);
}

int RigRenderer::getNormals(float* buffer, int stride) const {
  RigSubmesh* s = selection();
  if (s == nullptr) return 0;
  // Only submeshes without their own arrays are skinned here; the stored normals hold whatever was
  // last written to them, so they must be updated before this call.
  if (!s->hasInternalData()) return model_->getPhysique()->calculateNormals(s, buffer, stride);
  const int count = s->getVertexCount();
  CopyRecords(s->getVectorNormal().data(), sizeof(RigVector), count, buffer, stride);
  return count;
}

// Texture coordinates are not animated, so they come straight from the core submesh. Failure is
// -1, which keeps it distinct from 0 for an empty submesh.
int RigRenderer::getTextureCoordinates(int set_id, float* buffer, int stride) const {
  RigSubmesh* s = selection();
  if (s == nullptr) return -1;
  const auto& maps = s->getCoreSubmesh()->getVectorVectorTextureCoordinate();
  const int count = s->getVertexCount();
  // A map shorter than the vertex count is refused, because the copy reads count records from it.
  if (set_id < 0 || set_id >= static_cast<int>(maps.size()) || static_cast<int>(maps[set_id].size()) < count) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return -1;
  }
  CopyRecords(maps[set_id].data(), sizeof(RigCoreSubmesh::TextureCoordinate), count, buffer, stride);
  return count;
}

int RigRenderer::getTangentSpaces(int set_id, float* buffer, int stride) const {
  RigSubmesh* s = selection();
  if (s == nullptr) return -1;
  const int sets = static_cast<int>(s->getCoreSubmesh()->getVectorVectorTangentSpace().size());
  // The set must exist on the core and also be enabled on this submesh; either failure gives -1.
  if (set_id < 0 || set_id >= sets || !s->isTangentsEnabled(set_id)) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return -1;
  }
  const int count = s->getVertexCount();
  const std::vector<std::vector<RigSubmesh::TangentSpace>>& own = s->getVectorVectorTangentSpace();
  // A spring submesh whose own set has not been filled yet is skinned directly instead.
  if (!s->hasInternalData() || set_id >= static_cast<int>(own.size()) ||
      static_cast<int>(own[set_id].size()) < count)
    return model_->getPhysique()->calculateTangentSpaces(s, set_id, buffer, stride);
  CopyRecords(own[set_id].data(), sizeof(RigSubmesh::TangentSpace), count, buffer, stride);
  return count;
}

int RigRenderer::getVerticesNormalsAndTexCoords(float* buffer, int stride, int pairs) const {
  RigSubmesh* s = selection();
  if (s == nullptr) return -1;
  if (!s->hasInternalData()) return model_->getPhysique()->calculateVerticesNormalsAndTexCoords(s, buffer, stride, pairs);

  const auto& maps = s->getCoreSubmesh()->getVectorVectorTextureCoordinate();
  const int map_count = static_cast<int>(maps.size());
  const int count = s->getVertexCount();
  // The same limits as in RigPhysique::calculateVerticesNormalsAndTexCoords(), so both routes
  // refuse the same requests. Keep the two in step.
  if (stride < 0 || (map_count > 0 && (pairs < 0 || pairs > map_count))) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return -1;
  }
  const int copy_pairs = map_count > 0 ? pairs : 0;
  for (int i = 0; i < copy_pairs; ++i)
    if (static_cast<int>(maps[i].size()) < count) {
      RIG_ERROR(RigError::INVALID_HANDLE);
      return -1;
    }
  const std::vector<RigVector>& vertices = s->getVectorVertex();
  const std::vector<RigVector>& normals = s->getVectorNormal();
  char* out = reinterpret_cast<char*>(buffer);
  // Uses the same layout as the skinned route: position at byte 0, normal at 12, pair i at 24 + 8
  // * i. Every stored position is copied, including those of vertices that are not pinned. A
  // stride of 0 is used as given and does not mean packed.
  for (int v = 0; v < count; ++v, out += stride) {
    std::memcpy(out, &vertices[v], 12);
    std::memcpy(out + 12, &normals[v], 12);
    for (int i = 0; i < copy_pairs; ++i) std::memcpy(out + 24 + 8 * i, &maps[i][v], 8);
  }
  return count;
}

// Returns null when nothing is selected or the model has no core, so each caller needs its own
// fallback. Only the missing selection raises an error here.
RigCoreMaterial* RigRenderer::material() const {
  RigSubmesh* s = selection();
  if (s == nullptr || model_->getCoreModel() == nullptr) return nullptr;
  return model_->getCoreModel()->getCoreMaterial(s->getCoreMaterialId());
}

void RigRenderer::getAmbientColor(unsigned char* color) const {
  if (RigCoreMaterial* m = material())
    Put(color, m->getAmbientColor());
  else
    Put(color, 0, 0, 0, 0);
}

// Without a material the color is a light grey, with alpha at 192 as well.
void RigRenderer::getDiffuseColor(unsigned char* color) const {
  if (RigCoreMaterial* m = material())
    Put(color, m->getDiffuseColor());
  else
    Put(color, 192, 192, 192, 192);
}

void RigRenderer::getSpecularColor(unsigned char* color) const {
  if (RigCoreMaterial* m = material())
    Put(color, m->getSpecularColor());
  else
    Put(color, 255, 255, 255, 0);
}

float RigRenderer::getShininess() const {
  RigCoreMaterial* m = material();
  return m != nullptr ? m->getShininess() : 50.0f;
}

int RigRenderer::getMapCount() const {
  RigCoreMaterial* m = material();
  return m != nullptr ? m->getMapCount() : 0;
}

// Returns 0 both without a material and for a map_id outside the material's maps, but only the bad
// id raises INVALID_HANDLE at this point.
std::uintptr_t RigRenderer::getMapUserData(int map_id) const {
  RigCoreMaterial* m = material();
  if (m == nullptr) return 0;
  if (map_id < 0 || map_id >= m->getMapCount()) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return 0;
  }
  return m->getVectorMap()[map_id].userData;
}
