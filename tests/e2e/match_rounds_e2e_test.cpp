// Whole rounds between two processes over the real peer socket on loopback. This test's process is
// the spy's machine, played by a script that speaks the spy's packets (set-up announcement, the
// party's snapshots, the verdict on a shot, the end of the round, its round events); a copy of the
// program started as the peer is the sniper's machine running its real game states, with its
// chooser and trigger scripted. They meet through a test rendezvous: candidates go over pipes, the
// way the lobby would carry them, and both sides agree on the party, the match length and the
// game id beforehand.
//
// Each round ends one way: time-out, the sniper shoots a known civilian, the sniper shoots the
// spy; in one more round the spy's watch check adds time and the sniper shoots the spy after the
// original end, and in another the spy accomplishes the level's mission and wins after the
// countdown. Both sides must reach the same result, merge the same timeline and save journals holding
// it; the sniper's replay of the party must match where the spy had it 0.75 s earlier.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/arithmetic_coder.h"
#include "base/utils.h"
#include "frontend/frontend_fixture.h"
#include "frontend/invitations.h"
#include "match/character_state.h"
#include "match/game_packets.h"
#include "match/journal.h"
#include "match/loopback_transport.h"
#include "match/match_packets.h"
#include "match/peer_link.h"
#include "match/round_events.h"
#include "match/round_timeline.h"
#include "match/spy_server.h"
#include "match/spy_server_schedule.h"
#include "match/sniper_client.h"
#include "object/object_manager.h"
#include "object/subsystems/character_data/character_data.h"
#include "online/p2p_harness.h"
#include "online/p2p_net_faults.h"
#include "online/p2p_peer_transport.h"
#include "property/property.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "shell/input_state.h"
#include "situation/character_fields.h"
#include "situation/object_commands.h"
#include "situation/registry.h"
#include "match_rig.h"
#include "support/child_process.h"
#include "support/test_fixture.h"
#include "world/cameras.h"
#include "world/level.h"
#include "world/world_services.h"

namespace {

using namespace match_rig;

enum scenario : int { TIME_OUT = 0, CIVILIAN_SHOT = 1, SPY_SHOT = 2, ADDED_TIME_SHOT = 3, MISSIONS_WIN = 4 };

constexpr int CAST = 4;
constexpr int SPY = 1, CIVILIAN = 2;
// The cast's object ids on both machines, far above any the object counter reaches in a test.
constexpr uint32_t CAST_IDS = 0x40000000;
constexpr uint16_t PLAY = 0x0321;
constexpr float DURATION = 6.0f;   // a short match
constexpr float SHOT_TIME = 3.0f;  // early enough not to be deferred
constexpr float ADDED = 45.0f;     // what a watch check adds
constexpr float WATCH_TIME = 1.0f;
constexpr float LATE_SHOT_TIME = DURATION + 1.0f;  // only inside the added time
constexpr float MISSION_TIME = 1.0f;  // the spy accomplishes the known mission
constexpr float DT = 1.0f / 60;    // fixed step on both sides
constexpr float X0 = 0, X1 = 10, Y0 = -5, Y1 = 15;

bool Bounds(vector_3* lo, vector_3* hi) {
  *lo = vector_3(X0, Y0, 0);
  *hi = vector_3(X1, Y1, 4);
  return true;
}

// Where each guest is at play time t of the spy's clock: slow straight walks, so that what the
// sniper interpolates between two snapshots is exact up to the quantisation.
vector_3 Walk(int i, double t) { return vector_3(float(1 + 2 * i + 0.05 * t), float(1 + i - 0.03 * t), 0); }

// The same party on both machines: a level of known bounds with one known mission, and the cast,
// with the same object ids (the rendezvous stands in for the game's content). The spy's machine
// gives the cast its net ids and sends them in the level packet, as its set-up does.
struct party {
  level* lvl = nullptr;
  std::vector<character::character_data*> cast;

