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
#include "skeletal/loader.h"
#include "support/test_fixture.h"

inline std::string BuiltPackage() { return BinaryDir() + "/content/content-0.1.2805.0.kx"; }

class ContentTest : public VqTest {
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
  void SetUp() override {
    VqTest::SetUp();
    ASSERT_TRUE(registered_) << "the content package " << BuiltPackage() << " did not register";
  }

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
  static inline bool registered_ = false;
};


inline std::unique_ptr<RigCoreSkeleton> ContentTest::FirstCharacterSkeleton() {
  const std::vector<std::string> files = List("content/characters/", "*.prop");
  if (files.empty()) return nullptr;
  property* tree = LoadProperties(files[0].c_str(), nullptr);
  const std::string name = GetSubPropertyString(tree, "skeleton", "");
  DestroyProperty(tree);
  return LoadSkeleton("content/" + name + ".csf");
}
