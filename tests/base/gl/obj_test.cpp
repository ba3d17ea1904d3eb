/*
 * Checks reading and writing of Wavefront OBJ meshes, from strings in memory and from files in the
 * test's data folder. The parsing tests feed short texts through one mesh holder and compare the
 * index arrays, which count from 0 where the text counts from 1. The refusal test expects a bad
 * face index to fail the whole parse, while a malformed or oversized line only drops out. The last
 * test saves a mesh, checks the text, then loads it into a second holder and compares.
 */
#include "base/gl/obj.h"

#include <string>
#include <vector>

#include "base/fileutils.h"
#include "support/test_fixture.h"

using morricklib::vector_2;
using morricklib::vector_3;

namespace {

// One set of arrays serves parsing, loading and saving, so a mesh read by one call can be handed
// straight to another. Positions, normals and texture coordinates each have their own index array,
// with one entry per triangle corner.
struct obj_mesh {
  std::vector<vector_3> v, n;
  std::vector<vector_2> t;
  std::vector<uint32_t> vi, ni, ti;
  bool Parse(const std::string& text) { return ParseOBJ("test.obj", text.data(), text.size(), v, n, t, vi, ni, ti); }
  bool Load(const std::string& path) { return LoadOBJ(path.c_str(), v, n, t, vi, ni, ti); }
  bool Save(const std::string& path) const { return SaveOBJ(path.c_str(), v, n, t, vi, ni, ti); }
};

using idx = std::vector<uint32_t>;

}  // namespace

class Obj : public VqTest {};