  void Build(bool spy_side) {
    property* tree = CreateProperty(SubGroupProp, "level", nullptr, false, nullptr);
    SetSubPropertyString(tree, "Name", "Rendezvous");
    lvl = new level(tree);
    lvl->MatchDuration = DURATION;
    lvl->Missions = {"bug_ambassador"};
    game_type_entry known;
    known.Type = game_types::KNOWN;
    known.Parameter1 = known.Parameter2 = 1;
    known.Text = "Known 1";
    lvl->GameTypes.push_back(known);
    lvl->ActiveGameTypeIndex = 0;
    Level = lvl;
    // The only level of both machines, so that their content digests agree.
    std::erase_if(Levels, [](level* l) { return l && l->Name() && std::string(l->Name()) == "Rendezvous"; });
    Levels.push_back(lvl);
    GameType = game_types::KNOWN;
    // Match play's hooks into the layers below, as the program installs them at start-up.
    InstallMatchHooks();
    network::World.LevelBounds = &Bounds;
    FrameClock = GetTimeSeconds();
    network::Clock = &FrameClockNow;
    network::InitializePackets();
    for (int i = 0; i < CAST; ++i) {
      object_system::object* o = object_system::CreateObject(true);
      // Ids of the rendezvous, not of this process's counter: an earlier round of the same
      // process has moved that on, and the peer is a fresh process.
      o->ID = CAST_IDS + uint32_t(i);
      o->Position = Walk(i, 0);
      cast.push_back(new character::character_data(o));
      if (!spy_side) continue;
      const uint8_t id = network::AllocateNetID();
      network::ObjectIDToByte[o->ID] = id;
      network::ByteToObjectID[id] = o->ID;
    }
    MaxNumCharacters = CAST;
    network::SetActiveCharacterCount(CAST);
    // The roster the cast packet names, on both machines alike.
    static std::vector<object_system::object*> roster;
    roster.clear();
    for (character::character_data* c : cast) roster.push_back(c->Object);
    LevelHooks.LoadedCharacters = [] { return &roster; };
    CurrentMatchDuration = OriginalMatchDuration = DURATION;
    MatchTime = 0;
    AppDataDirectory.clear();
    RoundTimeline.clear();
    RoundEventServices = {};
    RoundEventServices.MatchTime = [] { return MatchTime; };
    RoundEventServices.SpyID = [] { return SpyID; };
    RoundEventServices.CameraMode = [] { return CameraMode; };
    RoundEventServices.HasLevel = [] { return Level != nullptr; };
    InitializeRoundEvents();
  }
  uint32_t ID(int i) const { return cast[size_t(i)]->Object->ID; }
  // The set-up's settings as the spy's machine sends them ahead of the cast: the level (its length,
  // the cast's net ids, its name and party size, the content digest), its one game type and its
  // missions.
  void SendSettings(uint16_t play) const {
    uint8_t packet[1024];
    arithmetic_encoder e(packet, sizeof packet);
    e.encode_bits(network::TYPE_LEVEL, 8);
    e.encode_bits(play, 16);
    e.encode_bits(uint32_t(lvl->MatchDuration), 32);
    for (const character::character_data* c : cast) {
      e.encode(network::ObjectIDToNetID(c->Object->ID), 256);
      e.encode_bits(c->Object->ID, 32);
    }
    e.encode(0, 256);
    const std::string name = lvl->Name();
    e.encode(uint32_t(name.size()), 256);
    e.encode_bytes(reinterpret_cast<const uint8_t*>(name.data()), uint32_t(name.size()));
    e.encode(uint32_t(lvl->NumPartygoers), 256);
    const network::content_digest digest = network::LocalContentDigest();
    e.encode_bytes(digest.data(), uint32_t(digest.size()));
    EXPECT_TRUE(network::SendPacket(packet, int(e.get_bytes(nullptr)), true));
    EXPECT_TRUE(network::SendPacket(packet, int(network::EncodeGameTypePacket(packet, sizeof packet, play, 0, 1)), true));
    EXPECT_TRUE(network::SendPacket(packet, int(network::EncodeMissionsPacket(packet, sizeof packet, play)), true));
  }
  void Destroy() {
    std::erase(Levels, lvl);
    Level = nullptr;
    delete lvl;
    lvl = nullptr;
    for (character::character_data* c : cast) object_system::DestroyObject(c->Object);
    cast.clear();
    network::ResetState();
    network::World = {};
    network::Clock = &GetTimeSeconds;
    RoundTimeline.clear();
    PeerRoundTimeline.clear();
    RoundEventServices = {};
    situations::Services = {};
    character::Services = {};
    LevelHooks = {};
    JournalServices = {};
    SpyID = 0;
    LastGameResult = 0;
  }
};

// The party stands in for the game's content and the peer is a fresh process without any: where
// an earlier suite of this process loaded the built content, which stays for the process's life
// (match_rig::LoadGame), the two machines' content can never agree. Said at once, instead of a
// round that waits out its guard.
constexpr char CONTENT_LOADED[] =
    "the built content is loaded in this process by an earlier suite; these rounds need a process without it";

class MatchRoundsE2ETest : public VqAssertTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    VqAssertTest::SetUp();
    ASSERT_FALSE(GameLoaded) << CONTENT_LOADED;
  }
};

