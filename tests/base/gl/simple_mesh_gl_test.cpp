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

// The parameters and the pixel bytes run blue, green, red, so a caller gets pure red from (0, 0,
// 255). The stride is 2 pixels times 3 bytes, with no padding, and two such rows make the 12 bytes
// listed in pixels.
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
  // The write is checked with EXPECT because ASSERT macros need a function returning void. The
  // path is returned by value, so a c_str() taken from the result lives only until the end of the
  // calling expression.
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
  // Room for exactly 2 by 2 texels of 4 bytes. glGetTexImage writes the whole level, so this has
  // to grow if WritePng makes larger images.
  uint8_t texel[16];
  glBindTexture(GL_TEXTURE_2D, a->tex_id);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
  glBindTexture(GL_TEXTURE_2D, 0);
  // All texels share one colour, so the first is enough whatever the row order. Red at 255 and
  // green at 0 means red.png was kept and the second request's green.png was not applied.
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
  // The turn puts the triangle in the plane y = 0, so a ray from y = 5 travels 5 units, and the
  // normal (1, 0, 0) becomes (0, 1, 0). The tolerances absorb the rounded angle.
  ASSERT_TRUE(turned.Raycast({0, 5, 0}, {0, -1, 0}, false, false, false, &t, &normal));
  EXPECT_NEAR(t, 5, 1e-5);
  EXPECT_NEAR(normal.x, 0, 1e-5);
  EXPECT_NEAR(normal.y, 1, 1e-5);
  // The next ray is the one that just hit, so the flag alone accounts for the miss.
  turned.Pickable = false;
  EXPECT_FALSE(turned.Raycast({0, 5, 0}, {0, -1, 0}, false, false, false, &t, &normal));

  // Only the box: from inside, a negative distance and the reversed ray as the normal.
  simple_mesh placed;
  placed.StaticData = tet;
  placed.Position = vector_3(10, 0, 0);
  // Moved by 10, the box spans x from 9 to 11, which puts the ray's origin at its centre.
  ASSERT_TRUE(placed.Raycast({10, 0, 0}, {1, 0, 0}, false, false, true, &t, &normal));
  EXPECT_LT(t, 0);
  EXPECT_EQ(normal, vector_3(-1, 0, 0));
  // A mesh without normals reports a hit but no normal.
  const vector_3 unset(7, 7, 7);
  normal = unset;
  // The peak at (0, 0, 1) is now at (10, 0, 1), so the distance from z = 5 is 4. The normal is
  // preset because an untouched output can only be told apart from a written one by a known
  // earlier value.
  ASSERT_TRUE(placed.Raycast({10, 0, 5}, {0, 0, -1}, false, false, false, &t, &normal));
  EXPECT_NEAR(t, 4, 1e-5);
  EXPECT_EQ(normal, unset);
  // This ray would meet the tetrahedron at the origin, so it misses only if Position is taken into
  // account.
  EXPECT_FALSE(placed.Raycast({0, 0, 5}, {0, 0, -1}, false, false, false, &t, nullptr));
}

