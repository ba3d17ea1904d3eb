// Shared surface description: three colours, a shininess and texture maps. A map's user data
// holds the loaded texture's handle (0 = none loaded yet).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Holds plain values and its own list of maps; it stores texture handles as numbers and has no
// destructor that would free what they refer to.
class RigCoreMaterial {
 public:
  struct Color {
    // Colours start as all zeros, alpha included, until a setter is called.
    unsigned char red = 0, green = 0, blue = 0, alpha = 0;
  };
  struct Map {
    std::string strFilename;
    std::uintptr_t userData = 0;
  };

  const Color& getAmbientColor() const { return ambient_; }
  const Color& getDiffuseColor() const { return diffuse_; }
  const Color& getSpecularColor() const { return specular_; }
  void setAmbientColor(const Color& c) { ambient_ = c; }
  void setDiffuseColor(const Color& c) { diffuse_ = c; }
  void setSpecularColor(const Color& c) { specular_ = c; }
  float getShininess() const { return shininess_; }
  void setShininess(float s) { shininess_ = s; }

  // Must come before setMap, which fills existing entries and never adds one: after reserve(2),
  // ids 0 and 1 are valid and 2 is refused.
  bool reserve(int map_count);
  bool setMap(int map_id, const Map& map);
  int getMapCount() const { return static_cast<int>(maps_.size()); }
  // An unknown id records INVALID_HANDLE and yields a shared empty map (read-only).
  const Map& getMap(int map_id) const;
  // Gives 0 for an unknown id, the same value as for a map without a texture; only the recorded
  // error tells the two apart.
  std::uintptr_t getMapUserData(int map_id) const;
  bool setMapUserData(int map_id, std::uintptr_t user_data);
  // Gives direct access to the list, without the id checks; resizing it invalidates references
  // obtained from getMap.
  std::vector<Map>& getVectorMap() { return maps_; }
  const std::vector<Map>& getVectorMap() const { return maps_; }

  std::uintptr_t getUserData() const { return user_data_; }
  void setUserData(std::uintptr_t d) { user_data_ = d; }
  const std::string& getName() const { return name_; }
  void setName(const std::string& name) { name_ = name; }
  const std::string& getFilename() const { return filename_; }
  void setFilename(const std::string& filename) { filename_ = filename; }

  void incRef() { ++ref_count_; }
  // Returns true when no reference is left; the object does not delete itself, so the caller has
  // to.
  bool decRef() { return --ref_count_ <= 0; }

 private:
  Color ambient_, diffuse_, specular_;
  float shininess_ = 0.0f;
  std::vector<Map> maps_;
  std::uintptr_t user_data_ = 0;
  std::string name_;
  std::string filename_;
  // Starts at 0, so creating a material takes no reference; its first holder must call incRef.
  int ref_count_ = 0;
};