TEST_P(MatchRoundsE2ETest, SpyAndSniperPlayTheRoundToTheSameEnd) {
  const scenario how = scenario(GetParam());
  test_child child;
  ASSERT_TRUE(StartTestChild("MatchRoundsSniperChild.Sniper",
                             {"VQ_MATCH_ROUND_SNIPER=" + std::to_string(how), PeerDataSetting(DataDir())}, &child));

  party p;
  p.Build(true);
  AppDataDirectory = DataDir();
  SpyID = p.ID(SPY);
  GameState = SPY_SERVER_SYNCING;
  // The level's one mission, known to both players.
  situations::BugAmbassador.available = situations::BugAmbassador.selected = situations::BugAmbassador.enabled = 1;
  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* s = MakeSocket();
  PeerPipe pipe_end(child.from_child, child.to_child);
  uint32_t spy_result = 0;
  std::vector<std::string> report;
  {
    link_end spy(s);
    ASSERT_TRUE(RunFrames([&] { pipe_end.Exchange(notify, s); }, [] { return network::GetConnectionState() == 5; }));

    // Set-up: the play id, the state, the cast, then one reliable copy of the cast's snapshot
    // (a datagram could overtake the cast), which asks the sniper to accept; its acceptance starts
    // our play clock.
    network::CurrentPlayID = PLAY;
    uint8_t packet[1024];
    EXPECT_TRUE(network::SendPacket(packet, int(network::EncodeNewPlayIDPacket(packet, sizeof packet)), true));
    EXPECT_TRUE(network::SendPacket(
        packet, int(network::EncodeGameStatePacket(packet, sizeof packet, PLAY, SPY_SERVER_SYNCING)), true));
    p.SendSettings(PLAY);
    EXPECT_TRUE(network::SendPacket(packet, int(network::EncodeCastPacket(packet, sizeof packet, PLAY)), true));
    network::FillCharacterStatePacket(nullptr);
    EXPECT_TRUE(network::SendPacket(
        packet, int(network::EncodeCharacterStatePacket(network::DefaultCharacterStatePacket, packet, sizeof packet)),
        true));

    bool accepted = false, sniper_events = false, suspects = false, ended = false;
    uint32_t camera_samples = 0;
    static uint8_t buffer[65536];
    auto end_round = [&](uint8_t type, const char* code, uint32_t object, bool spy_hit, uint32_t result) {
      PushRoundEvent(code, object, 0, 0, round_event::NO_VALUE);
      LastGameResult = result;
      const uint32_t n = network::EncodeRoundResultPacket(packet, sizeof packet, type, PLAY,
                                                          network::ObjectIDToNetID(p.ID(SPY)), spy_hit);
      EXPECT_TRUE(network::SendPacket(packet, int(n), true));
      static round_events_buffer events;
      PackRoundEvents(events);
      EXPECT_TRUE(SendRoundEventsBuffer(events));
      GameState = SPY_SERVER_WAITING_FOR_RESULTS;
      ended = true;
    };
    auto frame = [&] {
      pipe_end.Exchange(notify, s);
      while (const uint32_t n = network::ReceivePacket(buffer, sizeof buffer)) {
        const uint8_t type = buffer[0];
        if (type == network::TYPE_ACCEPT && !accepted) {
          network::content_digest digest{};
          ASSERT_EQ(network::DecodeAcceptPacket(buffer, n, PLAY, &digest), network::decode_result::OK);
          EXPECT_EQ(digest, network::LocalContentDigest());
          network::StartPlayClock();
          accepted = true;
          GameState = SPY_SERVER_PLAYING;
          PushRoundEvent("New", 0, 0, 0, round_event::NO_VALUE);
        } else if (type == network::TYPE_SNIPER_CAMERA) {
          network::sniper_camera_sample sample;
          EXPECT_TRUE(network::DecodeSniperCameraPacket(buffer, n, &sample));
          ++camera_samples;
        } else if (type == network::TYPE_SHOT && !ended) {
          uint8_t target = 0;
          bool deferred = true;
          ASSERT_EQ(network::DecodeShotPacket(buffer, n, PLAY, &target, &deferred), network::decode_result::OK);
          EXPECT_FALSE(deferred);
          const uint32_t id = network::NetIDToObjectID(target, false);
          if (id == p.ID(SPY))
            end_round(network::TYPE_SNIPE_RESULT, "SnS", id, true, 5);
          else
            end_round(network::TYPE_SNIPE_RESULT, "Sns", id, false, 7);
        } else if (type == network::TYPE_SUSPECTS) {
          EXPECT_EQ(network::DecodeSuspectsPacket(buffer, n, PLAY), network::decode_result::OK);
          suspects = true;
        } else if (type == network::TYPE_ROUND_EVENTS) {
          uint16_t play = 0;
          ASSERT_TRUE(GetRoundEventsPlayID(buffer, n, &play));
          EXPECT_EQ(play, PLAY);
          EXPECT_TRUE(UnpackRoundEvents(buffer, n));
          sniper_events = true;
        } else if (type == network::TYPE_OVERTIME) {
          const uint32_t m = network::EncodeOvertimeReplyPacket(packet, sizeof packet, PLAY, false);
          EXPECT_TRUE(network::SendPacket(packet, int(m), true));
        }
      }
      if (!accepted || ended) return;
      MatchTime += DT;
      const double t = network::GetPlayTime();
      for (int i = 0; i < CAST; ++i) p.cast[size_t(i)]->Object->Position = Walk(i, t);
      network::PotentiallySendCharacterStatePacket();
      if (MatchTime >= DURATION) end_round(network::TYPE_SPY_OUT_OF_TIME, "MDl", 0, false, 6);
    };
    EXPECT_TRUE(RunFrames(frame, [&] { return (ended && sniper_events && suspects) || HasFatalFailure(); }));
    EXPECT_GT(camera_samples, 0u);
    spy_result = LastGameResult;
    PrepareRoundTimeline();
    GameState = SPY_SERVER_RESULTS;

    // The sniper's report on its side of the round.
    EXPECT_TRUE(RunFrames([&] { pipe_end.Exchange(notify, s); },
                          [&] { return pipe_end.closed || (!pipe_end.report.empty() && pipe_end.report.back() == "end"); }));
    report = pipe_end.report;
  }

  situations::BugAmbassador.available = situations::BugAmbassador.selected = situations::BugAmbassador.enabled = 0;
  const uint32_t expected_spy[] = {6, 7, 5}, expected_sniper[] = {2, 3, 1};
  EXPECT_EQ(spy_result, expected_spy[how]);
  const std::vector<std::string> ours = TimelineTexts(RoundTimeline);
  std::vector<std::string> theirs;
  std::string sniper_result, sniper_journal, parity;
  for (const std::string& line : report) {
    if (line.rfind("result ", 0) == 0) sniper_result = line.substr(7);
    if (line.rfind("event ", 0) == 0) theirs.push_back(line.substr(6));
    if (line.rfind("journal ", 0) == 0) sniper_journal = line.substr(8);
    if (line.rfind("parity ", 0) == 0) parity = line.substr(7);
  }
  EXPECT_EQ(sniper_result, std::to_string(expected_sniper[how]));
  EXPECT_EQ(theirs, ours);
  auto has = [&](const std::string& code) {
    return std::any_of(ours.begin(), ours.end(), [&](const std::string& t) { return t.substr(10) == code; });
  };
  const char* const ending[] = {"MDl", "Sns", "SnS"};
  EXPECT_TRUE(has(ending[how])) << ending[how];
  EXPECT_TRUE(has("New"));
  EXPECT_EQ(has("Snp"), how != TIME_OUT);
  EXPECT_EQ(CheckJournal(DataDir()), "ok");
  EXPECT_EQ(sniper_journal, "ok");
  EXPECT_EQ(parity.substr(0, 3), "ok ") << "the sniper's replay against the spy 0.75 s earlier: " << parity;
  for (const std::string& line : report)
    if (line.rfind("failure", 0) == 0) {
      ADD_FAILURE() << "sniper: " << line;
    }

  EXPECT_TRUE(StopPeer(child, s));
  p.Destroy();
  GameState = MAIN_MENU;
  TakeAsserts();
}

