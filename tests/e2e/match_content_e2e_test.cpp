// A whole round of the real game between two processes, with the built content package: this
// test's process is the spy's machine running the spy's real game states on the real level (the
// set-up choosers pick the Parlour, its known game type and the statue missions), a copy of the
// program started as the peer is the sniper's machine running its real states. The party is the
// real one: every guest runs its behaviours, and what they do with drinks, books, the briefcase
// and the statues reaches the sniper only through the command and effect packets.
//
// The spy is taken over from the AI and played by a script through the real player control and
// action tests: it walks to a window and checks its watch (pressed in the green zone, so the 45 s
// are eased in on both machines), then walks to the middle pedestal, picks up the statue,
// inspects it and a neighbour, and swaps it. Both sides must reach the missions win (8 and 4),
// merge the same timeline and save journals holding it; the objects the sniper shows must match,
// at sampled times and at the end, where the spy had them 0.75 s of play earlier. Each machine's
// frames step by the time they took, as the program's do: a busy machine's frames are long.
//
// For a look at a failing run: VQ_MATCH_CONTENT_LOG=1 writes the spy's log as it goes,
// VQ_MATCH_CONTENT_SNIPER_LOG=<file> the sniper's, and VQ_MATCH_CONTENT_VERBOSE=1 adds its commands.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/audio/zsound.h"
#include "base/fileutils.h"
#include "base/hash.h"
#include "base/log.h"
#include "base/random.h"
#include "frontend/game_states.h"
#include "frontend/match_choosers.h"
#include "match/animation_commands.h"
#include "match/character_state.h"
#include "match/effects_packet.h"
#include "match/game_packets.h"
#include "match/match_play.h"
#include "match/network_wrappers.h"
#include "match/player_control.h"
#include "match/spy_server.h"
#include "match/spy_server_schedule.h"
#include "match/sniper_client.h"
#include "match_rig.h"
#include "object_sampler.h"
#include "object_services.h"
#include "object/object_manager.h"
#include "object/subsystems/animation/animation.h"
#include "object/subsystems/character_data/character_data.h"
#include "object/subsystems/hardpoints/hardpoints.h"
#include "object/subsystems/look_area/look_area.h"
#include "object/subsystems/mesh/mesh.h"
#include "object/subsystems/pathing/pathing.h"
#include "object/subsystems/pathing/pathing_map.h"
#include "shell/data_directory.h"
#include "shell/dispatch.h"
#include "shell/frame_services.h"
#include "shell/input_state.h"
#include "situation/behaviour_animations.h"
#include "situation/briefcase.h"
#include "situation/bug_ambassador.h"
#include "situation/check_watch.h"
#include "situation/conversation_data.h"
#include "situation/registry.h"
#include "situation/situation.h"
#include "support/child_process.h"
#include "support/test_fixture.h"
#include "world/characters.h"
#include "world/level.h"
#include "world/object_desc.h"
#include "world/world_services.h"

