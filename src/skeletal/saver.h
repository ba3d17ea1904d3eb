// Model file writers. The form follows the name: a name ending in "XSF", "XAF", "XMF" or "XRF"
// (any case) gets the XML document, any other name the binary file.
//
// A file is written under a temporary name and renamed over the target only once every write,
// the flush and the close have succeeded, so a failed save reports false and never leaves a
// half-written file under the real name. The XML writer keeps floats exact (shortest text that
// reads back as the same value) and refuses, rather than writes, what its reader would refuse.
#pragma once

#include <ostream>
#include <string>

class RigCoreAnimation;
class RigCoreBone;
class RigCoreKeyframe;
class RigCoreMaterial;
class RigCoreMesh;
class RigCoreSkeleton;
class RigCoreSubmesh;
class RigCoreTrack;

class RigSaver {
 public:
  static bool saveCoreSkeleton(const std::string& filename, RigCoreSkeleton* skeleton);
  static bool saveCoreAnimation(const std::string& filename, RigCoreAnimation* animation);
  static bool saveCoreMesh(const std::string& filename, RigCoreMesh* mesh);
  static bool saveCoreMaterial(const std::string& filename, RigCoreMaterial* material);

  static bool saveXmlCoreSkeleton(const std::string& filename, RigCoreSkeleton* skeleton);
  static bool saveXmlCoreAnimation(const std::string& filename, RigCoreAnimation* animation);
  static bool saveXmlCoreMesh(const std::string& filename, RigCoreMesh* mesh);
  static bool saveXmlCoreMaterial(const std::string& filename, RigCoreMaterial* material);

  // Binary record writers over an open stream; the name is for error texts.
  static bool saveCoreBones(std::ostream& file, const std::string& filename, const RigCoreBone& bone);
  static bool saveCoreTrack(std::ostream& file, const std::string& filename, const RigCoreTrack& track);
  static bool saveCoreKeyframe(std::ostream& file, const std::string& filename, const RigCoreKeyframe& keyframe,
                               const RigCoreTrack& track);
  static bool saveCoreSubmesh(std::ostream& file, const std::string& filename, const RigCoreSubmesh& submesh);

  // Writes `text` to `filename` through a temporary file; records code on failure.
  static bool writeWholeFile(const std::string& filename, const std::string& text, int create_code);
};
