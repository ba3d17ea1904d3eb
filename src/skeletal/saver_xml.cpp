// XML documents of the four kinds, built as a TinyXML tree and printed without a declaration so
// the file starts with the root's "<" and the data-source loader recognises it.
#include <tinyxml.h>

#include "skeletal/coreanimation.h"
#include "skeletal/corematerial.h"
#include "skeletal/coremesh.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/coretrack.h"
#include "skeletal/error.h"
#include "skeletal/loader.h"
#include "skeletal/saver.h"
#include "skeletal/xmlsupport.h"

using namespace rig_xml;

namespace {

// Used for data the XML form will not carry. The callers return through it before Save, so the
// target file and its temporary name are never touched.
bool Refuse(const std::string& filename) {
  RIG_ERROR_TEXT(RigError::FILE_WRITING_FAILED, filename);
  return false;
}

// The parent takes ownership of the new element, so the returned pointer is for filling it in only
// and must not be deleted or used once the document is gone.
TiXmlElement* Add(TiXmlNode* parent, const char* name) {
  return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

// The text is passed raw; the printer escapes characters such as & and < when the tree is written
// out.
void AddText(TiXmlNode* parent, const char* name, const std::string& text) {
  Add(parent, name)->LinkEndChild(new TiXmlText(text));
}

// The three components share one text node in the order x, y, z.
void AddVector(TiXmlNode* parent, const char* name, const RigVector& v) {
  const float f[3] = {v.x, v.y, v.z};
  AddText(parent, name, FormatFloats(f, 3));
}

// As in the binary form, w comes last.
void AddQuaternion(TiXmlNode* parent, const char* name, const RigQuaternion& q) {
  const float f[4] = {q.x, q.y, q.z, q.w};
  AddText(parent, name, FormatFloats(f, 4));
}

// The bone id is an attribute while the weight is the element's text. No count is written here;
// both callers set NUMINFLUENCES on the parent themselves.
void AddInfluences(TiXmlNode* parent, const std::vector<RigCoreSubmesh::Influence>& influences) {
  for (const RigCoreSubmesh::Influence& inf : influences) {
    TiXmlElement* e = Add(parent, "INFLUENCE");
    e->SetAttribute("ID", inf.boneId);
    e->LinkEndChild(new TiXmlText(FormatFloat(inf.weight)));
  }
}

// Prints the whole tree into memory and writes it in one go. Failing to create the file is
// reported as FILE_WRITING_FAILED too, where the binary path uses FILE_CREATION_FAILED.
bool Save(const std::string& filename, TiXmlDocument& doc) {
  TiXmlPrinter printer;
  doc.Accept(&printer);
  return RigSaver::writeWholeFile(filename, printer.Str(), RigError::FILE_WRITING_FAILED);
}

// SetAttribute takes an int, so a larger size is clamped: 3000000000 becomes 2147483647. Unlike
// the binary WriteInt, this does not make the save fail.
int Count(std::size_t n) { return n > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(n); }

}  // namespace

// Builds the complete tree before anything is written, so a name refused at the last bone still
// leaves an existing file untouched.
bool RigSaver::saveXmlCoreSkeleton(const std::string& filename, RigCoreSkeleton* skeleton) {
  TiXmlDocument doc;
  TiXmlElement* root = Add(&doc, "SKELETON");
  root->SetAttribute("VERSION", RigLoader::kSkeletonVersion);
  root->SetAttribute("NUMBONES", Count(skeleton->getVectorCoreBone().size()));
  for (const RigCoreBone* bone : skeleton->getVectorCoreBone()) {
    // The name is stored as an attribute, hence the attribute form of the test. The binary writer
    // has no such check, so a skeleton refused here can still be saved under a binary name.
    if (!SurvivesAsAttribute(bone->getName())) return Refuse(filename);
    TiXmlElement* e = Add(root, "BONE");
    e->SetAttribute("ID", bone->getId());
    e->SetAttribute("NAME", bone->getName());
    e->SetAttribute("NUMCHILDS", Count(bone->getListChildId().size()));
    AddVector(e, "TRANSLATION", bone->getTranslation());
    AddQuaternion(e, "ROTATION", bone->getRotation());
    AddVector(e, "LOCALTRANSLATION", bone->getTranslationBoneSpace());
    AddQuaternion(e, "LOCALROTATION", bone->getRotationBoneSpace());
    AddText(e, "PARENTID", std::to_string(bone->getParentId()));
    // Each child gets an element of its own, in list order, and NUMCHILDS above gives how many
    // there are. A bone without children has none.
    for (int child : bone->getListChildId()) AddText(e, "CHILDID", std::to_string(child));
  }
  return Save(filename, doc);
}

bool RigSaver::saveXmlCoreAnimation(const std::string& filename, RigCoreAnimation* animation) {
  // The reader refuses these, so they are not written.
  if (!RigLoader::isDurationReadable(animation->getDuration())) return Refuse(filename);
  TiXmlDocument doc;
  TiXmlElement* root = Add(&doc, "ANIMATION");
  root->SetAttribute("VERSION", RigLoader::kAnimationVersion);
  root->SetAttribute("DURATION", FormatFloat(animation->getDuration()));
  root->SetAttribute("NUMTRACKS", Count(animation->getListCoreTrack().size()));
  for (const RigCoreTrack* track : animation->getListCoreTrack()) {
    // A track without keyframes or with a negative bone id stops the whole save; it is not
    // skipped, which would lose data silently. The IK string is tested here because it becomes an
    // attribute below.
    if (track->getCoreKeyframeCount() < 1 || track->getCoreBoneId() < 0 || !SurvivesAsAttribute(track->ikString))
      return Refuse(filename);
    // One flag governs IKSTRING, IKTARGET and each keyframe's IKWEIGHT, so a track has either all
    // of them or none.
    bool ik = !track->ikString.empty();
    TiXmlElement* e = Add(root, "TRACK");
    e->SetAttribute("BONEID", track->getCoreBoneId());
    e->SetAttribute("NUMKEYFRAMES", track->getCoreKeyframeCount());
    e->SetAttribute("NUMEVENTSTRINGS", Count(track->eventStrings.size()));
    e->SetAttribute("NUMEVENTS", Count(track->events.size()));
    if (ik) {
      e->SetAttribute("IKSTRING", track->ikString);
      TiXmlElement* target = Add(e, "IKTARGET");
      AddVector(target, "TRANSLATION", track->ikTargetTranslation);
      AddQuaternion(target, "ROTATION", track->ikTargetRotation);
    }
    for (int i = 0; i < track->getCoreKeyframeCount(); ++i) {
      const RigCoreKeyframe* k = track->getCoreKeyframe(i);
      TiXmlElement* ke = Add(e, "KEYFRAME");
      ke->SetAttribute("TIME", FormatFloat(k->getTime()));
      AddVector(ke, "TRANSLATION", k->getTranslation());
      AddQuaternion(ke, "ROTATION", k->getRotation());
      if (ik) AddText(ke, "IKWEIGHT", FormatFloat(k->getIkWeight()));
    }
    for (const std::string& s : track->eventStrings) {
      // Event strings become element text, so they are checked with the text test and not the
      // attribute one used for names. Returning here merely drops the local document.
      if (!SurvivesAsText(s)) return Refuse(filename);
      AddText(e, "EVENT_STRING", s);
    }
    for (const RigCoreTrack::Event& ev : track->events) {
      TiXmlElement* ee = Add(e, "EVENT");
      ee->SetAttribute("TIME", FormatFloat(ev.time));
      ee->SetAttribute("INDEX", ev.stringIndex);
    }
  }
  return Save(filename, doc);
}

// Follows the order of the binary mesh writer: hardpoints first, then for each submesh its
// vertices, springs and faces. A field added to one form has to be added to the other to keep them
// equal in content.
bool RigSaver::saveXmlCoreMesh(const std::string& filename, RigCoreMesh* mesh) {
  TiXmlDocument doc;
  TiXmlElement* root = Add(&doc, "MESH");
  root->SetAttribute("VERSION", RigLoader::kMeshVersion);
  root->SetAttribute("NUMSUBMESH", mesh->getCoreSubmeshCount());
  root->SetAttribute("NUMHARDPOINTS", Count(mesh->hardpoints.size()));
  for (const RigCoreMesh::Hardpoint& h : mesh->hardpoints) {
    if (!SurvivesAsAttribute(h.name)) return Refuse(filename);
    TiXmlElement* e = Add(root, "HARDPOINT");
    e->SetAttribute("NAME", h.name);
    e->SetAttribute("NUMINFLUENCES", Count(h.influences.size()));
    AddVector(e, "TRANSLATION", h.translation);
    AddQuaternion(e, "ROTATION", h.rotation);
    AddInfluences(e, h.influences);
  }
  for (const RigCoreSubmesh* submesh : mesh->getVectorCoreSubmesh()) {
    const auto& maps = submesh->getVectorVectorTextureCoordinate();
    const auto& physical = submesh->getVectorPhysicalProperty();
    // Decides whether vertices carry a PHYSIQUE element, by the same rule as in the binary form.
    bool springs = submesh->getSpringCount() > 0;
    TiXmlElement* s = Add(root, "SUBMESH");
    s->SetAttribute("NUMVERTICES", submesh->getVertexCount());
    s->SetAttribute("NUMFACES", submesh->getFaceCount());
    s->SetAttribute("MATERIAL", submesh->getCoreMaterialThreadId());
    s->SetAttribute("NUMLODSTEPS", submesh->getLodCount());
    s->SetAttribute("NUMSPRINGS", submesh->getSpringCount());
    s->SetAttribute("NUMTEXCOORDS", Count(maps.size()));
    const auto& vertices = submesh->getVectorVertex();
    for (std::size_t v = 0; v < vertices.size(); ++v) {
      const RigCoreSubmesh::Vertex& vertex = vertices[v];
      TiXmlElement* ve = Add(s, "VERTEX");
      // The ID is the vertex's position in the vector, counted from 0.
      ve->SetAttribute("ID", static_cast<int>(v));
      ve->SetAttribute("NUMINFLUENCES", Count(vertex.vectorInfluence.size()));
      AddVector(ve, "POS", vertex.position);
      AddVector(ve, "NORM", vertex.normal);
      // Written whenever it differs from what a missing pair reads as, so nothing is lost.
      if (vertex.collapseId != -1 || vertex.faceCollapseCount != 0) {
        // The two values go as a pair: -1 with 0 writes neither, while -1 with 2 writes both, so a
        // lone COLLAPSEID or COLLAPSECOUNT does not occur.
        AddText(ve, "COLLAPSEID", std::to_string(vertex.collapseId));
        AddText(ve, "COLLAPSECOUNT", std::to_string(vertex.faceCollapseCount));
      }
      for (const auto& map : maps) {
        // A map with 2 entries in a submesh of 3 vertices gives the last vertex a default pair.
        // That keeps the number of TEXCOORD elements in each vertex equal to NUMTEXCOORDS.
        RigCoreSubmesh::TextureCoordinate tc = v < map.size() ? map[v] : RigCoreSubmesh::TextureCoordinate();
        const float uv[2] = {tc.u, tc.v};
        AddText(ve, "TEXCOORD", FormatFloats(uv, 2));
      }
      AddInfluences(ve, vertex.vectorInfluence);
      // A vertex with no physical property of its own gets weight 0, so in a submesh with springs
      // no vertex lacks the element.
      if (springs) AddText(ve, "PHYSIQUE", FormatFloat(v < physical.size() ? physical[v].weight : 0.0f));
    }
    for (const RigCoreSubmesh::Spring& spring : submesh->getVectorSpring()) {
      TiXmlElement* se = Add(s, "SPRING");
      // Both ends share one attribute separated by a space, such as "4 7".
      se->SetAttribute("VERTEXID", std::to_string(spring.vertexId[0]) + " " + std::to_string(spring.vertexId[1]));
      se->SetAttribute("COEF", FormatFloat(spring.springCoefficient));
      se->SetAttribute("LENGTH", FormatFloat(spring.idleLength));
    }
    for (const RigCoreSubmesh::Face& face : submesh->getVectorFace()) {
      TiXmlElement* fe = Add(s, "FACE");
      // The three corners are written in stored order, which must be kept because it gives the
      // face its winding.
      fe->SetAttribute("VERTEXID", std::to_string(face.vertexId[0]) + " " + std::to_string(face.vertexId[1]) + " " +
                                       std::to_string(face.vertexId[2]));
    }
  }
  return Save(filename, doc);
}

bool RigSaver::saveXmlCoreMaterial(const std::string& filename, RigCoreMaterial* material) {
  TiXmlDocument doc;
  TiXmlElement* root = Add(&doc, "MATERIAL");
  root->SetAttribute("VERSION", RigLoader::kMaterialVersion);
  root->SetAttribute("NUMMAPS", material->getMapCount());
  // This array and the next are matched by index, so a change of order in one needs the same
  // change in the other.
  const char* names[3] = {"AMBIENT", "DIFFUSE", "SPECULAR"};
  const RigCoreMaterial::Color* colours[3] = {&material->getAmbientColor(), &material->getDiffuseColor(),
                                              &material->getSpecularColor()};
  for (int i = 0; i < 3; ++i) {
    const RigCoreMaterial::Color& c = *colours[i];
    // to_string promotes the unsigned char channels to int, so they appear as numbers and not as
    // characters: opaque orange might read "255 128 0 255".
    AddText(root, names[i], std::to_string(c.red) + " " + std::to_string(c.green) + " " + std::to_string(c.blue) + " " +
                                std::to_string(c.alpha));
  }
  AddText(root, "SHININESS", FormatFloat(material->getShininess()));
  for (const RigCoreMaterial::Map& map : material->getVectorMap()) {
    // Map names are element text and may be refused after part of the tree exists; only the call
    // to Save below makes the document a file.
    if (!SurvivesAsText(map.strFilename)) return Refuse(filename);
    AddText(root, "MAP", map.strFilename);
  }
  return Save(filename, doc);
}
