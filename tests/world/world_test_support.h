// Shared by the world tests: a fixture that runs each test inside its own content folder (the
// game reads "content/..." relative to where it runs), writers for small box meshes and level
// files, and clean-up of the catalogue and every object a test leaves behind.
#pragma once

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "base/camera.h"
#include "base/fileutils.h"
#include "base/math3d.h"
#include "box_obj.h"
#include "object/object_manager.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "shell/dispatch.h"
#include "support/gl_context.h"
#include "support/test_fixture.h"
#include "world/characters.h"
#include "world/level.h"

namespace world_test {

struct box {
  vector_3 lo, hi;
};

// An OBJ text of axis-aligned boxes, outward faces.
inline std::string BoxObj(const std::vector<box>& boxes) {
  std::vector<obj_box> flat;
  for (const box& b : boxes) flat.push_back({b.lo.x, b.lo.y, b.lo.z, b.hi.x, b.hi.y, b.hi.z});
  return BoxesObj(flat);
}

// A flat floor quad at z = 0 from (0, 0) to (x, y).
inline std::string FloorObj(float x, float y) {
  char s[256];
  snprintf(s, sizeof s, "v 0 0 0\nv %g 0 0\nv %g %g 0\nv 0 %g 0\nf 1 2 3\nf 1 3 4\n", x, x, y, y);
  return s;
}

inline testing::AssertionResult Near(const vector_3& a, const vector_3& b, float eps = 1e-4f) {
  if (std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << a.x << " " << a.y << " " << a.z << " vs " << b.x << " " << b.y << " " << b.z;
}

}  // namespace world_test

class WorldTest : public VqAssertTest {
 protected:
  void SetUp() override {
    VqAssertTest::SetUp();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(DataDir());
    pathing::pathSetCharacterSize(3);
    pathing::pathSetCharacterVersusCharacterSize(3);
    Put("content/p.png", "not a picture");
  }
  void TearDown() override {
    ReleaseLevels();
    object_system::DestroyAllObjects(object_system::flags_filter());
    LevelHooks = level_hooks();
    std::filesystem::current_path(old_dir_);
    VqAssertTest::TearDown();
  }

  // Writes a file under the test's folder, making its folders.
  void Put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(WriteFile(path, text));
  }
  // Writes an OBJ under content/ with a name no other test uses (meshes are cached by name for
  // the whole run); returns the name relative to content/.
  std::string Mesh(const std::string& stem, const std::string& obj) {
    static int serial = 0;
    const std::string name = "m/" + std::to_string(++serial) + "_" + stem + ".obj";
    Put("content/" + name, obj);
    return name;
  }
  // A level file of one floor mesh, a name, a preview, one mission and one game type; extra
  // declarations go inside the root group.
  std::string LevelText(const std::string& name, const std::string& extra, const std::string& floor = "") {
    const std::string mesh = floor.empty() ? Mesh("floor", world_test::FloorObj(3, 3)) : floor;
    return "group level =\n{\n\tint version = 1\n\tstring Name = \"" + name +
           "\"\n\tstring preview = \"p.png\"\n\tgroup meshes =\n\t{\n\t\tgroup mesh =\n\t\t{\n\t\t\tstring filename = \"" +
           mesh + "\"\n\t\t}\n\t}\n" + extra + (extra.find("sniper_camera") == std::string::npos ? Track() : "") + "}\n";
  }
  // A short sniper track outside the room, for files that do not give their own.
  static std::string Track() {
    return "\tgroup sniper_camera =\n\t{\n"
           "\t\tgroup waypoint =\n\t\t{\n\t\t\tvector_3 position = 1 -5 3\n\t\t\tvector_3 target = 1 1 0\n\t\t}\n"
           "\t\tgroup waypoint =\n\t\t{\n\t\t\tvector_3 position = 2 -5 3\n\t\t\tvector_3 target = 2 1 0\n\t\t}\n\t}\n";
  }
  static std::string Missions(int n) {
    static const char* names[] = {"bug_ambassador", "seduction", "purloin_guestlist", "double_agent, 2", "check"};
    std::string s = "\tgroup missions =\n\t{\n";
    for (int i = 0; i < n; ++i) s += std::string("\t\tstring mission = \"") + names[i % 5] + "\"\n";
    return s + "\t}\n";
  }
  static std::string GameTypes(const std::vector<std::string>& lines) {
    std::string s = "\tgroup game_types =\n\t{\n";
    for (const std::string& l : lines) s += "\t\tstring game_type = \"" + l + "\"\n";
    return s + "\t}\n";
  }
  static level* Find(const std::string& name) {
    for (level* l : Levels)
      if (name == l->Name()) return l;
    return nullptr;
  }

 private:
  std::filesystem::path old_dir_;
};

// The GL tests over the built content package: the package registered once for the suite under an
// empty content root of the suite's own (a suite calls RegisterBuiltPackage from its
// SetUpTestSuite), and what a test loads released after it.
class BuiltPackageGLTest : public VqGLTest {
 protected:
  static void RegisterBuiltPackage(const char* root_name) {
    static std::string empty_root;
    empty_root = ::testing::TempDir() + "/" + root_name;
    SetContentRoot(empty_root.c_str());
    registered_ = RegisterPackage((BinaryDir() + "/content/content-0.1.2805.0.kx").c_str());
  }
  static void TearDownTestSuite() {
    UnregisterPackages();
    SetContentRoot(nullptr);
  }
  void SetUp() override {
    VqGLTest::SetUp();
    ASSERT_TRUE(registered_);
    saved_camera_ = Camera;
  }
  void TearDown() override {
    ReleaseLevels();
    character::ReleaseCharacters();
    object_system::DestroyAllObjects(object_system::flags_filter());
    LevelHooks = level_hooks();
    Camera = saved_camera_;
    GameState = 0;
    VqGLTest::TearDown();
  }

 private:
  static inline bool registered_ = false;
  camera saved_camera_ = Camera;
};
