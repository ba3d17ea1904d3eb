// Shared mesh records and placed instances, with real files, the file watcher and a GL context.
#include <cstdio>
#include "base/gl/simple_mesh.h"

#include <GL/glew.h>

#include <cmath>
#include <string>

#include "base/image/image.h"
#include "platform/platform.h"
#include "support/gl_context.h"

using morricklib::matrix_3x3;
using morricklib::simple_mesh;
using morricklib::simple_mesh_static_data;
using morricklib::vector_3;

namespace {

// A triangle in the plane x = 0 facing +x, around the origin.
const char* FacingX =
    "v 0 -1 -1\nv 0 1 -1\nv 0 0 1\nvn 1 0 0\nf 1//1 2//1 3//1\n";
// A tetrahedron filling [-1, 1] on every axis, without normals.
const char* Tetrahedron = "v -1 -1 -1\nv 1 -1 -1\nv 0 1 -1\nv 0 0 1\nf 1 2 3\nf 1 2 4\nf 2 3 4\nf 3 1 4\n";

bool WritePng(const std::string& path, uint8_t b, uint8_t g, uint8_t r) {
  image img;
  img.width = img.height = 2;
  img.channels = 3;
  img.stride = 6;
  img.top_down = false;
  img.packed = true;
  img.pixels = {b, g, r, b, g, r, b, g, r, b, g, r};
  return SaveImageByExtension(path.c_str(), img);
}

}  // namespace

class SimpleMesh : public VqGLTest {
 protected:
  std::string Obj(const std::string& name, const char* text) {
    const std::string path = DataPath(name);
    EXPECT_TRUE(WriteFile(path, text));
    return path;
  }
};

TEST_F(SimpleMesh, OneRecordPerNameWithTheFirstTexture) {
  const std::string mesh = Obj("shared.obj", FacingX);
  ASSERT_TRUE(WritePng(DataPath("red.png"), 0, 0, 255));
  ASSERT_TRUE(WritePng(DataPath("green.png"), 0, 255, 0));
  simple_mesh_static_data* a = GetSimpleMeshStaticData(mesh.c_str(), DataPath("red.png").c_str());
  simple_mesh_static_data* b = GetSimpleMeshStaticData(mesh.c_str(), DataPath("green.png").c_str());
  ASSERT_EQ(a, b);
  ASSERT_NE(a->tex_id, 0u);
  EXPECT_NE(a->tree, nullptr);
  uint8_t texel[16];
  glBindTexture(GL_TEXTURE_2D, a->tex_id);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(texel[0], 255);
  EXPECT_EQ(texel[1], 0);
}

TEST_F(SimpleMesh, RayTestsInWorldSpace) {
  simple_mesh_static_data* tri = GetSimpleMeshStaticData(Obj("facing_x.obj", FacingX).c_str(), nullptr);
  simple_mesh_static_data* tet = GetSimpleMeshStaticData(Obj("tetrahedron.obj", Tetrahedron).c_str(), nullptr);
  ASSERT_EQ(tri->TriangleCount(), 1u);

  // Turned 90 degrees about z, the +x face looks along +y.
  simple_mesh turned;
  turned.StaticData = tri;
  turned.Rotation = matrix_3x3(1.5707964f, 3);
  float t = 0;
  vector_3 normal;
  ASSERT_TRUE(turned.Raycast({0, 5, 0}, {0, -1, 0}, false, false, false, &t, &normal));
  EXPECT_NEAR(t, 5, 1e-5);
  EXPECT_NEAR(normal.x, 0, 1e-5);
  EXPECT_NEAR(normal.y, 1, 1e-5);
  turned.Pickable = false;
  EXPECT_FALSE(turned.Raycast({0, 5, 0}, {0, -1, 0}, false, false, false, &t, &normal));

  // Only the box: from inside, a negative distance and the reversed ray as the normal.
  simple_mesh placed;
  placed.StaticData = tet;
  placed.Position = vector_3(10, 0, 0);
  ASSERT_TRUE(placed.Raycast({10, 0, 0}, {1, 0, 0}, false, false, true, &t, &normal));
  EXPECT_LT(t, 0);
  EXPECT_EQ(normal, vector_3(-1, 0, 0));
  // A mesh without normals reports a hit but no normal.
  const vector_3 unset(7, 7, 7);
  normal = unset;
  ASSERT_TRUE(placed.Raycast({10, 0, 5}, {0, 0, -1}, false, false, false, &t, &normal));
  EXPECT_NEAR(t, 4, 1e-5);
  EXPECT_EQ(normal, unset);
  EXPECT_FALSE(placed.Raycast({0, 0, 5}, {0, 0, -1}, false, false, false, &t, nullptr));
}

