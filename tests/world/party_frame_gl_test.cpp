// The whole roster at the party on the demo level, drawn through the game's own passes from the
// sniper's camera into an offscreen picture; each character's stencil id is read back. The picture
// goes to $VQ_WORLD_PNG_DIR when that is set, for a person to look at.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "base/camera.h"
#include "base/fileutils.h"
#include "base/image/image.h"
#include "base/gl/gl_utils.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "shell/game_init.h"
#include "object/subsystems/character_data/character_data.h"
#include "shell/dispatch.h"
#include "support/gl_context.h"
#include "world/cameras.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/render.h"
#include "world/world_services.h"
#include "world_test_support.h"

namespace {

constexpr int W = 640, H = 360;

class PartyFrameTest : public BuiltPackageGLTest {
 protected:
  static void SetUpTestSuite() { RegisterBuiltPackage("vq-world-party-root"); }
};

// The Parlour set for a round with every character it takes, and its cast: the characters it
// manages, three at least.
void SetUpParlour(level** parlour, std::vector<character::character_data*>* cast) {
  LoadCharacters();
  ASSERT_GT(MaxNumCharacters, 0u);
  ASSERT_GT(LoadLevels(), 0u);
  for (level* l : Levels)
    if (std::string(l->Name()) == "Parlour") *parlour = l;
  ASSERT_TRUE(*parlour);
  character::ResetCharactersForLevel();
  level::SetLevel(*parlour);
  (*parlour)->ActivateRemainingCharacters();
  for (character::character_data* c : character::LoadedCharacters)
    if (!(c->Object->Flags & object_system::object::UNMANAGED)) cast->push_back(c);
  ASSERT_GE(cast->size(), 3u);
}

// The cast in close rings on the level's conversation places, every one drawn.
void StandInCloseRings(level* l, const std::vector<character::character_data*>& cast) {
  for (size_t i = 0; i < cast.size(); ++i) {
    const conversation_place& p = l->ConversationPlaces[i % l->ConversationPlaces.size()];
    const float a = float(i) * 2.2f;
    cast[i]->Object->Position = vector_3(p.centre.x + 0.8f * std::cos(a), p.centre.y + 0.8f * std::sin(a), 0);
    cast[i]->Object->Flags |= object_system::object::RENDER;
  }
}

// The sniper in spotting mode at the widest step, half way along the level's track, settled.
void SettleSniperCamera(level* l) {
  GameState = PRACTICE_SNIPER;
  CameraMode = SNIPER_CAMERA;
  ResetSniperCamera();
  SniperCameraTrackDistance = l->TrackLength() * 0.5f;
  Camera.SetViewport(W, H);
  for (int i = 0; i < 30; ++i) SimulateSniperCameraWith(0.5f, sniper_camera_input());
}

// The spy's camera behind `spy`'s head, settled.
void SettleSpyCamera(const character::character_data* spy) {
  GameState = PRACTICE_SPY;
  CameraMode = SPY_CAMERA;
  ResetSpyCamera();
  Camera.SetViewport(W, H);
  Camera.Pitch = 0.5f;
  Camera.Target = spy->Object->Position + vector_3(0, 0, 1.52f);
  for (int i = 0; i < 30; ++i) {
    SimulateSpyCameraWith(0.5f, spy_camera_input(), spy->Object->ID);
    const float dt = 0.5f;
    Camera.Update(nullptr, nullptr, &dt);
  }
}

// The colour read back (RGBA, bottom row first) saved as a picture for a person to look at.
void SavePicture(const std::vector<uint8_t>& rgba, const std::string& path) {
  image img(W, H, 3, true);
  img.top_down = false;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) img.Pixel(x, y, c, false) = rgba[size_t(y * W + x) * 4 + size_t(2 - c)];
  EXPECT_TRUE(SaveImageByExtension(path.c_str(), img));
}

