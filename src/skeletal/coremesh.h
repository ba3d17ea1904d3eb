// A shared mesh: submeshes plus hardpoints, named frames carried by bones that held objects and
// effects attach to. Hardpoint indices used by game code run over all meshes of a model in order.
#pragma once

#include <string>
#include <vector>

#include "skeletal/coresubmesh.h"
#include "skeletal/quaternion.h"
#include "skeletal/vector.h"

class RigCoreMesh {
 public:
  struct Hardpoint {
    std::string name;
    RigVector translation;
    RigQuaternion rotation;
    std::vector<RigCoreSubmesh::Influence> influences;
  };

  RigCoreMesh() = default;
  ~RigCoreMesh();
  RigCoreMesh(const RigCoreMesh&) = delete;
  RigCoreMesh& operator=(const RigCoreMesh&) = delete;

  int addCoreSubmesh(RigCoreSubmesh* submesh);
  RigCoreSubmesh* getCoreSubmesh(int id) const;
  int getCoreSubmeshCount() const { return static_cast<int>(submeshes_.size()); }
  std::vector<RigCoreSubmesh*>& getVectorCoreSubmesh() { return submeshes_; }
  const std::vector<RigCoreSubmesh*>& getVectorCoreSubmesh() const { return submeshes_; }

  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }
  const std::string& getFilename() const { return filename_; }
  void setFilename(const std::string& filename) { filename_ = filename; }

  void incRef() { ++ref_count_; }
  bool decRef() { return --ref_count_ <= 0; }

  void scale(float factor);
  int addAsMorphTarget(RigCoreMesh* other);
  // Highest bone id any influence or hardpoint names (-1 for none): a model compares it with its
  // skeleton before it skins with this mesh, since files load without one.
  int getHighestBoneId() const;

  // Open to the readers and to game code, as the file fills it.
  std::vector<Hardpoint> hardpoints;

 private:
  std::vector<RigCoreSubmesh*> submeshes_;
  std::string name_;
  std::string filename_;
  int ref_count_ = 0;
};

// Index over the hardpoints of several meshes in order: the first whose name matches, or -1.
int RigFindHardpointIndex(const std::vector<RigCoreMesh*>& meshes, const std::string& name);
// The hardpoint with model-wide index `index`, or null.
const RigCoreMesh::Hardpoint* RigGetHardpoint(const std::vector<RigCoreMesh*>& meshes, int index);
