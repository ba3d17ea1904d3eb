/*
 * Turns files, streams and memory buffers into skeletons, animations, meshes and materials. The
 * overloads wrap their input in a data source and pass it to the data-source overload of the same
 * kind, where ReadFront picks the XML loader or the binary body. Skeleton and material bodies are
 * read here, while animation and mesh bodies are called through declarations. Objects under
 * construction sit in a unique_ptr and are released to the caller only after the last check. The
 * loading mode is shared by all loads and read as values are converted, so it has to be set before
 * a load starts.
 */
#include "skeletal/loader.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "skeletal/coreanimation.h"
#include "skeletal/corematerial.h"
#include "skeletal/coremesh.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/error.h"
#include "skeletal/loader_internal.h"
#include "skeletal/xmlsupport.h"

namespace {

// Bit set of the LOADING_MODE flags. Changing it affects later reads only; values already
// converted stay as they are.
int loading_mode = 0;

// Stands where a file name would go when the input is a data source, both in error texts and as
// the name given to the XML loaders.
const char kDataSourceName[] = "<datasource>";

// Magic words compared as one little-endian 32-bit word, NUL included.
std::uint32_t Word(const char* four) {
  // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended over the
  // higher bytes. "CSF" with its NUL gives 0x00465343. Four bytes are read, so a three-letter
  // literal is just long enough.
  return std::uint32_t(static_cast<unsigned char>(four[0])) | std::uint32_t(static_cast<unsigned char>(four[1])) << 8 |
         std::uint32_t(static_cast<unsigned char>(four[2])) << 16 |
         std::uint32_t(static_cast<unsigned char>(four[3])) << 24;
}

// True only when both strings end together, so a prefix such as "<SK" does not match "<SKE".
// tolower needs the unsigned char casts because a negative char is outside its valid range.
bool EqualsIgnoringCase(const char* a, const char* b) {
  for (; *a != 0 && *b != 0; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == 0 && *b == 0;
}

// kFailed means that ReadFront has already recorded the error, so its callers just return null.
enum class Form { kFailed, kXml, kBinary };

// Reads the first four bytes and decides the form; for binary also checks magic and version.
Form ReadFront(RigDataSource& source, const char* xml_marker, const char* magic, int last_version, int& version,
               TiXmlDocument& doc) {
  // The fifth byte stays zero and ends the string for EqualsIgnoringCase.
  char head[5] = {0, 0, 0, 0, 0};
  if (!source.readBytes(head, 4)) {
    RIG_ERROR(RigError::INVALID_FILE_FORMAT);
    return Form::kFailed;
  }
  if (EqualsIgnoringCase(head, xml_marker)) {
    // The marker bytes are already consumed, and the parser needs the document from its start.
    if (!source.rewind() || !rig_xml::ParseFromSource(doc, source)) {
      RIG_ERROR_TEXT(RigError::INVALID_FILE_FORMAT, kDataSourceName);
      return Form::kFailed;
    }
    return Form::kXml;
  }
  // Unlike the XML marker, the magic must match exactly, in case and in its fourth byte: "CSF"
  // followed by anything but zero is refused.
  if (Word(head) != Word(magic)) {
    RIG_ERROR_TEXT(RigError::INVALID_FILE_FORMAT, kDataSourceName);
    return Form::kFailed;
  }
  // A version that cannot be read is reported the same way as one out of range. For a skeleton,
  // 699 and 1000 pass while 698 and 1001 do not.
  if (!source.readInteger(version) || version < RigLoader::kEarliestVersion || version > last_version) {
    RIG_ERROR(RigError::INCOMPATIBLE_FILE_VERSION);
    return Form::kFailed;
  }
  return Form::kBinary;
}

// Reports a failed read through the source itself rather than recording a code here. The template
// parameter lets a reader of any type fail in one return statement.
template <typename T>
T* SourceError(RigDataSource& source) {
  source.setError();
  return nullptr;
}

// For data that was read but breaks a rule of the format; it records the code here and leaves the
// source's state alone.
template <typename T>
T* FormatError() {
  RIG_ERROR(RigError::INVALID_FILE_FORMAT);
  return nullptr;
}

// Bone record: name, 14 floats of pose, parent id, child count, child ids.
constexpr std::uint64_t kMinBoneBytes = 4 + 12 + 16 + 12 + 16 + 4 + 4;

}  // namespace

namespace rig_load {

// 0.7071 is both the sine and the cosine of 45 degrees, the half angle a unit quaternion holds for
// a 90 degree turn. Translation and rotation get the same turn so that the pose stays consistent.
void RotateRoot(RigVector& translation, RigQuaternion& rotation) {
  const RigQuaternion quarter_x(0.70710677f, 0.0f, 0.0f, 0.70710677f);
  rotation *= quarter_x;
  translation *= quarter_x;
}

// With the flip flag set, 0.25 becomes 0.75; otherwise the value passes through unchanged.
float MapV(float v) { return (loading_mode & RigLoader::LOADING_MODE_FLIP_V) != 0 ? 1.0f - v : v; }

}  // namespace rig_load

void RigLoader::setLoadingMode(int flags) { loading_mode = flags; }
int RigLoader::getLoadingMode() { return loading_mode; }

std::uint32_t RigLoader::hashEventString(const char* text) {
  // The FNV offset basis, which is also the result for a null pointer and for an empty string.
  std::uint32_t h = 0x811C9DC5u;
  if (text == nullptr) return h;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    unsigned char c = *p;
    // Only ASCII letters are folded, by hand, so the hash does not depend on the locale. For "A"
    // the byte becomes 0x61, the product below wraps to 0x050C5D1F, and the xor gives 0x050C5D7E,
    // the same as for "a".
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    h *= 0x01000193u;
    h ^= c;
  }
  return h;
}

