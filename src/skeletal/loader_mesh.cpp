// Binary mesh files ("CMF"): hardpoints (from version 1001), then submeshes of vertices,
// springs and faces. The first face of a submesh decides its winding: when that face turns
// against its first vertex's normal, every face of the submesh is stored with two ids swapped.
#include <memory>

#include "skeletal/coremesh.h"
#include "skeletal/coresubmesh.h"
#include "skeletal/error.h"
#include "skeletal/loader.h"
#include "skeletal/loader_internal.h"

namespace {

template <typename T>
T* SourceError(RigDataSource& source) {
  source.setError();
  return nullptr;
}

template <typename T>
T* FormatError() {
  RIG_ERROR(RigError::INVALID_FILE_FORMAT);
  return nullptr;
}

// Bone id and weight.
constexpr std::uint64_t kInfluenceBytes = 8;
// Length of the name, translation, rotation and influence count: 36 bytes for a hardpoint with an
// empty name and no influences.
constexpr std::uint64_t kHardpointBytes = 4 + 12 + 16 + 4;
// The six integers that open each submesh.
constexpr std::uint64_t kSubmeshHeaderBytes = 24;
// Two vertex ids, the coefficient and the idle length.
constexpr std::uint64_t kSpringBytes = 16;
constexpr std::uint64_t kFaceBytes = 12;

// Reads `count` bone influences; a negative or oversized count is a format error.
bool ReadInfluences(RigDataSource& source, std::vector<RigCoreSubmesh::Influence>& out) {
  int count = 0;
  // Checked before the resize, so a forged count cannot cause a large allocation. A count of 0
  // leaves an empty list. Nothing is recorded on failure; the callers turn false into a format
  // error.
  if (!source.readInteger(count) || !rig_load::CountFits(count, kInfluenceBytes, source)) return false;
  out.resize(static_cast<std::size_t>(count));
  for (RigCoreSubmesh::Influence& inf : out)
    if (!source.readInteger(inf.boneId) || !source.readFloat(inf.weight) || !source.ok()) return false;
  return true;
}

}  // namespace