TEST_F(SimpleMesh, BadFilesLeaveAnEmptyRecord) {
  // Two ways to fail: a face naming vertex 3 when the file has two, and a file that is not written
  // at all.
  const char* bad[] = {"bad_index.obj", "missing.obj"};
  Obj(bad[0], "v 0 0 0\nv 1 0 0\nf 1 2 3\n");
  for (const char* name : bad) {
    simple_mesh_static_data* d = GetSimpleMeshStaticData(DataPath(name).c_str(), nullptr);
    ASSERT_NE(d, nullptr);
    // A failed load keeps its record too: asking again for the same name must give the same
    // pointer.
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
  // The shifted square spans x from -1 to 0, so the sample at a quarter of the width falls inside
  // it and the one at three quarters falls outside.
  auto left = ReadPixelsRGBA(TEST_GL_WIDTH / 4, TEST_GL_HEIGHT / 2, 1, 1);
  auto right = ReadPixelsRGBA(3 * TEST_GL_WIDTH / 4, TEST_GL_HEIGHT / 2, 1, 1);
  EXPECT_EQ(left[1], 255);
  EXPECT_EQ(right[1], 0);
  // Without this clear, the green of the first draw would still be there and the hidden instance
  // would seem to be drawn.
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
  // Face indices in OBJ start at 1 and each triangle has its own three vertices: i = 0 gives 1 2
  // 3, and i = 19 gives 58 59 60.
  for (int i = 0; i < 20; ++i)
    big += "f " + std::to_string(3 * i + 1) + " " + std::to_string(3 * i + 2) + " " + std::to_string(3 * i + 3) + "\n";
  const std::string path = Obj("edited.obj", big.c_str());
  simple_mesh_static_data* d = GetSimpleMeshStaticData(path.c_str(), nullptr);
  ASSERT_EQ(d->TriangleCount(), 20u);
  ASSERT_TRUE(d->watching);
  simple_mesh m;
  m.StaticData = d;
  // Triangle 15 has corners (15, 0), (15.5, 0) and (15, 1), so the point (15.1, 0.1) lies inside
  // it.
  EXPECT_TRUE(m.Raycast({15.1f, 0.1f, 1}, {0, 0, -1}, false, false, false, nullptr, nullptr));

  platform::SleepSeconds(0.05);
  // Saved the way editors save, whole and then renamed over the old file: a change reported
  // between the truncation and the write of an in-place save would reload half a file.
  Obj("edited.obj.new", "v 0 0 0\nv 0.5 0 0\nv 0 1 0\nf 1 2 3\n");
  ASSERT_EQ(std::rename(DataPath("edited.obj.new").c_str(), path.c_str()), 0);
  // Polls every 10 ms for at most about 5 seconds and stops as soon as the flag is set.
  for (int i = 0; i < 500 && !d->changed; ++i) platform::SleepSeconds(0.01);
  ASSERT_TRUE(d->changed) << "the watcher did not report the change";
  // The flag only marks the record as stale; this draw does the reload and clears it.
  m.Render(false);
  EXPECT_FALSE(d->changed);
  // The reload happens in place, so instances holding the pointer, such as m, see the new mesh
  // without being updated.
  EXPECT_EQ(GetSimpleMeshStaticData(path.c_str(), nullptr), d);
  EXPECT_EQ(d->TriangleCount(), 1u);
  EXPECT_EQ(d->bounds_max, vector_3(0.5f, 1, 0));
  // The new triangle ends at x = 0.5. A tree left from the old file could still report triangle 15
  // here.
  EXPECT_FALSE(m.Raycast({15.1f, 0.1f, 1}, {0, 0, -1}, false, false, false, nullptr, nullptr));
  EXPECT_TRUE(m.Raycast({0.1f, 0.1f, 1}, {0, 0, -1}, false, false, false, nullptr, nullptr));
  glDisable(GL_TEXTURE_2D);
}

namespace {

// The way meshes were drawn before they kept a buffer: corner by corner, a texture coordinate
// only while there are texture indices. The buffered draw must give the same picture and leave
// the same current normal and coordinate.
void DrawCornerByCorner(const simple_mesh_static_data& d) {
  glBegin(GL_TRIANGLES);
  for (size_t i = 0; i < d.VertexIndices.size(); ++i) {
    // NormalIndices runs parallel to VertexIndices, one entry per corner, whenever there are
    // normals.
    if (!d.Normals.empty()) glNormal3fv(d.Normals[d.NormalIndices[i]].Elements());
    // A corner beyond the last texture index keeps the coordinate set before it. With 7 indices,
    // corners 7 to 11 all reuse that of corner 6, which is (1, 1); with none, the caller's current
    // coordinate applies throughout.
    if (!d.TextureCoordinates.empty() && i < d.TextureIndices.size())
      glTexCoord2fv(&d.TextureCoordinates[d.TextureIndices[i]].x);
    glVertex3fv(d.Vertices[d.VertexIndices[i]].Elements());
  }
  glEnd();
}

struct drawn {
  std::vector<uint8_t> pixels;
  float normal[3] = {}, texcoord[4] = {};
};

// Runs one draw from a fixed starting state and captures the result, so that pictures from
// different draw paths can be compared.
template <typename Draw>
drawn Picture(Draw draw) {
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Meshes lacking normals or coordinates are drawn with whatever is current, so both are set
  // before each draw. Otherwise values left by the previous picture would leak into the next.
  glNormal3f(0, 0, 1);
  glTexCoord2f(0.3f, 0.7f);
  draw();
  drawn out;
  out.pixels = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
  glGetFloatv(GL_CURRENT_NORMAL, out.normal);
  glGetFloatv(GL_CURRENT_TEXTURE_COORDS, out.texcoord);
  return out;
}

}  // namespace

TEST_F(SimpleMesh, BufferedDrawGivesTheCornerByCornerPicture) {
  // A lit, textured scene whose every pixel depends on the corners' normals and coordinates.
  uint8_t texels[4 * 4 * 4];
  // The cast wraps modulo 256, so i = 7 gives 270 - 256 = 14. As 37 is odd, the 64 bytes are all
  // different.
  for (int i = 0; i < 64; ++i) texels[i] = uint8_t(37 * i + 11);
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  // The default minifying filter needs mipmaps. With level 0 alone the texture would be incomplete
  // and would not be applied.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // The last component is 0, which makes this a direction and not a point.
  const float light[4] = {0.3f, 0.5f, 1, 0};
  glLightfv(GL_LIGHT0, GL_POSITION, light);
  glEnable(GL_LIGHT0);
  glEnable(GL_LIGHTING);
  glEnable(GL_DEPTH_TEST);

  const std::vector<vector_3> vertices = {{-0.9f, -0.9f, 0.2f}, {0.9f, -0.8f, -0.3f}, {0.8f, 0.9f, 0.1f},
                                          {-0.8f, 0.7f, -0.2f}, {0.1f, 0.0f, 0.5f}};
  const std::vector<vector_3> normals = {{0, 0, 1}, {0.6f, 0, 0.8f}, {0, -0.6f, 0.8f}, {-0.8f, 0.6f, 0}};
  const std::vector<morricklib::vector_2> uvs = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.25f}};
  // Four triangles fan around vertex 4, the raised middle one.
  const std::vector<uint32_t> corners = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
  // Vertex 4 takes normals 2, 3, 0 and 1 in its four triangles, so a buffer holding one normal per
  // position could not give the right picture.
  const std::vector<uint32_t> normal_corners = {0, 1, 2, 1, 2, 3, 2, 3, 0, 3, 0, 1};
  struct mesh_case {
    const char* name;
    bool normals, texcoords;
    size_t texture_indices;  // how many corners have one
    bool stray_colour_array;  // left enabled by the caller
  } cases[] = {
      {"normals and coordinates", true, true, 12, false},
      {"coordinates only", false, true, 12, false},
      {"normals only", true, false, 0, false},
      {"fewer coordinates than corners", true, true, 7, false},
      {"coordinates without indices", true, true, 0, false},
      {"a colour array left on", true, true, 12, true},
  };
  const uint8_t stray[5 * 4] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  for (const mesh_case& c : cases) {
    SCOPED_TRACE(c.name);
    simple_mesh_static_data d;
    d.Vertices = vertices;
    d.VertexIndices = corners;
    if (c.normals) d.Normals = normals, d.NormalIndices = normal_corners;
    if (c.texcoords) d.TextureCoordinates = uvs;
    // Takes the first indices of corners: a count of 7 gives 0, 1, 4, 1, 2, 4, 2, and a count of 0
    // leaves the list empty.
    d.TextureIndices.assign(corners.begin(), corners.begin() + long(c.texture_indices));
    d.tex_id = tex;
    glEnable(GL_TEXTURE_2D);
    // Drawing between glBegin and glEnd with glVertex ignores client arrays, so the reference
    // picture is unaffected and only the buffered draw can meet this one.
    if (c.stray_colour_array) {
      glEnableClientState(GL_COLOR_ARRAY);
      glColorPointer(4, GL_UNSIGNED_BYTE, 0, stray);
    }
    const drawn before = Picture([&] { DrawCornerByCorner(d); });
    const drawn after = Picture([&] { d.Render(false); });
    // Drawn a second time to show that the first buffered draw leaves nothing behind that alters
    // the next.
    const drawn again = Picture([&] { d.Render(false); });
    glDisableClientState(GL_COLOR_ARRAY);
    // The texture is shared by all the cases and deleted at the end of the test, so the record
    // gives it up before releasing what it holds.
    d.tex_id = 0;
    d.Release();
    // Two blank pictures would also compare equal, so the reference must contain something.
    EXPECT_NE(before.pixels, std::vector<uint8_t>(before.pixels.size(), 0)) << "nothing was drawn";
    EXPECT_TRUE(before.pixels == after.pixels) << "the buffered draw changed the picture";
    EXPECT_TRUE(after.pixels == again.pixels);
    // Compared exactly, since both paths should end on the last corner's values: with full normals
    // and indices, normal (0.6, 0, 0.8) and coordinate (0.5, 0.25).
    for (int k = 0; k < 3; ++k) EXPECT_EQ(before.normal[k], after.normal[k]) << k;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(before.texcoord[k], after.texcoord[k]) << k;
  }
  glDeleteTextures(1, &tex);
  glDisable(GL_LIGHT0);
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_TEXTURE_2D);
}
