// Characters of the package drawn mid-walk: the walk clip posed, the meshes skinned on the CPU the
// way the skeleton's bone-space transforms say, and drawn textured and lit with plain GL. The
// picture goes to $VQ_WALK_PNG when that is set, for a person to look at.
#include <GL/glew.h>
#include <GL/glu.h>

#include <cstdlib>

#include "base/gl/gl_utils.h"
#include "base/image/image.h"
#include "content_test_support.h"
#include "skeletal/corematerial.h"
#include "skeletal/coremesh.h"
#include "skeletal/coretrack.h"
#include "support/gl_context.h"

namespace {

class ContentWalkTest : public VqGLTest {
 protected:
  static void SetUpTestSuite() {
    static std::string empty_root = ::testing::TempDir() + "/vq-content-empty-root";
    SetContentRoot(empty_root.c_str());
    RegisterPackage(BuiltPackage().c_str());
  }
  static void TearDownTestSuite() {
    UnregisterPackages();
    SetContentRoot(nullptr);
  }

  static std::string Load(const std::string& path) {
    uint32_t length = 0;
    uint8_t* data = LoadFile(path.c_str(), &length);
    if (!data) return {};
    std::string bytes(reinterpret_cast<const char*>(data), length);
    ReleaseFile(data);
    return bytes;
  }

  // Bone transforms of the clip at time t: absolute rotation and translation per bone.
  static void Pose(const RigCoreSkeleton& skeleton, const RigCoreAnimation& clip, float t,
                   std::vector<RigQuaternion>* turn, std::vector<RigVector>* at) {
    const int n = skeleton.getCoreBoneCount();
    turn->assign(static_cast<size_t>(n), RigQuaternion());
    at->assign(static_cast<size_t>(n), RigVector());
    for (int id = 0; id < n; ++id) {
      const RigCoreBone* bone = skeleton.getCoreBone(id);
      RigVector translation = bone->getTranslation();
      RigQuaternion rotation = bone->getRotation();
      if (const RigCoreTrack* track = clip.getCoreTrack(id)) {
        float weight = 0;
        track->getState(t, t, translation, rotation, weight, nullptr, 0, nullptr);
      }
      if (bone->getParentId() >= 0) {
        translation *= (*turn)[size_t(bone->getParentId())];
        translation += (*at)[size_t(bone->getParentId())];
        rotation *= (*turn)[size_t(bone->getParentId())];
      }
      (*at)[size_t(id)] = translation;
      (*turn)[size_t(id)] = rotation;
    }
  }