namespace {

using namespace match_rig;
using namespace object_sampler;

constexpr float ADDED = 45.0f;   // what a watch check adds
const char* const LEVEL = "Parlour";

// The checks that fail only because no GL context is current: textures are not made.
std::vector<std::string> WithoutTextureChecks(std::vector<std::string> asserts) {
  std::erase_if(asserts, [](const std::string& a) { return a == "texid" || a == "tex_id"; });
  // Each check once, with how often it failed.
  std::map<std::string, int> counts;
  for (const std::string& a : asserts) ++counts[a];
  std::vector<std::string> out;
  for (const auto& [text, n] : counts) out.push_back(std::to_string(n) + "x " + text);
  return out;
}

// --- the scripted spy ---

// The player takes the spy over from the AI, as the take-over input does.
void TakeOver(character_data* spy) {
  if (spy && spy->is_ai_controlled) TakeOverSpy(spy);
}

// An open place to stand in the first look area of the object of the given type nearest to p:
// the area's point nearest its centre where the walking map lets a character stand.
vector_3 LookAreaOf(uint32_t type, const vector_3& p) {
  const look_area::area* best = nullptr;
  float best_d = 1e30f;
  for (object_system::object* o : object_system::ManagedObjects) {
    if (!o || o->Type != type) continue;
    look_area::look_area_data* la = look_area::GetSubsystem(o);
    if (!la || la->Areas.empty()) continue;
    const float d = (o->Position - p).Length();
    if (d < best_d) {
      best_d = d;
      best = &la->Areas[0];
    }
  }
  if (!best || !Level) return p;
  const float c = std::cos(best->angle), s = std::sin(best->angle);
  vector_3 spot = best->centre;
  float spot_d = 1e30f;
  for (int i = -4; i <= 4; ++i)
    for (int j = -4; j <= 4; ++j) {
      const float x = best->size_x * 0.45f * float(i) / 4, y = best->size_y * 0.45f * float(j) / 4;
      const vector_3 q = best->centre + vector_3(c * x - s * y, s * x + c * y, 0);
      const float d = x * x + y * y;
      if (d < spot_d && Level->TestOpenAt(q) > 0) {
        spot_d = d;
        spot = q;
      }
    }
  return spot;
}

int Find(const player_control::control_data& set, const char* label) {
  for (size_t i = 0; i < set.Actions.size(); ++i)
    if (set.Actions[i].Label && !set.Actions[i].Expired && std::string(set.Actions[i].Label) == label) return int(i);
  return -1;
}

struct spy_script {
  enum stage { START, TO_WINDOW, WATCH, WATCH_DONE, TO_PEDESTAL, LIFT, INSPECT_HELD, INSPECT_NEIGHBOUR, SWAP, DONE };
  stage at = START;
  bool green = false;           // the running test is pressed in the green zone
  int press_normal = -1, press_spy = -1;
  double since = 0;             // play time the stage began or its action was last chosen
  std::vector<std::string> log;  // where the script got to, for a failure's message

  void Go(stage s) {
    at = s;
    since = network::GetPlayTime();
    log.push_back(std::to_string(int(s)));
  }
  bool Choose(const char* label) {
    press_normal = Find(player_control::PlayerControl.Normal, label);
    press_spy = Find(player_control::PlayerControl.Spy, label);
    return press_normal >= 0 || press_spy >= 0;
  }
  static bool Offered(const char* label) {
    return Find(player_control::PlayerControl.Normal, label) >= 0 || Find(player_control::PlayerControl.Spy, label) >= 0;
  }
  static bool Has(const char* code) {
    return std::any_of(RoundTimeline.begin(), RoundTimeline.end(),
                       [&](const round_event& e) { return Code(e.Event3CC) == code; });
  }
  // The first of labels on offer, chosen again a second after the stage's action was last chosen:
  // an action offered again came to nothing (a guest took the neighbouring statue while its test
  // ran, say), and the player chooses it again.
  bool ChooseAgain(double now, std::initializer_list<const char*> labels) {
    if (now - since <= 1) return false;
    for (const char* label : labels)
      if (Choose(label)) {
        since = now;
        return true;
      }
    return false;
  }
  // Drinks up a glass in the hand, whole or its last sip; false when none is offered.
  bool EmptyGlass() {
    for (const char* label : {"Gulp Entire Drink", "Take Last Sip Of Drink"})
      if (Offered(label) && Choose(label)) return true;
    return false;
  }
  bool walk = false;  // a click on the floor for the next frame
  vector_3 walk_to;
  void WalkTo(const vector_3& to) {
    walk = true;
    walk_to = to;
  }
  static bool Resting(character_data* spy) {
    pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
    return !ps || ps->status != pathing::PATH_in_progress;
  }

  // Where the spy stands and what it is offered, for a failure's message.
  static std::string Describe() {
    std::ostringstream out;
    character_data* spy = character::GetSubsystem(SpyID);
    if (!spy) return "no spy";
    const vector_3 p = spy->Object->Position;
    pathing::pathing_state* ps = pathing::GetSubsystem(spy->Object);
    out << "spy at " << p.x << " " << p.y << ", path " << (ps ? ps->status : -1) << ", ai " << spy->is_ai_controlled
        << ", holding " << spy->holding_left << "/" << spy->holding_right << ", offered:";
    for (const player_control::control_data* set : {&player_control::PlayerControl.Normal, &player_control::PlayerControl.Spy})
      for (const player_control::action& a : set->Actions) out << " [" << (a.Label ? a.Label : "busy") << "]";
    const vector_3 w = LookAreaOf(object_types::WINDOW, p);
    out << "; the window's spot " << w.x << " " << w.y << " open " << (Level ? Level->TestOpenAt(w) : -1);
    return out.str();
  }

