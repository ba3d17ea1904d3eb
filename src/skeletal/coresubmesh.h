// Shared geometry of one material region of a mesh. Loaders set the counts once with `reserve`
// and then fill every element by index; the setters refuse an index outside the reserved counts
// without recording an error (the loaders test every result).
#pragma once

#include <vector>

#include "skeletal/vector.h"

// Blend shape of one submesh: one position and normal per vertex.
class RigCoreSubMorphTarget {
 public:
  struct BlendVertex {
    RigVector position;
    RigVector normal;
  };

  // Must come before setBlendVertex, which refuses ids beyond this count.
  bool reserve(int count);
  bool setBlendVertex(int id, const BlendVertex& vertex);
  std::vector<BlendVertex>& getVectorBlendVertex() { return blend_vertices_; }
  const std::vector<BlendVertex>& getVectorBlendVertex() const { return blend_vertices_; }

 private:
  std::vector<BlendVertex> blend_vertices_;
};

// Elements refer to one another by index: faces and springs name vertices, and texture
// coordinates, tangents and physical properties are matched to vertices by position in their
// lists.
class RigCoreSubmesh {
 public:
  // The bone id is compared with RigCoreBone's id, so it is an index into the skeleton's bones.
  // The weight is that bone's share of the vertex.
  struct Influence {
    int boneId = 0;
    float weight = 0.0f;
  };
  struct Vertex {
    RigVector position;
    RigVector normal;
    std::vector<Influence> vectorInfluence;
    // Stays -1, which is no valid vertex index, until a value is set.
    int collapseId = -1;
    int faceCollapseCount = 0;
  };
  struct TextureCoordinate {
    float u = 0.0f, v = 0.0f;
  };
  // enableTangents sets crossFactor to 1 for each vertex, while an entry created by reserve has 0;
  // setTangentSpace can replace both values.
  struct TangentSpace {
    RigVector tangent;
    float crossFactor = 0.0f;
  };
  // Corner indices are not checked when a face is stored; the tangent calculation skips corners
  // out of range.
  struct Face {
    int vertexId[3] = {0, 0, 0};
  };
  // Connects two vertices by index; setSpring stores the indices without checking them.
  struct Spring {
    int vertexId[2] = {0, 0};
    float springCoefficient = 0.0f;
    float idleLength = 0.0f;
  };
  struct PhysicalProperty {
    float weight = 0.0f;
  };

  RigCoreSubmesh() = default;
  ~RigCoreSubmesh();
  // Copying is forbidden because two submeshes would delete the same morph targets.
  RigCoreSubmesh(const RigCoreSubmesh&) = delete;
  RigCoreSubmesh& operator=(const RigCoreSubmesh&) = delete;

  // Negative counts act as 0 and the result is true in each case. It can be called again to
  // resize, and elements within the new sizes keep their values.
  bool reserve(int vertex_count, int map_count, int face_count, int spring_count);

  int getCoreMaterialThreadId() const { return core_material_thread_id_; }
  void setCoreMaterialThreadId(int id) { core_material_thread_id_ = id; }
  int getLodCount() const { return lod_count_; }
  void setLodCount(int count) { lod_count_ = count; }

  // Returns false only for an unknown map; call it after the geometry and texture coordinates are
  // filled in.
  bool enableTangents(int map_id, bool enabled);
  bool isTangentsEnabled(int map_id) const;

  int addCoreSubMorphTarget(RigCoreSubMorphTarget* target);
  // Returns null for an id out of range; the submesh keeps ownership of what it returns.
  RigCoreSubMorphTarget* getCoreSubMorphTarget(int id) const;
  int getCoreSubMorphTargetCount() const { return static_cast<int>(morph_targets_.size()); }

  // Changes vertex positions only, apart from dropping springs when the factor is far from 1.
  void scale(float factor);

  bool setVertex(int vertex_id, const Vertex& vertex);
  bool setTextureCoordinate(int vertex_id, int map_id, const TextureCoordinate& coordinate);
  bool setTangentSpace(int vertex_id, int map_id, const RigVector& tangent, float cross_factor);
  bool setFace(int face_id, const Face& face);
  bool setSpring(int spring_id, const Spring& spring);
  bool setPhysicalProperty(int vertex_id, const PhysicalProperty& property);

  int getVertexCount() const { return static_cast<int>(vertices_.size()); }
  int getFaceCount() const { return static_cast<int>(faces_.size()); }
  int getSpringCount() const { return static_cast<int>(springs_.size()); }

  // Resizing through this reference leaves the per-vertex lists at their old length; reserve is
  // what keeps them in step.
  std::vector<Vertex>& getVectorVertex() { return vertices_; }
  const std::vector<Vertex>& getVectorVertex() const { return vertices_; }
  std::vector<Face>& getVectorFace() { return faces_; }
  const std::vector<Face>& getVectorFace() const { return faces_; }
  std::vector<Spring>& getVectorSpring() { return springs_; }
  const std::vector<Spring>& getVectorSpring() const { return springs_; }
  std::vector<PhysicalProperty>& getVectorPhysicalProperty() { return physical_properties_; }
  const std::vector<PhysicalProperty>& getVectorPhysicalProperty() const { return physical_properties_; }
  std::vector<std::vector<TextureCoordinate>>& getVectorVectorTextureCoordinate() { return texture_coordinates_; }
  const std::vector<std::vector<TextureCoordinate>>& getVectorVectorTextureCoordinate() const {
    return texture_coordinates_;
  }
  std::vector<std::vector<TangentSpace>>& getVectorVectorTangentSpace() { return tangent_spaces_; }
  const std::vector<std::vector<TangentSpace>>& getVectorVectorTangentSpace() const { return tangent_spaces_; }
  // The pointers are owned by the submesh, so one removed from this list is no longer deleted with
  // it.
  std::vector<RigCoreSubMorphTarget*>& getVectorCoreSubMorphTarget() { return morph_targets_; }

 private:
  // The map id must be valid already; only the vertex indices are checked inside.
  void updateTangentVector(int a, int b, int c, int map_id);

  std::vector<Vertex> vertices_;
  // One flag per texture map, kept the same length as the two lists below.
  std::vector<bool> tangents_enabled_;
  // Indexed by map, then by vertex; the inner list is empty while the map's flag is off.
  std::vector<std::vector<TangentSpace>> tangent_spaces_;
  // Indexed by map, then by vertex.
  std::vector<std::vector<TextureCoordinate>> texture_coordinates_;
  // Either empty or one entry per vertex, depending on whether springs were reserved.
  std::vector<PhysicalProperty> physical_properties_;
  std::vector<Face> faces_;
  std::vector<Spring> springs_;
  std::vector<RigCoreSubMorphTarget*> morph_targets_;
  int core_material_thread_id_ = 0;
  int lod_count_ = 0;
};
