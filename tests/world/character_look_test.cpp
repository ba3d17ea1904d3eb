// The tint and outline a character gets from the sniper's mark, the hover and the camera.
#include <gtest/gtest.h>

#include "object/subsystems/character_data/character_data.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "world/cameras.h"
#include "world/render.h"
#include "world/world_services.h"
#include "world_test_support.h"

namespace {

using LookTest = WorldTest;

// Each row sets the mark on the character and all four globals before it calls CharacterLook, so
// no row inherits state from the one above and rows can be added or reordered freely. The last two
// rows keep the mark, the hover and aiming on, to show that the wrong camera or switched-off
// markers alone bring back the plain look.
TEST_F(LookTest, MarksHoverAndAimingTable) {
  object_system::object* o = object_system::CreateObject(true);
  auto* cd = new character::character_data(o);
  const struct {
    const char* what;
    int marked_mode;
    bool hovered;
    uint32_t camera;
    uint8_t aiming;
    uint8_t marks_on;
    float tint[4];
    // Mark and hover combine: a hovered suspect keeps the mark's 2.25 tint but takes the hover's
    // width, 0.03 instead of 0.027, and an outline colour of its own.
    float width;
    float outline[3];
  } cases[] = {
      {"cleared", -1, false, SNIPER_CAMERA, 0, 1, {0.2f, 0.2f, 0.2f, 1}, 0, {1, 1, 1}},
      {"unmarked", 0, false, SNIPER_CAMERA, 0, 1, {1, 1, 1, 1}, 0, {1, 1, 1}},
      {"suspect", 1, false, SNIPER_CAMERA, 0, 1, {2.25f, 2.25f, 2.25f, 1}, 0.027f, {0.9f, 0.9f, 0.9f}},
      {"hovered", 0, true, SNIPER_CAMERA, 0, 1, {1, 1, 1, 1}, 0.03f, {0.2f, 1.0f, 0.3f}},
      {"hovered suspect", 1, true, SNIPER_CAMERA, 0, 1, {2.25f, 2.25f, 2.25f, 1}, 0.03f, {0.6f, 1.0f, 0.7f}},
      {"hovered under the aiming scope", 0, true, SNIPER_CAMERA, 1, 1, {2, 1, 1, 1}, 0.03f, {1, 0, 0}},
      {"the spy's camera shows no marks", 1, true, SPY_CAMERA, 1, 1, {1, 1, 1, 1}, 0, {1, 1, 1}},
      {"markers switched off", 1, true, SNIPER_CAMERA, 1, 0, {1, 1, 1, 1}, 0, {1, 1, 1}},
  };
  for (const auto& c : cases) {
    cd->marked_mode = c.marked_mode;
    HoveredCharacter = c.hovered ? cd : nullptr;
    CameraMode = c.camera;
    SniperAiming = c.aiming;
    CharacterMarkersOn = c.marks_on;
    const character_look look = CharacterLook(cd);
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(look.tint[k], c.tint[k]) << c.what << " tint " << k;
    EXPECT_FLOAT_EQ(look.outline_width, c.width) << c.what;
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(look.outline[k], c.outline[k]) << c.what << " outline " << k;
  }
  // The globals outlive the test, and HoveredCharacter would go on pointing at this test's
  // character.
  HoveredCharacter = nullptr;
  CameraMode = 0;
  SniperAiming = 0;
  CharacterMarkersOn = 1;
}

}  // namespace