TEST_F(PartyFrameTest, SniperSeesThePartyWithEveryCharactersStencilId) {
  level* parlour = nullptr;
  std::vector<character::character_data*> cast;
  ASSERT_NO_FATAL_FAILURE(SetUpParlour(&parlour, &cast));
  // Stand the cast in rings on the conversation places, as the conversations would.
  ASSERT_FALSE(parlour->ConversationPlaces.empty());
  for (size_t i = 0; i < cast.size(); ++i) {
    const conversation_place& p = parlour->ConversationPlaces[i % parlour->ConversationPlaces.size()];
    const float a = float(i) * 2.2f;
    const float r = std::max(0.5f, p.radius * 0.7f);
    object_system::object* o = cast[i]->Object;
    o->Position = vector_3(p.centre.x + r * std::cos(a), p.centre.y + r * std::sin(a), 0);
    o->Facing = a + 1.5708f;
    o->Flags |= object_system::object::RENDER;
  }
  UpdateObjects(0.1f, false, false);

  OffscreenPicture picture(W, H);
  ASSERT_TRUE(picture.ok());

  SettleSniperCamera(parlour);
  glClearColor(0.1f, 0.1f, 0.12f, 1);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  Camera.LoadProjection();
  glMatrixMode(GL_MODELVIEW);
  const float dt = 0;
  Camera.LoadModelView(&dt);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_NORMALIZE);
  const GLfloat light[] = {0.3f, -0.6f, 1.0f, 0.0f}, white[] = {0.8f, 0.8f, 0.8f, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, light);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  glEnable(GL_TEXTURE_2D);
  // The skinned characters' program, as start-up makes it.
  if (animation::GetHighlightPath() == animation::HIGHLIGHT_ARB)
    HighlightFragmentShader = LoadARBProgram(GL_FRAGMENT_PROGRAM_ARB, "content/shaders/fragment/highlight.txt");
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  parlour->renderTerrain(false);
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  RenderObjects(false);
  parlour->renderTerrain(true);
  RenderObjects(true);
  glFinish();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  std::vector<uint8_t> rgba(size_t(W) * H * 4), stencil(size_t(W) * H);
  glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glReadPixels(0, 0, W, H, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
  std::set<int> ids(stencil.begin(), stencil.end());
  ids.erase(0);
  std::set<int> cast_ids;
  for (character::character_data* c : cast) cast_ids.insert(c->roster_index + 1);
  // Every id in the picture is a cast member's, and most of the party is in view.
  for (int id : ids) EXPECT_TRUE(cast_ids.count(id)) << id;
  EXPECT_GE(ids.size(), cast.size() / 2) << ids.size() << " of " << cast.size();

  if (const char* dir = getenv("VQ_WORLD_PNG_DIR")) {
    SavePicture(rgba, std::string(dir) + "/party-sniper.png");
    image ids_img(W, H, 3, true);
    ids_img.top_down = false;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const uint8_t s = stencil[size_t(y * W + x)];
        for (int c = 0; c < 3; ++c) ids_img.Pixel(x, y, c, false) = s ? uint8_t(40 + (s * (53 + 71 * c)) % 215) : 0;
      }
    EXPECT_TRUE(SaveImageByExtension((std::string(dir) + "/party-stencil.png").c_str(), ids_img));
  }
  if (HighlightFragmentShader) glDeleteProgramsARB(1, &HighlightFragmentShader);
  HighlightFragmentShader = 0;
}

// The spy's camera behind one guest: his own figure is in the stencil, and every id is the cast's.
TEST_F(PartyFrameTest, SpyCameraSeesItsGuestWithStencilIds) {
  level* parlour = nullptr;
  std::vector<character::character_data*> cast;
  ASSERT_NO_FATAL_FAILURE(SetUpParlour(&parlour, &cast));
  StandInCloseRings(parlour, cast);
  UpdateObjects(0.1f, false, false);
  character::character_data* spy = cast[0];

  OffscreenPicture picture(W, H);
  ASSERT_TRUE(picture.ok());

  SettleSpyCamera(spy);
  if (animation::GetHighlightPath() == animation::HIGHLIGHT_ARB)
    HighlightFragmentShader = LoadARBProgram(GL_FRAGMENT_PROGRAM_ARB, "content/shaders/fragment/highlight.txt");
  glClearColor(0.1f, 0.1f, 0.12f, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  Camera.LoadProjection();
  glMatrixMode(GL_MODELVIEW);
  const float dt = 0;
  Camera.LoadModelView(&dt);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_NORMALIZE);
  const GLfloat light[] = {0.3f, -0.6f, 1.0f, 0.0f}, white[] = {0.8f, 0.8f, 0.8f, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, light);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  parlour->renderTerrain(false);
  RenderObjects(false);
  parlour->renderTerrain(true);
  RenderObjects(true);
  glFinish();
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  std::vector<uint8_t> rgba(size_t(W) * H * 4), stencil(size_t(W) * H);
  glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glReadPixels(0, 0, W, H, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
  std::set<int> cast_ids;
  for (character::character_data* c : cast) cast_ids.insert(c->roster_index + 1);
  std::set<int> ids(stencil.begin(), stencil.end());
  ids.erase(0);
  for (int id : ids) EXPECT_TRUE(cast_ids.count(id)) << id;
  // The guest the camera follows stands in the middle of the picture.
  const uint8_t centre = stencil[size_t(H / 2 - 30) * W + W / 2];
  EXPECT_EQ(centre, spy->roster_index + 1);
  if (const char* dir = getenv("VQ_WORLD_PNG_DIR")) SavePicture(rgba, std::string(dir) + "/party-spy.png");
  if (HighlightFragmentShader) glDeleteProgramsARB(1, &HighlightFragmentShader);
  HighlightFragmentShader = 0;
}

}  // namespace

