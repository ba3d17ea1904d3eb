// The spy's set-up states with a real level and a scripted front end, against the far end of a
// loopback wire: the announced states and packets in order, the mission choosers, one packet per
// frame, the role tie-break, and the sniper camera's placement behind the laser.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/arithmetic_coder.h"
#include "match/character_state.h"
#include "match/commands_packet.h"
#include "match/effects_packet.h"
#include "match/spy_server_schedule.h"
#include "world/cameras.h"
#include "match_test_support.h"
#include "spy_setup_fixture.h"

namespace {

// Level, a PICK 2 of 3 game type on a level of four missions (so the offered missions are chosen
// first), three offered, two in play, the spy, the missions' data, the cast: every step announced
// in order (22 as 23) with its packet, and the cast followed by the statues and a snapshot.
TEST_F(SpySetup, WholeSetUpAnnouncesEveryStepInOrder) {
  Put("content/levels/a.prop", LevelText("Parlour", Missions(4) + GameTypes({"KNOWN, 4", "PICK, 1, 2, 3, 4"})));
  ASSERT_EQ(LoadLevels(), 1u);
  script_.chosen_level = Levels[0];
  object_system::object* o = object_system::CreateObject(true);
  script_.spy = new character::character_data(o);
  network::SetActiveCharacterCount(1);

  Frame();  // the level
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_GAME_TYPE));
  ASSERT_EQ(Level, Levels[0]);
  const int pick = FindGameType(game_types::PICK, 2, 3);
  ASSERT_GE(pick, 0);
  script_.list_picks = {pick};
  Frame();  // the game type
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_SELECTED_MISSIONS));
  const uint32_t available = Count(&situations::situation::available);
  ASSERT_EQ(available, 4u);

  // Continue with four selected is refused; one unticked, then Continue. The chooser picks in one
  // frame and the state acts on it in the next.
  Pick(4);
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_SELECTED_MISSIONS));
  Pick(3);
  EXPECT_EQ(Count(&situations::situation::selected), 3u);
  Pick(4);
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_ENABLED_MISSIONS));
  EXPECT_EQ(Count(&situations::situation::enabled), 3u);

  // PICK: exactly the two the spy leaves ticked are in play.
  Pick(3);  // Continue with three enabled: refused
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_ENABLED_MISSIONS));
  Pick(0);
  Pick(3);
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_SPY));
  EXPECT_EQ(Count(&situations::situation::enabled), 2u);

  Frame();  // the spy
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_PICK_MISSION_DATA));
  EXPECT_EQ(SpyID, o->ID);
  EXPECT_FALSE(script_.spy->is_ai_controlled);
  for (uint32_t i = 0; i < situations::NumMissions && GameState == SPY_SERVER_PICK_MISSION_DATA; ++i) Frame();
  // The game id was known: the cast went out in the same frame as the announcement of 26.
  ASSERT_EQ(GameState, uint32_t(SPY_SERVER_SYNCING));
  EXPECT_EQ(AnnouncedStates(), (std::vector<uint32_t>{21, 23, 23, 24, 25, 26}));
  EXPECT_EQ(SetupTypes(), (std::vector<uint8_t>{9, 8, 10, 8, 8, 11, 8, 8, 8, 12}));
  ASSERT_GE(received_.size(), 2u);
  EXPECT_EQ(received_.back()[0], network::TYPE_CHARACTER_STATE);
  TakeAsserts();
}

// Without the game id the spy waits in 27, unannounced, and sends the cast once it comes.
TEST_F(SpySetup, WaitsForTheGameIdSilently) {
  ASSERT_TRUE(SetParlourWithSpy());
  situations::MissionDataBeingPicked = situations::NumMissions - 1;
  GameState = SPY_SERVER_PICK_MISSION_DATA;
  script_.game_id_known = false;
  Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_WAITING_FOR_GAME_ID));
  Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_WAITING_FOR_GAME_ID));
  script_.game_id_known = true;
  Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_SYNCING));
  EXPECT_EQ(AnnouncedStates(), (std::vector<uint32_t>{26}));
  EXPECT_EQ(SetupTypes().back(), network::TYPE_CAST);
  TakeAsserts();
}