bool RigLoader::hasEnding(const std::string& filename, const char* ending) {
  // With fewer than three characters the pointer below would start before the string.
  if (filename.size() < 3) return false;
  // The dot is not looked at: "walk.xsf" and "walkxsf" both match "XSF". The ending has to be
  // three letters long to match at all.
  return EqualsIgnoringCase(filename.c_str() + filename.size() - 3, ending);
}

// ---- skeleton ----

RigCoreBone* RigLoader::loadCoreBones(RigDataSource& source, int /*version*/) {
  using namespace rig_load;
  if (!source.ok()) return SourceError<RigCoreBone>(source);
  std::string name;
  RigVector translation, local_translation;
  RigQuaternion rotation, local_rotation;
  int parent_id = -1;
  // The || chain stops at the first failed read, and its order is the field order of the file.
  if (!source.readString(name) || !ReadVector(source, translation) || !ReadQuaternion(source, rotation) ||
      !ReadVector(source, local_translation) || !ReadQuaternion(source, local_rotation) ||
      !source.readInteger(parent_id) || !source.ok())
    return SourceError<RigCoreBone>(source);
  // A parent id of -1 marks a root. Only roots are turned, and their bone-space pair stays as
  // read.
  if (parent_id == -1 && (loading_mode & LOADING_MODE_ROTATE_ROOT_X) != 0) RotateRoot(translation, rotation);

  auto bone = std::make_unique<RigCoreBone>(name);
  bone->setParentId(parent_id);
  bone->setTranslation(translation);
  bone->setRotation(rotation);
  bone->setTranslationBoneSpace(local_translation);
  bone->setRotationBoneSpace(local_rotation);

  int child_count = 0;
  // Each child id takes 4 bytes, so a count of 3 needs at least 12 bytes left; a leaf bone has a
  // count of 0.
  if (!source.readInteger(child_count) || !CountFits(child_count, 4, source)) return FormatError<RigCoreBone>();
  for (int i = 0; i < child_count; ++i) {
    int child = -1;
    // Only the lower end can be tested, because this reader does not know how many bones the
    // skeleton has.
    if (!source.readInteger(child) || child < 0) return FormatError<RigCoreBone>();
    bone->addChildId(child);
  }
  return bone.release();
}

static RigCoreSkeleton* LoadSkeletonBody(RigDataSource& source, int version) {
  int bone_count = 0;
  // A skeleton needs at least one bone. With 68 bytes as the least record, a count of 10 is
  // refused when fewer than 680 bytes remain.
  if (!source.readInteger(bone_count) || bone_count < 1 || !rig_load::CountFits(bone_count, kMinBoneBytes, source))
    return FormatError<RigCoreSkeleton>();
  auto skeleton = std::make_unique<RigCoreSkeleton>();
  skeleton->getVectorCoreBone().reserve(static_cast<std::size_t>(bone_count));
  for (int id = 0; id < bone_count; ++id) {
    RigCoreBone* bone = RigLoader::loadCoreBones(source, version);
    // loadCoreBones has recorded the reason; the partly built skeleton is dropped with its
    // unique_ptr.
    if (bone == nullptr) return nullptr;
    bone->setCoreSkeleton(skeleton.get());
    skeleton->addCoreBone(bone);
    // A bone's id is its position in the file, so bones must be added in reading order for the
    // name map and the parent and child ids to agree.
    skeleton->mapCoreBoneName(id, bone->getName());
  }
  // Parent and child ids decide which bones pose from which: they must form a forest.
  if (!skeleton->isHierarchyValid()) return FormatError<RigCoreSkeleton>();
  // Has to wait until every bone is present and the hierarchy is accepted, since a bone may refer
  // to one that comes later in the file.
  skeleton->calculateState();
  return skeleton.release();
}

