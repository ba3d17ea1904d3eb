// XML mesh documents: hardpoint elements first (taken by position), then SUBMESH elements of
// VERTEX, SPRING and FACE children. Faces are stored as written: no winding rule here.
// Counts are compared with the elements actually present before storage is reserved for them.
#include <memory>
#include <tinyxml.h>

#include "skeletal/coremesh.h"
#include "skeletal/coresubmesh.h"
#include "skeletal/error.h"
#include "skeletal/loader.h"
#include "skeletal/loader_internal.h"
#include "skeletal/xmlsupport.h"

using namespace rig_xml;

namespace {

// Null stays null, so Next(Next(c)) may run past the last child and be caught by the following
// name test.
const TiXmlElement* Next(const TiXmlElement* e) { return e != nullptr ? e->NextSiblingElement() : nullptr; }

bool ReadFloatsText(const TiXmlElement* e, const char* name, float* out, int count) {
  // The name is tested first, so the text of a wrong element is never parsed. The array behind out
  // must hold at least count floats.
  return NameIs(e, name) && ParseFloats(Text(e), out, count);
}

// Reads `count` INFLUENCE elements starting at e; returns the element after them through e.
bool ReadInfluences(const TiXmlElement*& e, int count, std::vector<RigCoreSubmesh::Influence>& out) {
  // The caller must have refused a negative count already, since the cast would turn it into an
  // enormous size.
  out.resize(static_cast<std::size_t>(count));
  for (RigCoreSubmesh::Influence& inf : out) {
    const char* id = Attr(e, "ID");
    if (!NameIs(e, "INFLUENCE") || id == nullptr || Text(e) == nullptr) return false;
    inf.boneId = ParseInt(id);
    inf.weight = ParseFloat(Text(e));
    e = Next(e);
  }
  return true;
}

// Expects TRANSLATION, ROTATION, then the influences. The name of the element itself is not
// tested, and e cannot be null because the caller compared the hardpoint count with the children
// present.
bool ReadHardpoint(const TiXmlElement* e, RigCoreMesh::Hardpoint& h) {
  const char* name = Attr(e, "NAME");
  const char* count_text = Attr(e, "NUMINFLUENCES");
  if (name == nullptr || count_text == nullptr) return false;
  int count = ParseInt(count_text);
  float t[3], r[4];
  const TiXmlElement* c = e->FirstChildElement();
  // Bounds the count before ReadInfluences allocates: a claim of 1000000 influences in an element
  // with 4 children stops here. The bound is loose, as TRANSLATION and ROTATION are counted too; a
  // smaller shortage is found while the influences are read.
  if (count < 0 || count > CountChildElements(e)) return false;
  if (!ReadFloatsText(c, "TRANSLATION", t, 3) || !ReadFloatsText(Next(c), "ROTATION", r, 4)) return false;
  h.name = name;
  h.translation = RigVector(t[0], t[1], t[2]);
  h.rotation = RigQuaternion(r[0], r[1], r[2], r[3]);
  c = Next(Next(c));
  return ReadInfluences(c, count, h.influences);
}

// Reads the children strictly in order: POS, NORM, an optional collapse pair, one TEXCOORD per
// map, the influences, and PHYSIQUE if the submesh has springs. Texture coordinates go into the
// submesh before the vertex is known to be complete, so after false the whole submesh has to be
// dropped.
bool ReadVertex(const TiXmlElement* e, int map_count, bool springs, RigCoreSubmesh& submesh, int id) {
  const char* count_text = Attr(e, "NUMINFLUENCES");
  if (!NameIs(e, "VERTEX") || count_text == nullptr) return false;
  int influences = ParseInt(count_text);
  if (influences < 0 || influences > CountChildElements(e)) return false;
  RigCoreSubmesh::Vertex vertex;
  float p[3], n[3];
  const TiXmlElement* c = e->FirstChildElement();
  if (!ReadFloatsText(c, "POS", p, 3) || !ReadFloatsText(Next(c), "NORM", n, 3)) return false;
  vertex.position = RigVector(p[0], p[1], p[2]);
  vertex.normal = RigVector(n[0], n[1], n[2]);
  c = Next(Next(c));
  // The collapse pair may be missing, and the vertex then keeps its default values. A COLLAPSEID
  // without a COLLAPSECOUNT right behind it is refused.
  if (NameIs(c, "COLLAPSEID")) {
    const TiXmlElement* count = Next(c);
    if (Text(c) == nullptr || !NameIs(count, "COLLAPSECOUNT") || Text(count) == nullptr) return false;
    vertex.collapseId = ParseInt(Text(c));
    vertex.faceCollapseCount = ParseInt(Text(count));
    c = Next(count);
  }
  for (int m = 0; m < map_count; ++m, c = Next(c)) {
    float uv[2];
    if (!ReadFloatsText(c, "TEXCOORD", uv, 2)) return false;
    // Only the second coordinate goes through MapV; the first is stored as written.
    submesh.setTextureCoordinate(id, m, {uv[0], rig_load::MapV(uv[1])});
  }
  if (!ReadInfluences(c, influences, vertex.vectorInfluence)) return false;
  submesh.setVertex(id, vertex);
  // One spring in the submesh is enough to make PHYSIQUE mandatory for each of its vertices.
  // ReadInfluences has left c on the element after the last influence.
  if (springs) {
    if (!NameIs(c, "PHYSIQUE") || Text(c) == nullptr) return false;
    submesh.setPhysicalProperty(id, {ParseFloat(Text(c))});
  }
  return true;
}

RigCoreSubmesh* ReadSubmesh(const TiXmlElement* e) {
  // All six are fetched and tested for null together before any is parsed. The positions in this
  // array are the indices used for parsing below.
  const char* attrs[6] = {Attr(e, "MATERIAL"), Attr(e, "NUMVERTICES"), Attr(e, "NUMFACES"),
                          Attr(e, "NUMLODSTEPS"), Attr(e, "NUMSPRINGS"), Attr(e, "NUMTEXCOORDS")};
  if (!NameIs(e, "SUBMESH")) return nullptr;
  for (const char* a : attrs)
    if (a == nullptr) return nullptr;
  int thread_id = ParseInt(attrs[0]), vertex_count = ParseInt(attrs[1]), face_count = ParseInt(attrs[2]);
  int lod_count = ParseInt(attrs[3]), spring_count = ParseInt(attrs[4]), map_count = ParseInt(attrs[5]);
  if (vertex_count < 0 || face_count < 0 || spring_count < 0 || map_count < 0 ||
      map_count > RigLoader::kMaxTextureMaps)
    return nullptr;
  // Summed in 64 bits because int could overflow: 2147483647 vertices and 1 face make 2147483648.
  // Comparing with the real children keeps a false count from reaching reserve.
  std::int64_t elements = std::int64_t(vertex_count) + spring_count + face_count;
  if (elements > CountChildElements(e)) return nullptr;

  auto submesh = std::make_unique<RigCoreSubmesh>();
  submesh->setLodCount(lod_count);
  submesh->setCoreMaterialThreadId(thread_id);
  // Must come before the loops, which store vertices, springs and faces by index.
  submesh->reserve(vertex_count, map_count, face_count, spring_count);

  // One cursor runs through all three loops, so vertices, springs and faces must follow each other
  // in that order. If children are missing it turns null and the next reader refuses.
  const TiXmlElement* c = e->FirstChildElement();
  for (int v = 0; v < vertex_count; ++v, c = Next(c))
    if (!ReadVertex(c, map_count, spring_count > 0, *submesh, v)) return nullptr;
  for (int s = 0; s < spring_count; ++s, c = Next(c)) {
    RigCoreSubmesh::Spring spring;
    const char* ids = Attr(c, "VERTEXID");
    const char* coef = Attr(c, "COEF");
    const char* length = Attr(c, "LENGTH");
    if (!NameIs(c, "SPRING") || coef == nullptr || length == nullptr || !ParseInts(ids, spring.vertexId, 2))
      return nullptr;
    spring.springCoefficient = ParseFloat(coef);
    spring.idleLength = ParseFloat(length);
    submesh->setSpring(s, spring);
  }
  for (int f = 0; f < face_count; ++f, c = Next(c)) {
    RigCoreSubmesh::Face face;
    // The three vertex indices are kept in the order written and are not compared with the vertex
    // count here.
    if (!NameIs(c, "FACE") || !ParseInts(Attr(c, "VERTEXID"), face.vertexId, 3)) return nullptr;
    submesh->setFace(f, face);
  }
  return submesh.release();
}

}  // namespace

