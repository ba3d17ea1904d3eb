#include "skeletal/physique.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "skeletal/coresubmesh.h"
#include "skeletal/error.h"
#include "skeletal/mesh.h"
#include "skeletal/model.h"
#include "skeletal/skeleton.h"
#include "skeletal/submesh.h"

namespace {

static_assert(sizeof(RigVector) == 12, "internal vertex buffers are handed out as packed floats");
static_assert(sizeof(RigSubmesh::TangentSpace) == 16, "tangent records are four packed floats");

const std::vector<RigBone*> kNoBones;

const std::vector<RigBone*>& Bones(RigModel* model) {
  RigSkeleton* s = model != nullptr ? model->getSkeleton() : nullptr;
  return s != nullptr ? s->getVectorBone() : kNoBones;
}

// Strides need not be multiples of 4, so records are stored bytewise.
inline void Store(char* at, const RigVector& v) {
  const float f[3] = {v.x, v.y, v.z};
  std::memcpy(at, f, sizeof f);
}

inline void Normalize(RigVector& v) {
  // A degenerate normal stays zero rather than turning into NaNs that the lighting spreads.
  float len2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (len2 > 0.0f) v *= 1.0f / std::sqrt(len2);
}

// The morph inputs of one submesh, read once per call.
struct Morph {
  float base;
  const std::vector<float>& weights;
  const std::vector<RigCoreSubMorphTarget*>& targets;
  std::size_t count;

  explicit Morph(RigSubmesh* s)
      : base(s->getBaseWeight()),
        weights(s->getVectorMorphTargetWeight()),
        targets(s->getCoreSubmesh()->getVectorCoreSubMorphTarget()),
        count(weights.size() < targets.size() ? weights.size() : targets.size()) {}

  bool active() const { return base != 1.0f; }

  void apply(std::size_t v, RigVector& p, RigVector* n) const {
    p *= base;
    if (n != nullptr) *n *= base;
    for (std::size_t i = 0; i < count; ++i) {
      const std::vector<RigCoreSubMorphTarget::BlendVertex>& bv = targets[i]->getVectorBlendVertex();
      if (v >= bv.size()) continue;
      p += bv[v].position * weights[i];
      if (n != nullptr) *n += bv[v].normal * weights[i];
    }
  }
};

inline void AddPoint(const RigBone& b, float w, const RigVector& p, RigVector& acc) {
  const RigMatrix& m = b.getTransformMatrix();
  const RigVector& t = b.getTranslationBoneSpace();
  acc.x += w * (m.dxdx * p.x + m.dxdy * p.y + m.dxdz * p.z + t.x);
  acc.y += w * (m.dydx * p.x + m.dydy * p.y + m.dydz * p.z + t.y);
  acc.z += w * (m.dzdx * p.x + m.dzdy * p.y + m.dzdz * p.z + t.z);
}

inline void AddDirection(const RigBone& b, float w, const RigVector& d, RigVector& acc) {
  const RigMatrix& m = b.getTransformMatrix();
  acc.x += w * (m.dxdx * d.x + m.dxdy * d.y + m.dxdz * d.z);
  acc.y += w * (m.dydx * d.x + m.dydy * d.y + m.dydz * d.z);
  acc.z += w * (m.dzdx * d.x + m.dzdy * d.y + m.dzdz * d.z);
}

// An influence naming a bone the skeleton lacks contributes nothing (attachMesh refuses such
// meshes; this only keeps a hand-built submesh from reading past the bones).
inline const RigBone* BoneOf(const std::vector<RigBone*>& bones, int id) {
  return static_cast<unsigned>(id) < bones.size() ? bones[static_cast<unsigned>(id)] : nullptr;
}

// True when vertex v is written: in a spring submesh only the pinned vertices are.
inline bool Writes(bool spring_rule, const std::vector<RigCoreSubmesh::PhysicalProperty>& physical, std::size_t v) {
  return !spring_rule || (v < physical.size() && physical[v].weight == 0.0f);
}

}  // namespace

