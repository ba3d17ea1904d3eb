// A level drawn from above in a real GL context: floor, walls, a table placed by the level file,
// a rug textured from its ".jpg", a hidden mesh, and the sniper's see-through wall in the blended
// pass. Then the demo levels of the built content package, each activated with every game type.
#include <GL/glew.h>

#include <filesystem>

#include "base/fileutils.h"
#include "base/image/image.h"
#include "object/subsystems/mesh/mesh.h"
#include "support/gl_context.h"
#include "world_test_support.h"

using object_system::object;

namespace {

struct pixel {
  int r, g, b;
};
pixel At(float x, float y) {
  // 40 pixels per metre: the 8 x 6 m room fills the 320 x 240 target.
  const std::vector<uint8_t> p = ReadPixelsRGBA(int(x * 40), int(y * 40), 1, 1);
  return {p[0], p[1], p[2]};
}
testing::AssertionResult Colour(const pixel& p, int r, int g, int b, int tolerance = 12) {
  if (std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << p.r << "," << p.g << "," << p.b << " instead of " << r << "," << g << "," << b;
}

class LevelGLTest : public WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    std::string error;
    ASSERT_TRUE(EnsureTestGLContext(&error)) << error;
    glViewport(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 8, 0, 6, -10, 10);  // seen from above: x right, y up, higher z nearer
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // One white light straight down and no ambient, so a lit top shows its own colour.
    const float white[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 1}, down[4] = {0, 0, 1, 0};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_AMBIENT, none);
    glLightfv(GL_LIGHT0, GL_POSITION, down);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override {
    glDisable(GL_LIGHTING);
    glDisable(GL_LIGHT0);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_TEXTURE_2D);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    WorldTest::TearDown();
  }
  void Picture(const std::string& path, uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    image img(w, h, 3, true);
    for (uint32_t i = 0; i < w * h; ++i) {
      img.pixels[i * 3] = r;
      img.pixels[i * 3 + 1] = g;
      img.pixels[i * 3 + 2] = b;
    }
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(SaveImageByExtension(path.c_str(), img));
  }
};