TEST_F(SimpleMesh, BadFilesLeaveAnEmptyRecord) {
  const char* bad[] = {"bad_index.obj", "missing.obj"};
  Obj(bad[0], "v 0 0 0\nv 1 0 0\nf 1 2 3\n");
  for (const char* name : bad) {
    simple_mesh_static_data* d = GetSimpleMeshStaticData(DataPath(name).c_str(), nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d, GetSimpleMeshStaticData(DataPath(name).c_str(), nullptr));
    EXPECT_EQ(d->TriangleCount(), 0u);
    EXPECT_FALSE(d->watching);
    simple_mesh m;
  m.StaticData = d;
    EXPECT_FALSE(m.Raycast({0, 0, 5}, {0, 0, -1}, false, false, false, nullptr, nullptr));
    m.Render(false);
  }
}

TEST_F(SimpleMesh, InstancesDrawInTheirColour) {
  simple_mesh_static_data* d = GetSimpleMeshStaticData(
      Obj("square.obj", "v -0.5 -0.5 0\nv 0.5 -0.5 0\nv 0.5 0.5 0\nv -0.5 0.5 0\nvn 0 0 1\nf 1//1 2//1 3//1 4//1\n")
          .c_str(),
      nullptr);
  simple_mesh m;
  m.StaticData = d;
  m.Color[0] = 0, m.Color[1] = 1, m.Color[2] = 0;
  m.Position = vector_3(-0.5f, 0, 0);
  m.Render(false);
  auto left = ReadPixelsRGBA(TEST_GL_WIDTH / 4, TEST_GL_HEIGHT / 2, 1, 1);
  auto right = ReadPixelsRGBA(3 * TEST_GL_WIDTH / 4, TEST_GL_HEIGHT / 2, 1, 1);
  EXPECT_EQ(left[1], 255);
  EXPECT_EQ(right[1], 0);
  glClear(GL_COLOR_BUFFER_BIT);
  m.Visible = false;
  m.Render(false);
  EXPECT_EQ(ReadPixelsRGBA(TEST_GL_WIDTH / 4, TEST_GL_HEIGHT / 2, 1, 1)[1], 0);
  glDisable(GL_TEXTURE_2D);
}

TEST_F(SimpleMesh, ChangedFileIsReloadedWithItsTree) {
  std::string big;
  for (int i = 0; i < 20; ++i) {
    big += "v " + std::to_string(i) + " 0 0\nv " + std::to_string(i) + ".5 0 0\nv " + std::to_string(i) + " 1 0\n";
  }
  for (int i = 0; i < 20; ++i)
    big += "f " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + " " + std::to_string(3 * i + 3) + "\n";
  const std::string path = Obj("edited.obj", big.c_str());
  simple_mesh_static_data* d = GetSimpleMeshStaticData(path.c_str(), nullptr);
  ASSERT_EQ(d->TriangleCount(), 20u);
  ASSERT_TRUE(d->watching);
  simple_mesh m;
  m.StaticData = d;
  EXPECT_TRUE(m.Raycast({15.1f, 0.1f, 1}, {0, 0, -1}, false, false, false, nullptr, nullptr));

  platform::SleepSeconds(0.05);
  // Saved the way editors save, whole and then renamed over the old file: a change reported
  // between the truncation and the write of an in-place save would reload half a file.
  Obj("edited.obj.new", "v 0 0 0\nv 0.5 0 0\nv 0 1 0\nf 1 2 3\n");
  ASSERT_EQ(std::rename(DataPath("edited.obj.new").c_str(), path.c_str()), 0);
  for (int i = 0; i < 500 && !d->changed; ++i) platform::SleepSeconds(0.01);
  ASSERT_TRUE(d->changed) << "the watcher did not report the change";
  m.Render(false);
  EXPECT_FALSE(d->changed);
  EXPECT_EQ(GetSimpleMeshStaticData(path.c_str(), nullptr), d);
  EXPECT_EQ(d->TriangleCount(), 1u);
  EXPECT_EQ(d->bounds_max, vector_3(0.5f, 1, 0));
  EXPECT_FALSE(m.Raycast({15.1f, 0.1f, 1}, {0, 0, -1}, false, false, false, nullptr, nullptr));
  EXPECT_TRUE(m.Raycast({0.1f, 0.1f, 1}, {0, 0, -1}, false, false, false, nullptr, nullptr));
  glDisable(GL_TEXTURE_2D);
}