// A burst of pings is answered one a frame; an unexpected type is reported and dropped.
TEST_F(SpySetup, OnePacketPerFrame) {
  GameState = SPY_SERVER_SYNCING;
  const uint8_t ping = network::TYPE_PING;
  for (int i = 0; i < 3; ++i) Send(&ping, 1);
  const uint8_t stray = network::TYPE_SPY_OUT_OF_TIME;
  Send(&stray, 1);
  for (int i = 1; i <= 3; ++i) {
    Frame();
    EXPECT_EQ(script_.pings, i);
  }
  const uint32_t errors = network::ProtocolErrors;
  Frame();
  // The peer's stray packet is reported as the peer's error, never a failed check of ours.
  EXPECT_EQ(network::ProtocolErrors, errors + 1);
  EXPECT_EQ(TakeAsserts(), std::vector<std::string>{});
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_SYNCING));
}

// Both players chose Spy: with equal lobby ids the nonces decide; the loser becomes the sniper
// of the winner's play.
TEST_F(SpySetup, RoleClashTieBreak) {
  uint8_t b[256];
  const uint32_t n = network::EncodeBeSniperPacket(b, sizeof b, 0x0999);
  network::LocalRoleNonce = 5;
  network::PeerRoleNonce = 9;
  Send(b, n);
  Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_LEVEL));
  EXPECT_EQ(script_.sniper_setups, 0);
  EXPECT_EQ(network::CurrentPlayID, PLAY);

  network::LocalRoleNonce = 9;
  network::PeerRoleNonce = 5;
  Send(b, n);
  Frame();
  EXPECT_EQ(GameState, uint32_t(SNIPER_CLIENT_SYNCING));
  EXPECT_EQ(script_.sniper_setups, 1);
  EXPECT_EQ(network::CurrentPlayID, 0x0999);
  EXPECT_EQ(script_.modal_title, "Oops!");
}

// The peer's escapes leave the set-up the same way.
TEST_F(SpySetup, PeerEscapes) {
  struct row {
    uint8_t type;
    uint32_t state;
  };
  for (const row& r : {row{network::TYPE_ESCAPE_TO_MAIN_MENU, MAIN_MENU}, row{network::TYPE_ESCAPE_TO_LOBBY, IN_LOBBY},
                       row{network::TYPE_ESCAPE_TO_LOBBY_CHOOSER, CHOOSE_LOBBY},
                       row{network::TYPE_ESCAPE_TO_MATCH_MENU, MATCH_MENU}}) {
    GameState = SPY_SERVER_CHOOSE_SPY;
    Send(&r.type, 1);
    Frame();
    EXPECT_EQ(GameState, r.state) << int(r.type);
  }
  TakeAsserts();
}

// An acceptance of this play that arrives damaged is refused and ends the match with a word (the
// sniper thinks it accepted; waiting would strand both); one of another play is only ignored.
TEST_F(SpySetup, ADamagedAcceptanceEndsTheMatchBeforeTheRoundStarts) {
  const network::content_digest digest = network::LocalContentDigest();
  uint8_t b[256];
  uint32_t n = network::EncodeAcceptPacket(b, sizeof b, PLAY + 1, digest);
  GameState = SPY_SERVER_SYNCING;
  Send(b, n);
  Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_SYNCING));
  n = network::EncodeAcceptPacket(b, sizeof b, PLAY, digest);
  b[n++] = 0x33;  // a byte too many
  Send(b, n);
  Frame();
  EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
  EXPECT_EQ(script_.modal_title, "Match Ended");
  EXPECT_EQ(network::CurrentPlayID, PLAY);
  TakeAsserts();
}

