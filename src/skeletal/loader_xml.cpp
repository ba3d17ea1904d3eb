// XML skeleton, animation and material documents. Element names ignore letter case, attribute
// names do not. Required attributes that are missing and number lists that are too short refuse
// the document rather than leave values undefined.
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <tinyxml.h>

#include "skeletal/coreanimation.h"
#include "skeletal/corematerial.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/coretrack.h"
#include "skeletal/error.h"
#include "skeletal/loader.h"
#include "skeletal/loader_internal.h"
#include "skeletal/xmlsupport.h"

using namespace rig_xml;

namespace {

// Records the error and hands back a null of the caller's pointer type, so a refusal is a single
// return statement. T appears only in the return type and cannot be deduced, so each call has to
// name it.
template <typename T>
T* Refuse(int code, const std::string& filename) {
  RIG_ERROR_TEXT(code, filename);
  return nullptr;
}

// The root of the kind, with its optional VERSION checked; null after recording the error.
const TiXmlElement* Root(TiXmlDocument& doc, const char* name, const std::string& filename, int& version) {
  const TiXmlElement* root = doc.FirstChildElement();
  if (!NameIs(root, name)) return Refuse<const TiXmlElement>(RigError::INVALID_FILE_FORMAT, filename);
  // A document without VERSION keeps 0. It skips the age check and fails each later test for 1001
  // or 1002, so it is read in the oldest form.
  version = 0;
  if (const char* v = Attr(root, "VERSION")) {
    version = ParseInt(v);
    if (version < RigLoader::kEarliestVersion)
      return Refuse<const TiXmlElement>(RigError::INCOMPATIBLE_FILE_VERSION, filename);
  }
  return root;
}

// Parses into a local array first, so v changes only when the name matches and all three numbers
// were read.
bool ReadVectorText(const TiXmlElement* e, const char* name, RigVector& v) {
  float f[3];
  if (!NameIs(e, name) || !ParseFloats(Text(e), f, 3)) return false;
  v = RigVector(f[0], f[1], f[2]);
  return true;
}

// Works like ReadVectorText with four numbers, passed to the constructor in the order written.
// Nothing is normalised here.
bool ReadQuaternionText(const TiXmlElement* e, const char* name, RigQuaternion& q) {
  float f[4];
  if (!NameIs(e, name) || !ParseFloats(Text(e), f, 4)) return false;
  q = RigQuaternion(f[0], f[1], f[2], f[3]);
  return true;
}

// Passes null through, so callers can step over several siblings without testing each one. Running
// off the end shows up at the next name test.
const TiXmlElement* Next(const TiXmlElement* e) { return e != nullptr ? e->NextSiblingElement() : nullptr; }

}  // namespace

// ---- skeleton ----