  // The longest step of the next frame: one that carries a running test's marker no further than
  // the middle of its green zone. A player presses at any instant, the script only at a frame,
  // and the zone passes in a few hundredths of a second: the frame that would run past it stops
  // there, and the next ones take the rest of the time.
  float LongestStep() const {
    using namespace player_control;
    if (!green || !PlayerControl.Focus || PlayerControl.Focus->ActionTestResult != TESTING) return 1.0f;
    const float q = ATPWindowStart + (ATPGreenStart + ATPGreenSize / 2) * ATPWindowSize;
    const float t = (std::sqrt(1 + 8 * q) - 1) / 2 * ATPTotalTime;  // where MarkerPosition(t) == q
    return t > ATPTime ? t - ATPTime : 1.0f;
  }

  // Before the frame's player control: the buttons of the actions chosen last frame, and a press
  // in the green zone of a running test.
  void Input(float dt) {
    using namespace player_control;
    // The player looks on from the overhead camera, where a click on the floor walks the spy.
    spy_server::FrameInput = {};
    spy_server::FrameInput.spy_camera = false;
    spy_server::FrameInput.walk_clicked = walk;
    spy_server::FrameInput.cursor_point = walk_to;
    walk = false;
    PlayerControl.ActivatePlayerAction(&PlayerControl.Normal, press_normal);
    PlayerControl.ActivatePlayerAction(&PlayerControl.Spy, press_spy);
    press_normal = press_spy = -1;
    ActionButton1.Pressed = ActionButton2.Pressed = 0;
    if (green && PlayerControl.Focus && PlayerControl.Focus->ActionTestResult == TESTING &&
        ZoneAt(MarkerPosition(ATPTime)) == RESULT_GREEN) {
      action_button& b = PlayerControl.Focus == &PlayerControl.Spy ? ActionButton2 : ActionButton1;
      b.Pressed = 1;
      b.Consumed = 0;
      green = false;
    }
    PlayerControl.Tick(dt);
  }