// A sniper that refuses our level (its content differs from ours) hands over its digest in an
// acceptance and leaves. Whatever step the set-up has reached, the match ends on this side with
// the same plain word; an acceptance with our own digest outside the wait for one is only the
// peer's stray packet.
TEST_F(SpySetup, AnAcceptanceOfOtherContentEndsEveryStepWithAPlainWord) {
  ASSERT_TRUE(SetParlourWithSpy());
  network::content_digest other = network::LocalContentDigest();
  other[0] ^= 0x01;
  uint8_t b[256];
  for (uint32_t state = SPY_SERVER_CHOOSE_GAME_TYPE; state <= SPY_SERVER_WAITING_FOR_GAME_ID; ++state) {
    SCOPED_TRACE(state);
    GameState = state;
    GameType = game_types::KNOWN;
    Level->ActiveGameTypeIndex = 0;
    situations::MissionDataBeingPicked = 0;
    script_.game_id_known = false;
    script_.modal_title.clear();
    ResetChooser();
    Send(b, network::EncodeAcceptPacket(b, sizeof b, PLAY, other));
    // A state that completes its step in a frame reads nothing in it; the next one does.
    for (int frame = 0; frame < 3 && GameState != MATCH_MENU; ++frame) Frame();
    EXPECT_EQ(GameState, uint32_t(MATCH_MENU));
    EXPECT_EQ(script_.modal_title, "Content Mismatch");
    static uint8_t sink[65536];
    while (network::ReceivePacket(sink, sizeof sink)) {
    }
  }
  TakeAsserts();
  GameState = SPY_SERVER_CHOOSE_SPY;
  script_.modal_title.clear();
  const uint32_t errors = network::ProtocolErrors;
  Send(b, network::EncodeAcceptPacket(b, sizeof b, PLAY, network::LocalContentDigest()));
  Frame();
  EXPECT_EQ(GameState, uint32_t(SPY_SERVER_CHOOSE_SPY));
  EXPECT_EQ(script_.modal_title, "");
  EXPECT_EQ(network::ProtocolErrors, errors + 1);
}

// The peer's escapes in every state of the spy's machine, answered by the one rule the sniper's
// machine follows too: the three that leave the match say so in turn, the match menu does not.
// Waiting for the results or showing them, an escape to the match menu leaves this side where it is.
using match_test::Escapes;

TEST_F(SpySetup, PeerEscapesFromEveryStateFollowOneRule) {
  ASSERT_TRUE(SetParlourWithSpy());
  match_test::RecordEscapes();
  for (uint32_t state = SPY_SERVER_CHOOSE_LEVEL; state <= SPY_SERVER_RESULTS; ++state)
    for (const auto& e : match_test::PEER_ESCAPES) {
      SCOPED_TRACE(std::to_string(state) + " " + std::to_string(e.type));
      GameState = state;
      GameType = game_types::KNOWN;
      Level->ActiveGameTypeIndex = 0;
      situations::MissionDataBeingPicked = 0;
      LastGameResult = 5;
      ResetChooser();
      Escapes.clear();
      Send(&e.type, 1);
      Frame();
      const bool stays = e.type == network::TYPE_ESCAPE_TO_MATCH_MENU &&
                         (state == SPY_SERVER_WAITING_FOR_RESULTS || state == SPY_SERVER_RESULTS);
      // A set-up state that completes its step in a frame reads nothing in it; the next state does.
      if (!stays && Escapes.empty()) Frame();
      EXPECT_EQ(Escapes, stays ? std::vector<std::string>{} : std::vector<std::string>{e.answer});
      static uint8_t sink[65536];
      while (network::ReceivePacket(sink, sizeof sink)) {
      }
    }
  TakeAsserts();
}