// Reads header, vertices, springs and faces in that fixed order, then lets validateSubmesh check
// the ids that were stored unchecked.
RigCoreSubmesh* RigLoader::loadCoreSubmesh(RigDataSource& source, int /*version*/) {
  using namespace rig_load;
  if (!source.ok()) return SourceError<RigCoreSubmesh>(source);
  int thread_id = 0, vertex_count = 0, face_count = 0, lod_count = 0, spring_count = 0, map_count = 0;
  if (!source.readInteger(thread_id) || !source.readInteger(vertex_count) || !source.readInteger(face_count) ||
      !source.readInteger(lod_count) || !source.readInteger(spring_count) || !source.readInteger(map_count) ||
      !source.ok())
    return SourceError<RigCoreSubmesh>(source);
  // lod_count may equal vertex_count but not exceed it. The limit on map_count also keeps the size
  // computed below small.
  if (vertex_count < 0 || face_count < 0 || lod_count < 0 || lod_count > vertex_count || spring_count < 0 ||
      map_count < 0 || map_count > kMaxTextureMaps)
    return FormatError<RigCoreSubmesh>();
  // Every record has a least size, so the counts together must fit in what is left.
  std::uint64_t vertex_bytes =
      12 + 12 + 4 + 4 + 8 * static_cast<std::uint64_t>(map_count) + 4 + (spring_count > 0 ? 4 : 0);
  // With two maps and springs present a vertex takes at least 56 bytes, so 100 vertices, 10
  // springs and 50 faces need 5600 + 160 + 600 = 6360. The 64-bit arithmetic cannot overflow: a
  // vertex is at most 296 bytes here and the counts fit in 31 bits.
  std::uint64_t needed = vertex_bytes * static_cast<std::uint64_t>(vertex_count) +
                         kSpringBytes * static_cast<std::uint64_t>(spring_count) +
                         kFaceBytes * static_cast<std::uint64_t>(face_count);
  if (needed > source.getRemaining()) return FormatError<RigCoreSubmesh>();

  auto submesh = std::make_unique<RigCoreSubmesh>();
  submesh->setLodCount(lod_count);
  submesh->setCoreMaterialThreadId(thread_id);
  // Sizes the submesh from the checked counts before the loops below store by index.
  submesh->reserve(vertex_count, map_count, face_count, spring_count);
  for (int m = 0; m < map_count; ++m) submesh->enableTangents(m, false);

  for (int v = 0; v < vertex_count; ++v) {
    RigCoreSubmesh::Vertex vertex;
    // The collapse values are stored as read; their range is tested at the end by validateSubmesh.
    if (!ReadVector(source, vertex.position) || !ReadVector(source, vertex.normal) ||
        !source.readInteger(vertex.collapseId) || !source.readInteger(vertex.faceCollapseCount) || !source.ok())
      return SourceError<RigCoreSubmesh>(source);
    for (int m = 0; m < map_count; ++m) {
      RigCoreSubmesh::TextureCoordinate tc;
      if (!source.readFloat(tc.u) || !source.readFloat(tc.v) || !source.ok())
        return SourceError<RigCoreSubmesh>(source);
      // Converted on the way in, so the submesh holds coordinates that already follow the loading
      // mode.
      tc.v = MapV(tc.v);
      submesh->setTextureCoordinate(v, m, tc);
    }
    if (!ReadInfluences(source, vertex.vectorInfluence)) return FormatError<RigCoreSubmesh>();
    submesh->setVertex(v, vertex);
    // The weight is in the file only when the submesh has springs; reading it otherwise would take
    // the first bytes of the next record.
    if (spring_count > 0) {
      RigCoreSubmesh::PhysicalProperty p;
      if (!source.readFloat(p.weight) || !source.ok()) return SourceError<RigCoreSubmesh>(source);
      submesh->setPhysicalProperty(v, p);
    }
  }

  for (int s = 0; s < spring_count; ++s) {
    RigCoreSubmesh::Spring spring;
    if (!source.readInteger(spring.vertexId[0]) || !source.readInteger(spring.vertexId[1]) ||
        !source.readFloat(spring.springCoefficient) || !source.readFloat(spring.idleLength) || !source.ok())
      return SourceError<RigCoreSubmesh>(source);
    submesh->setSpring(s, spring);
  }

  // The faces look up stored positions and normals, so all vertices must be set before this point.
  const std::vector<RigCoreSubmesh::Vertex>& vertices = submesh->getVectorVertex();
  bool flip = false;
  for (int f = 0; f < face_count; ++f) {
    RigCoreSubmesh::Face face;
    if (!source.readInteger(face.vertexId[0]) || !source.readInteger(face.vertexId[1]) ||
        !source.readInteger(face.vertexId[2]) || !source.ok())
      return SourceError<RigCoreSubmesh>(source);
    // Cannot wait for validateSubmesh, because the first face indexes the vertices just below. It
    // also refuses any face in a submesh without vertices.
    for (int id : face.vertexId)
      if (id < 0 || id >= vertex_count) return FormatError<RigCoreSubmesh>();
    if (f == 0) {
      const RigVector& p0 = vertices[face.vertexId[0]].position;
      const RigVector& p1 = vertices[face.vertexId[1]].position;
      const RigVector& p2 = vertices[face.vertexId[2]].position;
      // Taking % as the cross and * as the dot product, the points (0,0,0), (1,0,0), (0,1,0) give
      // n = (0,0,-1). A vertex normal of (0,0,1) makes the product -1 and keeps the order; a
      // normal of (0,0,-1) makes it 1 and sets flip.
      RigVector n = (p0 - p1) % (p2 - p1);
      // A zero-area first face has no direction and leaves the winding as read.
      if (n.normalize() > 0.0f && n * vertices[face.vertexId[0]].normal > 0.0f) flip = true;
    }
    // Ids 0, 1, 2 become 0, 2, 1, which reverses the winding and keeps the first vertex. The
    // result from face 0 holds for the whole loop.
    if (flip) std::swap(face.vertexId[1], face.vertexId[2]);
    submesh->setFace(f, face);
  }
  // The validator has recorded the error itself.
  if (!validateSubmesh(*submesh)) return nullptr;
  return submesh.release();
}