  // After the frame, with what it offered: the script's next step.
  void Step() {
    if (GameState != SPY_SERVER_PLAYING) return;
    character_data* spy = character::GetSubsystem(SpyID);
    if (!spy) return;
    const double now = network::GetPlayTime();
    const vector_3 window = LookAreaOf(object_types::WINDOW, spy->Object->Position);
    const vector_3 pedestal = LookAreaOf(object_types::PEDESTAL, vector_3(5, 4, 0));
    switch (at) {
      case START:
        if (now < 1.0) break;
        TakeOver(spy);
        WalkTo(window);
        Go(TO_WINDOW);
        break;
      case TO_WINDOW:
        if (!Resting(spy)) break;
        // A glass in the hand is emptied first: the watch wants a free hand.
        if (EmptyGlass()) break;
        if (Offered("Check Watch to Add Time") && Choose("Check Watch to Add Time")) {
          green = true;
          Go(WATCH);
        } else if (now - since > 4) {
          WalkTo(window);
          since = now;
        }
        break;
      case WATCH:
        if (Has("ChT")) Go(WATCH_DONE);
        break;
      case WATCH_DONE:
        if (now - since < 1.0) break;
        WalkTo(pedestal);
        Go(TO_PEDESTAL);
        break;
      case TO_PEDESTAL:
        if (!Resting(spy)) break;
        // So does the statue: a glass taken on the way is emptied too.
        if (EmptyGlass()) break;
        if (Offered("Pick Up Statue") && Choose("Pick Up Statue")) {
          Go(LIFT);
        } else if (now - since > 4) {
          WalkTo(pedestal);
          since = now;
        }
        break;
      case LIFT:
        if (Offered("Inspect Held Statue") && Choose("Inspect Held Statue")) Go(INSPECT_HELD);
        break;
      case INSPECT_HELD:
        if (Has("ISi") && (Offered("Inspect Left Neighboring Statue") || Offered("Inspect Right Neighboring Statue"))) {
          if (!Choose("Inspect Left Neighboring Statue")) Choose("Inspect Right Neighboring Statue");
          Go(INSPECT_NEIGHBOUR);
        } else if (!Has("ISi")) {
          ChooseAgain(now, {"Inspect Held Statue"});
        }
        break;
      case INSPECT_NEIGHBOUR:
        if (situations::InspectStatues.achieved) {
          if (Offered("Swap Statue") && Choose("Swap Statue")) Go(SWAP);
        } else {
          ChooseAgain(now, {"Inspect Left Neighboring Statue", "Inspect Right Neighboring Statue"});
        }
        break;
      case SWAP:
        if (situations::SwapStatue.achieved)
          Go(DONE);
        else
          ChooseAgain(now, {"Swap Statue"});
        break;
      case DONE:
        break;
    }
  }
};

// The comparison around a put-down, from a run where the sniper showed the briefcase free at
// z -0.0228, where the courier's hand let go of it, while the spy had it laid flat at z 0.
TEST(MatchContentCompare, AThingPutDownMayStandWhereTheHandLeftItUntilItIsLaid) {
  auto state = [](const char* parent, int bone, float z) {
    object_state o;
    o.key = "n7";
    o.type = HashNoCase("BRIEFCASE");
    o.parent = parent;
    o.bone = bone;
    o.shown = 1;
    o.position = vector_3(4.0f, 3.0f, z);
    return o;
  };
  const object_state in_hand = state("s40", 12, 0.45f), laid = state("-", -1, 0.0f), let_go = state("-", -1, -0.0228f);
  object_state far = let_go;
  far.position.x += 0.3f;
  struct row {
    const char* what;
    std::vector<object_state> spy_before, spy_after;
    object_state sniper;
    bool differs;
  } rows[] = {
      {"let go of while the spy puts it down", {in_hand}, {laid}, let_go, false},
      {"laid as the spy laid it", {in_hand}, {laid}, laid, false},
      {"below where the spy had it resting all along", {laid}, {laid}, let_go, true},
      {"free while the spy still holds it", {in_hand}, {in_hand}, let_go, true},
      {"free far from where the spy laid it", {in_hand}, {laid}, far, true},
  };
  for (const row& r : rows) {
    const std::vector<spy_frame> spy = {{15.2, r.spy_before}, {15.5, r.spy_after}};
    EXPECT_EQ(CompareSample(15.378, {r.sniper}, spy).empty(), !r.differs) << r.what;
  }
}

class MatchContentE2ETest : public VqAssertTest {};

TEST_F(MatchContentE2ETest, TheSpyWinsByMissionsOnTheRealLevelAndTheSniperSeesTheObjects) {
  test_child child;
  std::vector<std::string> environment = {"VQ_MATCH_CONTENT_SNIPER=1", PeerDataSetting(DataDir())};
  if (const char* log = std::getenv("VQ_MATCH_CONTENT_SNIPER_LOG"))
    environment.push_back(std::string("VQ_MATCH_CONTENT_SNIPER_LOG=") + log);
  ASSERT_TRUE(StartTestChild("MatchContentSniperChild.Sniper", environment, &child));
  // The spy's log as it is written, when asked for.
  if (std::getenv("VQ_MATCH_CONTENT_LOG")) {
    SetLogPipeWriter(nullptr);
    SetLogToConsole(true);
  }
  ASSERT_EQ(LoadGame("vq-content-e2e-root"), "");
  // The front end's choosers as a script drives them: the Parlour, the known game type, the
  // statue missions, the first partygoer of the roster as the spy, a lobby that knows the game.
  ScriptSpySetup(DataDir(), LEVEL, &ChooseStatueMissions);

  RecordingNotify notify;
  ASSERT_TRUE(g_pJingleWrapper->Init(&notify, "VelquistP2P", false));
  IP2PSocket* s = MakeSocket();
  PeerPipe pipe_end(child.from_child, child.to_child);
  std::vector<std::string> report;
  std::vector<spy_frame> frames;
  spy_script script;
  uint32_t spy_result = 0;
  float spy_duration = 0, spy_total = 0;
  {
    link_end spy(s);
    ASSERT_TRUE(RunFrames([&] { pipe_end.Exchange(notify, s); }, [] { return network::GetConnectionState() == 5; }));
    frontend::SetupForSpy();
    bool over = false;
    wall_steps steps;
    const spy_round round = PlaySpyRound(pipe_end, notify, s, 150, [&] {
      const float dt = steps.Next(script.LongestStep());
      GameFrame(dt, [&] { script.Input(dt); });
      script.Step();
      if (GameState == SPY_SERVER_PLAYING) frames.push_back({network::GetPlayTime(), SampleObjects()});
      // The figures as the round ends on this side, before the results' frames.
      if (!over && SpyRoundOver()) {
        over = true;
        spy_result = LastGameResult;
        spy_duration = CurrentMatchDuration;
        spy_total = CurrentMatchDuration + PendingAddedTime;
      }
    });
    EXPECT_TRUE(round.over) << "state " << GameState << ", script at " << int(script.at) << ": "
                            << spy_script::Describe();
    EXPECT_EQ(GameState, uint32_t(SPY_SERVER_RESULTS));
    EXPECT_TRUE(round.reported);
    report = pipe_end.report;
  }

  EXPECT_EQ(spy_result, 8u);
  EXPECT_EQ(script.at, spy_script::DONE);
  const std::vector<std::string> ours = TimelineTexts(RoundTimeline);
  std::vector<std::string> theirs, off;
  std::string sniper_result, sniper_journal, sniper_duration, sniper_total;
  uint32_t samples = 0, statue_in_hand = 0, end_samples = 0;
  std::map<uint32_t, uint32_t> kinds;
  for (const std::string& line : report) {
    if (line.rfind("result ", 0) == 0) sniper_result = line.substr(7);
    if (line.rfind("event ", 0) == 0) theirs.push_back(line.substr(6));
    if (line.rfind("journal ", 0) == 0) sniper_journal = line.substr(8);
    if (line.rfind("duration ", 0) == 0) sniper_duration = line.substr(9);
    if (line.rfind("total ", 0) == 0) sniper_total = line.substr(6);
    if (line.rfind("failure", 0) == 0) ADD_FAILURE() << "sniper: " << line;
    double t = 0;
    std::vector<object_state> objects;
    if (line.rfind("objects ", 0) == 0 && ParseSample(line, &t, &objects)) {
      ++samples;
      std::vector<std::string> d = CompareSample(t, objects, frames);
      off.insert(off.end(), d.begin(), d.end());
      for (const object_state& o : objects) {
        ++kinds[o.type];
        if (o.parent == Key(SpyID) && o.type == object_types::STATUE) ++statue_in_hand;
      }
    }
    if (line.rfind("end-objects ", 0) == 0 && ParseSample(line.substr(4), &t, &objects)) {
      ++end_samples;
      std::vector<std::string> d = CompareSample(t, objects, frames);
      for (std::string& x : d) off.push_back("end " + x);
    }
  }
  EXPECT_EQ(sniper_result, "4");
  std::vector<std::string> only_ours, only_theirs;
  std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(only_ours));
  std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(only_theirs));
  EXPECT_EQ(only_ours, std::vector<std::string>{}) << "events only in the spy's timeline";
  EXPECT_EQ(only_theirs, std::vector<std::string>{}) << "events only in the sniper's timeline";
  auto has = [&](const std::string& code) {
    return std::any_of(ours.begin(), ours.end(), [&](const std::string& t) { return t.substr(10) == code; });
  };
  for (const char* code : {"New", "Sai", "ChW", "ChT", "SSg", "ISi", "ISI", "MWc", "MWw"}) EXPECT_TRUE(has(code)) << code;
  EXPECT_FALSE(has("Snp"));
  // The green watch check eases its 45 s in on both machines (half a second a second, so the
  // round ends before all of it is in): what is in plus what is still to come is 45 s more, up to
  // the rounding of some thousands of float steps.
  const float duration = (Level ? Level->MatchDuration : 0) + ADDED;
  EXPECT_NEAR(spy_total, duration, 0.02f);
  EXPECT_GT(spy_duration, duration - ADDED);
  EXPECT_NEAR(std::atof(sniper_total.c_str()), duration, 0.02);
  EXPECT_GT(std::atof(sniper_duration.c_str()), duration - ADDED);
  EXPECT_EQ(CheckJournal(DataDir()), "ok");
  EXPECT_EQ(sniper_journal, "ok");
  // The objects the sniper saw.
  EXPECT_GE(samples, 40u);
  EXPECT_EQ(end_samples, 1u);
  EXPECT_GT(statue_in_hand, 0u) << "the sniper never saw the statue in the spy's hand";
  std::string first_off;
  for (size_t i = 0; i < off.size() && i < 12; ++i) first_off += off[i] + "\n";
  EXPECT_TRUE(off.empty()) << off.size() << " differences, the first:\n" << first_off;
  // What every round has from its start: the statues, the waiter's tray with its drinks and the
  // guest list, and the ambassador's briefcase.
  for (const uint32_t type : {uint32_t(object_types::STATUE), HashNoCase("TRAY"), HashNoCase("DRINK"),
                              HashNoCase("GUESTLIST"), HashNoCase("BRIEFCASE")})
    EXPECT_GT(kinds[type], 0u) << "the sniper never showed an object of type " << type;

  EXPECT_TRUE(StopPeer(child, s));
  EndGame();
  EXPECT_EQ(WithoutTextureChecks(TakeAsserts()), std::vector<std::string>{});
}

