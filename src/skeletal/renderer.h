// The window drawing code reads a posed model through: walk the meshes and submeshes by index,
// select one, and ask for its counts, faces, skinned vertex data (computed on the spot by the
// physique, or copied from a spring submesh's own buffers), texture coordinates, tangents and
// material. Knows nothing of any graphics interface and caches nothing.
//
// Every per-submesh query needs a selection; without one it records INVALID_HANDLE and answers
// as for a failure (0, -1, false, or the no-material defaults), writing nothing.
#pragma once

#include <cstdint>

class RigCoreMaterial;
class RigModel;
class RigSubmesh;

class RigRenderer {
 public:
  explicit RigRenderer(RigModel* model) : model_(model) {}
  explicit RigRenderer(const RigRenderer* other) : model_(other->model_), selected_(other->selected_) {}

  bool beginRendering();
  void endRendering() { selected_ = nullptr; }
  int getMeshCount() const;
  int getSubmeshCount(int mesh_id) const;
  bool selectMeshSubmesh(int mesh_id, int submesh_id);
  RigSubmesh* getSelectedSubmesh() const { return selected_; }

  int getVertexCount() const;
  int getFaceCount() const;
  int getFaces(int* buffer) const;
  bool isTangentsEnabled(int set_id) const;
  void setNormalization(bool on);
  // Strides in bytes; each returns the vertex count written, or -1 (0 for getNormals) on failure.
  int getNormals(float* buffer, int stride = 0) const;
  int getTextureCoordinates(int set_id, float* buffer, int stride = 0) const;
  int getTangentSpaces(int set_id, float* buffer, int stride = 0) const;
  int getVerticesNormalsAndTexCoords(float* buffer, int stride, int pairs = 1) const;

  // Four bytes red, green, blue, alpha.
  void getAmbientColor(unsigned char* color) const;
  void getDiffuseColor(unsigned char* color) const;
  void getSpecularColor(unsigned char* color) const;
  float getShininess() const;
  int getMapCount() const;
  std::uintptr_t getMapUserData(int map_id) const;

 private:
  RigSubmesh* selection() const;
  RigCoreMaterial* material() const;

  RigModel* model_;
  RigSubmesh* selected_ = nullptr;
};