int RigPhysique::calculateVertices(RigSubmesh* submesh, float* buffer, int stride) {
  if (stride < 1) stride = 12;
  const RigCoreSubmesh* core = submesh->getCoreSubmesh();
  const std::vector<RigCoreSubmesh::Vertex>& vertices = core->getVectorVertex();
  const std::vector<RigCoreSubmesh::PhysicalProperty>& physical = core->getVectorPhysicalProperty();
  const std::vector<RigBone*>& bones = Bones(model_);
  const bool spring_rule = core->getSpringCount() > 0 && submesh->hasInternalData();
  const Morph morph(submesh);
  const int count = submesh->getVertexCount();
  char* out = reinterpret_cast<char*>(buffer);

  for (int v = 0; v < count; ++v, out += stride) {
    const RigCoreSubmesh::Vertex& vertex = vertices[v];
    RigVector p = vertex.position;
    if (morph.active()) morph.apply(v, p, nullptr);
    RigVector r = p;
    if (!vertex.vectorInfluence.empty()) {
      r.clear();
      for (const RigCoreSubmesh::Influence& in : vertex.vectorInfluence)
        if (const RigBone* b = BoneOf(bones, in.boneId)) AddPoint(*b, in.weight, p, r);
    }
    if (Writes(spring_rule, physical, v)) Store(out, r);
  }
  return count;
}

int RigPhysique::calculateNormals(RigSubmesh* submesh, float* buffer, int stride) {
  if (stride < 1) stride = 12;
  const std::vector<RigCoreSubmesh::Vertex>& vertices = submesh->getCoreSubmesh()->getVectorVertex();
  const std::vector<RigBone*>& bones = Bones(model_);
  const Morph morph(submesh);
  const int count = submesh->getVertexCount();
  char* out = reinterpret_cast<char*>(buffer);

  for (int v = 0; v < count; ++v, out += stride) {
    const RigCoreSubmesh::Vertex& vertex = vertices[v];
    RigVector p = vertex.position, n = vertex.normal;
    if (morph.active()) morph.apply(v, p, &n);
    RigVector r = n;
    if (!vertex.vectorInfluence.empty()) {
      r.clear();
      for (const RigCoreSubmesh::Influence& in : vertex.vectorInfluence)
        if (const RigBone* b = BoneOf(bones, in.boneId)) AddDirection(*b, in.weight, n, r);
    }
    if (normalize_) Normalize(r);
    Store(out, r);
  }
  return count;
}

int RigPhysique::calculateTangentSpaces(RigSubmesh* submesh, int set_id, float* buffer, int stride) {
  if (stride < 1) stride = 16;
  const RigCoreSubmesh* core = submesh->getCoreSubmesh();
  const std::vector<std::vector<RigCoreSubmesh::TangentSpace>>& sets = core->getVectorVectorTangentSpace();
  if (set_id < 0 || set_id >= static_cast<int>(sets.size())) return 0;
  const std::vector<RigCoreSubmesh::TangentSpace>& tangents = sets[set_id];
  const int count = submesh->getVertexCount();
  // A set whose tangents were never computed has nothing to skin.
  if (static_cast<int>(tangents.size()) < count) return 0;
  const std::vector<RigCoreSubmesh::Vertex>& vertices = core->getVectorVertex();
  const std::vector<RigBone*>& bones = Bones(model_);
  char* out = reinterpret_cast<char*>(buffer);

  for (int v = 0; v < count; ++v, out += stride) {
    const RigCoreSubmesh::Vertex& vertex = vertices[v];
    RigVector r = tangents[v].tangent;
    if (!vertex.vectorInfluence.empty()) {
      r.clear();
      for (const RigCoreSubmesh::Influence& in : vertex.vectorInfluence)
        if (const RigBone* b = BoneOf(bones, in.boneId)) AddDirection(*b, in.weight, tangents[v].tangent, r);
    }
    if (normalize_) Normalize(r);
    const float f[4] = {r.x, r.y, r.z, tangents[v].crossFactor};
    std::memcpy(out, f, sizeof f);
  }
  return count;
}