RigCoreSkeleton* RigLoader::loadXmlCoreSkeleton(const std::string& filename, TiXmlDocument& doc) {
  int version = 0;
  const TiXmlElement* root = Root(doc, "SKELETON", filename, version);
  if (root == nullptr) return nullptr;
  // Held by a unique_ptr until the end, so every refusal below also destroys the half-built
  // skeleton.
  auto skeleton = std::make_unique<RigCoreSkeleton>();
  for (const TiXmlElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
    const char* name = Attr(e, "NAME");
    if (!NameIs(e, "BONE") || name == nullptr) return Refuse<RigCoreSkeleton>(RigError::INVALID_FILE_FORMAT, filename);
    RigVector translation, local_translation;
    RigQuaternion rotation, local_rotation;
    // The first five children are taken by position, not searched for. A bone with fewer leaves
    // the later pointers null and is refused by the single test below.
    const TiXmlElement* c = e->FirstChildElement();
    const TiXmlElement* c2 = Next(c);
    const TiXmlElement* c3 = Next(c2);
    const TiXmlElement* c4 = Next(c3);
    const TiXmlElement* c5 = Next(c4);
    if (!ReadVectorText(c, "TRANSLATION", translation) || !ReadQuaternionText(c2, "ROTATION", rotation) ||
        !ReadVectorText(c3, "LOCALTRANSLATION", local_translation) ||
        !ReadQuaternionText(c4, "LOCALROTATION", local_rotation) || !NameIs(c5, "PARENTID") ||
        Text(c5) == nullptr)
      return Refuse<RigCoreSkeleton>(RigError::INVALID_FILE_FORMAT, filename);

    int parent_id = ParseInt(Text(c5));
    auto bone = std::make_unique<RigCoreBone>(name);
    bone->setParentId(parent_id);
    // A parent id of -1 marks a root bone. Only its absolute translation and rotation are turned;
    // the bone space pair stays as written. This has to come before the setters, which pass on the
    // turned values.
    if (parent_id == -1 && (getLoadingMode() & LOADING_MODE_ROTATE_ROOT_X) != 0)
      rig_load::RotateRoot(translation, rotation);
    bone->setTranslation(translation);
    bone->setRotation(rotation);
    bone->setTranslationBoneSpace(local_translation);
    bone->setRotationBoneSpace(local_rotation);
    // Whatever follows PARENTID must be a CHILDID. The ids are stored unchecked, since a child may
    // well be a bone that is read later; the hierarchy is checked once all bones are in.
    for (const TiXmlElement* child = Next(c5); child != nullptr; child = child->NextSiblingElement()) {
      if (!NameIs(child, "CHILDID") || Text(child) == nullptr)
        return Refuse<RigCoreSkeleton>(RigError::INVALID_FILE_FORMAT, filename);
      bone->addChildId(ParseInt(Text(child)));
    }
    bone->setCoreSkeleton(skeleton.get());
    // Ownership passes to the skeleton here, so the bone must be fully set up before this line.
    skeleton->addCoreBone(bone.release());
  }
  // Runs after the last bone, when parent and child ids can be compared with the full set, and
  // before calculateState, which therefore only sees a hierarchy that passed.
  if (!skeleton->isHierarchyValid()) return Refuse<RigCoreSkeleton>(RigError::INVALID_FILE_FORMAT, filename);
  // Frees the parsed nodes, so root and any text pointer taken from them are dead from here on. A
  // refused document is left uncleared.
  doc.Clear();
  skeleton->calculateState();
  return skeleton.release();
}

// ---- animation ----