  // Draws one character at x along the row, facing the camera side, at the walk's phase.
  void DrawCharacter(const std::string& description, float x, float phase) {
    property* tree = LoadProperties(description.c_str(), nullptr);
    ASSERT_TRUE(tree);
    const std::string skeleton_bytes = Load(std::string("content/") + GetSubPropertyString(tree, "skeleton", "") + ".csf");
    std::unique_ptr<RigCoreSkeleton> skeleton(
        RigLoader::loadCoreSkeleton(skeleton_bytes.data(), uint32_t(skeleton_bytes.size())));
    const std::string clip_bytes = Load("content/animations/characters/walk/walk-01.caf");
    std::unique_ptr<RigCoreAnimation> clip(RigLoader::loadCoreAnimation(clip_bytes.data(), uint32_t(clip_bytes.size())));
    ASSERT_TRUE(skeleton && clip);
    std::vector<RigQuaternion> turn;
    std::vector<RigVector> at;
    Pose(*skeleton, *clip, clip->getDuration() * phase, &turn, &at);

    const float scale = GetSubPropertyFloat(tree, "scale", 1.0f);
    const property* model = FindSubPropertyByName(tree, "model");
    const std::string texture_dir = GetSubPropertyString(model, "texture_dir", "");
    std::vector<std::string> meshes, materials;
    for (property* p = FirstSubProperty(model); p; p = p->Next) {
      if (GetPropertyName(p) == std::string("mesh")) meshes.push_back(GetPropertyString(p, ""));
      if (GetPropertyName(p) == std::string("material")) materials.push_back(GetPropertyString(p, ""));
    }
    glPushMatrix();
    glTranslatef(x, 0, 0);
    glScalef(scale, scale, scale);
    for (size_t i = 0; i < meshes.size() && i < materials.size(); ++i) {
      const std::string mesh_bytes = Load("content/" + meshes[i] + ".cmf");
      std::unique_ptr<RigCoreMesh> mesh(RigLoader::loadCoreMesh(mesh_bytes.data(), uint32_t(mesh_bytes.size())));
      const std::string material_bytes = Load("content/" + materials[i] + ".xrf");
      std::unique_ptr<RigCoreMaterial> material(
          RigLoader::loadCoreMaterial(material_bytes.data(), uint32_t(material_bytes.size())));
      ASSERT_TRUE(mesh && material);
      const uint32_t texture = LoadTexture((texture_dir + material->getMap(0).strFilename).c_str(), nullptr, nullptr,
                                           nullptr, nullptr, false);
      ASSERT_NE(texture, 0u);
      glEnable(GL_TEXTURE_2D);
      glBindTexture(GL_TEXTURE_2D, texture);
      const RigCoreSubmesh* sub = mesh->getCoreSubmesh(0);
      const auto& vertices = sub->getVectorVertex();
      const auto& uvs = sub->getVectorVectorTextureCoordinate()[0];
      glBegin(GL_TRIANGLES);
      for (const auto& face : sub->getVectorFace())
        for (int corner : face.vertexId) {
          const auto& v = vertices[size_t(corner)];
          const int bone = v.vectorInfluence[0].boneId;
          const RigCoreBone* core = skeleton->getCoreBone(bone);
          RigVector p = v.position, n = v.normal;
          p *= core->getRotationBoneSpace();
          p += core->getTranslationBoneSpace();
          p *= turn[size_t(bone)];
          p += at[size_t(bone)];
          n *= core->getRotationBoneSpace();
          n *= turn[size_t(bone)];
          glNormal3f(n.x, n.y, n.z);
          // v = 0 is the picture's top row; the texture's first row is its bottom.
          glTexCoord2f(uvs[size_t(corner)].u, 1.0f - uvs[size_t(corner)].v);
          glVertex3f(p.x, p.y, p.z);
        }
      glEnd();
      glBindTexture(GL_TEXTURE_2D, 0);
      glDeleteTextures(1, &texture);
    }
    glPopMatrix();
    DestroyProperty(tree);
  }
};

TEST_F(ContentWalkTest, CharactersMidWalkCoverTheirPartOfThePicture) {
  const std::vector<std::string> files = {"content/characters/beatrix.prop", "content/characters/ambrose.prop",
                                          "content/characters/waiter.prop"};
  glClearColor(0.55f, 0.6f, 0.68f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(30.0, double(TEST_GL_WIDTH) / TEST_GL_HEIGHT, 0.1, 30.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // From the front and to the right, a little above head height: z is up, the people face +y.
  gluLookAt(3.2, 5.6, 1.9, 0, 0, 0.9, 0, 0, 1);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_NORMALIZE);
  const GLfloat light[] = {0.4f, 0.8f, 1.0f, 0.0f}, ambient[] = {0.35f, 0.35f, 0.35f, 1}, white[] = {1, 1, 1, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, light);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
  glEnable(GL_COLOR_MATERIAL);
  glColor3f(1, 1, 1);
  // A floor to stand on.
  glDisable(GL_LIGHTING);
  glColor3f(0.45f, 0.36f, 0.28f);
  glBegin(GL_QUADS);
  glVertex3f(-4, -3, 0);
  glVertex3f(4, -3, 0);
  glVertex3f(4, 3, 0);
  glVertex3f(-4, 3, 0);
  glEnd();
  glColor3f(1, 1, 1);
  glEnable(GL_LIGHTING);
  const float xs[] = {-0.9f, 0.0f, 0.9f}, phases[] = {0.25f, 0.5f, 0.75f};
  for (size_t i = 0; i < files.size(); ++i) DrawCharacter(files[i], xs[i], phases[i]);
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  const std::vector<uint8_t> rgba = ReadPixelsRGBA(0, 0, TEST_GL_WIDTH, TEST_GL_HEIGHT);
  // Each third of the picture shows a person: pixels that are neither sky nor floor.
  int covered[3] = {0, 0, 0};
  for (int y = 0; y < TEST_GL_HEIGHT; ++y)
    for (int x = 0; x < TEST_GL_WIDTH; ++x) {
      const uint8_t* p = &rgba[size_t(y * TEST_GL_WIDTH + x) * 4];
      const bool sky = std::abs(p[0] - 140) < 6 && std::abs(p[1] - 153) < 6 && std::abs(p[2] - 173) < 6;
      const bool floor = std::abs(p[0] - 115) < 6 && std::abs(p[1] - 92) < 6 && std::abs(p[2] - 71) < 6;
      if (!sky && !floor) ++covered[std::min(2, x * 3 / TEST_GL_WIDTH)];
    }
  for (int third = 0; third < 3; ++third) EXPECT_GT(covered[third], 600) << "third " << third;

  if (const char* out = getenv("VQ_WALK_PNG")) {
    image img(TEST_GL_WIDTH, TEST_GL_HEIGHT, 3, true);
    img.top_down = false;
    for (int y = 0; y < TEST_GL_HEIGHT; ++y)
      for (int x = 0; x < TEST_GL_WIDTH; ++x)
        for (int c = 0; c < 3; ++c)
          img.Pixel(uint32_t(x), uint32_t(y), uint32_t(c), false) = rgba[size_t(y * TEST_GL_WIDTH + x) * 4 + size_t(2 - c)];
    EXPECT_TRUE(SaveImageByExtension(out, img));
  }
}

}  // namespace