std::string RoundName(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"TimeOut", "CivilianShot", "SpyShot", "AddedTimeShot", "MissionsWin"};
  return names[info.param];
}
INSTANTIATE_TEST_SUITE_P(Rounds, MatchRoundsE2ETest, ::testing::Values(TIME_OUT, CIVILIAN_SHOT, SPY_SHOT), RoundName);

// The same rounds with this process running the spy's own game states (the acceptance starts
// play, the match clock, the shot's checks, the sniped state, the results) instead of the script;
// only the party's behaviour stays out (nobody runs situations), so the guests walk their circles.
class RealSpyRoundsE2ETest : public VqAssertTest {
 protected:
  void SetUp() override {
    VqAssertTest::SetUp();
    ASSERT_FALSE(GameLoaded) << CONTENT_LOADED;
  }
  // One whole round; `faults` are the test network faults of both machines (each its own seed).
  void PlayRound(scenario how, const p2p_net_faults& faults);
};
class RealSpyE2ETest : public RealSpyRoundsE2ETest, public ::testing::WithParamInterface<int> {};

party* SpyParty = nullptr;

// The sniper's environment for the faults its socket is to have.
std::vector<std::string> SniperEnvironment(scenario how, const p2p_net_faults& faults, const std::string& data) {
  std::vector<std::string> env{"VQ_MATCH_ROUND_SNIPER=" + std::to_string(how), PeerDataSetting(data)};
  if (faults.active()) {
    char loss[32];
    snprintf(loss, sizeof loss, "%.4f", faults.loss);
    env.push_back(std::string("VELQUIST_NET_LOSS=") + loss);
    env.push_back("VELQUIST_NET_DELAY_MS=" + std::to_string(faults.delay_ms));
    env.push_back("VELQUIST_NET_JITTER_MS=" + std::to_string(faults.jitter_ms));
    env.push_back("VELQUIST_NET_SEED=" + std::to_string(faults.seed + 1));
  }
  return env;
}

TEST_P(RealSpyE2ETest, SpyStatesAndSniperStatesPlayTheRoundToTheSameEnd) { PlayRound(scenario(GetParam()), {}); }

