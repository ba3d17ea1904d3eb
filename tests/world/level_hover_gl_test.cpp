// The sniper's shot over every level of the built package: a guest standing on any walkable spot
// of the floor can be put under the crosshair from some point of the track, through the frame's own
// hover sequence (the mouse ray of the sniper camera, the level ray capping it, the object pick).
// The share per level is printed for the record.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/camera.h"
#include "base/fileutils.h"
#include "base/gl/gl_utils.h"
#include "object/subsystems/animation/animation_rigutils.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/mesh/mesh.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "shell/game_init.h"
#include "shell/mouse_ray.h"
#include "shell/startup.h"
#include "support/gl_context.h"
#include "world/cameras.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/render.h"
#include "world/world_services.h"
#include "world_test_support.h"

namespace {

// The frame asks the services which camera is on; the sniper's aims through the screen's middle.
struct sniper_services : game_services {
  uint32_t CameraMode() override { return SNIPER_CAMERA; }
};

class LevelHoverTest : public BuiltPackageGLTest {
 protected:
  static void SetUpTestSuite() { RegisterBuiltPackage("vq-world-hover-root"); }
  void SetUp() override {
    BuiltPackageGLTest::SetUp();
    SetGameServices(&services_);
  }
  void TearDown() override {
    SetGameServices(nullptr);
    ::CameraMode = 0;
    BuiltPackageGLTest::TearDown();
  }

  // The frame's hover with the sniper camera at P aiming at the point: what it picks.
  static object_system::object* Hover(const vector_3& P, const vector_3& aim) {
    Camera.Position = P;
    Camera.Target = aim;
    Camera.SetAnglesFromPosition();
    const float dt = 0;
    Camera.Update(nullptr, nullptr, &dt);
    vector_3 o, d;
    GetMouseRay(&o, &d);
    float max_distance = FLT_MAX, t = 0;
    if (Level->Mesh && mesh::RayHittest(Level->Mesh, o, d, false, false, &t, nullptr, nullptr) && t < max_distance)
      max_distance = t;
    object_system::object* hit = nullptr;
    if (!PickObject(&max_distance, &hit, &o, &d)) return nullptr;
    return hit;
  }

  static vector_3 TrackPoint(const level* l, float s) {
    const auto& w = l->Waypoints;
    for (size_t i = 1; i < w.size(); ++i)
      if (s <= w[i].Distance) {
        const float f = (s - w[i - 1].Distance) / (w[i].Distance - w[i - 1].Distance);
        return w[i - 1].Position * (1 - f) + w[i].Position * f;
      }
    return w.back().Position;
  }

  sniper_services services_;
};

TEST_F(LevelHoverTest, AGuestAnywhereOnTheFloorCanBeHoveredFromTheTrack) {
  LoadCharacters();
  ASSERT_GT(MaxNumCharacters, 0u);
  ASSERT_GT(LoadLevels(), 1u);
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "loading";
  OffscreenPicture picture(320, 180);
  ASSERT_TRUE(picture.ok());
  Camera.SetViewport(WindowWidth, WindowHeight);  // the mouse ray aims through the window's middle
  GameState = PRACTICE_SNIPER;
  ::CameraMode = SNIPER_CAMERA;
  if (animation::GetHighlightPath() == animation::HIGHLIGHT_ARB)
    HighlightFragmentShader = LoadARBProgram(GL_FRAGMENT_PROGRAM_ARB, "content/shaders/fragment/highlight.txt");
  for (level* l : std::vector<level*>(Levels)) {
    SCOPED_TRACE(l->Name());
    character::ResetCharactersForLevel();
    level::SetLevel(l);
    l->ActivateRemainingCharacters();
    // One guest at the party: the others are out of the picture and out of the pick.
    character::character_data* guest = nullptr;
    for (character::character_data* c : character::LoadedCharacters) {
      if (c->Object->Flags & object_system::object::UNMANAGED) continue;
      if (!guest && c->Identity == character::PARTYGOER) {
        guest = c;
        c->Object->Flags |= object_system::object::RENDER;
      } else {
        c->Object->Flags &= ~object_system::object::RENDER;
      }
    }
    ASSERT_TRUE(guest);
    guest->Object->Position = vector_3(l->MapWidth / 2, l->MapHeight / 2, 0);
    UpdateObjects(0.1f, false, false);
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "before drawing";
    RenderObjects(false);  // the pick tests the pose as last drawn
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "drawing";

    // Every open cell of the map whose whole footprint (three cells each way) is open too.
    const int W = int(l->MapImage.width), H = int(l->MapImage.height);
    auto open = [&](int x, int y) {
      return x >= 0 && y >= 0 && x < W && y < H && l->MapImage.Pixel(uint32_t(x), uint32_t(y), 0, false) >= 0x80;
    };
    const float cell = l->MapWidth / float(W);
    int spots = 0, hovered = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        bool walkable = true;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) walkable = walkable && open(x + dx, y + dy);
        if (!walkable) continue;
        ++spots;
        const vector_3 at((float(x) + 0.5f) * cell, (float(y) + 0.5f) * cell, 0);
        guest->Object->Position = at;
        bool seen = false;
        for (float s = 0; !seen && s <= l->TrackLength() + 0.25f; s += 0.5f)
          for (float z : {1.0f, 1.3f, 1.5f})  // waist, chest, neck
            if (!seen && Hover(TrackPoint(l, std::min(s, l->TrackLength())), at + vector_3(0, 0, z)) == guest->Object)
              seen = true;
        hovered += seen;
      }
    ASSERT_GT(spots, 100);
    // The see-through wall lets the aim pass, yet nobody walks where it stands.
    int glass = 0;
    for (mesh::mesh_child* m : l->Mesh->Meshes) {
      if (std::string(GetSubPropertyString(m->SubProperty, "RenderHint", "")) != "sniperalpha") continue;
      ++glass;
      const vector_3 lo = m->Mesh->StaticData->bounds_min, hi = m->Mesh->StaticData->bounds_max;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const float cx = (float(x) + 0.5f) * cell, cy = (float(y) + 0.5f) * cell;
          if (cx > lo.x && cx < hi.x && cy > lo.y && cy < hi.y) {
            EXPECT_FALSE(open(x, y)) << "cell " << x << " " << y << " under the glass is open";
          }
        }
    }
    EXPECT_GT(glass, 0);
    const double share = double(hovered) / spots;
    printf("%s: a guest can be hovered on %d of %d floor spots (%.1f %%)\n", l->Name(), hovered, spots, share * 100);
    EXPECT_GE(share, 0.99);
    level::SetLevel(nullptr);
  }
  if (HighlightFragmentShader) glDeleteProgramsARB(1, &HighlightFragmentShader);
  HighlightFragmentShader = 0;
}

}  // namespace
