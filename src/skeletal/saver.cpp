/*
 * Serialises skeletons, animations, meshes and materials into binary files. Each public save first
 * checks the name's ending and hands XML names to the XML writers; otherwise a lambda writes a
 * header and then the records into a memory stream, and nothing reaches the disk unless that
 * lambda returns true. Counts go ahead of the items they describe. A record writer records its own
 * error before it returns false, so the code above it passes the false up without recording a
 * second one. The field order in these functions is the file layout, so moving a write changes the
 * format.
 */
#include "skeletal/saver.h"

#include <sstream>

#include "skeletal/coreanimation.h"
#include "skeletal/corematerial.h"
#include "skeletal/coremesh.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/coretrack.h"
#include "skeletal/error.h"
#include "skeletal/loader.h"
#include "skeletal/platform.h"
#include "skeletal/tempfile.h"

namespace {

// The result is false in every case, which lets a caller record the error and leave in one return
// statement.
bool Failed(const std::string& filename) {
  RIG_ERROR_TEXT(RigError::FILE_WRITING_FAILED, filename);
  return false;
}

// True means the stream is unusable, the reverse of the write helpers. It runs before a record's
// first field, so a stream that was already bad is reported as INVALID_HANDLE and not as a failed
// write.
bool StreamBad(std::ostream& file, const std::string& filename) {
  if (file.good()) return false;
  RIG_ERROR_TEXT(RigError::INVALID_HANDLE, filename);
  return true;
}

// Stops at the first component that fails and records nothing; the caller knows the file name and
// reports the error.
bool WriteVector(std::ostream& f, const RigVector& v) {
  return RigPlatform::writeFloat(f, v.x) && RigPlatform::writeFloat(f, v.y) && RigPlatform::writeFloat(f, v.z);
}

// The scalar part w goes last, after x, y and z.
bool WriteQuaternion(std::ostream& f, const RigQuaternion& q) {
  return RigPlatform::writeFloat(f, q.x) && RigPlatform::writeFloat(f, q.y) && RigPlatform::writeFloat(f, q.z) &&
         RigPlatform::writeFloat(f, q.w);
}

// A size above 2147483647 is refused, since the cast would turn it into a wrong count. A negative
// int passed as the size converts to a huge value and fails the same test.
bool WriteInt(std::ostream& f, std::size_t n) {
  return n <= 0x7FFFFFFFu && RigPlatform::writeInteger(f, static_cast<int>(n));
}

// Exactly four bytes of the magic are written. The callers pass three-letter literals, so the
// fourth byte is the literal's terminating null: "CSF" gives C, S, F, 0.
bool WriteHeader(std::ostream& f, const char* magic, int version) {
  return RigPlatform::writeBytes(f, magic, 4) && RigPlatform::writeInteger(f, version);
}

// An empty list still writes its zero count, so the field is present in every record that has
// influences.
bool WriteInfluences(std::ostream& f, const std::vector<RigCoreSubmesh::Influence>& influences) {
  if (!WriteInt(f, influences.size())) return false;
  for (const RigCoreSubmesh::Influence& inf : influences)
    if (!RigPlatform::writeInteger(f, inf.boneId) || !RigPlatform::writeFloat(f, inf.weight)) return false;
  return true;
}

// Builds the binary file in memory, then writes it through the temporary name.
template <typename Body>
bool SaveBinary(const std::string& filename, Body body) {
  std::ostringstream out(std::ios::binary);
  // The body has already recorded what went wrong, so a second error here would only repeat it.
  if (!body(out)) return false;
  if (!out.good()) return Failed(filename);
  return RigSaver::writeWholeFile(filename, out.str(), RigError::FILE_CREATION_FAILED);
}

}  // namespace

// A failure to create the temporary file records create_code, which lets the binary and XML
// writers report it differently; later failures record FILE_WRITING_FAILED. Errors name the
// target, not the temporary file.
bool RigSaver::writeWholeFile(const std::string& filename, const std::string& text, int create_code) {
  // The suffix keeps the temporary file in the target's own directory, so the rename does not have
  // to cross file systems.
  const std::string temp = filename + ".tmp";
  const int fd = rig_file::CreateExclusive(temp);
  if (fd < 0) {
    RIG_ERROR_TEXT(create_code, filename);
    return false;
  }
  if (!rig_file::WriteAllAndClose(fd, text.data(), text.size())) {
    // From here on the temporary file is ours, so each failing path removes it and leaves the
    // target as it was.
    rig_file::Remove(temp);
    return Failed(filename);
  }
  // The rename replaces a link at the target name rather than writing through it.
  if (!rig_file::Rename(temp, filename)) {
    rig_file::Remove(temp);
    return Failed(filename);
  }
  return true;
}