RigCoreSkeleton* RigLoader::loadCoreSkeleton(RigDataSource& source) {
  TiXmlDocument doc;
  int version = 0;
  // A binary file fills version and leaves doc untouched; an XML file fills doc instead.
  switch (ReadFront(source, "<SKE", "CSF", kSkeletonVersion, version, doc)) {
    case Form::kFailed: return nullptr;
    case Form::kXml: return loadXmlCoreSkeleton(kDataSourceName, doc);
    case Form::kBinary: break;
  }
  return LoadSkeletonBody(source, version);
}

// ---- material ----

static RigCoreMaterial* LoadMaterialBody(RigDataSource& source) {
  auto material = std::make_unique<RigCoreMaterial>();
  unsigned char colours[3][4];
  float shininess = 0.0f;
  // The three colours are 12 consecutive bytes, ambient, diffuse and specular, so a single read
  // fetches them.
  if (!source.readBytes(colours, sizeof colours) || !source.readFloat(shininess) || !source.ok())
    return SourceError<RigCoreMaterial>(source);
  RigCoreMaterial::Color c[3];
  for (int i = 0; i < 3; ++i) c[i] = {colours[i][0], colours[i][1], colours[i][2], colours[i][3]};
  material->setAmbientColor(c[0]);
  material->setDiffuseColor(c[1]);
  material->setSpecularColor(c[2]);
  material->setShininess(shininess);

  int map_count = 0;
  // A stored string takes at least 4 bytes even when empty, which bounds the number of maps. Zero
  // maps is accepted.
  if (!source.readInteger(map_count) || !rig_load::CountFits(map_count, 4, source))
    return FormatError<RigCoreMaterial>();
  material->reserve(map_count);
  for (int i = 0; i < map_count; ++i) {
    RigCoreMaterial::Map map;
    if (!source.readString(map.strFilename) || !source.ok()) return FormatError<RigCoreMaterial>();
    material->setMap(i, map);
  }
  return material.release();
}

RigCoreMaterial* RigLoader::loadCoreMaterial(RigDataSource& source) {
  TiXmlDocument doc;
  int version = 0;
  switch (ReadFront(source, "<MAT", "CRF", kMaterialVersion, version, doc)) {
    case Form::kFailed: return nullptr;
    case Form::kXml: return loadXmlCoreMaterial(kDataSourceName, doc);
    case Form::kBinary: break;
  }
  // The version is not passed on: the body reads the same layout for every version ReadFront
  // accepts.
  return LoadMaterialBody(source);
}

// ---- animation and mesh fronts (bodies in their own files) ----

RigCoreAnimation* LoadAnimationBody(RigDataSource& source, RigCoreSkeleton* skeleton, int version);
// Defined in another source file and declared by hand here, so a change to its parameters must be
// made in both places or linking fails.
RigCoreMesh* LoadMeshBody(RigDataSource& source, int version);

// The skeleton may be null. When given, it lets the track reader check bone ids and recognise the
// roots that the loading mode turns.
RigCoreAnimation* RigLoader::loadCoreAnimation(RigDataSource& source, RigCoreSkeleton* skeleton) {
  TiXmlDocument doc;
  int version = 0;
  switch (ReadFront(source, "<ANI", "CAF", kAnimationVersion, version, doc)) {
    case Form::kFailed: return nullptr;
    case Form::kXml: return loadXmlCoreAnimation(kDataSourceName, doc, skeleton);
    case Form::kBinary: break;
  }
  return LoadAnimationBody(source, skeleton, version);
}

RigCoreMesh* RigLoader::loadCoreMesh(RigDataSource& source) {
  TiXmlDocument doc;
  int version = 0;
  switch (ReadFront(source, "<MES", "CMF", kMeshVersion, version, doc)) {
    case Form::kFailed: return nullptr;
    case Form::kXml: return loadXmlCoreMesh(kDataSourceName, doc);
    case Form::kBinary: break;
  }
  return LoadMeshBody(source, version);
}