// Works on the finished object alone, so it does not matter how the submesh was filled.
bool RigLoader::validateSubmesh(const RigCoreSubmesh& submesh) {
  int n = submesh.getVertexCount();
  int faces = submesh.getFaceCount();
  auto bad = [] {
    RIG_ERROR(RigError::INVALID_FILE_FORMAT);
    return false;
  };
  if (submesh.getLodCount() < 0 || submesh.getLodCount() > n) return bad();
  for (const RigCoreSubmesh::Vertex& v : submesh.getVectorVertex()) {
    // With 4 vertices, -1 to 3 pass. -1 is the only value outside the vertex range that is
    // accepted.
    if (v.collapseId < -1 || v.collapseId >= n) return bad();
    // Equality passes, since this is a number of faces and not an index.
    if (v.faceCollapseCount < 0 || v.faceCollapseCount > faces) return bad();
    // Only the sign can be checked, because a mesh has no skeleton here to give the number of
    // bones.
    for (const RigCoreSubmesh::Influence& inf : v.vectorInfluence)
      if (inf.boneId < 0) return bad();
  }
  for (const RigCoreSubmesh::Face& f : submesh.getVectorFace())
    for (int id : f.vertexId)
      if (id < 0 || id >= n) return bad();
  for (const RigCoreSubmesh::Spring& s : submesh.getVectorSpring())
    for (int id : s.vertexId)
      if (id < 0 || id >= n) return bad();
  return true;
}

// Checks the hardpoints first, then each submesh, and stops at the first fault, so one error is
// recorded.
bool RigLoader::validateMesh(const RigCoreMesh& mesh) {
  for (const RigCoreMesh::Hardpoint& h : mesh.hardpoints)
    for (const RigCoreSubmesh::Influence& inf : h.influences)
      if (inf.boneId < 0) {
        RIG_ERROR(RigError::INVALID_FILE_FORMAT);
        return false;
      }
  for (const RigCoreSubmesh* s : mesh.getVectorCoreSubmesh())
    if (!validateSubmesh(*s)) return false;
  return true;
}

RigCoreMesh* LoadMeshBody(RigDataSource& source, int version) {
  using namespace rig_load;
  int submesh_count = 0, hardpoint_count = 0;
  if (!source.readInteger(submesh_count)) return FormatError<RigCoreMesh>();
  // Before version 1001 the count is absent and stays 0, so the checks and the loop below pass
  // over hardpoints.
  if (version >= 1001 && !source.readInteger(hardpoint_count)) return FormatError<RigCoreMesh>();
  if (!CountFits(hardpoint_count, kHardpointBytes, source)) return FormatError<RigCoreMesh>();
  // Both counts are checked before anything is allocated. A submesh count of 0 gives a mesh
  // without submeshes.
  if (submesh_count > 0 && !CountFits(submesh_count, kSubmeshHeaderBytes, source)) return FormatError<RigCoreMesh>();

  auto mesh = std::make_unique<RigCoreMesh>();
  mesh->hardpoints.resize(static_cast<std::size_t>(hardpoint_count));
  for (RigCoreMesh::Hardpoint& h : mesh->hardpoints) {
    if (!source.readString(h.name) || !ReadVector(source, h.translation) || !ReadQuaternion(source, h.rotation))
      return SourceError<RigCoreMesh>(source);
    if (!ReadInfluences(source, h.influences)) return FormatError<RigCoreMesh>();
    if (!source.ok()) return SourceError<RigCoreMesh>(source);
  }
  for (int i = 0; i < submesh_count; ++i) {
    RigCoreSubmesh* submesh = RigLoader::loadCoreSubmesh(source, version);
    // The submesh reader has already reported why; the mesh built so far is dropped.
    if (submesh == nullptr) return nullptr;
    mesh->addCoreSubmesh(submesh);
  }
  // The submeshes were validated as they were read, but the bone ids of the hardpoints are checked
  // only here.
  if (!RigLoader::validateMesh(*mesh)) return nullptr;
  return mesh.release();
}