// The sniper's machine, run only inside the process the test above starts. It plays through its
// game states, samples what it shows of the objects, then reports on its standard output (the
// pipe) and waits to be killed.
class MatchContentSniperChild : public VqAssertTest {};

TEST_F(MatchContentSniperChild, Sniper) {
  if (!std::getenv("VQ_MATCH_CONTENT_SNIPER")) GTEST_SKIP() << "only as the peer process of MatchContentE2ETest";
  PeerPipe pipe_end = PeerProcessPipe("VQ_MATCH_CONTENT_SNIPER_LOG");
  if (std::getenv("VQ_MATCH_CONTENT_SNIPER_LOG")) VerboseNetwork = std::getenv("VQ_MATCH_CONTENT_VERBOSE") != nullptr;
  const std::string data_directory = StartSniperPeer(pipe_end, "vq-content-e2e-root");

  RecordingNotify notify;
  if (!g_pJingleWrapper->Init(&notify, "VelquistP2P", false)) std::exit(1);
  IP2PSocket* s = MakeSocket();
  std::vector<std::string> failures;
  {
    link_end sniper(s);
    ConnectSniperPeer(pipe_end, notify, s, failures);
    sniper_samples samples;
    samples.every = 15;
    const std::string failed = PlaySniperRound(pipe_end, notify, s, 150, 0, [&](bool playing) {
      samples.AfterFrame(playing, [&](const std::string& line) { pipe_end.WriteLine(line); });
    });
    if (!failed.empty()) failures.push_back(failed);
    // What the sniper shows as play ends.
    pipe_end.WriteLine(samples.EndLine());

    pipe_end.WriteLine("sniper result " + std::to_string(LastGameResult));
    pipe_end.WriteLine("sniper duration " + std::to_string(CurrentMatchDuration));
    pipe_end.WriteLine("sniper total " + std::to_string(CurrentMatchDuration + PendingAddedTime));
    for (const std::string& e : TimelineTexts(RoundTimeline)) pipe_end.WriteLine("sniper event " + e);
    pipe_end.WriteLine("sniper journal " + CheckJournal(data_directory));
    for (const std::string& a : WithoutTextureChecks(TakeAsserts())) pipe_end.WriteLine("sniper failure: assertion " + a);
    EndPeerReport(pipe_end, failures, notify, s);
  }
  std::filesystem::remove_all(data_directory);
  std::exit(1);
}

}  // namespace
