// One model's instance of a core mesh: one RigSubmesh per core submesh, in the core order.
#pragma once

#include <vector>

class RigCoreMesh;
class RigModel;
class RigSubmesh;

class RigMesh {
 public:
  explicit RigMesh(RigCoreMesh* core_mesh);
  ~RigMesh();
  RigMesh(const RigMesh&) = delete;
  RigMesh& operator=(const RigMesh&) = delete;

  RigCoreMesh* getCoreMesh() const { return core_mesh_; }
  RigModel* getModel() const { return model_; }
  void setModel(RigModel* model) { model_ = model; }
  RigSubmesh* getSubmesh(int id) const;
  int getSubmeshCount() const { return static_cast<int>(submeshes_.size()); }
  std::vector<RigSubmesh*>& getVectorSubmesh() { return submeshes_; }

  void setLodLevel(float level);
  // Each submesh takes the core material that its material thread names for the set.
  void setMaterialSet(int set_id);
  void disableInternalData();

 private:
  RigModel* model_ = nullptr;
  RigCoreMesh* core_mesh_;
  std::vector<RigSubmesh*> submeshes_;
};
