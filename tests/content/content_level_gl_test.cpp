// Each level of the package seen from above: its meshes through the game's simple meshes with
// their textures, its objects in their colours where their blocks place them, the first statue on
// every pedestal's hardpoint, and guests in the conversation groups drawn through the object
// system's cached model path. Every object shows in its own colour where it stands. The pictures
// go to $VQ_LEVEL_PNG_DIR when that is set, for a person to look at.
#include <GL/glew.h>

#include <cmath>
#include <cstdlib>

#include "base/gl/gl_utils.h"
#include "base/gl/simple_mesh.h"
#include "base/image/image.h"
#include "content/world.h"
#include "content_test_support.h"
#include "support/gl_context.h"

namespace {

using content::Children;

constexpr float Pi = 3.14159265358979f;

// Both helpers leave the projection and camera to the test. DrawMesh fetches its record through
// Mesh, so the first use of a mesh also fixes its texture.
class ContentLevelTest : public PackageSuite<VqGLTest> {
 protected:

  // The shared mesh record, with the level mesh's texture as the level loader names it (objects
  // have none). The first request decides the texture.
  static morricklib::simple_mesh_static_data* Mesh(const std::string& mesh, bool textured) {
    // An empty name means no texture. The .tga is tried before the .jpg and wins when both exist:
    // mesh "m" looks for content/m.tga, then content/m.jpg.
    std::string texture;
    if (textured)
      for (const char* ext : {".tga", ".jpg"})
        if (texture.empty() && !ContentTest::Load("content/" + mesh + ext).empty()) texture = "content/" + mesh + ext;
    morricklib::simple_mesh_static_data* data =
        GetSimpleMeshStaticData(("content/" + mesh).c_str(), texture.empty() ? nullptr : texture.c_str());
    if (data->tex_id) {  // level textures repeat, as the level loader sets them
      // glTexParameteri changes whichever texture is bound, so the bind has to come first. The
      // wrap mode then stays with that texture.
      glBindTexture(GL_TEXTURE_2D, data->tex_id);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    }
    return data;
  }

