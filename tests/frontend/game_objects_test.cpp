// Putting the world's objects into a known state: hidden and idle, or all shown; and the role
// set-ups that start a match.
#include <gtest/gtest.h>

#include "base/camera.h"
#include "frontend/game_states.h"
#include "match/game_packets.h"
#include "match/peer_link.h"
#include "match/round_events.h"
#include "object/object_manager.h"
#include "shell/dispatch.h"
#include "shell/render_world.h"
#include "support/test_fixture.h"
#include "world/level.h"
#include "world/world_services.h"

namespace {

using namespace object_system;

// Checks functions that set many globals at once by first giving those globals values that differ
// from the expected result. One test hides the world and shows it again; the other runs both role
// set-ups from the same leftover state. TearDown destroys the objects and puts the mode, camera
// and world switches back, since the functions under test leave them changed.
class GameObjectsTest : public VqTest {
 protected:
  void TearDown() override {
    DestroyAllObjects(flags_filter());
    GameState = MAIN_MENU;
    GameMode = MODE_NONE;
    ::CameraMode = 0;
    RenderWorld = 0;
    // ResetGameObjects leaves this at 0, which would keep the world hidden in later tests.
    ShowWorld = 1;
    VqTest::TearDown();
  }
};

TEST_F(GameObjectsTest, ResetHidesEverythingAndShowAllShowsIt) {
  object* a = CreateObject(true);
  object* b = CreateObject(true);
  // DYNAMIC is set as a control: the reset must clear the other two flags and leave this one
  // alone.
  a->Flags |= object::RENDER | object::DEBUG_INFO | object::DYNAMIC;
  b->Flags |= object::RENDER;
  ::CameraMode = 2;
  RenderWorld = 1;
  Camera.DefaultFieldOfView = 0.9f;
  // Differs from the default of 0.9, so the check below can pass only if the reset copies the
  // default back.
  Camera.FieldOfView = 0.2f;
  frontend::ResetGameObjects();
  EXPECT_EQ(a->Flags & (object::RENDER | object::DEBUG_INFO), 0u);
  EXPECT_NE(a->Flags & object::DYNAMIC, 0u) << "other flags stay";
  EXPECT_EQ(b->Flags & object::RENDER, 0u);
  EXPECT_EQ(::CameraMode, 0u);
  EXPECT_EQ(RenderWorld, 0);
  EXPECT_EQ(ShowWorld, 0) << "the frame would draw the level under the set-up screens";
  EXPECT_FLOAT_EQ(Camera.FieldOfView, 0.9f);

  frontend::ShowAllObjects();
  EXPECT_NE(a->Flags & object::RENDER, 0u);
  EXPECT_NE(b->Flags & object::RENDER, 0u);
  EXPECT_EQ(RenderWorld, 1);
  EXPECT_EQ(ShowWorld, 1);
}

TEST_F(GameObjectsTest, RoleSetUps) {
  // The roles start apart: the sniper waits in a syncing state while the spy goes on to choose a
  // level, each with its own camera mode.
  struct {
    void (*setup)();
    uint32_t state, mode, camera;
    const char* log;
  } const cases[] = {
      {&frontend::SetupForSniper, SNIPER_CLIENT_SYNCING, MODE_SNIPER, 2, "Setting up for Sniper"},
      {&frontend::SetupForSpy, SPY_SERVER_CHOOSE_LEVEL, MODE_SPY, 1, "Setting up for Spy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    // Everything from here to the timeline is leftover state from an earlier game that a set-up
    // has to clear. It is set afresh for each case, because the first set-up has already cleared
    // it.
    nettest_mode = true;
    LocalOnlyMode = true;
    network::FakeNetwork = true;
    IsPractice = 1;
    ChooserIndex = 3;
    ChooserType = CHOOSER_LIST;
    RoundTimeline.resize(2);
    // Emptied so that the text found below comes from this set-up.
    ClearCapturedLog();
    c.setup();
    EXPECT_EQ(GameState, c.state);
    EXPECT_EQ(GameMode, c.mode);
    EXPECT_EQ(::CameraMode, c.camera);
    // Fails if even one of the three switches is still on.
    EXPECT_FALSE(nettest_mode || LocalOnlyMode || network::FakeNetwork);
    EXPECT_EQ(IsPractice, 0);
    EXPECT_EQ(ChooserIndex, 0u);
    EXPECT_EQ(ChooserType, CHOOSER_NONE);
    EXPECT_TRUE(RoundTimeline.empty());
    EXPECT_NE(CapturedLog().find(c.log), std::string::npos);
  }
}

}  // namespace