RigCoreMesh* RigLoader::loadXmlCoreMesh(const std::string& filename, TiXmlDocument& doc) {
  auto refuse = [&](int code) -> RigCoreMesh* {
    RIG_ERROR_TEXT(code, filename);
    return nullptr;
  };
  const TiXmlElement* root = doc.FirstChildElement();
  if (!NameIs(root, "MESH")) return refuse(RigError::INVALID_FILE_FORMAT);
  int version = 0;
  if (const char* v = Attr(root, "VERSION")) {
    version = ParseInt(v);
    if (version < kEarliestVersion) return refuse(RigError::INCOMPATIBLE_FILE_VERSION);
  }
  const char* submesh_text = Attr(root, "NUMSUBMESH");
  if (submesh_text == nullptr) return refuse(RigError::INVALID_FILE_FORMAT);
  int submesh_count = ParseInt(submesh_text);
  int hardpoint_count = 0;
  // Documents older than 1001, or without a version, have no hardpoints; a NUMHARDPOINTS attribute
  // in them is not read.
  if (version >= 1001) {
    const char* h = Attr(root, "NUMHARDPOINTS");
    if (h == nullptr) return refuse(RigError::INVALID_FILE_FORMAT);
    hardpoint_count = ParseInt(h);
  }
  std::int64_t children = CountChildElements(root);
  // A negative submesh count counts as 0 here, and the submesh loop then does not run. The sum is
  // 64 bits wide so that two large counts cannot wrap round and pass.
  if (hardpoint_count < 0 || hardpoint_count + std::int64_t(submesh_count > 0 ? submesh_count : 0) > children)
    return refuse(RigError::INVALID_FILE_FORMAT);

  auto mesh = std::make_unique<RigCoreMesh>();
  const TiXmlElement* e = root->FirstChildElement();
  // Sized once and then filled in place, so the references handed to ReadHardpoint stay valid. The
  // position in the document becomes the hardpoint's index.
  mesh->hardpoints.resize(static_cast<std::size_t>(hardpoint_count));
  for (RigCoreMesh::Hardpoint& h : mesh->hardpoints) {
    if (!ReadHardpoint(e, h)) return refuse(RigError::INVALID_FILE_FORMAT);
    e = Next(e);
  }
  for (int i = 0; i < submesh_count; ++i, e = Next(e)) {
    RigCoreSubmesh* submesh = ReadSubmesh(e);
    if (submesh == nullptr) return refuse(RigError::INVALID_FILE_FORMAT);
    // ReadSubmesh returned an owning raw pointer; it is handed to the mesh at once, with no return
    // in between that could leak it.
    mesh->addCoreSubmesh(submesh);
  }
  // Runs on the finished mesh, when hardpoints, vertices and faces can be looked at together. On
  // refusal the unique_ptr destroys all of it.
  if (!validateMesh(*mesh)) {
    RigError::setLastError(RigError::INVALID_FILE_FORMAT, __FILE__, __LINE__, filename);
    return nullptr;
  }
  // Reached only on success; root and e point into the cleared document and must not be used after
  // this.
  doc.Clear();
  return mesh.release();
}