  // The angle comes in degrees, as level files give it, and is turned to radians here. The turn is
  // about z alone.
  static void DrawMesh(const std::string& mesh, const morricklib::vector_3& colour, const vector_3& at, float degrees,
                       bool textured) {
    morricklib::simple_mesh m;
    m.StaticData = Mesh(mesh, textured);
    m.Position = at;
    m.Rotation.RotateZ(degrees * Pi / 180.0f);
    m.Color[0] = colour.x, m.Color[1] = colour.y, m.Color[2] = colour.z;
    m.Render(false);
  }
};

// The statue and the guests are loaded once and shared by all levels. Each level then gets its own
// picture, drawn in full before its pixels are checked.
TEST_F(ContentLevelTest, EachLevelFromAboveShowsItsObjectsWhereTheyStand) {
  const std::vector<std::string> levels = ContentTest::List("content/levels/", "*.prop");
  ASSERT_FALSE(levels.empty());
  const std::vector<std::string> statues = ContentTest::List("content/objects/statues/", "*.prop");
  ASSERT_FALSE(statues.empty());
  // This tree must live until the last level is done, because the statue's mesh name and colour
  // are read from it again for each one.
  property* statue = LoadProperties(statues[0].c_str(), nullptr);
  ASSERT_TRUE(statue);
  const std::vector<std::string> roster = ContentTest::List("content/characters/", "*.prop");
  std::vector<std::unique_ptr<ContentTest::character>> guests;
  for (size_t i = 0; i < 6 && i < roster.size(); ++i) {
    guests.push_back(ContentTest::LoadCharacter(roster[i], {"content/animations/characters/listen/listen-01.caf"}, true));
    ASSERT_TRUE(guests.back());
    // The listening cycle starts at full weight with no fade-in and is moved on half a second. The
    // cached copy is refreshed after that, so it holds the new pose, and nothing moves the guests
    // again.
    guests.back()->model->getMixer()->blendCycle(0, 1.0f, 0.0f, 0);
    guests.back()->model->update(0.5f, nullptr);
    animation::UpdateCachedRigModel(guests.back()->model);
  }
  uint32_t program = 0;
  if (animation::GetHighlightPath() == animation::HIGHLIGHT_ARB)
    program = LoadARBProgram(GL_FRAGMENT_PROGRAM_ARB, "content/shaders/fragment/highlight.txt");

  for (const std::string& file : levels) {
    SCOPED_TRACE(file);
    property* level = LoadProperties(file.c_str(), nullptr);
    ASSERT_TRUE(level);
    float X = 0, Y = 0;
    // The far corner of all the meshes together gives the size of the room. The near corner is
    // taken to be the origin, which glOrtho relies on below.
    for (property* m : Children(FindSubPropertyByName(level, "meshes"), "mesh")) {
      auto* data = Mesh(GetSubPropertyString(m, "filename", ""), true);
      X = std::max(X, data->bounds_max.x);
      Y = std::max(Y, data->bounds_max.y);
    }
    // The height follows the room's proportions, so a unit covers about the same number of pixels
    // both ways. A room of 20 by 15 gives 800 by 600.
    const int W = 800, H = int(std::lround(800.0f * Y / X));
    OffscreenPicture target(W, H);
    ASSERT_TRUE(target.ok());
    glClearColor(0.1f, 0.1f, 0.12f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The eye looks down the z axis with y up the picture. Of two surfaces at one spot, the one
    // with the higher z hides the other.
    glOrtho(0, X, 0, Y, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_NORMALIZE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_TEXTURE_2D);
    const GLfloat light[] = {0.3f, 0.5f, 1.0f, 0.0f}, ambient[] = {0.35f, 0.35f, 0.35f, 1}, white[] = {0.8f, 0.8f, 0.8f, 1};
    // The fourth component is 0, so this is a direction and not a place. GL turns it by the
    // current modelview matrix, which must still be the identity here.
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);

    for (property* m : Children(FindSubPropertyByName(level, "meshes"), "mesh"))
      DrawMesh(GetSubPropertyString(m, "filename", ""), GetSubPropertyVector3(m, "color", {1, 1, 1}), vector_3(), 0, true);

    struct shown {
      float x, y;
      morricklib::vector_3 colour;
    };
    // Points in level units with the colour that must be seen there, gathered while drawing and
    // checked once the picture is read back.
    std::vector<shown> expected;
    const morricklib::vector_3 statue_colour = GetSubPropertyVector3(statue, "color", {0, 0, 0});
    // Runs on from group to group, so neighbouring groups get different guests. With six loaded,
    // the first group takes 0 to 2, the second 3 to 5 and the third starts again at 0.
    int guest = 0;
    for (property* o : Children(FindSubPropertyByName(level, "objects"), "object")) {
      const std::string type = GetSubPropertyString(o, "type", "");
      const morricklib::vector_3 at = GetSubPropertyVector3(o, "position", {0, 0, 0});
      const float turn = GetSubPropertyVector3(o, "rotation", {0, 0, 0}).z;
      if (type == "CONVERSATION_GROUP") {
        // Three guests on the ring, facing its middle.
        const float r = GetSubPropertyVector3(o, "scale", {1, 1, 1}).x * 0.8f;
        for (int k = 0; k < 3; ++k, ++guest) {
          const float a = 2 * Pi * float(k) / 3.0f + 0.4f;
          ContentTest::character& c = *guests[size_t(guest) % guests.size()];
          glPushMatrix();
          glTranslatef(at.x + r * std::cos(a), at.y + r * std::sin(a), 0);
          // A character's front is +y. At a = 0 the guest stands on the +x side, and a turn of 90
          // degrees points its front to -x, at the middle.
          glRotatef(a * 180.0f / Pi + 90.0f, 0, 0, 1);
          if (program) glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, program);
          const float tint[4] = {1, 1, 1, 1};
          if (program || animation::GetHighlightPath() != animation::HIGHLIGHT_ARB)
            animation::RenderCachedRigModel(c.model, uint8_t(guest), tint, 0.0f, nullptr);
          // Switched off before the next simple mesh is drawn, since an enabled fragment program
          // takes the place of the fixed texturing and colouring.
          if (program) glDisable(GL_FRAGMENT_PROGRAM_ARB);
          glPopMatrix();
        }
        continue;
      }
      if (type == "SECURITY_GUARD_POST") continue;
      const morricklib::vector_3 colour = GetSubPropertyVector3(o, "color", {0, 0, 0});
      DrawMesh(GetSubPropertyString(o, "mesh", ""), colour, vector_3(at.x, at.y, at.z), turn, false);
      if (type == "PEDESTAL") {
        // The first statue variant on the pedestal's first hardpoint.
        for (property* c : Children(o, "child"))
          if (GetSubPropertyString(c, "type", "") == std::string("HARDPOINT")) {
            // The hardpoint's position is used as it stands, in level space, without adding the
            // pedestal's own. Seen from above the statue covers the pedestal, so the statue's
            // colour is expected at the pedestal's position.
            const morricklib::vector_3 hp = GetSubPropertyVector3(c, "position", {0, 0, 0});
            DrawMesh(GetSubPropertyString(statue, "mesh", ""), statue_colour, vector_3(hp.x, hp.y, hp.z), turn, false);
            expected.push_back({at.x, at.y, statue_colour});
            break;
          }
      } else if (type == "BOOKCASE" || type == "PLANT") {
        // The point lies 0.2 units along the object's own +y. With no turn that is (x, y + 0.2),
        // and with a turn of 90 degrees it is (x - 0.2, y).
        expected.push_back({at.x - 0.2f * std::sin(turn * Pi / 180.0f), at.y + 0.2f * std::cos(turn * Pi / 180.0f), colour});
      }
    }
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    const std::vector<uint8_t> rgba = target.Read();
    DestroyProperty(level);

    // The room is drawn wall to wall.
    int drawn = 0;
    // The clear colour comes out as 26 in red and 31 in blue (0.1 and 0.12 of 255). A pixel counts
    // as drawn when either is more than 4 away from that.
    for (int i = 0; i < W * H; ++i)
      drawn += std::abs(rgba[size_t(i) * 4] - 26) > 4 || std::abs(rgba[size_t(i) * 4 + 2] - 31) > 4;
    EXPECT_GT(drawn, W * H * 98 / 100);
    // Each object shows its own colour where it stands (the hue, whatever the light).
    for (const shown& s : expected) {
      // Row 0 is the bottom of the picture, like y = 0 in the level, so nothing is flipped. In a
      // room 20 wide, x = 5 falls on column 200.
      const int px = int(s.x / X * float(W)), py = int(s.y / Y * float(H));
      const uint8_t* p = &rgba[size_t(py * W + px) * 4];
      // Each channel is compared as its share of the sum, which cancels brightness: 120, 60, 20
      // gives 0.6, 0.3, 0.1. The small addition keeps a black pixel from dividing by zero.
      const float sum = float(p[0] + p[1] + p[2]) + 1e-3f, want = s.colour.x + s.colour.y + s.colour.z;
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(float(p[k]) / sum, (&s.colour.x)[k] / want, 0.12f)
            << "at " << s.x << " " << s.y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
    }
    if (const char* dir = getenv("VQ_LEVEL_PNG_DIR")) {
      image img(uint32_t(W), uint32_t(H), 3, true);
      // The rows are copied bottom first, as they were read, and the image is told so. The 2 - c
      // below swaps red and blue on the way.
      img.top_down = false;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          for (int c = 0; c < 3; ++c)
            img.Pixel(uint32_t(x), uint32_t(y), uint32_t(c), false) = rgba[size_t(y * W + x) * 4 + size_t(2 - c)];
      const std::string name = file.substr(file.rfind('/') + 1);
      // Cuts the five letters of ".prop", so "a.prop" is saved as "a.png".
      EXPECT_TRUE(SaveImageByExtension((std::string(dir) + "/" + name.substr(0, name.size() - 5) + ".png").c_str(), img));
    }
  }
  if (program) glDeleteProgramsARB(1, &program);
  for (auto& g : guests)
    for (int i = 0; i < g->core->getCoreMaterialCount(); ++i) {
      // The first user data of a material's map holds its GL texture name. It has to be read
      // before the guests, which own the materials, go out of scope.
      const GLuint texture = GLuint(g->core->getCoreMaterial(i)->getMapUserData(0));
      glDeleteTextures(1, &texture);
    }
  DestroyProperty(statue);
}

}  // namespace