namespace {

// The party drawn through the game's passes: colour, depth and stencil read back.
std::vector<uint8_t> DrawnParty(level* l) {
  glClearColor(0.1f, 0.1f, 0.12f, 1);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glMatrixMode(GL_PROJECTION);
  Camera.LoadProjection();
  glMatrixMode(GL_MODELVIEW);
  const float dt = 0;
  Camera.LoadModelView(&dt);
  glEnable(GL_DEPTH_TEST);
  glEnable(GL_CULL_FACE);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glEnable(GL_NORMALIZE);
  glEnable(GL_TEXTURE_2D);
  const GLfloat light[] = {0.3f, -0.6f, 1.0f, 0.0f}, white[] = {0.8f, 0.8f, 0.8f, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, light);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
  l->renderTerrain(false);
  RenderObjects(false);
  l->renderTerrain(true);
  RenderObjects(true);
  glFinish();
  std::vector<uint8_t> out(size_t(W) * H * 9);
  glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glReadPixels(0, 0, W, H, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, out.data() + size_t(W) * H * 4);
  glReadPixels(0, 0, W, H, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, out.data() + size_t(W) * H * 8);
  return out;
}

// Characters the view cannot show are left undrawn, and the picture is the one drawing them all
// gives, to the byte (colour, depth and stencil), with the next drawings' state as it always was:
// the spy's close view, the same through a lens-sized scissor box, and the sniper's whole party.
TEST_F(PartyFrameTest, CharactersOutOfViewAreLeftUndrawnAndThePictureIsTheSame) {
  level* parlour = nullptr;
  std::vector<character::character_data*> cast;
  ASSERT_NO_FATAL_FAILURE(SetUpParlour(&parlour, &cast));
  StandInCloseRings(parlour, cast);
  // One guest marked: his outline is pushed out of his figure.
  cast[1]->marked_mode = 1;
  UpdateObjects(0.1f, false, false);
  character::character_data* spy = cast[0];
  OffscreenPicture picture(W, H);
  ASSERT_TRUE(picture.ok());
  if (animation::GetHighlightPath() == animation::HIGHLIGHT_ARB)
    HighlightFragmentShader = LoadARBProgram(GL_FRAGMENT_PROGRAM_ARB, "content/shaders/fragment/highlight.txt");

  struct {
    const char* view;
    bool spy, lens;
    bool some_left;  // the view leaves some of the cast undrawn
  } cases[] = {
      {"spy", true, false, true},
      {"spy through a lens", true, true, true},
      {"sniper", false, false, false},
  };
  for (const auto& c : cases) {
    Camera.SetViewport(W, H);
    if (c.spy)
      SettleSpyCamera(spy);
    else
      SettleSniperCamera(parlour);
    if (c.lens) {
      glScissor(W / 2 - H / 4, H / 4, H / 2, H / 2);
      glEnable(GL_SCISSOR_TEST);
    }
    LeaveUnseenCharactersUndrawn = false;
    DrawnParty(parlour);  // the state a drawing leaves for the next, as in every frame after the first
    const std::vector<uint8_t> all = DrawnParty(parlour);
    EXPECT_EQ(CharactersLeftUndrawn, 0) << c.view;
    LeaveUnseenCharactersUndrawn = true;
    const std::vector<uint8_t> seen = DrawnParty(parlour);
    const int left = CharactersLeftUndrawn;
    glDisable(GL_SCISSOR_TEST);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << c.view;
    size_t differing = 0;
    for (size_t i = 0; i < all.size(); ++i) differing += all[i] != seen[i];
    EXPECT_EQ(differing, 0u) << c.view;
    if (c.some_left)
      EXPECT_GT(left, 0) << c.view;
    else
      EXPECT_EQ(left, 0) << c.view;
    EXPECT_LT(left, int(cast.size())) << c.view;
  }
  if (HighlightFragmentShader) glDeleteProgramsARB(1, &HighlightFragmentShader);
  HighlightFragmentShader = 0;
}

}  // namespace