void RealSpyRoundsE2ETest::PlayRound(scenario how, const p2p_net_faults& faults) {
  test_child child;
  ASSERT_TRUE(StartTestChild("MatchRoundsSniperChild.Sniper", SniperEnvironment(how, faults, DataDir()), &child));
  party p;
  p.Build(true);
  SpyParty = &p;
  p.lvl->MatchDuration = DURATION;
  p.lvl->GameTypes[0].Parameter1 = 1;  // one known mission, which nobody accomplishes
  AppDataDirectory = DataDir();
  SpyID = p.ID(SPY);
  GameMode = MODE_SPY;
  FrontEnd = {};
  FrontEnd.ConfirmGameIDToLobby = [](uint16_t, const uint8_t*) { return true; };
  const uint32_t saved_missions = situations::NumMissions;
  situations::NumMissions = 0;
  for (situations::situation* m : situations::AllSituations)
    if (m->IsMission) {
      m->available = m->selected = m->enabled = m->achieved = m->pending_achieved = 0;
      situations::Missions[situations::NumMissions++] = m;
    }
  situations::BugAmbassador.available = situations::BugAmbassador.selected = situations::BugAmbassador.enabled = 1;
  spy_server::ResetRound();
  // The behaviours' object, sound and clock changes go through the replicating wrappers, as the
  // program installs them.
  spy_server::InstallScheduleServices();
  spy_server::ScheduleHooks = {};
  spy_server::ScheduleHooks.GatherCharacters = [](character_data** out, uint32_t max) {
    uint32_t n = 0;
    for (character::character_data* c : SpyParty->cast)
      if (n < max) out[n++] = c;
    return n;
  };
  // The world's update: the guests walk their circles on the play clock.
  spy_server::ScheduleHooks.UpdateObjects = [](float) {
    for (int i = 0; i < CAST; ++i) SpyParty->cast[size_t(i)]->Object->Position = Walk(i, network::GetPlayTime());
  };
  for (character::character_data* c : p.cast) c->is_ai_controlled = false;

  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  p2p::net_faults_ = faults;
  IP2PSocket* s = MakeSocket();
  p2p::net_faults_ = {};
  PeerPipe pipe_end(child.from_child, child.to_child);
  std::vector<std::string> report;
  uint32_t spy_result = 0;
  bool time_added = false;
  float spy_duration = 0;
  {
    link_end spy(s);
    ASSERT_TRUE(RunFrames([&] { pipe_end.Exchange(notify, s); }, [] { return network::GetConnectionState() == 5; }));
    // The set-up's last steps as the rendezvous leaves them: the play id, the cast, then its
    // snapshot (reliable, as after the cast packet), and the spy waits for the acceptance.
    network::CurrentPlayID = PLAY;
    uint8_t packet[2048];
    EXPECT_TRUE(network::SendPacket(packet, int(network::EncodeNewPlayIDPacket(packet, sizeof packet)), true));
    SpyServerSetGameState(SPY_SERVER_SYNCING);
    p.SendSettings(PLAY);
    EXPECT_TRUE(network::SendPacket(packet, int(network::EncodeCastPacket(packet, sizeof packet, PLAY)), true));
    network::FillCharacterStatePacket(nullptr);
    EXPECT_TRUE(network::SendPacket(
        packet, int(network::EncodeCharacterStatePacket(network::DefaultCharacterStatePacket, packet, sizeof packet)),
        true));
    EXPECT_TRUE(RunFrames(
        [&] {
          pipe_end.Exchange(notify, s);
          Tick_MATCH_STATE(DT);
          // The spy's watch check at a window adds its time (red: at once).
          if (how == ADDED_TIME_SHOT && !time_added && GameState == SPY_SERVER_PLAYING && MatchTime >= WATCH_TIME) {
            situations::ObjectCommands.AddMatchTime(false);
            time_added = true;
          }
          if (how == MISSIONS_WIN && GameState == SPY_SERVER_PLAYING && MatchTime >= MISSION_TIME)
            situations::BugAmbassador.achieved = 1;
          // The AI spy stands still in this party: nobody runs its situations.
          if (character::character_data* c = character::GetSubsystem(SpyID)) c->is_ai_controlled = false;
        },
        [] { return GameState == SPY_SERVER_RESULTS || GameState < SPY_SERVER_CHOOSE_LEVEL; }));
    EXPECT_EQ(GameState, uint32_t(SPY_SERVER_RESULTS));
    spy_result = LastGameResult;
    spy_duration = CurrentMatchDuration;
    EXPECT_TRUE(RunFrames([&] { pipe_end.Exchange(notify, s); },
                          [&] { return pipe_end.closed || (!pipe_end.report.empty() && pipe_end.report.back() == "end"); }));
    report = pipe_end.report;
  }

  const uint32_t expected_spy[] = {6, 7, 5, 5, 8}, expected_sniper[] = {2, 3, 1, 1, 4};
  EXPECT_EQ(spy_result, expected_spy[how]);
  const std::vector<std::string> ours = TimelineTexts(RoundTimeline);
  std::vector<std::string> theirs;
  std::string sniper_result, sniper_journal, parity, sniper_duration, sniper_faults;
  for (const std::string& line : report) {
    if (line.rfind("result ", 0) == 0) sniper_result = line.substr(7);
    if (line.rfind("event ", 0) == 0) theirs.push_back(line.substr(6));
    if (line.rfind("journal ", 0) == 0) sniper_journal = line.substr(8);
    if (line.rfind("parity ", 0) == 0) parity = line.substr(7);
    if (line.rfind("duration ", 0) == 0) sniper_duration = line.substr(9);
    if (line.rfind("faults ", 0) == 0) sniper_faults = line.substr(7);
    if (line.rfind("failure", 0) == 0) {
      ADD_FAILURE() << "sniper: " << line;
    }
  }
  EXPECT_EQ(sniper_result, std::to_string(expected_sniper[how]));
  p2p_net_faults sniper_side = faults;
  ++sniper_side.seed;
  EXPECT_EQ(sniper_faults, faults.active() ? DescribeNetFaults(sniper_side) : "none");
  EXPECT_EQ(theirs, ours);
  auto has = [&](const std::string& code) {
    return std::any_of(ours.begin(), ours.end(), [&](const std::string& t) { return t.substr(10) == code; });
  };
  const char* const ending[] = {"MDl", "Sns", "SnS", "SnS", "MWw"};
  EXPECT_TRUE(has(ending[how])) << ending[how];
  EXPECT_EQ(has("MWc"), how == MISSIONS_WIN);
  // Both clocks carry the added time: the shot after the original end still counts.
  const float duration = how == ADDED_TIME_SHOT ? DURATION + ADDED : DURATION;
  EXPECT_EQ(spy_duration, duration);
  EXPECT_EQ(sniper_duration, std::to_string(duration));
  EXPECT_TRUE(has("New"));
  EXPECT_EQ(has("Snp"), how != TIME_OUT && how != MISSIONS_WIN);
  EXPECT_EQ(CheckJournal(DataDir()), "ok");
  EXPECT_EQ(sniper_journal, "ok");
  EXPECT_EQ(parity.substr(0, 3), "ok ") << "the sniper's replay against the spy 0.75 s earlier: " << parity;

  EXPECT_TRUE(StopPeer(child, s));
  situations::BugAmbassador.available = situations::BugAmbassador.selected = situations::BugAmbassador.enabled = 0;
  situations::BugAmbassador.achieved = 0;
  situations::ObjectCommands = {};
  situations::ObjectOfInterestWriter = nullptr;
  situations::NumMissions = saved_missions;
  spy_server::ScheduleHooks = {};
  spy_server::ResetRound();
  FrontEnd = {};
  p.Destroy();
  SpyParty = nullptr;
  GameState = MAIN_MENU;
  GameMode = MODE_NONE;
  TakeAsserts();
}