namespace {

// Fills the caller's track and returns false on the first problem without recording an error; the
// caller does that. A track that failed may be partly filled and must be thrown away.
bool ReadXmlTrack(const TiXmlElement* e, int version, RigCoreSkeleton* skeleton, RigCoreTrack& track) {
  const char* bone_text = Attr(e, "BONEID");
  const char* keyframes_text = Attr(e, "NUMKEYFRAMES");
  if (!NameIs(e, "TRACK") || bone_text == nullptr || keyframes_text == nullptr) return false;
  int bone_id = ParseInt(bone_text);
  // The upper bound is known only when a skeleton is given; without one, any id from 0 up is
  // accepted. The check also guards the indexing by bone_id further down.
  if (bone_id < 0 || (skeleton != nullptr && bone_id >= skeleton->getCoreBoneCount())) return false;
  track.setCoreBoneId(bone_id);
  // The written count only has to be positive. The keys are taken as they are found, so a count of
  // 5 with 3 KEYFRAME elements gives 3 keys.
  if (ParseInt(keyframes_text) < 1) return false;
  // From version 1001 both event counts must be present, though their values are not used. From
  // 1002 IKSTRING may be present and is optional.
  if (version >= 1001 && (Attr(e, "NUMEVENTSTRINGS") == nullptr || Attr(e, "NUMEVENTS") == nullptr)) return false;
  if (version >= 1002)
    if (const char* ik = Attr(e, "IKSTRING")) track.ikString = ik;

  // Keys of a root bone get the same turn that the skeleton loader gives the bone itself, so
  // skeleton and clip should be loaded under the same mode. Without a skeleton no bone is known to
  // be a root, and the keys stay as written.
  bool rotate = (RigLoader::getLoadingMode() & RigLoader::LOADING_MODE_ROTATE_ROOT_X) != 0 && skeleton != nullptr &&
                skeleton->getVectorCoreBone()[bone_id]->getParentId() == -1;
  for (const TiXmlElement* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement()) {
    if (NameIs(c, "KEYFRAME")) {
      const char* time = Attr(c, "TIME");
      if (time == nullptr) return false;
      RigVector t;
      RigQuaternion r;
      float ik_weight = 0.0f;
      const TiXmlElement* c1 = c->FirstChildElement();
      const TiXmlElement* c2 = Next(c1);
      if (!ReadVectorText(c1, "TRANSLATION", t) || !ReadQuaternionText(c2, "ROTATION", r)) return false;
      // A track with a non-empty IKSTRING needs an IKWEIGHT as third child of every key. Otherwise
      // a third child is not looked at and the weight stays 0.
      if (!track.ikString.empty()) {
        const TiXmlElement* c3 = Next(c2);
        if (!NameIs(c3, "IKWEIGHT") || Text(c3) == nullptr) return false;
        ik_weight = ParseFloat(Text(c3));
      }
      if (rotate) rig_load::RotateRoot(t, r);
      RigCoreKeyframe keyframe;
      keyframe.setTime(ParseFloat(time));
      keyframe.setTranslation(t);
      keyframe.setRotation(r);
      keyframe.setIkWeight(ik_weight);
      track.addCoreKeyframe(keyframe);
    } else if (NameIs(c, "EVENT_STRING")) {
      const char* text = Text(c);
      if (text == nullptr) return false;
      track.eventStrings.push_back(text);
    } else if (NameIs(c, "EVENT")) {
      const char* time = Attr(c, "TIME");
      const char* index = Attr(c, "INDEX");
      if (time == nullptr || index == nullptr) return false;
      // The event keeps the address of its track, so the track must not be copied or moved
      // afterwards; the caller allocates it on the heap and hands over that same object. The hash
      // stays 0 until all strings are known.
      track.events.push_back(RigCoreTrack::Event{&track, bone_id, ParseFloat(time), ParseInt(index), 0});
    } else if (NameIs(c, "IKTARGET")) {
      const TiXmlElement* c1 = c->FirstChildElement();
      if (!ReadVectorText(c1, "TRANSLATION", track.ikTargetTranslation) ||
          !ReadQuaternionText(Next(c1), "ROTATION", track.ikTargetRotation))
        return false;
    } else {
      return false;
    }
  }
  // A track without keys has no pose to sample.
  if (track.getCoreKeyframeCount() < 1) return false;
  // Done after the loop because an EVENT may stand before the EVENT_STRING it refers to.
  for (RigCoreTrack::Event& ev : track.events) {
    // The cast turns a negative index into a huge one, -1 into 4294967295 with 32-bit ints, so one
    // comparison covers both ends. An index out of range gives hash 0 and does not refuse the
    // track.
    bool in_range = static_cast<unsigned>(ev.stringIndex) < track.eventStrings.size();
    ev.hash = in_range ? RigLoader::hashEventString(track.eventStrings[ev.stringIndex]) : 0;
  }
  return true;
}

}  // namespace

RigCoreAnimation* RigLoader::loadXmlCoreAnimation(const std::string& filename, TiXmlDocument& doc,
                                                  RigCoreSkeleton* skeleton) {
  int version = 0;
  const TiXmlElement* root = Root(doc, "ANIMATION", filename, version);
  if (root == nullptr) return nullptr;
  const char* tracks_text = Attr(root, "NUMTRACKS");
  const char* duration_text = Attr(root, "DURATION");
  if (tracks_text == nullptr || duration_text == nullptr)
    return Refuse<RigCoreAnimation>(RigError::INVALID_FILE_FORMAT, filename);
  int track_count = ParseInt(tracks_text);
  float duration = ParseFloat(duration_text);

  auto animation = std::make_unique<RigCoreAnimation>();
  // Tested before any track is read, and reported under its own error code.
  if (!RigLoader::isDurationReadable(duration))
    return Refuse<RigCoreAnimation>(RigError::INVALID_ANIMATION_DURATION, filename);
  animation->setDuration(duration);

  const TiXmlElement* e = root->FirstChildElement();
  // NUMTRACKS decides how many children are read. Too high a count is refused at the first missing
  // element, a count of 0 or less gives a clip without tracks, and children beyond the count are
  // ignored.
  for (int i = 0; i < track_count; ++i, e = Next(e)) {
    auto track = std::make_unique<RigCoreTrack>();
    if (e == nullptr || !ReadXmlTrack(e, version, skeleton, *track))
      return Refuse<RigCoreAnimation>(RigError::INVALID_FILE_FORMAT, filename);
    animation->addCoreTrack(track.release());
  }
  doc.Clear();
  return animation.release();
}