TEST_F(Obj, FacesBecomeZeroBasedFans) {
  // A face of n corners becomes n - 2 triangles around its first corner: 1 2 3 4 gives 0 1 2 and 0
  // 2 3. Corners that name no normal or texture coordinate still get an index, 0, so the three
  // index arrays stay equally long.
  struct face_case {
    const char* name;
    const char* text;
    idx vi, ni, ti;
  } cases[] = {
      {"quad 1 2 3 4", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n", {0, 1, 2, 0, 2, 3}, idx(6, 0), idx(6, 0)},
      {"position//normal", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvn 0 0 1\nvn 0 1 0\nvn 1 0 0\nf 1//1 2//2 3//3\n",
       {0, 1, 2}, {0, 1, 2}, {0, 0, 0}},
      {"first corner without a normal", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvn 0 0 1\nf 1 2//1 3//1\n", {0, 1, 2},
       {0, 0, 0}, {0, 0, 0}},
      {"position/texture/normal", "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 1 1 7\nvn 0 0 1\nf 3/3/1 2/2/1 1/1/1\n",
       {2, 1, 0}, {0, 0, 0}, {2, 1, 0}},
      {"tabs, junk corners and other records",
       "# c\no x\ng y\ns 1\nusemtl m\nv 0 0 0\nv 1 0 0\nv 1 1 0\nvx 9\nf 1\tjunk 2 3\nf\t1 2 3\nf 1 2\n", {0, 1, 2},
       {0, 0, 0}, {0, 0, 0}},
      {"a malformed number drops its line", "v 0 0 0\nv 1 0 0\nv 1 x 0\nv 1 1 0\nf 1 2 3\n", {0, 1, 2},
       {0, 0, 0}, {0, 0, 0}},
  };
  for (const face_case& c : cases) {
    obj_mesh m;
    ASSERT_TRUE(m.Parse(c.text)) << c.name;
    EXPECT_EQ(m.vi, c.vi) << c.name;
    EXPECT_EQ(m.ni, c.ni) << c.name;
    EXPECT_EQ(m.ti, c.ti) << c.name;
  }
}

TEST_F(Obj, LineEndsAndBlankLinesReadTheSame) {
  const std::string body[] = {"v 0 0 0", "v 1 0 0", "vn 0 0 1", "v 0 1 0", "f 1//1 2//1 3//1"};
  obj_mesh first;
  for (const char* end : {"\n", "\r\n", "\r", "\n\n\r\n"}) {
    std::string text;
    for (const std::string& line : body) text += line + end;
    obj_mesh m;
    ASSERT_TRUE(m.Parse(text));
    // The plain newline text comes first and becomes the reference for the other endings.
    if (first.v.empty()) first = m;
    EXPECT_EQ(m.v, first.v);
    EXPECT_EQ(m.vi, first.vi);
    EXPECT_EQ(m.ni, first.ni);
    EXPECT_EQ(m.v.size(), 3u);
  }
}

TEST_F(Obj, FilesNamingMissingElementsAreRefused) {
  const char* refused[] = {
      "v 0 0 0\nv 1 0 0\nf 1 2 3\n",                     // position 3 does not exist
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 0 1 2\n",            // index 0
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nf -1 -2 -3\n",         // relative indices
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1//1 2//1 3//1\n",   // no normals at all
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nvt 0 0\nf 1/2 2/1 3/1\n",
      "v 0 0 0\nv 1 0 0\nv 1 1 0\nf 1 2 99999999999999999999\n",
  };
  for (const char* text : refused) {
    obj_mesh m;
    // A marker value that a refused parse must leave in place.
    m.vi = {42};
    EXPECT_FALSE(m.Parse(text)) << text;
    EXPECT_EQ(m.vi, idx{42}) << "arrays must stay as they were";
  }
  obj_mesh missing;
  EXPECT_FALSE(missing.Load(DataPath("none.obj")));
}

TEST_F(Obj, FacesOfTooManyCornersAreDropped) {
  std::string text;
  // With 300 positions every index below exists, so only the corner count can get a face dropped.
  for (int i = 0; i < 300; ++i) text += "v " + std::to_string(i) + " 0 0\n";
  std::string big = "f", ok = "f";
  for (int i = 1; i <= 256; ++i) big += " " + std::to_string(i);
  for (int i = 1; i <= 255; ++i) ok += " " + std::to_string(i);
  obj_mesh m;
  ASSERT_TRUE(m.Parse(text + big + "\n" + ok + "\n"));
  // Only the 255-corner face remains: 255 - 2 = 253 triangles of three indices.
  EXPECT_EQ(m.vi.size(), 253u * 3);
}

TEST_F(Obj, WrittenMeshesReadBack) {
  struct save_case {
    const char* name;
    bool normals, textures;
    const char* face_line;
  } cases[] = {
      {"plain", false, false, "f 1// 2// 3//\n"},
      {"normals", true, false, "f 1//1 2//2 3//3\n"},
      {"textures", false, true, "f 1/1/ 2/2/ 3/3/\n"},
      {"both", true, true, "f 1/1/1 2/2/2 3/3/3\n"},
  };
  for (const save_case& c : cases) {
    obj_mesh m;
    // These coordinates are exact both in binary and in six decimals, so the arrays read back can
    // be compared for equality.
    m.v = {{0, 0, 0}, {1.5f, 0, 0}, {0, 2.25f, -1}};
    m.vi = {0, 1, 2};
    if (c.normals) {
      m.n = {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}};
      m.ni = {0, 1, 2};
    }
    if (c.textures) {
      m.t = {{0, 0}, {1, 0}, {0.5f, 1}};
      m.ti = {0, 1, 2};
    }
    const std::string path = DataPath(std::string(c.name) + ".obj");
    ASSERT_TRUE(m.Save(path)) << c.name;
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("# exported wavefront obj format: " + path + "\n"), std::string::npos) << c.name;
    EXPECT_NE(text.find("\n\n# 3 vertices\nv 0.000000 0.000000 0.000000\nv 1.500000"), std::string::npos) << c.name;
    EXPECT_NE(text.find("\n\n# 1 triangles\n" + std::string(c.face_line)), std::string::npos) << c.name;
    obj_mesh back;
    ASSERT_TRUE(back.Load(path)) << c.name;
    EXPECT_EQ(back.v, m.v) << c.name;
    EXPECT_EQ(back.vi, m.vi) << c.name;
    EXPECT_EQ(back.n, m.n) << c.name;
    // Indices never written come back as one 0 per corner, not as an empty array.
    EXPECT_EQ(back.ni, c.normals ? m.ni : idx(3, 0)) << c.name;
    EXPECT_EQ(back.ti, c.textures ? m.ti : idx(3, 0)) << c.name;
  }
  obj_mesh m;
  EXPECT_FALSE(m.Save(DataPath("no/such/folder/x.obj")));
}