INSTANTIATE_TEST_SUITE_P(Rounds, RealSpyE2ETest, ::testing::Values(TIME_OUT, CIVILIAN_SHOT, SPY_SHOT, ADDED_TIME_SHOT, MISSIONS_WIN),
                         RoundName);

// A round after another in the same process, as a player's next round: the first leaves nothing
// behind that keeps the second from playing to its end alike on both machines (each round's
// sniper is a fresh process).
TEST_F(RealSpyRoundsE2ETest, ASecondRoundInTheSameProcessPlaysAsTheFirst) {
  PlayRound(TIME_OUT, {});
  // Each round is checked against the one journal it saved.
  std::filesystem::remove_all(DataDir() + "/journals");
  PlayRound(SPY_SHOT, {});
}

// The same rounds over a bad network: both machines lose 5 % of what they send and delay the rest
// by 100 +/- 30 ms. The stream recovers its losses and the snapshots' losses only thin the
// history: the replay still stands within one quantisation step of where the spy had the guests
// 0.75 s earlier (the walks are straight, so interpolating across a lost snapshot is exact, and
// 130 ms of delay leaves the replay time well inside what has arrived), so the bound is unchanged.
class RealSpyUnderNetFaultsE2ETest : public RealSpyE2ETest {};

TEST_P(RealSpyUnderNetFaultsE2ETest, SpyStatesAndSniperStatesPlayTheRoundToTheSameEnd) {
  p2p_net_faults faults;
  faults.loss = 0.05;
  faults.delay_ms = 100;
  faults.jitter_ms = 30;
  faults.seed = 20 + uint32_t(GetParam());
  PlayRound(scenario(GetParam()), faults);
}

INSTANTIATE_TEST_SUITE_P(Rounds, RealSpyUnderNetFaultsE2ETest,
                         ::testing::Values(TIME_OUT, CIVILIAN_SHOT, SPY_SHOT, ADDED_TIME_SHOT, MISSIONS_WIN), RoundName);

// The sniper's process killed (SIGKILL) in the middle of play. The spy's machine runs its frame's
// connection check and modal boxes as the program does: the link goes, the "Connection Problem"
// box counts down from the peer time-out, and the game goes back to the lobby with nothing left
// of the match, under the box "Peer Disconnected" that a peer of a lost link is shown as well.
class peer_check_services : public frontend_services {
 public:
  int GetConnectionState() override { return network::GetConnectionState(); }
};

class lobby_stand_in : public frontend::match_lobby {
 public:
  bool HasClient() override { return true; }
  void ReturnToLobby(bool) override { ++returned; }
  int returned = 0;
};

class PeerKilledE2ETest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    ASSERT_FALSE(GameLoaded) << CONTENT_LOADED;
  }
};

