/*
 * Computes posed positions, normals and tangents from a core submesh's bind-pose vertices. Each
 * calculate call packs the current bone transforms into packed_, morphs the inputs where that
 * applies, blends the bone columns per vertex and stores the result at the caller's stride. The
 * skeleton must therefore be posed and the morph weights set before a call. packed_ is scratch
 * space shared by the calls on one object, so they must not overlap in time. update() runs the
 * same functions on the submeshes' own buffers.
 */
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

// update() passes the address of the first float of these vectors with strides 12 and 16, so
// padding in either type would put the records in the wrong places.
static_assert(sizeof(RigVector) == 12, "internal vertex buffers are handed out as packed floats");
static_assert(sizeof(RigSubmesh::TangentSpace) == 16, "tangent records are four packed floats");

// Bones() returns a reference, so the empty case needs an object that outlives the call. With it,
// a null model or skeleton simply packs zero bones.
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

  // A base of exactly 1 is taken as no morphing, which lets the callers skip apply() for each
  // vertex.
  bool active() const { return base != 1.0f; }

  // Scales the bind-pose value by base, then adds each target's weighted vertex: with base 0.25,
  // one weight of 0.75, a coordinate of 4 and a target coordinate of 8, the result is 1 + 6 = 7. A
  // target with too few blend vertices for v adds nothing. n may be null when only positions are
  // wanted.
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

// Four float lanes; GCC and Clang map the arithmetic onto SSE on x86-64 (and the vector units
// of other targets), with no intrinsics to port.
typedef float Lanes __attribute__((vector_size(16)));

// The copy through memcpy accepts a float address of any alignment.
inline Lanes Load(const float* f) {
  Lanes v;
  std::memcpy(&v, f, sizeof v);
  return v;
}

// The weighted sum of a vertex's bone transforms. A vertex without influences keeps its
// bind-pose geometry (the identity); an influence naming a bone the skeleton lacks contributes
// nothing (attachMesh refuses such meshes; this only keeps a hand-built submesh from reading
// past the bones).
struct Blend {
  Lanes c0, c1, c2, c3;

  Blend(const std::vector<RigCoreSubmesh::Influence>& influences, const RigPackedBone* bones, int bone_count) {
    if (influences.empty()) {
      c0 = Lanes{1, 0, 0, 0};
      c1 = Lanes{0, 1, 0, 0};
      c2 = Lanes{0, 0, 1, 0};
      c3 = Lanes{0, 0, 0, 0};
      return;
    }
    c0 = c1 = c2 = c3 = Lanes{0, 0, 0, 0};
    for (const RigCoreSubmesh::Influence& in : influences) {
      // The unsigned comparison catches both ends at once: a boneId of -1 becomes 4294967295 and
      // is skipped like one past the last bone.
      if (static_cast<unsigned>(in.boneId) >= static_cast<unsigned>(bone_count)) continue;
      const RigPackedBone& b = bones[in.boneId];
      // Weights are not renormalized. Two unrotated bones at weight 0.5 with translations (2, 0,
      // 0) and (0, 4, 0) give c3 = (1, 2, 0), so point (1, 1, 1) moves to (2, 3, 1).
      const Lanes w = Lanes{1, 1, 1, 1} * in.weight;
      c0 += w * Load(b.column[0]);
      c1 += w * Load(b.column[1]);
      c2 += w * Load(b.column[2]);
      c3 += w * Load(b.column[3]);
    }
  }

  // c3 carries the translation, so only point() adds it; a normal or tangent must turn with the
  // bones but not shift with them.
  Lanes point(const RigVector& p) const { return c0 * p.x + c1 * p.y + c2 * p.z + c3; }
  Lanes direction(const RigVector& d) const { return c0 * d.x + c1 * d.y + c2 * d.z; }
};

inline RigVector ToVector(Lanes v) { return RigVector(v[0], v[1], v[2]); }

// As Normalize, on lanes whose fourth is 0.
inline void NormalizeLanes(Lanes& v) {
  const Lanes sq = v * v;
  const float len2 = sq[0] + sq[1] + sq[2];
  if (len2 > 0.0f) v *= 1.0f / std::sqrt(len2);
}

// True when vertex v is written: in a spring submesh only the pinned vertices are.
inline bool Writes(bool spring_rule, const std::vector<RigCoreSubmesh::PhysicalProperty>& physical, std::size_t v) {
  return !spring_rule || (v < physical.size() && physical[v].weight == 0.0f);
}

}  // namespace

// Runs at the start of each skinning call because bone transforms may have changed since the last
// one. Each column gathers one source axis: column 0 is (dxdx, dydx, dzdx), so a posed x is dxdx *
// p.x + dxdy * p.y + dxdz * p.z + t.x.
int RigPhysique::packBones() {
  const std::vector<RigBone*>& bones = Bones(model_);
  packed_.resize(bones.size());
  for (std::size_t i = 0; i < bones.size(); ++i) {
    const RigMatrix& m = bones[i]->getTransformMatrix();
    const RigVector& t = bones[i]->getTranslationBoneSpace();
    packed_[i] = RigPackedBone{{{m.dxdx, m.dydx, m.dzdx, 0.0f},
                                {m.dxdy, m.dydy, m.dzdy, 0.0f},
                                {m.dxdz, m.dydz, m.dzdz, 0.0f},
                                {t.x, t.y, t.z, 0.0f}}};
  }
  return static_cast<int>(bones.size());
}