// The bone's own id is not among the fields, although the XML form has it, so only the record's
// place in the file can carry it. Reordering the bones would therefore change their meaning.
bool RigSaver::saveCoreBones(std::ostream& f, const std::string& filename, const RigCoreBone& bone) {
  if (StreamBad(f, filename)) return false;
  if (!RigPlatform::writeString(f, bone.getName()) || !WriteVector(f, bone.getTranslation()) ||
      !WriteQuaternion(f, bone.getRotation()) || !WriteVector(f, bone.getTranslationBoneSpace()) ||
      !WriteQuaternion(f, bone.getRotationBoneSpace()) || !RigPlatform::writeInteger(f, bone.getParentId()) ||
      !WriteInt(f, bone.getListChildId().size()))
    return Failed(filename);
  for (int child : bone.getListChildId())
    if (!RigPlatform::writeInteger(f, child)) return Failed(filename);
  return true;
}

// Writes eight floats, or nine when the track has an IK string. Nothing in the keyframe itself
// tells which, so the track's string, written earlier, decides how keyframes are to be read.
bool RigSaver::saveCoreKeyframe(std::ostream& f, const std::string& filename, const RigCoreKeyframe& keyframe,
                                const RigCoreTrack& track) {
  if (StreamBad(f, filename)) return false;
  bool ok = RigPlatform::writeFloat(f, keyframe.getTime()) && WriteVector(f, keyframe.getTranslation()) &&
            WriteQuaternion(f, keyframe.getRotation());
  if (ok && !track.ikString.empty()) ok = RigPlatform::writeFloat(f, keyframe.getIkWeight());
  return ok || Failed(filename);
}

bool RigSaver::saveCoreTrack(std::ostream& f, const std::string& filename, const RigCoreTrack& track) {
  if (StreamBad(f, filename)) return false;
  if (!RigPlatform::writeInteger(f, track.getCoreBoneId()) || !WriteInt(f, track.getCoreKeyframeCount()) ||
      !RigPlatform::writeString(f, track.ikString))
    return Failed(filename);
  // The target is present under the same condition as the keyframes' IK weight. Both tests must
  // stay alike, or the track and its keyframes would disagree on the layout.
  if (!track.ikString.empty() &&
      (!WriteVector(f, track.ikTargetTranslation) || !WriteQuaternion(f, track.ikTargetRotation)))
    return Failed(filename);
  for (int i = 0; i < track.getCoreKeyframeCount(); ++i)
    if (!saveCoreKeyframe(f, filename, *track.getCoreKeyframe(i), track)) return false;
  // The block size is announced before the strings. Each string adds its length plus 5, so "hit"
  // and "step" give 8 + 9 = 17; with no strings it is 0.
  std::size_t block = 0;
  for (const std::string& s : track.eventStrings) block += s.size() + 5;
  if (!WriteInt(f, track.eventStrings.size()) || !WriteInt(f, block)) return Failed(filename);
  for (const std::string& s : track.eventStrings)
    if (!RigPlatform::writeString(f, s)) return Failed(filename);
  if (!WriteInt(f, track.events.size())) return Failed(filename);
  for (const RigCoreTrack::Event& e : track.events)
    if (!RigPlatform::writeFloat(f, e.time) || !RigPlatform::writeInteger(f, e.stringIndex)) return Failed(filename);
  return true;
}

bool RigSaver::saveCoreSubmesh(std::ostream& f, const std::string& filename, const RigCoreSubmesh& submesh) {
  if (StreamBad(f, filename)) return false;
  const auto& maps = submesh.getVectorVectorTextureCoordinate();
  const auto& physical = submesh.getVectorPhysicalProperty();
  // Without springs the per-vertex weight is left out altogether, so the spring count written
  // below also fixes the size of each vertex record.
  bool springs = submesh.getSpringCount() > 0;
  if (!RigPlatform::writeInteger(f, submesh.getCoreMaterialThreadId()) || !WriteInt(f, submesh.getVertexCount()) ||
      !WriteInt(f, submesh.getFaceCount()) || !RigPlatform::writeInteger(f, submesh.getLodCount()) ||
      !WriteInt(f, submesh.getSpringCount()) || !WriteInt(f, maps.size()))
    return Failed(filename);
  const auto& vertices = submesh.getVectorVertex();
  for (std::size_t v = 0; v < vertices.size(); ++v) {
    const RigCoreSubmesh::Vertex& vertex = vertices[v];
    if (!WriteVector(f, vertex.position) || !WriteVector(f, vertex.normal) ||
        !RigPlatform::writeInteger(f, vertex.collapseId) || !RigPlatform::writeInteger(f, vertex.faceCollapseCount))
      return Failed(filename);
    for (const auto& map : maps) {
      // A map shorter than the vertex list is filled up with default coordinates. Each vertex must
      // hold one pair per map, because only the number of maps is stored and not their lengths.
      RigCoreSubmesh::TextureCoordinate tc = v < map.size() ? map[v] : RigCoreSubmesh::TextureCoordinate();
      if (!RigPlatform::writeFloat(f, tc.u) || !RigPlatform::writeFloat(f, tc.v)) return Failed(filename);
    }
    if (!WriteInfluences(f, vertex.vectorInfluence)) return Failed(filename);
    // Vertices beyond the end of the physical properties get weight 0, which keeps the records
    // equally shaped.
    if (springs && !RigPlatform::writeFloat(f, v < physical.size() ? physical[v].weight : 0.0f))
      return Failed(filename);
  }
  for (const RigCoreSubmesh::Spring& s : submesh.getVectorSpring())
    if (!RigPlatform::writeInteger(f, s.vertexId[0]) || !RigPlatform::writeInteger(f, s.vertexId[1]) ||
        !RigPlatform::writeFloat(f, s.springCoefficient) || !RigPlatform::writeFloat(f, s.idleLength))
      return Failed(filename);
  for (const RigCoreSubmesh::Face& face : submesh.getVectorFace())
    for (int id : face.vertexId)
      if (!RigPlatform::writeInteger(f, id)) return Failed(filename);
  return true;
}