TEST_F(PeerKilledE2ETest, SpyGoesBackToTheLobbyWithinThePeerTimeOut) {
  test_child child;
  std::vector<std::string> environment = SniperEnvironment(TIME_OUT, {}, DataDir());
  environment.push_back(RoundLengthSetting(600.0f));
  ASSERT_TRUE(StartTestChild("MatchRoundsSniperChild.Sniper", environment, &child));
  party p;
  p.Build(true);
  SpyParty = &p;
  p.lvl->MatchDuration = 600;  // play lasts until the peer is gone
  p.lvl->GameTypes[0].Parameter1 = 1;  // one known mission, which nobody accomplishes
  AppDataDirectory = DataDir();
  SpyID = p.ID(SPY);
  GameMode = MODE_SPY;
  FrontEnd = {};
  FrontEnd.ConfirmGameIDToLobby = [](uint16_t, const uint8_t*) { return true; };
  const uint32_t saved_missions = situations::NumMissions;
  situations::NumMissions = 0;
  for (situations::situation* m : situations::AllSituations)
    if (m->IsMission) {
      m->available = m->selected = m->enabled = m->achieved = m->pending_achieved = 0;
      situations::Missions[situations::NumMissions++] = m;
    }
  situations::BugAmbassador.available = situations::BugAmbassador.selected = situations::BugAmbassador.enabled = 1;
  spy_server::ResetRound();
  spy_server::InstallScheduleServices();
  spy_server::ScheduleHooks = {};
  spy_server::ScheduleHooks.GatherCharacters = [](character_data** out, uint32_t max) {
    uint32_t n = 0;
    for (character::character_data* c : SpyParty->cast)
      if (n < max) out[n++] = c;
    return n;
  };
  spy_server::ScheduleHooks.UpdateObjects = [](float) {
    for (int i = 0; i < CAST; ++i) SpyParty->cast[size_t(i)]->Object->Position = Walk(i, network::GetPlayTime());
  };
  for (character::character_data* c : p.cast) c->is_ai_controlled = false;
  peer_check_services peer_services;
  SetGameServices(&peer_services);
  lobby_stand_in lobby;
  frontend::SetMatchLobby(&lobby);
  for (uint32_t state = SPY_SERVER_CHOOSE_LEVEL; state <= SPY_SERVER_RESULTS; ++state)
    GameStateTicks[state] = &Tick_MATCH_STATE;

  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* s = MakeSocket();
  PeerPipe pipe_end(child.from_child, child.to_child);
  std::vector<std::string> titles, messages;
  uint32_t frames_in_box = 0;
  {
    link_end spy(s);
    ASSERT_TRUE(RunFrames([&] { pipe_end.Exchange(notify, s); }, [] { return network::GetConnectionState() == 5; }));
    // What the hello exchange sets on a match's link.
    network::SetPeerTimeout(network::PEER_TIMEOUT_SECONDS);
    PeerTimeoutSeconds = network::PEER_TIMEOUT_SECONDS;
    network::CurrentPlayID = PLAY;
    uint8_t packet[2048];
    EXPECT_TRUE(network::SendPacket(packet, int(network::EncodeNewPlayIDPacket(packet, sizeof packet)), true));
    SpyServerSetGameState(SPY_SERVER_SYNCING);
    p.SendSettings(PLAY);
    EXPECT_TRUE(network::SendPacket(packet, int(network::EncodeCastPacket(packet, sizeof packet, PLAY)), true));
    network::FillCharacterStatePacket(nullptr);
    EXPECT_TRUE(network::SendPacket(
        packet, int(network::EncodeCharacterStatePacket(network::DefaultCharacterStatePacket, packet, sizeof packet)),
        true));
    auto frame = [&] {
      pipe_end.Exchange(notify, s);
      DispatchGameState(DT, DT);
      if (character::character_data* c = character::GetSubsystem(SpyID)) c->is_ai_controlled = false;
    };
    ASSERT_TRUE(RunFrames(frame, [] { return GameState == SPY_SERVER_PLAYING && MatchTime >= 2.0f; }));

    kill(child.pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(waitpid(child.pid, &status, 0), child.pid);
    child.pid = -1;
    // The guard is a hang guard: the link's own checks decide when it is gone.
    EXPECT_TRUE(RunFrames(
        [&] {
          frame();
          if (GameState == MODAL_MESSAGE && !frontend::ModalStack.empty()) {
            ++frames_in_box;
            const frontend::modal_entry& top = frontend::ModalStack.back();
            if (titles.empty() || titles.back() != top.Title) titles.push_back(top.Title);
            if (!top.Message.empty() && (messages.empty() || messages.back() != top.Message))
              messages.push_back(top.Message);
          }
        },
        [] { return frontend::LastNonModalGameState() == IN_LOBBY; }, 120));
  }
  // In the lobby under the box the peer of a link that went is shown as well.
  EXPECT_EQ(frontend::LastNonModalGameState(), uint32_t(IN_LOBBY));
  ASSERT_EQ(frontend::ModalStack.size(), 1u);
  EXPECT_EQ(frontend::ModalStack.back().Title, "Peer Disconnected");
  EXPECT_EQ(lobby.returned, 1) << "the lobby client is told to leave the match";
  ASSERT_FALSE(titles.empty()) << "no box told the player";
  EXPECT_EQ(titles.front(), "Connection Problem");
  // The countdown starts at the peer time-out and the box is gone by its end.
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(MatchesPattern(messages.front(), "Retrying...#*")) << messages.front();
  EXPECT_LE(std::atof(messages.front().c_str() + 11), 20.0);
  EXPECT_LE(frames_in_box, uint32_t(20.0f / DT) + 2);
  // Back in the lobby, the chat still says why.
  bool echoed = false;
  for (const auto& m : ChatState.Messages) echoed |= m.Text == "Connection Problem";
  EXPECT_TRUE(echoed);

  g_pJingleWrapper->DestroySocket(s, false);
  g_pJingleWrapper->Shutdown();
  close(child.to_child);
  close(child.from_child);
  for (auto& t : GameStateTicks) t = nullptr;
  frontend::SetMatchLobby(nullptr);
  situations::BugAmbassador.available = situations::BugAmbassador.selected = situations::BugAmbassador.enabled = 0;
  situations::NumMissions = saved_missions;
  spy_server::ScheduleHooks = {};
  spy_server::ResetRound();
  situations::ObjectCommands = {};
  situations::ObjectOfInterestWriter = nullptr;
  FrontEnd = {};
  p.Destroy();
  SpyParty = nullptr;
}

// The sniper's scripted input.
scenario Scenario = TIME_OUT;
party* Party = nullptr;
bool TimeUp = false;

// The sniper's machine, run only inside the process the test above starts. It plays through its
// game states, then reports on its standard output (the pipe) and waits to be killed.
TEST(MatchRoundsSniperChild, Sniper) {
  const char* which = std::getenv("VQ_MATCH_ROUND_SNIPER");
  if (!which) GTEST_SKIP() << "only as the peer process of MatchRoundsE2ETest";
  Scenario = scenario(std::atoi(which));
  const int out = dup(1);
  dup2(2, 1);  // gtest's own lines must not reach the pipe

  static party p;
  p.Build(false);
  TakeRoundLengths();
  Party = &p;
  const std::string data_directory = PeerDataDirectory();
  AppDataDirectory = data_directory;
  SpyID = 0;
  CameraMode = 2;
  GameMode = MODE_SNIPER;
  GameState = SNIPER_CLIENT_SYNCING;
  network::CurrentPlayID = 0;

  SniperClientServices = {};
  FrontEnd = {};
  // The rendezvous hands both sides the game id.
  FrontEnd.SendPlayIDToLobby = [](uint16_t, uint8_t id[16], bool) {
    for (int i = 0; i < 16; ++i) id[i] = uint8_t(0xA0 + i);
    return true;
  };
  FrontEnd.TickCountdownBeep = [](float dt, float start_duration) {
    const bool before = MatchTime < start_duration;
    MatchTime += dt;
    TimeUp = before && MatchTime >= CurrentMatchDuration;
    return TimeUp;
  };
  SniperClientServices.FireDown = [] {
    return Scenario != TIME_OUT && Scenario != MISSIONS_WIN && MatchTime >= (Scenario == ADDED_TIME_SHOT ? LATE_SHOT_TIME : SHOT_TIME);
  };

  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* s = MakeSocket();
  PeerPipe pipe_end(0, out);
  // What the environment put in force on this side.
  pipe_end.WriteLine("sniper faults " + (p2p::net_faults_.active() ? DescribeNetFaults(p2p::net_faults_) : "none"));
  std::vector<std::string> failures;
  uint32_t parity_frames = 0, parity_misses = 0;
  {
    link_end sniper(s);
    ASSERT_TRUE(RunFrames([&] { pipe_end.Exchange(notify, s); }, [] { return network::GetConnectionState() == 5; }));
    auto frame = [&] {
      pipe_end.Exchange(notify, s);
      // The scripted chooser answers "Yes"; the scripted trigger has its target under the crosshair.
      if (GameState == SNIPER_CLIENT_ACCEPTING) {
        ChooserIndex = 1;
        ChooserChosen = 1;
      }
      if (GameState == SNIPER_CLIENT_PLAYING && Scenario != TIME_OUT && Scenario != MISSIONS_WIN) {
        HoveredCharacter = p.cast[Scenario == CIVILIAN_SHOT ? CIVILIAN : SPY];
        SniperAiming = 1;
      }
      const bool playing = GameState == SNIPER_CLIENT_PLAYING;
      Tick_SNIPER_CLIENT_STATE(DT);
      // Replay parity: where the snapshots cover the replay time, each guest stands where the spy
      // had it 0.75 s of play earlier, within one quantisation step.
      const double target = network::GetPlayTime() - network::REPLAY_DELAY;
      const auto& history = network::CharacterStateHistory;
      // (A frame that ends play returns before its replay.)
      if (playing && GameState == SNIPER_CLIENT_PLAYING && target > 0.5 && history.size() >= 2 && history.front().Time <= target &&
          history.back().Time >= target) {
        ++parity_frames;
        for (int i = 0; i < CAST; ++i) {
          const vector_3 want = Walk(i, target), got = p.cast[size_t(i)]->Object->Position;
          if (std::fabs(got.x - want.x) > (X1 - X0) / 4095 + 1e-4f || std::fabs(got.y - want.y) > (Y1 - Y0) / 4095 + 1e-4f)
            ++parity_misses;
        }
      }
    };
    if (!RunFrames(frame, [] { return GameState == SNIPER_CLIENT_RESULTS; }))
      failures.push_back("failure: the round did not reach the results in state " + std::to_string(GameState));
    // One more frame of the results screen.
    RunFrames(frame, [n = 0]() mutable { return ++n > 2; });

    pipe_end.WriteLine("sniper result " + std::to_string(LastGameResult));
    pipe_end.WriteLine("sniper duration " + std::to_string(CurrentMatchDuration));
    for (const std::string& e : TimelineTexts(RoundTimeline)) pipe_end.WriteLine("sniper event " + e);
    pipe_end.WriteLine("sniper journal " + CheckJournal(data_directory));
    pipe_end.WriteLine("sniper parity " + std::string(parity_frames >= 20 && parity_misses == 0 ? "ok" : "bad") +
                       " (" + std::to_string(parity_frames) + " frames, " + std::to_string(parity_misses) + " off)");
    EndPeerReport(pipe_end, failures, notify, s);
  }
  std::filesystem::remove_all(data_directory);
  std::exit(1);
}

}  // namespace