TEST_F(LevelGLTest, RoomFromAbove) {
  using world_test::box;
  using world_test::BoxObj;
  auto mesh = [&](const std::string& name, const std::string& colour, const std::string& keys = "") {
    return "\t\tgroup mesh =\n\t\t{\n\t\t\tstring filename = \"" + name + "\"\n\t\t\tvector_3 color = " + colour + "\n" + keys +
           "\t\t}\n";
  };
  const std::string rug = Mesh("rug", BoxObj({{{0.5f, 0.5f, 0}, {2.0f, 2.0f, 0.02f}}}));
  Picture("content/" + rug + ".jpg", 8, 8, 0, 200, 0);
  Picture("content/preview.png", 64, 32, 10, 20, 30);
  const std::string table = Mesh("table", BoxObj({{{-0.5f, -0.4f, 0.65f}, {0.5f, 0.4f, 0.72f}}}));
  Put("content/levels/room.prop",
      "group level =\n{\n\tint version = 1\n\tstring Name = \"Room\"\n\tstring preview = \"preview.png\"\n" + Track() +
          "\tgroup meshes =\n\t{\n" +
          mesh(Mesh("floor", BoxObj({{{0, 0, -0.1f}, {8, 6, 0}}})), "0.8 0.8 0.8") +
          mesh(Mesh("walls", BoxObj({{{0, 0, 0}, {0.4f, 6, 2.5f}}, {{7.6f, 0, 0}, {8, 6, 2.5f}}, {{0, 0, 0}, {8, 0.4f, 2.5f}}})),
               "1 0 0") +
          mesh(rug, "1 1 1") +
          mesh(Mesh("ghost", BoxObj({{{5.5f, 0.8f, 0}, {6.5f, 1.8f, 1}}})), "1 1 0", "\t\t\tstring RenderHint = \"invisible\"\n") +
          mesh(Mesh("glass", BoxObj({{{0.4f, 5.6f, 0}, {7.6f, 6, 2.5f}}})), "1 1 1", "\t\t\tstring RenderHint = \"sniperalpha\"\n") +
          "\t}\n" + Missions(1) + GameTypes({"KNOWN, 1"}) +
          "\tgroup objects =\n\t{\n\t\tgroup object =\n\t\t{\n\t\t\tstring type = \"UNKNOWN\"\n\t\t\tstring mesh = \"" + table +
          "\"\n\t\t\tvector_3 color = 0 0 1\n\t\t\tvector_3 position = 5 3.5 0\n\t\t\tvector_3 rotation = 0 0 90\n\t\t}\n\t}\n}\n");
  ASSERT_EQ(LoadLevels(), 1u) << CapturedLog();
  level* l = Levels[0];
  EXPECT_NE(l->PreviewTexture, 0u);
  EXPECT_EQ(l->PreviewWidth, 64);
  EXPECT_FLOAT_EQ(l->PreviewAspect, 2.0f);
  ASSERT_NE(l->Mesh->Meshes[2]->Mesh->StaticData->tex_id, 0u);
  EXPECT_EQ(l->Mesh->Meshes[0]->Mesh->StaticData->tex_id, 0u);
  level::SetLevel(l);

  l->renderTerrain(false);
  for (object* o : l->Objects)
    if (o->Flags & object::RENDER) mesh::Render(mesh::GetSubsystem(o));
  l->renderTerrain(true);

  EXPECT_TRUE(Colour(At(3.5f, 3.0f), 204, 204, 204)) << "floor";
  EXPECT_TRUE(Colour(At(0.2f, 3.0f), 255, 0, 0)) << "west wall";
  EXPECT_TRUE(Colour(At(7.8f, 3.0f), 255, 0, 0)) << "east wall";
  EXPECT_TRUE(Colour(At(3.0f, 0.2f), 255, 0, 0)) << "south wall";
  EXPECT_TRUE(Colour(At(1.2f, 1.2f), 0, 200, 0, 20)) << "rug from its picture";
  EXPECT_TRUE(Colour(At(6.0f, 1.3f), 204, 204, 204)) << "hidden mesh";
  // The table is turned a quarter: 0.8 m along x and 1 m along y around (5, 3.5).
  EXPECT_TRUE(Colour(At(5.0f, 3.5f), 0, 0, 255)) << "table";
  EXPECT_TRUE(Colour(At(5.0f, 3.95f), 0, 0, 255)) << "table's long side";
  EXPECT_TRUE(Colour(At(5.5f, 3.5f), 204, 204, 204)) << "beside the table";
  // The window wall in the blended pass: 15% white over the floor.
  EXPECT_TRUE(Colour(At(3.0f, 5.8f), 212, 212, 212, 8)) << "see-through wall";
}

TEST_F(LevelGLTest, DemoLevelsActivateWithEachGameType) {
  const std::string package = BinaryDir() + "/content/content-0.1.2805.0.kx";
  if (!IsDiskFile(package.c_str())) GTEST_SKIP() << "no built content package";
  ASSERT_TRUE(RegisterPackage(package.c_str()));
  const uint32_t n = LoadLevels();
  if (n == 0) {
    UnregisterPackages();
    GTEST_SKIP() << "the content package holds no levels";
  }
  // Both demo levels load, and nothing the package holds is refused or skipped on the way.
  EXPECT_EQ(n, 2u);
  const std::string log = CapturedLog();
  for (const char* bad : {"refused", "skipped", "skipping", "ignoring", "couldn't"})
    EXPECT_EQ(log.find(bad), std::string::npos) << log;
  for (level* l : Levels) {
    SCOPED_TRACE(l->Name());
    EXPECT_FALSE(l->GameTypes.empty());
    // The pathing picture waits for the level's first round; start-up does not cast it.
    EXPECT_EQ(l->MapImage.width, 0u);
    for (uint32_t i = 0; i < l->GameTypes.size(); ++i) {
      level::SetLevel(l);
      l->SetActiveGameType(i);
      EXPECT_EQ(l->Active, 1);
      EXPECT_EQ(l->ActiveGameTypeIndex, int32_t(i));
      EXPECT_GT(l->MapImage.width, 0u);
    }
    level::SetLevel(nullptr);
  }
  EXPECT_TRUE(TakeAsserts().empty());
  ReleaseLevels();
  UnregisterPackages();
}

}  // namespace