// ---- material ----

RigCoreMaterial* RigLoader::loadXmlCoreMaterial(const std::string& filename, TiXmlDocument& doc) {
  int version = 0;
  const TiXmlElement* root = Root(doc, "MATERIAL", filename, version);
  if (root == nullptr) return nullptr;
  auto material = std::make_unique<RigCoreMaterial>();
  // The order here is both the required element order and the index into colours used at the end.
  const char* names[3] = {"AMBIENT", "DIFFUSE", "SPECULAR"};
  RigCoreMaterial::Color colours[3];
  const TiXmlElement* e = root->FirstChildElement();
  for (int i = 0; i < 3; ++i, e = Next(e)) {
    int c[4];
    if (!NameIs(e, names[i]) || !ParseInts(Text(e), c, 4))
      return Refuse<RigCoreMaterial>(RigError::INVALID_FILE_FORMAT, filename);
    // Keeps the low eight bits instead of refusing: 256 becomes 0 and -1 becomes 255.
    colours[i] = {static_cast<unsigned char>(c[0] & 0xFF), static_cast<unsigned char>(c[1] & 0xFF),
                  static_cast<unsigned char>(c[2] & 0xFF), static_cast<unsigned char>(c[3] & 0xFF)};
  }
  if (!NameIs(e, "SHININESS") || Text(e) == nullptr)
    return Refuse<RigCoreMaterial>(RigError::INVALID_FILE_FORMAT, filename);
  float shininess = ParseFloat(Text(e));
  // Collected first, so that the material can reserve the final number of maps before they are set
  // by index.
  std::vector<std::string> maps;
  for (e = Next(e); e != nullptr; e = e->NextSiblingElement()) {
    const char* text = Text(e);
    if (!NameIs(e, "MAP") || text == nullptr) return Refuse<RigCoreMaterial>(RigError::INVALID_FILE_FORMAT, filename);
    maps.push_back(text);
  }
  material->setAmbientColor(colours[0]);
  material->setDiffuseColor(colours[1]);
  material->setSpecularColor(colours[2]);
  material->setShininess(shininess);
  material->reserve(static_cast<int>(maps.size()));
  for (std::size_t i = 0; i < maps.size(); ++i) material->setMap(static_cast<int>(i), {maps[i], 0});
  doc.Clear();
  return material.release();
}

// ---- file forms ----

namespace {

// The whole file, parsed; any failure to open, read or parse is reported as not found.
bool LoadDocument(TiXmlDocument& doc, const std::string& filename) {
  // A file that did not open simply yields empty text here, and the test below catches it. The
  // parser receives a plain C string, so a zero byte in the file ends the document for it.
  std::ifstream file(filename, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad() || !file.is_open() || !ParseText(doc, text.c_str())) {
    RIG_ERROR_TEXT(RigError::FILE_NOT_FOUND, filename);
    return false;
  }
  return true;
}

}  // namespace

RigCoreSkeleton* RigLoader::loadXmlCoreSkeleton(const std::string& filename) {
  TiXmlDocument doc;
  // When LoadDocument fails it has already recorded the error, so a bare null is enough.
  return LoadDocument(doc, filename) ? loadXmlCoreSkeleton(filename, doc) : nullptr;
}

RigCoreAnimation* RigLoader::loadXmlCoreAnimation(const std::string& filename, RigCoreSkeleton* skeleton) {
  TiXmlDocument doc;
  // The skeleton is passed on as given; null is allowed and only drops the bone range check and
  // the root turn.
  return LoadDocument(doc, filename) ? loadXmlCoreAnimation(filename, doc, skeleton) : nullptr;
}

RigCoreMesh* RigLoader::loadXmlCoreMesh(const std::string& filename) {
  TiXmlDocument doc;
  return LoadDocument(doc, filename) ? loadXmlCoreMesh(filename, doc) : nullptr;
}

RigCoreMaterial* RigLoader::loadXmlCoreMaterial(const std::string& filename) {
  TiXmlDocument doc;
  return LoadDocument(doc, filename) ? loadXmlCoreMaterial(filename, doc) : nullptr;
}