int RigPhysique::calculateVerticesNormalsAndTexCoords(RigSubmesh* submesh, float* buffer, int stride, int pairs) {
  const RigCoreSubmesh* core = submesh->getCoreSubmesh();
  const std::vector<std::vector<RigCoreSubmesh::TextureCoordinate>>& maps = core->getVectorVectorTextureCoordinate();
  const int map_count = static_cast<int>(maps.size());
  const int count = submesh->getVertexCount();
  if (stride < 0 || (map_count > 0 && (pairs < 0 || pairs > map_count))) {
    RIG_ERROR(RigError::INVALID_HANDLE);
    return -1;
  }
  const int copy_pairs = map_count > 0 ? pairs : 0;
  for (int i = 0; i < copy_pairs; ++i) {
    if (static_cast<int>(maps[i].size()) < count) {
      RIG_ERROR(RigError::INVALID_HANDLE);
      return -1;
    }
  }

  const std::vector<RigCoreSubmesh::Vertex>& vertices = core->getVectorVertex();
  const std::vector<RigCoreSubmesh::PhysicalProperty>& physical = core->getVectorPhysicalProperty();
  const std::vector<RigBone*>& bones = Bones(model_);
  const bool spring_rule = core->getSpringCount() > 0 && submesh->hasInternalData();
  const Morph morph(submesh);
  char* out = reinterpret_cast<char*>(buffer);

  for (int v = 0; v < count; ++v, out += stride) {
    const RigCoreSubmesh::Vertex& vertex = vertices[v];
    RigVector p = vertex.position, n = vertex.normal;
    if (morph.active()) morph.apply(v, p, &n);
    RigVector rp = p, rn = n;
    if (!vertex.vectorInfluence.empty()) {
      rp.clear();
      rn.clear();
      for (const RigCoreSubmesh::Influence& in : vertex.vectorInfluence) {
        const RigBone* b = BoneOf(bones, in.boneId);
        if (b == nullptr) continue;
        AddPoint(*b, in.weight, p, rp);
        AddDirection(*b, in.weight, n, rn);
      }
    }
    if (Writes(spring_rule, physical, v)) Store(out, rp);
    if (normalize_) Normalize(rn);
    Store(out + 12, rn);
    for (int i = 0; i < copy_pairs; ++i) {
      const RigCoreSubmesh::TextureCoordinate& tc = maps[i][v];
      const float uv[2] = {tc.u, tc.v};
      std::memcpy(out + 24 + 8 * i, uv, sizeof uv);
    }
  }
  return count;
}

void RigPhysique::update() {
  if (model_ == nullptr) return;
  for (RigMesh* mesh : model_->getVectorMesh()) {
    for (RigSubmesh* s : mesh->getVectorSubmesh()) {
      if (!s->hasInternalData()) continue;
      const int n = s->getCoreSubmesh()->getVertexCount();
      if (n == 0) continue;
      if (static_cast<int>(s->getVectorVertex().size()) < n || static_cast<int>(s->getVectorNormal().size()) < n)
        continue;
      calculateVertices(s, &s->getVectorVertex()[0].x, 12);
      calculateNormals(s, &s->getVectorNormal()[0].x, 12);
      std::vector<std::vector<RigSubmesh::TangentSpace>>& sets = s->getVectorVectorTangentSpace();
      for (std::size_t set = 0; set < sets.size(); ++set) {
        if (!s->isTangentsEnabled(static_cast<int>(set))) continue;
        // A set enabled on the core only gets its room here, once.
        if (static_cast<int>(sets[set].size()) < n) sets[set].resize(static_cast<std::size_t>(n));
        calculateTangentSpaces(s, static_cast<int>(set), &sets[set][0].tangent.x, 16);
      }
    }
  }
}