// ---- file, stream and memory forms ----

namespace {

struct FileCloser {
  // unique_ptr calls its deleter only for a non-null pointer, so a failed open never reaches
  // fclose.
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Opens `filename` for a binary load; records FILE_NOT_FOUND with the name when it cannot.
std::unique_ptr<std::FILE, FileCloser> OpenForLoad(const std::string& filename) {
  // Binary mode matters on Windows, where text mode would translate line endings and corrupt the
  // records.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(filename.c_str(), "rb"));
  if (!file) RIG_ERROR_TEXT(RigError::FILE_NOT_FOUND, filename);
  return file;
}

}  // namespace

RigCoreSkeleton* RigLoader::loadCoreSkeleton(const std::string& filename) {
  // Any other ending goes through ReadFront, so XML content under a different name still loads.
  if (hasEnding(filename, "XSF")) return loadXmlCoreSkeleton(filename);
  auto file = OpenForLoad(filename);
  if (!file) return nullptr;
  // The source reads through the open file, which is declared first and therefore closed only
  // after the source is gone.
  RigStdioSource source(file.get());
  return loadCoreSkeleton(source);
}

RigCoreAnimation* RigLoader::loadCoreAnimation(const std::string& filename, RigCoreSkeleton* skeleton) {
  if (hasEnding(filename, "XAF")) return loadXmlCoreAnimation(filename, skeleton);
  auto file = OpenForLoad(filename);
  if (!file) return nullptr;
  RigStdioSource source(file.get());
  RigCoreAnimation* animation = loadCoreAnimation(source, skeleton);
  // The name is stored here only for files that went through the data-source path; the XAF branch
  // has already returned.
  if (animation != nullptr) animation->setFilename(filename);
  return animation;
}

RigCoreMesh* RigLoader::loadCoreMesh(const std::string& filename) {
  if (hasEnding(filename, "XMF")) return loadXmlCoreMesh(filename);
  auto file = OpenForLoad(filename);
  if (!file) return nullptr;
  RigStdioSource source(file.get());
  RigCoreMesh* mesh = loadCoreMesh(source);
  if (mesh != nullptr) mesh->setFilename(filename);
  return mesh;
}

RigCoreMaterial* RigLoader::loadCoreMaterial(const std::string& filename) {
  if (hasEnding(filename, "XRF")) return loadXmlCoreMaterial(filename);
  auto file = OpenForLoad(filename);
  if (!file) return nullptr;
  RigStdioSource source(file.get());
  RigCoreMaterial* material = loadCoreMaterial(source);
  if (material != nullptr) material->setFilename(filename);
  return material;
}

// A stream carries no name to test, so its content alone decides between XML and binary.
RigCoreSkeleton* RigLoader::loadCoreSkeleton(std::istream& stream) {
  RigStreamSource source(stream);
  return loadCoreSkeleton(source);
}

RigCoreAnimation* RigLoader::loadCoreAnimation(std::istream& stream, RigCoreSkeleton* skeleton) {
  RigStreamSource source(stream);
  return loadCoreAnimation(source, skeleton);
}

RigCoreMesh* RigLoader::loadCoreMesh(std::istream& stream) {
  RigStreamSource source(stream);
  return loadCoreMesh(source);
}

RigCoreMaterial* RigLoader::loadCoreMaterial(std::istream& stream) {
  RigStreamSource source(stream);
  return loadCoreMaterial(source);
}

// size is in bytes. A buffer may hold XML text as well as the binary form, since it takes the same
// ReadFront path.
RigCoreSkeleton* RigLoader::loadCoreSkeleton(const void* buffer, std::uint32_t size) {
  RigBufferSource source(buffer, size);
  return loadCoreSkeleton(source);
}

RigCoreAnimation* RigLoader::loadCoreAnimation(const void* buffer, std::uint32_t size, RigCoreSkeleton* skeleton) {
  RigBufferSource source(buffer, size);
  return loadCoreAnimation(source, skeleton);
}

RigCoreMesh* RigLoader::loadCoreMesh(const void* buffer, std::uint32_t size) {
  RigBufferSource source(buffer, size);
  return loadCoreMesh(source);
}

RigCoreMaterial* RigLoader::loadCoreMaterial(const void* buffer, std::uint32_t size) {
  RigBufferSource source(buffer, size);
  return loadCoreMaterial(source);
}