// The camera is placed on the track as the sniper places it, so the laser shows what the sniper
// sees; the laser blends between samples and never divides by equal times.
TEST_F(SpySetup, CameraPlacementAndLaser) {
  Put("content/levels/a.prop", LevelText("Parlour", Missions(1) + GameTypes({"KNOWN, 1"})));
  ASSERT_EQ(LoadLevels(), 1u);
  level::SetLevel(Levels[0]);
  Level->Waypoints = {SniperCameraWaypoint{vector_3(0, 10, 1), vector_3(0, 0, 3), 0},
                      SniperCameraWaypoint{vector_3(10, 10, 1), vector_3(10, 0, 3), 10}};
  Level->YawMinMax = 0;
  // Straight ahead (middle pitch and yaw) from the middle of the track.
  vector_3 pos, dir;
  SniperCameraTrackDistance = 5;
  SniperCameraPitch = 0;
  SniperCameraYaw = 0;
  const vector_3 normal = GetNormalizedSniperCamera();
  ASSERT_TRUE(spy_server::SniperCameraPose(normal.x, normal.y, normal.z, &pos, &dir));
  EXPECT_TRUE(world_test::Near(pos, vector_3(5, 0, 3)));
  EXPECT_TRUE(world_test::Near(dir, vector_3(0, 1, -0.2f) * (1.0f / std::sqrt(1.04f)), 1e-3f));

  spy_server::ResetRound();
  uint8_t b[network::SNIPER_CAMERA_PACKET_SIZE];
  network::EncodeSniperCameraPacket(b, {1.0f, normal.x, normal.y, normal.z});
  ASSERT_TRUE(SpyServerReceiveSniperCamera(b, sizeof b));
  // An older sample than the latest is dropped.
  network::EncodeSniperCameraPacket(b, {0.5f, 0.0f, 0.5f, 0.5f});
  EXPECT_FALSE(SpyServerReceiveSniperCamera(b, sizeof b));

  // The laser: the first sample alone, then halfway between two, 0.1 s behind.
  vector_3 lo, ld;
  ASSERT_TRUE(LaserAt(1.05f, &lo, &ld));
  EXPECT_TRUE(world_test::Near(lo, pos));
  network::EncodeSniperCameraPacket(b, {1.2f, 0.0f, normal.y, normal.z});
  ASSERT_TRUE(SpyServerReceiveSniperCamera(b, sizeof b));
  ASSERT_TRUE(LaserAt(1.2f, &lo, &ld));  // laser time 1.1: half way
  EXPECT_TRUE(world_test::Near(lo, vector_3(2.5f, 0, 3), 1e-3f));
  EXPECT_NEAR(ld.Length(), 1.0f, 1e-4f);
  // Two samples of the same time: no division, the latest is shown.
  PreviousSniperCameraTime = SniperCameraTime;
  ASSERT_TRUE(LaserAt(1.2f, &lo, &ld));
  EXPECT_TRUE(std::isfinite(lo.x) && std::isfinite(ld.x));
  EXPECT_TRUE(world_test::Near(lo, SniperCameraPosition));
  // Nothing received at all: nothing to draw.
  spy_server::ResetRound();
  EXPECT_FALSE(LaserAt(2.0f, &lo, &ld));
  TakeAsserts();
}

TEST(SpyOverlays, PendingMarkBlendsInHue) {
  const float yellow[3] = {0.9f, 0.9f, 0.2f}, green[3] = {0.1f, 0.9f, 0.2f};
  struct row {
    float f;
    float rgb[3];
  };
  // Yellow is hue 60 degrees with saturation 7/9, this green 127.5 degrees with 8/9, both of value
  // 0.9: half way is hue 93.75, saturation 5/6, value 0.9.
  const row rows[] = {{0, {0.9f, 0.9f, 0.2f}}, {1, {0.1f, 0.9f, 0.2f}}, {0.5f, {0.478125f, 0.9f, 0.15f}}};
  for (const row& r : rows) {
    float out[3];
    BlendColourHSV(yellow, green, r.f, out);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], r.rgb[i], 2e-3f) << r.f << " " << i;
  }
}

TEST(SpyOverlays, ProgressStepsAndPortraitPlaces) {
  struct row {
    uint32_t state;
    int step;
  };
  for (const row& r : {row{20, 0}, row{21, 1}, row{22, -1}, row{23, 2}, row{24, 3}, row{25, 4}, row{26, 5},
                       row{27, -1}, row{28, 6}, row{29, -1}})
    EXPECT_EQ(SetupProgressStep(r.state), r.step) << r.state;
  // Three entries fit the left column of a tall window.
  cast_portrait_place p = CastPortraitPlace(3, 2, 20, 1280, 1024);
  EXPECT_EQ(p.size, 80);
  EXPECT_FALSE(p.right_column);
  EXPECT_EQ(p.y, 1024 - 75 - 80 - 2 * (80 + 20 + 13));
  // Many entries in a short window: smaller portraits, the rest in the right column.
  p = CastPortraitPlace(12, 11, 20, 800, 600);
  const float avail = 450, cell = avail / 6;
  EXPECT_NEAR(p.size, cell - 33, 1e-3f);
  EXPECT_TRUE(p.right_column);
  EXPECT_EQ(p.x, 800 - 20 - p.size);
}

}  // namespace
