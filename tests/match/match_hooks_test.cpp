// The hooks match play installs between the world and the wire, met the way a match meets them:
// the sniper's cast names characters who are not yet in the party, the spy's set-up dresses
// the statues for both machines, and the sniper's laser record reads the sniper camera.
#include <vector>

#include "match/effects_packet.h"
#include "match/game_packets.h"
#include "match/match_play.h"
#include "object/object_manager.h"
#include "match/round_events.h"
#include "object/subsystems/character_data/character_data.h"
#include "property/property.h"
#include "shell/dispatch.h"
#include "support/test_fixture.h"
#include "world/cameras.h"
#include "world/level.h"
#include "world/world_services.h"
#include "match_test_support.h"

namespace {

std::vector<object_system::object*> Roster;
std::vector<object_system::object*> Activated;

class MatchHooksTest : public VqAssertTest {
 protected:
  void SetUp() override {
    VqAssertTest::SetUp();
    network::ResetState();
    network::InitializePackets();
    // A record goes out with the next flush at most 0.1 s after the last: on a clock that stands
    // at the last flush it waits in the packet, however long the process has run.
    match_test::Now = 100.0;
    network::Clock = &match_test::TestClock;
    network::LastEffectsFlushTime = match_test::Now;
    saved_mode_ = GameMode;
    GameMode = MODE_SPY;  // the spy's machine dresses the statues
    InstallMatchHooks();
    Roster.clear();
    Activated.clear();
  }
  void TearDown() override {
    for (object_system::object* o : Roster) {
      if (o->Flags & object_system::object::UNMANAGED) object_system::AddObjectToManager(o);
      object_system::DestroyObject(o);
    }
    Roster.clear();
    LevelHooks = {};
    network::World = {};
    network::ResetState();
    network::Clock = &GetTimeSeconds;
    network::LastEffectsFlushTime = 0;
    GameMode = saved_mode_;
    VqAssertTest::TearDown();
  }
  // A roster character with its static net id, off the party as every character is before the
  // cast activates it.
  static object_system::object* RosterCharacter(uint8_t net_id) {
    object_system::object* o = object_system::CreateObject(true);
    new character::character_data(o);
    network::ObjectIDToByte[o->ID] = net_id;
    network::ByteToObjectID[net_id] = o->ID;
    object_system::RemoveObjectFromManager(o);
    o->Flags |= object_system::object::UNMANAGED;
    Roster.push_back(o);
    return o;
  }
  uint32_t saved_mode_ = 0;
};

TEST_F(MatchHooksTest, TheCastActivatesCharactersWhoAreNotInThePartyYet) {
  object_system::object* a = RosterCharacter(0x14);
  object_system::object* b = RosterCharacter(0x15);
  ASSERT_EQ(object_system::GetObject(a->ID), nullptr);
  LevelHooks.LoadedCharacters = [] { return &Roster; };
  LevelHooks.ActivateCharacters = [](object_system::object** cast, uint32_t n) { Activated.assign(cast, cast + n); };
  level lvl(nullptr);
  const uint8_t cast[] = {0x15, 0x14};
  EXPECT_TRUE(lvl.ActivateCastFromNetIDs(cast, 2));
  EXPECT_EQ(Activated, (std::vector<object_system::object*>{b, a}));
  // A net id the level packet never gave still refuses the cast.
  const uint8_t unknown[] = {0x14, 0x30};
  Activated.clear();
  EXPECT_FALSE(lvl.ActivateCastFromNetIDs(unknown, 2));
  EXPECT_TRUE(Activated.empty());
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

TEST_F(MatchHooksTest, TheStatuesVariantGoesToTheSniperAsAnEffect) {
  object_system::object* statue = object_system::CreateObject(true);
  network::ObjectIDToByte[statue->ID] = 0x0b;
  network::ByteToObjectID[0x0b] = statue->ID;
  static std::vector<uint32_t> shown;
  shown.clear();
  network::World.SetStatueMesh = [](uint32_t id, uint32_t mesh, bool immediate, bool, float) {
    if (immediate) shown = {id, mesh};
  };
  ASSERT_TRUE(LevelHooks.SwapStatue);
  LevelHooks.SwapStatue(statue->ID, 2);
  EXPECT_EQ(shown, (std::vector<uint32_t>{statue->ID, 2}));
  ASSERT_EQ(network::EffectsPacket.Records.size(), 1u);
  const network::effect_record& r = network::EffectsPacket.Records[0];
  EXPECT_EQ(r.type, network::TYPE_STATUE_SWAP);
  EXPECT_EQ(r.net_id, 0x0b);
  EXPECT_EQ(r.a, 2u);
  EXPECT_TRUE(r.flag1);  // at once
  object_system::DestroyObject(statue);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
}

// The writer's object that a loopback twin replaces is marked, so that attaching it to a
// character later does not show it again.
TEST_F(MatchHooksTest, LoopbackWritersObjectIsMarkedDynamicHidden) {
  ASSERT_TRUE(network::World.MarkDynamicHidden);
  object_system::object* o = object_system::CreateObject(true);
  EXPECT_EQ(GetSubPropertyInt(o->Properties, "DynamicHidden", 0), 0);
  network::World.MarkDynamicHidden(o);
  EXPECT_EQ(GetSubPropertyInt(o->Properties, "DynamicHidden", 0), 1);
  object_system::DestroyObject(o);
}

TEST_F(MatchHooksTest, LaserEventsCarryTheSniperCameraAndItsZoomStep) {
  InitializeRoundEvents();
  // A straight 10 m track; without a narrow field of view pitch spans +-30 degrees, yaw +-60.
  level lvl(nullptr);
  SniperCameraWaypoint a, b;
  a.Position = vector_3(0, -10, 2);
  a.Target = vector_3(0, 0, 1);
  b.Position = vector_3(10, -10, 2);
  b.Target = vector_3(10, 0, 1);
  b.Distance = 10;
  lvl.Waypoints = {a, b};
  level* saved_level = Level;
  const uint32_t saved_state = GameState, saved_camera = CameraMode, saved_mode = SniperCameraMode;
  Level = &lvl;
  GameState = SNIPER_CLIENT_PLAYING;
  CameraMode = SNIPER_CAMERA;
  RoundTimeline.clear();
  constexpr float DEG = 3.14159265358979f / 180.0f;
  SniperCameraTrackDistance = 2.5f;
  SniperCameraPitch = 15 * DEG;
  SniperCameraYaw = -30 * DEG;
  SniperCameraZoomIndex[0] = 2;
  SniperCameraZoomIndex[1] = 1;

  const struct {
    uint32_t mode, index;
  } modes[] = {{0, 2}, {1, 1}};
  for (const auto& m : modes) {
    SniperCameraMode = m.mode;
    PushLaserEvent(true);
    ASSERT_FALSE(RoundTimeline.empty());
    const round_event& e = RoundTimeline.back();
    EXPECT_EQ(e.Flags, round_event::IS_LASER_EVENT);
    EXPECT_EQ(e.CameraMode, m.mode);
    EXPECT_EQ(e.ModeIndex, m.index) << m.mode;
    EXPECT_NEAR(e.TDistance, 0.25f, 1e-5f);
    EXPECT_NEAR(e.TPitch, 0.75f, 1e-5f);
    EXPECT_NEAR(e.TYaw, 0.25f, 1e-5f);
  }
  // A change of mode or zoom step is recorded at once, however recent the last sample.
  ASSERT_TRUE(SniperCameraChanged);
  SniperCameraChanged();
  EXPECT_EQ(RoundTimeline.size(), 3u);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});

  RoundTimeline.clear();
  RoundEventServices = {};
  SniperCameraChanged = nullptr;
  Level = saved_level;
  GameState = saved_state;
  CameraMode = saved_camera;
  SniperCameraMode = saved_mode;
  SniperCameraZoomIndex[0] = SniperCameraZoomIndex[1] = 0;
  ResetSniperCamera();
}

}  // namespace