int RigPhysique::calculateVertices(RigSubmesh* submesh, float* buffer, int stride) {
  if (stride < 1) stride = 12;
  const RigCoreSubmesh* core = submesh->getCoreSubmesh();
  const std::vector<RigCoreSubmesh::Vertex>& vertices = core->getVectorVertex();
  const std::vector<RigCoreSubmesh::PhysicalProperty>& physical = core->getVectorPhysicalProperty();
  const int bone_count = packBones();
  // Both conditions are needed: springs on the core alone do not hold vertices back when the
  // submesh has no geometry of its own, and then all positions are skinned.
  const bool spring_rule = core->getSpringCount() > 0 && submesh->hasInternalData();
  const Morph morph(submesh);
  const int count = submesh->getVertexCount();
  char* out = reinterpret_cast<char*>(buffer);

  for (int v = 0; v < count; ++v, out += stride) {
    const RigCoreSubmesh::Vertex& vertex = vertices[v];
    RigVector p = vertex.position;
    if (morph.active()) morph.apply(v, p, nullptr);
    const Blend blend(vertex.vectorInfluence, packed_.data(), bone_count);
    // A vertex left to the springs keeps its old bytes in the buffer, while out still advances, so
    // record v always starts at v * stride.
    if (Writes(spring_rule, physical, v)) Store(out, ToVector(blend.point(p)));
  }
  return count;
}

int RigPhysique::calculateNormals(RigSubmesh* submesh, float* buffer, int stride) {
  if (stride < 1) stride = 12;
  const std::vector<RigCoreSubmesh::Vertex>& vertices = submesh->getCoreSubmesh()->getVectorVertex();
  const int bone_count = packBones();
  const Morph morph(submesh);
  const int count = submesh->getVertexCount();
  char* out = reinterpret_cast<char*>(buffer);

  for (int v = 0; v < count; ++v, out += stride) {
    const RigCoreSubmesh::Vertex& vertex = vertices[v];
    RigVector p = vertex.position, n = vertex.normal;
    if (morph.active()) morph.apply(v, p, &n);
    RigVector r = ToVector(Blend(vertex.vectorInfluence, packed_.data(), bone_count).direction(n));
    // Averaging rotations shortens a normal: half of (1, 0, 0) plus half of (0, 1, 0) has a length
    // of about 0.71. With normalization off, that shorter vector is stored as it is.
    if (normalize_) Normalize(r);
    Store(out, r);
  }
  return count;
}

// Tangents follow the bones but are not morphed, and crossFactor is copied unchanged as the fourth
// float. An unknown set returns 0 without raising an error, before any bone is packed.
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
  const int bone_count = packBones();
  char* out = reinterpret_cast<char*>(buffer);

  for (int v = 0; v < count; ++v, out += stride) {
    const RigCoreSubmesh::Vertex& vertex = vertices[v];
    RigVector r = ToVector(Blend(vertex.vectorInfluence, packed_.data(), bone_count).direction(tangents[v].tangent));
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
  // A submesh without texture maps ignores pairs and gets records of position and normal only.
  const int copy_pairs = map_count > 0 ? pairs : 0;
  // All maps are checked before the first store, so a refused call leaves the buffer untouched.
  for (int i = 0; i < copy_pairs; ++i) {
    if (static_cast<int>(maps[i].size()) < count) {
      RIG_ERROR(RigError::INVALID_HANDLE);
      return -1;
    }
  }

  const std::vector<RigCoreSubmesh::Vertex>& vertices = core->getVectorVertex();
  const std::vector<RigCoreSubmesh::PhysicalProperty>& physical = core->getVectorPhysicalProperty();
  const int bone_count = packBones();
  const bool spring_rule = core->getSpringCount() > 0 && submesh->hasInternalData();
  const Morph morph(submesh);
  char* out = reinterpret_cast<char*>(buffer);

  for (int v = 0; v < count; ++v, out += stride) {
    const RigCoreSubmesh::Vertex& vertex = vertices[v];
    RigVector p = vertex.position, n = vertex.normal;
    if (morph.active()) morph.apply(v, p, &n);
    const Blend blend(vertex.vectorInfluence, packed_.data(), bone_count);
    const Lanes rp = blend.point(p);
    Lanes rn = blend.direction(n);
    if (normalize_) NormalizeLanes(rn);
    int first_pair = 0;
    if (copy_pairs > 0 && Writes(spring_rule, physical, v)) {
      // The usual record (position, normal, one pair) goes out as two 16-byte stores.
      const RigCoreSubmesh::TextureCoordinate& tc = maps[0][v];
      const Lanes uv = Lanes{tc.u, tc.v, 0.0f, 0.0f};
      // Indices 0 to 3 pick from the first operand and 4 to 7 from the second: head is (px, py,
      // pz, nx) and tail is (ny, nz, u, v), together the 32 bytes of 12 + 12 + 8. This path also
      // writes the position, so it is taken only where Writes() allows that.
      const Lanes head = __builtin_shufflevector(rp, rn, 0, 1, 2, 4);
      const Lanes tail = __builtin_shufflevector(rn, uv, 1, 2, 4, 5);
      std::memcpy(out, &head, sizeof head);
      std::memcpy(out + 16, &tail, sizeof tail);
      first_pair = 1;
    } else {
      // The normal is stored even when the position belongs to the springs.
      if (Writes(spring_rule, physical, v)) Store(out, ToVector(rp));
      Store(out + 12, ToVector(rn));
    }
    // Pair i sits at byte 24 + 8 * i, so the second pair starts at 32, right after the two block
    // stores.
    for (int i = first_pair; i < copy_pairs; ++i) {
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
      // An empty submesh must be left before the [0] accesses below, which need at least one
      // element.
      if (n == 0) continue;
      // Vectors shorter than the vertex count would be written past their end, so such a submesh
      // is skipped.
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
