// The built content package, registered once per test program through the game's file layer, and
// small readers over it that use the game's own loaders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/fileutils.h"
#include "property/property.h"
#include "property/property_text.h"
#include "skeletal/coreanimation.h"
#include "skeletal/coreskeleton.h"
#include "skeletal/corematerial.h"
#include "skeletal/coremesh.h"
#include "skeletal/coremodel.h"
#include "skeletal/loader.h"
#include "skeletal/mixer.h"
#include "skeletal/model.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "support/test_fixture.h"

inline std::string BuiltPackage() { return BinaryDir() + "/content/content-0.1.2805.0.kx"; }

// A test suite that reads the built package and nothing else: registered once for the suite.
template <class Base>
class PackageSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    // Nothing on the disk may stand in for the package's files.
    static std::string empty_root = ::testing::TempDir() + "/vq-content-empty-root";
    SetContentRoot(empty_root.c_str());
    registered_ = RegisterPackage(BuiltPackage().c_str());
  }
  static void TearDownTestSuite() {
    UnregisterPackages();
    SetContentRoot(nullptr);
  }
  static inline bool registered_ = false;
};

class ContentTest : public PackageSuite<VqTest> {
 protected:
  void SetUp() override {
    VqTest::SetUp();
    ASSERT_TRUE(registered_) << "the content package " << BuiltPackage() << " did not register";
  }


 public:
  // Readers over the registered package, also used by the drawing tests.
  static std::string Load(const std::string& path) {
    uint32_t length = 0;
    uint8_t* data = LoadFile(path.c_str(), &length);
    if (!data) return {};
    std::string bytes(reinterpret_cast<const char*>(data), length);
    ReleaseFile(data);
    return bytes;
  }

  static std::unique_ptr<RigCoreAnimation> LoadClip(const std::string& path) {
    const std::string bytes = Load(path);
    if (bytes.empty()) return nullptr;
    return std::unique_ptr<RigCoreAnimation>(RigLoader::loadCoreAnimation(bytes.data(), uint32_t(bytes.size())));
  }

  static std::unique_ptr<RigCoreSkeleton> LoadSkeleton(const std::string& path) {
    const std::string bytes = Load(path);
    if (bytes.empty()) return nullptr;
    return std::unique_ptr<RigCoreSkeleton>(RigLoader::loadCoreSkeleton(bytes.data(), uint32_t(bytes.size())));
  }

  // One character of the package as the game builds it: skeleton, meshes and materials paired in
  // the description's order, the given clips as its animations (ids in that order), and a model
  // with every mesh. Textures are loaded only when asked (they need a GL context).
  struct character {
    std::unique_ptr<RigCoreModel> core;
    RigModel* model = nullptr;
    float scale = 1.0f;
    std::string texture_dir;
    ~character() {
      if (model) {
        animation::FreeVertexStore(model);
        delete model;
      }
    }
  };
  static std::unique_ptr<character> LoadCharacter(const std::string& description, const std::vector<std::string>& clips,
                                                  bool textures = false) {
    property* tree = LoadProperties(description.c_str(), nullptr);
    if (!tree) return nullptr;
    auto c = std::make_unique<character>();
    c->core = std::make_unique<RigCoreModel>(description);
    c->scale = GetSubPropertyFloat(tree, "scale", 0.0f);
    bool ok = c->core->setCoreSkeleton(LoadSkeleton(std::string("content/") + GetSubPropertyString(tree, "skeleton", "") + ".csf").release());
    const property* model = FindSubPropertyByName(tree, "model");
    c->texture_dir = GetSubPropertyString(model, "texture_dir", "");
    for (property* p = FirstSubProperty(model); p && ok; p = p->Next) {
      const std::string bytes = Load("content/" + std::string(GetPropertyString(p, "")) +
                                     (GetPropertyName(p) == std::string("mesh") ? ".cmf" : ".xrf"));
      if (GetPropertyName(p) == std::string("mesh")) {
        RigCoreMesh* m = RigLoader::loadCoreMesh(bytes.data(), uint32_t(bytes.size()));
        ok = m && c->core->addCoreMesh(m) >= 0;
      } else if (GetPropertyName(p) == std::string("material")) {
        RigCoreMaterial* m = RigLoader::loadCoreMaterial(bytes.data(), uint32_t(bytes.size()));
        ok = m && c->core->addCoreMaterial(m) >= 0;
      }
    }
    DestroyProperty(tree);
    for (const std::string& clip : clips) {
      std::unique_ptr<RigCoreAnimation> a = LoadClip(clip);
      ok = ok && a && c->core->addCoreAnimation(a.release()) >= 0;
    }
    if (!ok) return nullptr;
    if (textures && !animation::LoadRigMaterialTextures(c->core.get(), c->texture_dir.c_str())) return nullptr;
    c->model = animation::MakeRigModelWithAllMeshes(c->core.get(), false);
    c->model->scale = c->scale;
    return c;
  }

  // The skeleton the first character description names ("content/" + value + ".csf").
  static std::unique_ptr<RigCoreSkeleton> FirstCharacterSkeleton();

  // Files of a folder as the game lists them.
  static std::vector<std::string> List(const std::string& folder, const char* pattern) {
    std::vector<std::string> out;
    directory_iterator* it = CreateDirectoryIterator(folder.c_str(), pattern);
    if (!it) return out;
    directory_entry e;
    while (GetNextDirectoryEntry(it, &e))
      if (e.Kind == directory_entry::KIND_FILE) out.push_back(e.Path);
    DestroyDirectoryIterator(it);
    return out;
  }

 private:
};


inline std::unique_ptr<RigCoreSkeleton> ContentTest::FirstCharacterSkeleton() {
  const std::vector<std::string> files = List("content/characters/", "*.prop");
  if (files.empty()) return nullptr;
  property* tree = LoadProperties(files[0].c_str(), nullptr);
  const std::string name = GetSubPropertyString(tree, "skeleton", "");
  DestroyProperty(tree);
  return LoadSkeleton("content/" + name + ".csf");
}
