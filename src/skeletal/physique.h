// Skinning: turns a submesh's shared bind-pose geometry into posed geometry. Morph targets are
// blended first, then every vertex is moved by the bones that influence it (linear blend of each
// bone's vertex transform, weights used as stored). Results go straight into the caller's buffer
// at the caller's stride; nothing is cached and nothing is allocated per call.
//
// In a submesh with springs only the pinned vertices (physical weight exactly 0) are written:
// the others belong to the spring system.
//
// Each call first copies every bone's transform into one packed table (four columns of four
// floats: the three axes' images and the translation), then blends, per vertex, the columns of
// its bones by weight and applies the blend once to the position and the normal. That is four
// multiply-adds of four lanes per influence, which the compiler turns into vector instructions.
#pragma once

#include <vector>

class RigModel;
class RigSubmesh;

// One bone's vertex transform, column by column; the fourth lane of each column is 0.
struct alignas(16) RigPackedBone {
  float column[4][4];
};

class RigPhysique {
 public:
  explicit RigPhysique(RigModel* model) : model_(model) {}

  // Normals and tangents come out of unit length while this is on (the default).
  void setNormalization(bool on) { normalize_ = on; }

  // Strides are in bytes; below 1 they mean tightly packed (12 for vertices and normals, 16 for
  // tangent records). Each returns the number of vertices written.
  int calculateVertices(RigSubmesh* submesh, float* buffer, int stride);
  int calculateNormals(RigSubmesh* submesh, float* buffer, int stride);
  // 0 for a set that does not exist or has no tangents.
  int calculateTangentSpaces(RigSubmesh* submesh, int set_id, float* buffer, int stride);
  // Position, normal and `pairs` texture-coordinate pairs per record, one pass. The stride is
  // used as given (a negative one is refused). -1 with INVALID_HANDLE for a pair count the
  // submesh cannot supply.
  int calculateVerticesNormalsAndTexCoords(RigSubmesh* submesh, float* buffer, int stride, int pairs);

  // Reskins the submeshes that keep their own copy of the geometry (those with springs).
  void update();

 private:
  // Refreshes packed_ from the model's bones; returns the bone count.
  int packBones();

  RigModel* model_;
  bool normalize_ = true;
  std::vector<RigPackedBone> packed_;
};