bool RigSaver::saveCoreSkeleton(const std::string& filename, RigCoreSkeleton* skeleton) {
  if (RigLoader::hasEnding(filename, "XSF")) return saveXmlCoreSkeleton(filename, skeleton);
  return SaveBinary(filename, [&](std::ostream& f) {
    if (!WriteHeader(f, "CSF", RigLoader::kSkeletonVersion) || !WriteInt(f, skeleton->getVectorCoreBone().size()))
      return Failed(filename);
    for (const RigCoreBone* bone : skeleton->getVectorCoreBone())
      if (!saveCoreBones(f, filename, *bone)) return false;
    return true;
  });
}

bool RigSaver::saveCoreAnimation(const std::string& filename, RigCoreAnimation* animation) {
  if (RigLoader::hasEnding(filename, "XAF")) return saveXmlCoreAnimation(filename, animation);
  // The reader refuses these, so they are not written.
  if (!RigLoader::isDurationReadable(animation->getDuration())) return Failed(filename);
  // The duration test comes before this call, so a refused animation creates no temporary file.
  bool ok = SaveBinary(filename, [&](std::ostream& f) {
    if (!WriteHeader(f, "CAF", RigLoader::kAnimationVersion) || !RigPlatform::writeFloat(f, animation->getDuration()) ||
        !WriteInt(f, animation->getListCoreTrack().size()))
      return Failed(filename);
    for (const RigCoreTrack* track : animation->getListCoreTrack())
      if (!saveCoreTrack(f, filename, *track)) return false;
    return true;
  });
  // Reached on the binary path only. The name is stored after the rename has succeeded, so a
  // failed save leaves the animation with its earlier name.
  if (ok) animation->setFilename(filename);
  return ok;
}

bool RigSaver::saveCoreMesh(const std::string& filename, RigCoreMesh* mesh) {
  if (RigLoader::hasEnding(filename, "XMF")) return saveXmlCoreMesh(filename, mesh);
  bool ok = SaveBinary(filename, [&](std::ostream& f) {
    // Both counts sit together in the header, then all hardpoints come before the first submesh.
    if (!WriteHeader(f, "CMF", RigLoader::kMeshVersion) || !WriteInt(f, mesh->getCoreSubmeshCount()) ||
        !WriteInt(f, mesh->hardpoints.size()))
      return Failed(filename);
    for (const RigCoreMesh::Hardpoint& h : mesh->hardpoints)
      if (!RigPlatform::writeString(f, h.name) || !WriteVector(f, h.translation) || !WriteQuaternion(f, h.rotation) ||
          !WriteInfluences(f, h.influences))
        return Failed(filename);
    for (const RigCoreSubmesh* submesh : mesh->getVectorCoreSubmesh())
      if (!saveCoreSubmesh(f, filename, *submesh)) return false;
    return true;
  });
  if (ok) mesh->setFilename(filename);
  return ok;
}

bool RigSaver::saveCoreMaterial(const std::string& filename, RigCoreMaterial* material) {
  if (RigLoader::hasEnding(filename, "XRF")) return saveXmlCoreMaterial(filename, material);
  bool ok = SaveBinary(filename, [&](std::ostream& f) {
    if (!WriteHeader(f, "CRF", RigLoader::kMaterialVersion)) return Failed(filename);
    for (const RigCoreMaterial::Color* c :
         {&material->getAmbientColor(), &material->getDiffuseColor(), &material->getSpecularColor()}) {
      // Copying the channels one by one fixes the byte order as red, green, blue, alpha, whatever
      // the layout of Color in memory.
      const unsigned char bytes[4] = {c->red, c->green, c->blue, c->alpha};
      if (!RigPlatform::writeBytes(f, bytes, 4)) return Failed(filename);
    }
    if (!RigPlatform::writeFloat(f, material->getShininess()) || !WriteInt(f, material->getVectorMap().size()))
      return Failed(filename);
    for (const RigCoreMaterial::Map& map : material->getVectorMap())
      if (!RigPlatform::writeString(f, map.strFilename)) return Failed(filename);
    return true;
  });
  if (ok) material->setFilename(filename);
  return ok;
}
