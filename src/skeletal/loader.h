// Model file loaders. Each kind (skeleton, animation, mesh, material) has a binary and an XML
// form; the data-source entry points tell them apart by the first four bytes, the file-name
// entry points by the name's last three letters ("XSF", "XAF", "XMF", "XRF": XML).
//
// Every file is outside input: each read is checked, each count is bounded by the bytes (or
// elements) left before anything is allocated, and every bone, face, spring, collapse and track
// id is validated, so a bad file is refused with an error code and never crashes. What a loader
// returns belongs to the caller; on failure it returns null and leaves one error in RigError.
#pragma once

#include <cmath>
#include <cstdint>
#include <istream>
#include <string>

class RigCoreAnimation;
class RigCoreBone;
class RigCoreKeyframe;
class RigCoreMaterial;
class RigCoreMesh;
class RigCoreSkeleton;
class RigCoreSubmesh;
class RigCoreTrack;
class RigDataSource;
class TiXmlDocument;

class RigLoader {
 public:
  enum {
    LOADING_MODE_ROTATE_ROOT_X = 1,
    LOADING_MODE_FLIP_V = 2,
  };

  // Versions each binary reader accepts, both ends included (XML: at least the lower end).
  static constexpr int kEarliestVersion = 699;
  static constexpr int kSkeletonVersion = 1000;
  static constexpr int kAnimationVersion = 1002;
  static constexpr int kMeshVersion = 1001;
  static constexpr int kMaterialVersion = 1000;
  // More texture coordinate maps per vertex than anything draws; bounds the per-map tables.
  static constexpr int kMaxTextureMaps = 32;
  // What both readers take as an animation's duration; the writers write nothing else.
  static bool isDurationReadable(float duration) { return duration > 0.0f && std::isfinite(duration); }

  static RigCoreSkeleton* loadCoreSkeleton(RigDataSource& source);
  static RigCoreAnimation* loadCoreAnimation(RigDataSource& source, RigCoreSkeleton* skeleton = nullptr);
  static RigCoreMesh* loadCoreMesh(RigDataSource& source);
  static RigCoreMaterial* loadCoreMaterial(RigDataSource& source);

  static RigCoreSkeleton* loadCoreSkeleton(const std::string& filename);
  static RigCoreAnimation* loadCoreAnimation(const std::string& filename, RigCoreSkeleton* skeleton = nullptr);
  static RigCoreMesh* loadCoreMesh(const std::string& filename);
  static RigCoreMaterial* loadCoreMaterial(const std::string& filename);

  static RigCoreSkeleton* loadCoreSkeleton(std::istream& stream);
  static RigCoreAnimation* loadCoreAnimation(std::istream& stream, RigCoreSkeleton* skeleton = nullptr);
  static RigCoreMesh* loadCoreMesh(std::istream& stream);
  static RigCoreMaterial* loadCoreMaterial(std::istream& stream);

  static RigCoreSkeleton* loadCoreSkeleton(const void* buffer, std::uint32_t size);
  static RigCoreAnimation* loadCoreAnimation(const void* buffer, std::uint32_t size,
                                             RigCoreSkeleton* skeleton = nullptr);
  static RigCoreMesh* loadCoreMesh(const void* buffer, std::uint32_t size);
  static RigCoreMaterial* loadCoreMaterial(const void* buffer, std::uint32_t size);

  // XML forms: from a parsed document (the name is used in error texts) or from a file.
  static RigCoreSkeleton* loadXmlCoreSkeleton(const std::string& filename, TiXmlDocument& doc);
  static RigCoreAnimation* loadXmlCoreAnimation(const std::string& filename, TiXmlDocument& doc,
                                                RigCoreSkeleton* skeleton = nullptr);
  static RigCoreMesh* loadXmlCoreMesh(const std::string& filename, TiXmlDocument& doc);
  static RigCoreMaterial* loadXmlCoreMaterial(const std::string& filename, TiXmlDocument& doc);
  static RigCoreSkeleton* loadXmlCoreSkeleton(const std::string& filename);
  static RigCoreAnimation* loadXmlCoreAnimation(const std::string& filename, RigCoreSkeleton* skeleton = nullptr);
  static RigCoreMesh* loadXmlCoreMesh(const std::string& filename);
  static RigCoreMaterial* loadXmlCoreMaterial(const std::string& filename);

  static void setLoadingMode(int flags);
  static int getLoadingMode();

  // Case-insensitive 32-bit FNV-1 (multiply, then xor) over the bytes up to the first zero.
  static std::uint32_t hashEventString(const char* text);
  static std::uint32_t hashEventString(const std::string& text) { return hashEventString(text.c_str()); }

  // True when the name's last three letters are `ending`, ignoring case.
  static bool hasEnding(const std::string& filename, const char* ending);

  // Record readers of the binary forms.
  static RigCoreBone* loadCoreBones(RigDataSource& source, int version);
  static RigCoreTrack* loadCoreTrack(RigDataSource& source, RigCoreSkeleton* skeleton, int version);
  // Reads one key into `keyframe`; false (and the source's error set) when it cannot.
  static bool loadCoreKeyframe(RigDataSource& source, const RigCoreTrack& track, int version,
                               RigCoreKeyframe& keyframe);
  static RigCoreSubmesh* loadCoreSubmesh(RigDataSource& source, int version);

  // Checks what skinning and drawing index with: faces, springs and collapse ids inside the
  // submesh, influences with bone ids of 0 or more. Records INVALID_FILE_FORMAT when not.
  static bool validateSubmesh(const RigCoreSubmesh& submesh);
  static bool validateMesh(const RigCoreMesh& mesh);
};
